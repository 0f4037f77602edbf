#pragma once

#include "app/track_numbers.h"

#include <QString>

// Every column of a track's row, and the fields of its album that a full read joins to it.
// The store's column list (track_columns.h) says how each field is written and read.
struct TrackRecord {
    qint64 id = 0;
    qint64 album_id = 0;
    QString title;
    QString artist;
    QString genre;
    QString composer;
    qint64 duration_ms = 0;
    qint64 file_size = 0;
    QString path; // stored form
    QString filename;
    qint64 mtime = 0; // nanoseconds; a row marked to be read again reads as 0
    qint64 ctime = 0;
    // 0 where the tags say nothing or the row is from before the store kept them.
    TrackNumbers numbers;

    // Read with the row, never written through it: the album row's own fields.
    QString album_name;
    QString album_artist;
    QString album_genre;
    QString album_composer;
};
