#include "fileops/undo_recorder.h"

#include "app/diagnostics.h"
#include "context/app_context.h"
#include "fileops/content_patch.h"
#include "store/undo_history.h"

#include <QCborArray>

namespace {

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

UndoRecorder::~UndoRecorder() = default;

bool UndoRecorder::open() noexcept {
    if (failed_) {
        return false;
    }
    if (history_) {
        return true;
    }
    try {
        history_ = std::make_unique<UndoHistory>(ctx_.app_dir);
        step_ = history_->begin_step(label_);
        return true;
    } catch (...) {
        failed_ = true;
        history_.reset();
        ctx_.log_error(QStringLiteral("UNDO_HISTORY"),
                       label_ + QLatin1Char('\n') + full_diagnostic_text(std::current_exception()));
        return false;
    }
}

void UndoRecorder::add(const QCborMap& item) noexcept {
    if (!open()) {
        return;
    }
    try {
        history_->add_item(step_, item);
    } catch (...) {
        ctx_.log_error(QStringLiteral("UNDO_HISTORY"),
                       label_ + QLatin1Char('\n') + full_diagnostic_text(std::current_exception()));
    }
}

UndoRecorder::Before UndoRecorder::before(const QString& stored_path, bool content) const {
    Before b;
    b.stored = stored_path;
    const QString abs = ctx_.to_abs(stored_path);
    b.status = file_status(abs);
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
            ctx_.log_error(QStringLiteral("UNDO_HISTORY"),
                           QStringLiteral("%1\nThe content of %2 is not kept for an undo: more "
                                          "than its tags changed, or it could not be read.")
                               .arg(label_, abs));
        }
    }
    add(item);
}

void UndoRecorder::recycled(const Before& before, const QString& binned) {
    add(file_item(QStringLiteral("file"), before.stored, ctx_.to_rel(binned), before.status,
                  file_status(binned), before.row, RowSnapshot()));
}

void UndoRecorder::imported(const QStringList& written) {
    if (written.isEmpty() || !open()) {
        return;
    }
    std::vector<QCborMap> items;
    items.reserve(written.size());
    for (const QString& abs : written) {
        items.push_back(file_item(QStringLiteral("import"), QString(), ctx_.to_rel(abs),
                                  FileStatus(), file_status(abs), RowSnapshot(), RowSnapshot()));
    }
    try {
        history_->add_items(step_, items);
    } catch (...) {
        ctx_.log_error(QStringLiteral("UNDO_HISTORY"),
                       label_ + QLatin1Char('\n') + full_diagnostic_text(std::current_exception()));
    }
}

void UndoRecorder::folder_moved(const QString& from_stored, const QString& to_stored) {
    add(QCborMap{{QStringLiteral("kind"), QStringLiteral("folder")},
                 {QStringLiteral("path"), QCborArray{from_stored, to_stored}}});
}
