#pragma once

#include <QString>

// What keeps a file's tags from being rewritten where it lies, in words for the user: no
// permission to read or write it or its folder, a read-only drive, a disk without room for
// the rewritten copy. Empty when nothing is in the way (the content may still be untaggable).
// Looks only; never changes the file.
QString tag_write_obstacle(const QString& path);
