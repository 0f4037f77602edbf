#pragma once

#include "app/error_log.h"
#include "app/stop_token.h"
#include "fileops/move_journal.h"
#include "store/library_db.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// What one consolidation reports: folders moved into Library, and failures.
struct ConsolidateCounts {
    int moved = 0;
    int errors = 0;
    std::optional<Cancelled> cancelled = std::nullopt;
    // Set when the store's write lock could not be had: no folder was moved.
    QString not_started = {};
};

// Brings an older library whose genre folders lie directly in the root under
// <root>/Library, and rewrites the stored paths of their tracks and albums so that the
// tracks keep their store rows and playlist entries. Never replaces or removes a file.
class LibraryConsolidator {
public:
    LibraryConsolidator(QString app_dir, QString root_dir, ErrorLog error_log,
                        LibraryDBOptions db_options = {});

    // The whole consolidation on the calling thread, with a store connection of its own.
    // Never throws: failures are counted and logged.
    // Stops between folders once stop is requested; the store follows what was moved.
    // Told after each folder: the folders done and their number.
    ConsolidateCounts run(const StopToken& stop = {},
                          const std::function<void(int done, int total)>& progress = {});

    // The folders directly in the root that are to move, in name order.
    QStringList genre_folders() const;

    struct Move {
        QString from;
        QString to;
    };

    // Points every track and album row at or below the stored path from at to instead, in
    // the connection's current transaction.
    static void rewrite_stored_prefix(LibraryDB& db, const QString& from, const QString& to,
                                      QChar sep);

private:
    // Moves one folder into Library, or merges it entry by entry into Library's folder of
    // the same name. Every move made is appended, also when a later one fails.
    void move_folder(const QString& folder, std::vector<Move>& moves,
                     std::vector<MoveJournal::Entry>& records) const;
    // Rewrites the stored paths below every moved place in the bulk transaction the run
    // opened before the moves, commits it and rewrites the playlists' files.
    void rewrite_store(LibraryDB& db, const std::vector<Move>& moves) const;

    QString app_dir_;
    QString root_dir_;
    ErrorLog error_log_;
    LibraryDBOptions db_options_;
};
