#include "fileops/library_file_index.h"

#include "scan/library_scan.h"

#include <QFileInfo>

LibraryFileIndex::LibraryFileIndex(const QString& root) {
    QStringList files;
    try {
        files = scan_library(root);
    } catch (...) {
        // Without a listing nothing counts as already present.
        return;
    }
    entries.reserve(files.size());
    for (const QString& path : files) {
        const QFileInfo info(path);
        if (info.exists()) {
            entries.insert({info.fileName().toLower(), info.size()});
        }
    }
}

bool LibraryFileIndex::contains_file(const QString& path) const {
    if (entries.isEmpty()) {
        return false; // a first import into an empty library needs no look at the file
    }
    const QFileInfo info(path);
    return entries.contains({info.fileName().toLower(), info.exists() ? info.size() : 0});
}
