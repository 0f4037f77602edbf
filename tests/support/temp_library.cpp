/*
 * Sets up a library in a temporary folder, fills it with files and rows, and reads the store back
 * for checks. The audio file has to exist before its row is made, because the row takes its size
 * and times from disk; track keeps that order. Playlists refer to tracks by stored path, so the
 * rows must come before the playlist.
 */
#include "support/temp_library.h"

#include "app/app_paths.h"
#include "fileops/file_ops.h"
#include "store/store_sql.h"
#include "support/track_row.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

// app is built from tmp, so tmp must stay declared first. Members are destroyed in reverse, so ctx
// goes before the temporary folder is removed.
TempLibrary::TempLibrary() : app(tmp.path() + QStringLiteral("/app")) {
    ensure_dir(app);
    ctx = std::make_unique<AppContext>(app);
    ctx->open_store();
    ctx->fileops = std::make_shared<FileOps>(app, ctx->error_log_path);
}

QString TempLibrary::abs(const QString& rel) const {
    return app + QLatin1Char('/') + rel;
}

QString TempLibrary::file(const QString& rel, const fixtures::Tags& tags,
                          const fixtures::AudioOptions& opts) const {
    fixtures::make_audio(abs(rel), tags, opts);
    return ctx->to_rel(abs(rel));
}

QString TempLibrary::track(const QString& rel, const fixtures::Tags& tags,
                           const fixtures::AudioOptions& opts) const {
    file(rel, tags, opts);
    return row(rel, tags);
}

QString TempLibrary::row(const QString& rel, const fixtures::Tags& tags) const {
    const QString stored = ctx->to_rel(abs(rel));
    const QFileInfo info(abs(rel));
    // The track's own artist and genre also serve as the album's.
    const qint64 album_id = ctx->db->upsert_album(tags.album, tags.artist, tags.genre,
                                                  tags.composer, ctx->to_rel(info.absolutePath()));
    // The duration is a fixed 1000 ms whatever the real length, and both times are the file's
    // modification time in seconds. Without a title tag, "a.b.mp3" is titled "a.b".
    ctx->db->upsert_track(track_row(
        album_id, tags.title.isEmpty() ? info.completeBaseName() : tags.title, tags.artist,
        tags.genre, tags.composer, 1000, info.size(), stored, info.fileName(),
        info.lastModified().toSecsSinceEpoch(), info.lastModified().toSecsSinceEpoch()));
    return stored;
}

qint64 TempLibrary::playlist(const QString& name, const QStringList& stored_paths) const {
    LibraryDB& db = *ctx->db;
    store_sql(db).execute(QStringLiteral("INSERT INTO playlists(name) VALUES(?)"), {name});
    // Read before the inserts below, which would replace the last row id.
    const qint64 id = db.last_insert_rowid();
    int position = 0;
    for (const QString& path : stored_paths) {
        // A path with no track row inserts nothing but still uses up a position: for a, x, b with
        // x unknown, a gets 0 and b gets 2.
        store_sql(db).execute(
            QStringLiteral("INSERT INTO playlist_tracks(playlist_id, track_id, position) "
                           "SELECT ?, id, ? FROM tracks WHERE path = ?"),
            {id, position++, path});
    }
    db.commit();
    return id;
}

QStringList TempLibrary::playlist_paths(qint64 playlist_id) const {
    QStringList out;
    for (const StoreRow& row : store_sql(*ctx->db).execute(
             QStringLiteral("SELECT t.path FROM playlist_tracks p JOIN tracks t ON t.id = "
                            "p.track_id WHERE p.playlist_id = ? ORDER BY p.position"),
             {playlist_id})) {
        out << row[0].toString();
    }
    return out;
}

QStringList TempLibrary::stored_tracks() const {
    QStringList out;
    for (const StoreRow& row :
         store_sql(*ctx->db).execute(QStringLiteral("SELECT path FROM tracks"))) {
        out << row[0].toString();
    }
    // Sorted here because the query sets no order.
    std::sort(out.begin(), out.end());
    return out;
}

QString TempLibrary::stored_title(const QString& stored_path) const {
    const StoreRows rows = store_sql(*ctx->db).execute(
        QStringLiteral("SELECT title FROM tracks WHERE path = ?"), {stored_path});
    return rows.empty() ? QString() : rows.front()[0].toString();
}

QString TempLibrary::error_log() const {
    QFile f(ctx->error_log_path);
    // A log that does not exist yet reads as empty text, so tests need not look for the file
    // first.
    if (!f.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(f.readAll());
}
