#pragma once

#include "app/file_status.h"
#include "fileops/content_snapshot.h"
#include "store/row_snapshot.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class AppContext;
class UndoHistory;

// Records one operation on the user's files as a step of the undo history, file by file as
// each is done, so a crash keeps the record of what was done before it. Recording never
// fails the operation: a history that cannot be written is logged, and the operation goes on.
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

    // Reads the file (content, size, time) and its row; content only when it will change.
    Before before(const QString& stored_path, bool content = true) const;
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
    bool open() noexcept;

    AppContext& ctx_;
    QString label_;
    std::unique_ptr<UndoHistory> history_;
    qint64 step_ = 0;
    bool failed_ = false;
};
