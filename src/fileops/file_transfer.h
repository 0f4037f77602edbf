#pragma once

#include "app/stop_token.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QTemporaryFile;

// Moves and copies that never replace an existing file: the check and the change are one
// step of the file system, so a file that appears at the target in between is kept.

enum class TransferOutcome { Done, TargetExists };

// Moves a file (a rename within one volume, a copy and a removal across volumes).
// TargetExists leaves both files untouched; other failures throw std::runtime_error with the
// source where it was. A copy across volumes stops as copy_file_no_replace does.
TransferOutcome move_file_no_replace(const QString& from, const QString& to,
                                     const StopToken& stop = {});

// Copies content, permission mode and modification/access times. The copy is written under a
// hidden temporary name in the target's folder and only then given its name, so a failure
// leaves no partial file behind. Throws std::runtime_error on failure. The content goes in
// pieces of 1 MiB; once stop is requested the copy ends before the next (StoppedMidFile), its
// part file removed, so even a long file stops within a moment.
TransferOutcome copy_file_no_replace(const QString& from, const QString& to,
                                     const StopToken& stop = {});

// Writes the content of a copy into the part file (an open, empty file that becomes `to`
// when complete) and gives the number of bytes it holds then; may throw.
using PartFill = std::function<qint64(const QString& part, const QString& to)>;

// A copy whose content fill writes (the tag writer, for an import), under the same no-replace
// and nothing-half-written rules. The permission mode is carried; the times are not, since
// the content is no longer the source's.
TransferOutcome copy_file_no_replace(const QString& from, const QString& to, const PartFill& fill);

// The pieces of that copy, for a part file filled ahead of its turn.
// An empty part file beside `to` for a copy of from, open and held. Throws as a failed write
// (from's size naming a full disk).
std::unique_ptr<QTemporaryFile> create_part_file(const QString& from, const QString& to);
// Checks that the part file holds size bytes, gives it the mode of from and closes it.
void close_part_file(QTemporaryFile& part, const QString& from, const QString& to, qint64 size);
// Gives a closed, complete part file the name `to`, never replacing what is there.
TransferOutcome name_part_file(QTemporaryFile& part, const QString& to);
