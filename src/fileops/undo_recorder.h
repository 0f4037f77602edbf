#pragma once

#include "app/file_status.h"
#include "fileops/content_snapshot.h"
#include "store/row_snapshot.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class AppContext;
class UndoHistory;

// Records one operation on the user's files as a step of the undo history, file by file as
// each is done, so a crash keeps the record of what was done before it. The history is opened
// and the step begun before the first file changes: a history that cannot be written (in use,
// a full disk) refuses the operation with nothing changed. One that fails later leaves the
// step marked as not recorded in full, so no undo reaches past it, and refuses the files left.
class UndoRecorder {
public:
    // What a file was before the operation touched it.
    struct Before {
        QString stored;
        FileStatus status;
        std::optional<ContentSnapshot> content; // absent when not kept
        RowSnapshot row;
    };

    UndoRecorder(AppContext& ctx, QString label);
    ~UndoRecorder();
    UndoRecorder(const UndoRecorder&) = delete;
    UndoRecorder& operator=(const UndoRecorder&) = delete;

    // Opens the history and begins the step; throws NothingChanged, saying why, when the change
    // could not be recorded. Called before anything changes (before() calls it).
    void ready();
    // Reads the file (content, size, time) and its row; content only when it will change.
    // Throws NothingChanged when the change could not be recorded.
    Before before(const QString& stored_path, bool content = true);
    // The file of `before` is now at new_stored (perhaps the same path), its row committed.
    void changed(const Before& before, const QString& new_stored);
    // The file went into the recycle folder as binned (absolute) and its row is gone.
    void recycled(const Before& before, const QString& binned);
    // Copies the import wrote (absolute paths); their rows come with the next reconcile.
    void imported(const QStringList& written);
    // A folder moved, its rows following (stored paths).
    void folder_moved(const QString& from_stored, const QString& to_stored);

    // A change whose rewritten parts are larger than this is moved back by an undo, but its
    // content is not kept.
    static constexpr qint64 MAX_KEPT_BYTES = 512LL * 1024 * 1024;

private:
    void add(const QCborMap& item) noexcept;
    void add_all(const std::vector<QCborMap>& items) noexcept;
    // The step could not take what was done: marked so that no undo reaches past it.
    void went_unrecorded(const QString& why) noexcept;

    AppContext& ctx_;
    QString label_;
    std::unique_ptr<UndoHistory> history_;
    qint64 step_ = 0;
    // Why the rest is refused, once recording failed.
    QString refused_;
    bool unrecorded_ = false;
};
