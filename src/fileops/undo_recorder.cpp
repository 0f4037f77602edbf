/*
 * Turns each change an operation makes to the user's files into a CBOR item appended to one step
 * of the undo history. before() or ready() opens the history on first use and begins the step;
 * after the change, changed(), recycled(), imported() or folder_moved() builds the item and hands
 * it to add_all(). From the first failure on, refused_ makes ready() throw, so callers that go
 * through before() stop ahead of their next file, while unrecorded_ silences later additions. The
 * destructor closes the step by dropping it if it stayed empty.
 */
#include "fileops/undo_recorder.h"

#include "app/diagnostics.h"
#include "context/app_context.h"
#include "fileops/content_patch.h"
#include "fileops/store_write_lock.h"
#include "store/store_messages.h"
#include "store/undo_history.h"

#include <QCborArray>

namespace {

// Index 0 of each pair is the state before the operation, index 1 the state after. A rename from
// a.mp3 to b.mp3 gives the path pair [a.mp3, b.mp3]; UndoRunner goes to index 0 for an undo and to
// index 1 for a redo, so the order must not change.
QCborMap file_item(const QString& kind, const QString& p0, const QString& p1, const FileStatus& s0,
                   const FileStatus& s1, const RowSnapshot& r0, const RowSnapshot& r1) {
    return QCborMap{{QStringLiteral("kind"), kind},
                    {QStringLiteral("path"), QCborArray{p0, p1}},
                    {QStringLiteral("size"), QCborArray{s0.size, s1.size}},
                    {QStringLiteral("mtime"), QCborArray{s0.mtime, s1.mtime}},
                    {QStringLiteral("row"), QCborArray{r0.to_cbor(), r1.to_cbor()}}};
}

} // namespace

UndoRecorder::UndoRecorder(AppContext& ctx, QString label) : ctx_(ctx), label_(std::move(label)) {}

UndoRecorder::~UndoRecorder() {
    if (history_) {
        try {
            // An operation that changed nothing leaves no step behind.
            history_->drop_if_empty(step_);
        } catch (...) {
        }
    }
}

void UndoRecorder::ready() {
    // Asked before history_: went_unrecorded() resets that pointer, and without this check the
    // next file would open the history again and begin a second step.
    if (!refused_.isEmpty()) {
        throw NothingChanged(refused_);
    }
    if (history_) {
        return;
    }
    try {
        const int busy_ms = ctx_.db ? ctx_.db->busy_limit_ms() : ctx_.db_options.busy_timeout_ms;
        auto history = std::make_unique<UndoHistory>(ctx_.app_dir, busy_ms);
        if (const QString notice = history->set_aside_notice(); !notice.isEmpty()) {
            ctx_.log_error(QStringLiteral("UNDO_HISTORY"), notice);
        }
        step_ = history->begin_step(label_);
        // Handed over only once begin_step() has succeeded, so a non-null history_ means step_ is
        // valid; the destructor and add_all() rely on that.
        history_ = std::move(history);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        ctx_.log_error(QStringLiteral("UNDO_HISTORY"),
                       label_ + QLatin1Char('\n') + full_diagnostic_text(failure));
        refused_ = failure_in_words(failure);
        throw NothingChanged(refused_);
    }
}

void UndoRecorder::went_unrecorded(const QString& why) noexcept {
    // Set before anything that can throw, so add_all() stays silent even if the logging below
    // fails.
    unrecorded_ = true;
    try {
        ctx_.log_error(QStringLiteral("UNDO_HISTORY"), label_ + QLatin1Char('\n') + why);
        refused_ =
            QStringLiteral("The change \"%1\" could not be recorded for undo: %2").arg(label_, why);
        bool marked = false;
        if (history_) {
            try {
                history_->mark_unrecorded(step_);
                marked = true;
            } catch (...) {
            }
            // With the pointer gone, the destructor does not call drop_if_empty() on the step just
            // marked.
            history_.reset();
        }
        // The second way to leave the mark, used when the history never opened or refused
        // mark_unrecorded().
        if (!marked && !UndoHistory::note_unrecorded(ctx_.app_dir, label_)) {
            ctx_.log_error(QStringLiteral("UNDO_HISTORY"),
                           QStringLiteral("%1\nThe mark of a change not recorded could not be "
                                          "written either: an undo may take back an older change.")
                               .arg(label_));
        }
    } catch (...) {
    }
}

