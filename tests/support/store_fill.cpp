/*
 * Describes tracks and writes them to a library store without needing files on disk. The album row
 * is written before its track, because the track row needs the album's id.
 */
#include "support/store_fill.h"
#include "support/track_row.h"

namespace fixtures {

TrackRow track(const QString& path, const QString& title, const QString& artist,
               const QString& genre, const QString& album, qint64 duration_ms, qint64 file_size) {
    TrackRow t;
    t.path = path;
    t.title = title;
    t.artist = artist;
    t.genre = genre;
    t.album = album;
    t.album_artist = artist;
    t.album_genre = genre;
    t.duration_ms = duration_ms;
    t.file_size = file_size;
    return t;
}

qint64 add_track(LibraryDB& db, const TrackRow& t) {
    // "Rock/a.mp3" gives cut 4, folder "Rock" and file name "a.mp3". Without a slash cut is -1, so
    // the folder is empty and mid(0) keeps the whole path as the name.
    const qsizetype cut = t.path.lastIndexOf(QLatin1Char('/'));
    const QString folder = cut < 0 ? QString() : t.path.left(cut);
    const QString album_path = t.album_path.isEmpty() ? folder : t.album_path;
    const qint64 album_id =
        db.upsert_album(t.album, t.album_artist, t.album_genre, t.album_composer, album_path);
    return db.upsert_track(track_row(album_id, t.title, t.artist, t.genre, t.composer,
                                     t.duration_ms, t.file_size, t.path, t.path.mid(cut + 1), 0, 0,
                                     t.numbers));
}

void add_tracks(LibraryDB& db, std::initializer_list<TrackRow> tracks) {
    for (const TrackRow& t : tracks) {
        add_track(db, t);
    }
}

} // namespace fixtures
