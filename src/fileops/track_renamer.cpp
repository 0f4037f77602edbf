#include "fileops/track_renamer.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/library_layout.h"
#include "audio/tag_io.h"
#include "audio/tag_writer_failure.h"
#include "context/app_context.h"
#include "fileops/file_ops.h"
#include "fileops/file_transfer.h"
#include "fileops/move_journal.h"
#include "fileops/store_write_lock.h"
#include "fileops/tag_write_obstacle.h"
#include "fileops/undo_recorder.h"
#include "playlists/playlist_mirrors.h"
#include "store/store_messages.h"

#include <QDir>
#include <QFileInfo>
#include <initializer_list>
#include <stdexcept>

namespace {

QString first_filled(std::initializer_list<QString> values) {
    for (const QString& v : values) {
        if (!v.isEmpty()) {
            return v;
        }
    }
    return QString();
}

// The last extension with its dot, letter case kept; empty when the name has none.
QString extension_of(const QFileInfo& info) {
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

} // namespace

TrackRenamer::TrackRenamer(AppContext& ctx) : ctx_(ctx) {}

QString TrackRenamer::initial_name(const QString& stored_path) {
    return QFileInfo(stored_path).completeBaseName();
}

QString TrackRenamer::candidate_path(const QString& stored_path, const QString& new_name) const {
    const QFileInfo info(ctx_.to_abs(stored_path));
    return join_path(info.absolutePath(), sanitize_filename(new_name) + extension_of(info));
}

TrackRenamer::Result TrackRenamer::rename(const QString& stored_path,
                                          const QString& new_name) const {
    const QString title = new_name.trimmed();
    if (title.isEmpty()) {
        throw std::invalid_argument("Name cannot be empty.");
    }
    if (!ctx_.fileops) {
        throw std::runtime_error("The library root is not set up");
    }
    ctx_.before_change();
    const QString abs = ctx_.to_abs(stored_path);
    const MoveJournal journal(ctx_.app_dir);

    Result result;
    // The same rename, interrupted after the file moved, is finished rather than refused.
    const QString candidate = candidate_path(stored_path, title);
    if (ctx_.db && !safe_exists(abs) && safe_exists(candidate) &&
        journal.recover_one(stored_path, ctx_.to_rel(candidate), *ctx_.db, ctx_.paths,
                            ctx_.error_log)) {
        result.new_path = candidate;
        result.new_stored_path = ctx_.to_rel(candidate);
        result.tags_written = TagIO::read_basic(candidate).title == title;
        return result;
    }

    // The values are read before the move: the content does not change with the name.
    const TagSet tags = TagIO::read_basic(abs);
    const TagSet values{title, first_filled({tags.album, QFileInfo(abs).absoluteDir().dirName()}),
                        first_filled({tags.artist, QStringLiteral("NO_ARTIST")}),
                        first_filled({tags.composer, tags.artist, QStringLiteral("NO_ARTIST")}),
                        first_filled({tags.genre, QStringLiteral("TO_DO")})};
    // The store's write lock first: a store that stays locked leaves the file as it was, and
    // once the file has its new name the row follows in the same transaction.
    StoreWriteLock lock(ctx_.db.get());
    // A file that cannot be tagged where it lies keeps its name.
    if (const QString why = tag_write_obstacle(abs); !why.isEmpty()) {
        throw NothingChanged(why);
    }
    UndoRecorder recorder(ctx_, QStringLiteral("Rename"));
    const UndoRecorder::Before before = recorder.before(stored_path);
    MoveJournal::Entry entry = journal.begin({stored_path, QString(), values, title, false});
    // The tags are written first (the writer replaces the file with a tagged copy in one
    // step), then the file gets its new name in another: a process killed on the way leaves
    // one complete file, under its old name or its new one. A failure to tag it stops the
    // rename before the name changes, unless only its content cannot be tagged.
    std::exception_ptr stopped;
    const auto write_tags = [&](const QString& to) {
        try {
            TagIO::write_all(abs, values.title, values.album, values.artist, values.composer,
                             values.genre);
            result.tags_written = true;
        } catch (const TagWriterDied&) {
            throw;
        } catch (const HopelessCorrupt& e) {
            if (const QString why = tag_write_obstacle(abs); !why.isEmpty()) {
                throw NothingChanged(why);
            }
            ctx_.log_error(QStringLiteral("RENAME_TAGS_SKIPPED"),
                           to + QLatin1Char('\n') + QString::fromUtf8(e.what()));
        }
    };
    try {
        result.new_path =
            in_step(QStringLiteral("Rename"), QStringLiteral("renaming the file"), [&] {
                return ctx_.fileops->rename_track(abs, title, [&](const QString& to) {
                    entry.record(ctx_.to_rel(to));
                    try {
                        write_tags(to);
                    } catch (...) {
                        stopped = std::current_exception();
                        throw;
                    }
                });
            });
    } catch (...) {
        entry.done(); // the file kept its name
        if (stopped) {
            std::rethrow_exception(stopped);
        }
        throw;
    }
    if (after_move) {
        after_move();
    }

    result.new_stored_path = ctx_.to_rel(result.new_path);
    if (ctx_.db) {
        try {
            in_step(
                QStringLiteral("Rename"), QStringLiteral("storing the new path and title"), [&] {
                    ctx_.db->update_track_path_title(stored_path, result.new_stored_path,
                                                     QFileInfo(result.new_path).fileName(), title);
                    lock.commit();
                });
        } catch (...) {
            // The record stays: the next command or reconcile points the row at the new name,
            // keeping its id and playlist entries.
            std::throw_with_nested(std::runtime_error(
                QStringLiteral("The file was renamed to %1, but the library database could not "
                               "follow yet (%2); it follows at the next start or command.")
                    .arg(QFileInfo(result.new_path).fileName(),
                         failure_in_words(std::current_exception()))
                    .toStdString()));
        }
        entry.done();
        recorder.changed(before, result.new_stored_path);
        PlaylistMirrors mirrors(*ctx_.db, ctx_.paths, ctx_.root_dir, ctx_.error_log);
        mirrors.rewrite(mirrors.holding({result.new_stored_path}));
        return result;
    }
    entry.done();
    return result;
}
