#pragma once

#include <QSet>
#include <QString>
#include <utility>

// What the library already holds, by (file name lower-cased, size in bytes), for telling an
// import which files are "Already in library". Built once from a listing of the root.
class LibraryFileIndex {
public:
    LibraryFileIndex() = default;
    // Every MP3/M4A file under root; empty when the listing fails.
    explicit LibraryFileIndex(const QString& root);

    // The file's (name, size) pair is in the index; size 0 when it cannot be read.
    bool contains_file(const QString& path) const;

    QSet<std::pair<QString, qint64>> entries;
};
