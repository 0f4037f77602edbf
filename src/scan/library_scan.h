#pragma once

#include <QString>
#include <QStringList>
#include <utility>

// Every audio file below root, named by a FileKind's extension (letter case ignored), all
// those of the first extension in listing order before any of the next: depth first,
// pre-order (a folder's own files before its subfolders'), each folder in the order the file
// system lists it. Links to folders are not followed; a subfolder that refuses to be listed
// is skipped. Throws std::runtime_error when the root is missing or cannot be listed, or
// when a listing fails in any other way. Changes nothing. With part_files, Bramble's own
// hidden temporary files met on the way are gathered there too (the walk is the same).
QStringList scan_library(const QString& root, QStringList* part_files = nullptr);

// (mtime, ctime) in whole seconds, truncated toward zero; (0, 0) when the file cannot be
// examined.
std::pair<qint64, qint64> stat_file(const QString& path) noexcept;

// Lists the root and forgets the answer, so that a sleeping drive keeps spinning.
void keep_awake_ping(const QString& root) noexcept;
