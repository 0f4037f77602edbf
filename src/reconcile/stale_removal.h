#pragma once

#include "app/error_log.h"
#include "app/stored_paths.h"

#include <QString>
#include <QStringList>
#include <exception>

class LibraryDB;

// Removes the rows of tracks whose files are gone; their playlist entries stay as missing
// entries, naming where the files were. Then writes the mirror files of the playlists that
// held them, so the files list what the store holds. Rows go in short transactions; under each
// one's lock a file that is there (moved back, or put there by an edit since the listing) keeps its
// row, and a library root that went away stops the removal.
class StaleRemoval {
public:
    StaleRemoval(LibraryDB& db, StoredPaths paths, QString root_dir, ErrorLog log);

    struct Result {
        int removed = 0;
        bool root_lost = false;
        // The failure that ended the removal part-way; the rows removed until then stay
        // removed, and their playlists' mirror files are written all the same.
        std::exception_ptr failure;
    };
    // Never throws.
    Result remove(const QStringList& stored_paths) noexcept;

private:
    // The file is there below the root, so a listing now would find it.
    bool listable(const QString& stored) const;
    void remove_batch(const QStringList& stored_paths, qsizetype from, qsizetype to,
                      Result& result);

    LibraryDB& db_;
    StoredPaths paths_;
    QString root_dir_;
    ErrorLog log_;
};
