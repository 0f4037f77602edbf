#pragma once

#include "store/library_db.h"

#include <QString>
#include <initializer_list>

// Store rows written through the real store, for tests that need a library without files.
namespace fixtures {

struct TrackRow {
    QString path; // stored path; the album row is keyed by its folder unless album_path is set
    QString title;
    QString artist;
    QString genre;
    QString composer;
    QString album;
    QString album_artist;
    QString album_genre;
    QString album_composer;
    qint64 duration_ms = 0;
    qint64 file_size = 0;
    QString album_path;
    TrackNumbers numbers;
};

// A track whose album row carries the track's own artist and genre.
TrackRow track(const QString& path, const QString& title, const QString& artist = {},
               const QString& genre = {}, const QString& album = {}, qint64 duration_ms = 0,
               qint64 file_size = 0);

qint64 add_track(LibraryDB& db, const TrackRow& track);
void add_tracks(LibraryDB& db, std::initializer_list<TrackRow> tracks);

} // namespace fixtures
