#pragma once

#include <QString>
#include <QStringList>

// The loaded track, as the desktop's player widgets and lock screen show it.
struct MprisTrack {
    // Tells tracks apart (another key is another track); empty when nothing is loaded.
    QString key;
    QString title;
    QStringList artists;
    QString album;
    QStringList genres;
    // 0 when unknown.
    int track_number = 0;
    qint64 length_ms = 0;
    // Absolute path of the cover image; empty when none is known.
    QString cover_path;

    bool operator==(const MprisTrack&) const = default;
};

enum class MprisStatus { Stopped, Playing, Paused };
// MPRIS's LoopStatus: "None", "Track", "Playlist".
enum class MprisLoop { None, Track, Playlist };

// What the player shows the desktop, read whenever the desktop asks.
struct MprisPlayerState {
    MprisStatus status = MprisStatus::Stopped;
    qint64 position_ms = 0;
    // 0 to 1, as the window's volume control shows it.
    double volume = 1.0;
    bool can_go_next = false;
    bool can_go_previous = false;
    bool can_play = false;
    bool can_pause = false;
    bool can_seek = false;
    bool shuffle = false;
    MprisLoop loop = MprisLoop::None;
    MprisTrack track;
};
