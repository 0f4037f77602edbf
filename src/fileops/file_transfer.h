#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// Moves and copies that never replace an existing file: the check and the change are one
// step of the file system, so a file that appears at the target in between is kept.

enum class TransferOutcome { Done, TargetExists };

// Moves a file (a rename within one volume, a copy and a removal across volumes).
// TargetExists leaves both files untouched; other failures throw std::runtime_error with the
// source where it was.
TransferOutcome move_file_no_replace(const QString& from, const QString& to);

// Copies content, permission mode and modification/access times. The copy is written under a
// hidden temporary name in the target's folder and only then given its name, so a failure
// leaves no partial file behind. Throws std::runtime_error on failure.
TransferOutcome copy_file_no_replace(const QString& from, const QString& to);

// Changes a file's content on its way to `to` (the name it is to get); may throw.
using ContentEdit = std::function<void(QByteArray& content, const QString& to)>;

// A copy whose content passes through edit before anything is written, under the same
// no-replace and nothing-half-written rules. The permission mode is carried; the times are
// not, since the content is no longer the source's. Without an edit, a plain copy.
TransferOutcome copy_file_no_replace(const QString& from, const QString& to,
                                     const ContentEdit& edit);