void UndoRecorder::add(const QCborMap& item) noexcept {
    add_all({item});
}

void UndoRecorder::add_all(const std::vector<QCborMap>& items) noexcept {
    if (items.empty() || unrecorded_) {
        return;
    }
    try {
        // Items recorded without a before() call, such as imports, may open the history only here.
        // The change is already made then, so a refusal becomes an unrecorded step and not an
        // exception.
        ready();
        history_->add_items(step_, items);
    } catch (const NothingChanged& e) {
        went_unrecorded(e.reason());
    } catch (...) {
        went_unrecorded(failure_in_words(std::current_exception()));
    }
}

UndoRecorder::Before UndoRecorder::before(const QString& stored_path, bool content) {
    ready();
    Before b;
    b.stored = stored_path;
    const QString abs = ctx_.to_abs(stored_path);
    b.status = file_status(abs);
    // Callers that leave the bytes alone, such as the recycler, pass false and spare the reading;
    // a missing file has nothing to keep.
    if (content && b.status.exists) {
        b.content = ContentSnapshot::of(abs, MAX_KEPT_BYTES);
    }
    if (ctx_.db) {
        try {
            b.row = RowSnapshot::of_path(*ctx_.db, stored_path);
        } catch (...) {
            // Without the row the undo still puts the file back.
        }
    }
    return b;
}

void UndoRecorder::changed(const Before& before, const QString& new_stored) {
    const QString abs = ctx_.to_abs(new_stored);
    // UndoRunner later compares the file with exactly this size and time, so this has to run after
    // the operation's last write to it.
    const FileStatus now = file_status(abs);
    RowSnapshot row;
    if (ctx_.db) {
        try {
            row = RowSnapshot::of_path(*ctx_.db, new_stored);
        } catch (...) {
        }
    }
    QCborMap item = file_item(QStringLiteral("file"), before.stored, new_stored, before.status, now,
                              before.row, row);
    if (before.content) {
        if (const std::optional<ContentPatch> patch =
                before.content->patch_to(abs, MAX_KEPT_BYTES)) {
            item.insert(QStringLiteral("patch"), patch->to_cbor());
        } else {
            // The item is still added without a patch: an undo can then restore path and row,
            // while the content stays as it is.
            ctx_.log_error(QStringLiteral("UNDO_HISTORY"),
                           QStringLiteral("%1\nThe content of %2 is not kept for an undo: more "
                                          "than its tags changed, or it could not be read.")
                               .arg(label_, abs));
        }
    }
    add(item);
}

void UndoRecorder::recycled(const Before& before, const QString& binned) {
    // Side 1 is the file in the recycle folder with an empty row, so an undo moves it out again
    // and puts back the row that before() read.
    add(file_item(QStringLiteral("file"), before.stored, ctx_.to_rel(binned), before.status,
                  file_status(binned), before.row, RowSnapshot()));
}

void UndoRecorder::imported(const QStringList& written) {
    std::vector<QCborMap> items;
    items.reserve(written.size());
    for (const QString& abs : written) {
        // The empty path on side 0 says the copy came from nowhere in the library. UndoRunner
        // picks a recycle path for it at the first undo, and reads its row then too.
        items.push_back(file_item(QStringLiteral("import"), QString(), ctx_.to_rel(abs),
                                  FileStatus(), file_status(abs), RowSnapshot(), RowSnapshot()));
    }
    add_all(items);
}

void UndoRecorder::folder_moved(const QString& from_stored, const QString& to_stored) {
    add(QCborMap{{QStringLiteral("kind"), QStringLiteral("folder")},
                 {QStringLiteral("path"), QCborArray{from_stored, to_stored}}});
}
