#pragma once

#include "audio/tag_set.h"

#include <QString>
#include <memory>
#include <optional>

class ErrorLog;
class LibraryDB;
class QLockFile;
class StoredPaths;

// Moves of track files that are under way, recorded in the application folder before the file
// moves and forgotten once the file, its tags and its store row agree again. A move that a
// crash or a kill interrupted is finished at the next reconcile (or the next rename of the
// same track to the same name): the row follows the file, keeping its id and so its playlist
// entries, and the tags are written as intended.
class MoveJournal {
public:
    // What one move is to end in. Paths are stored paths.
    struct Intent {
        QString from;
        QString to;
        std::optional<TagSet> tags;       // written into the file after the move
        std::optional<QString> row_title; // the row's new title (a rename)
        bool folder = false;              // a folder: every row below it follows
    };

    // One move under way. Its record is held (locked) by this process while the entry lives,
    // so no reconcile finishes it meanwhile; a record left unfinished stays for recovery.
    class Entry {
    public:
        Entry(Entry&&) noexcept;
        Entry& operator=(Entry&&) noexcept;
        ~Entry();

        // Records the move's target before the file is moved there; throws when the record
        // cannot be written (the move must then not be made).
        void record(const QString& to_stored, const std::optional<TagSet>& tags = std::nullopt);
        // The move and all that follows it are complete, or the move was never made.
        void done() noexcept;

    private:
        friend class MoveJournal;
        struct State;
        explicit Entry(std::unique_ptr<State> state);
        std::unique_ptr<State> state_;
    };

    explicit MoveJournal(QString app_dir);

    // An entry for a move from `intent.from`; nothing is written before record().
    Entry begin(Intent intent) const;

    // Finishes every record that no running operation holds, and removes the locks that
    // processes now gone left without a record. Never throws; gives the number of moves
    // finished.
    int recover(LibraryDB& db, const StoredPaths& paths, const ErrorLog& log) const noexcept;

    // Finishes the unheld record of exactly this move, if there is one; true when there was.
    bool recover_one(const QString& from, const QString& to, LibraryDB& db,
                     const StoredPaths& paths, const ErrorLog& log) const;

    QString folder() const;

private:
    void remove_stale_locks() const noexcept;

    QString app_dir_;
};
