#pragma once

#include "store/track_record.h"

// A track's row in the order its columns are listed, for tests that store a few by hand.
inline TrackRecord track_row(qint64 album_id, const QString& title, const QString& artist,
                             const QString& genre, const QString& composer, qint64 duration_ms,
                             qint64 file_size, const QString& path, const QString& filename,
                             qint64 mtime, qint64 ctime, const TrackNumbers& numbers = {}) {
    TrackRecord r;
    r.album_id = album_id;
    r.title = title;
    r.artist = artist;
    r.genre = genre;
    r.composer = composer;
    r.duration_ms = duration_ms;
    r.file_size = file_size;
    r.path = path;
    r.filename = filename;
    r.mtime = mtime;
    r.ctime = ctime;
    r.numbers = numbers;
    return r;
}
