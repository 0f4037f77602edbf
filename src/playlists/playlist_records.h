#pragma once

#include <QString>
#include <QtGlobal>

// A playlist as the list shows it.
struct PlaylistInfo {
    qint64 id = 0;
    QString name;
};

// One membership of a playlist joined with its track and the track's album. A missing entry's
// track row has gone: it shows what was last known of the track, and its path is where the
// file was.
struct PlaylistEntry {
    qint64 entry_id = 0;
    qint64 track_id = 0; // 0 when missing
    bool missing = false;
    QString title;
    QString artist;
    QString album;
    QString path; // stored path
    qint64 position = 0;
};

// An entry to put into a playlist: a track of the library, or (track_id 0) a missing entry
// with what is known of its file.
struct NewEntry {
    qint64 track_id = 0;
    QString path; // stored path
    QString title;
    QString artist;
};
