#include "fileops/track_renamer.h"

#include "app/app_context.h"
#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/library_layout.h"
#include "audio/tag_io.h"
#include "fileops/file_ops.h"
#include "fileops/move_journal.h"
#include "playlists/playlist_mirrors.h"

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
    const QFileInfo info(ctx_._to_abs(stored_path));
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
    const QString abs = ctx_._to_abs(stored_path);
    const MoveJournal journal(ctx_.app_dir);

    Result result;
    // The same rename, interrupted after the file moved, is finished rather than refused.
    const QString candidate = candidate_path(stored_path, title);
    if (ctx_.db && !safe_exists(abs) && safe_exists(candidate) &&
        journal.recover_one(stored_path, ctx_._to_rel(candidate), *ctx_.db, ctx_.paths,
                            ctx_.error_log)) {
        result.new_path = candidate;
        result.new_stored_path = ctx_._to_rel(candidate);
        result.tags_written = TagIO::read_basic(candidate).title == title;
        return result;
    }

    // The values are read before the move: the content does not change with the name.
    const TagSet tags = TagIO::read_basic(abs);
    const TagSet values{title, first_filled({tags.album, QFileInfo(abs).absoluteDir().dirName()}),
                        first_filled({tags.artist, QStringLiteral("NO_ARTIST")}),
                        first_filled({tags.composer, tags.artist, QStringLiteral("NO_ARTIST")}),
                        first_filled({tags.genre, QStringLiteral("TO_DO")})};
    MoveJournal::Entry entry = journal.begin({stored_path, QString(), values, title, false});
    try {
        result.new_path =
            in_step(QStringLiteral("Rename"), QStringLiteral("renaming the file"), [&] {
                return ctx_.fileops->rename_track(
                    abs, title, [&](const QString& to) { entry.record(ctx_._to_rel(to)); });
            });
    } catch (...) {
        entry.done(); // the file kept its name
        throw;
    }
    if (_after_move) {
        _after_move();
    }

    try {
        TagIO::write_all(result.new_path, values.title, values.album, values.artist,
                         values.composer, values.genre);
        result.tags_written = true;
    } catch (const HopelessCorrupt& e) {
        ctx_._log_error(QStringLiteral("RENAME_TAGS_SKIPPED"),
                        result.new_path + QLatin1Char('\n') + QString::fromUtf8(e.what()));
    }

    result.new_stored_path = ctx_._to_rel(result.new_path);
    if (ctx_.db) {
        in_step(QStringLiteral("Rename"), QStringLiteral("storing the new path and title"), [&] {
            ctx_.db->update_track_path_title(stored_path, result.new_stored_path,
                                             QFileInfo(result.new_path).fileName(), title);
        });
        PlaylistMirrors mirrors(*ctx_.db, ctx_.paths, ctx_.root_dir, ctx_.error_log);
        mirrors.rewrite(mirrors.holding({result.new_stored_path}));
    }
    // Until here a failure leaves the record, and the next reconcile finishes the rename.
    entry.done();
    return result;
}
