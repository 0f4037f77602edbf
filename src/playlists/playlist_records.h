#pragma once

#include <QString>
#include <QtGlobal>

// A playlist as the list shows it.
struct PlaylistInfo {
    qint64 id = 0;
    QString name;
};

// One membership of a playlist joined with its track and the track's album.
struct PlaylistEntry {
    qint64 track_id = 0;
    QString title;
    QString artist;
    QString album;
    QString path; // stored path
    qint64 position = 0;
};
