#pragma once

#include <QString>
#include <functional>

class AppContext;

// Gives one track a new name that becomes both its file name (the extension stays) and its
// title tag, and points its store row at the new path so it keeps its playlists.
class TrackRenamer {
public:
    struct Result {
        QString new_path;        // absolute
        QString new_stored_path; // as the store keeps it
        bool tags_written = false;
    };

    explicit TrackRenamer(AppContext& ctx);

    // The name the rename dialog starts with: the file name without its extension.
    static QString initial_name(const QString& stored_path);

    // The absolute path the track would get: same folder, sanitized name, own extension.
    QString candidate_path(const QString& stored_path, const QString& new_name) const;

    // Under the store's write lock: rewrites the file's tags with the typed name as title,
    // then renames it and updates its store row. Refusals of the file operations service pass
    // to the caller with the file unchanged; so does NothingChanged when the lock cannot be had
    // or the file cannot be tagged where it lies (no permission, a full disk), and so do
    // TagWriterUnavailable and TagWriterDied. A file whose content cannot be tagged gets its
    // new name all the same (logged, tags_written false).
    Result rename(const QString& stored_path, const QString& new_name) const;

    // Called right after the file has moved, before its row follows (tests stop the process
    // there).
    std::function<void()> after_move;

private:
    AppContext& ctx_;
};
