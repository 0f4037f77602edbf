#pragma once

#include "playlists/playlist_records.h"

#include <QString>
#include <map>
#include <vector>

// The file names of the playlists' mirror files in <root>/Playlists. Each is the sanitized
// playlist name plus ".m3u8"; when two names give the same file name (ignoring letter case,
// as Windows does, so a library stays valid when it moves there) the older playlist keeps it
// and the later one gets the first free " (2)", " (3)", ... suffix. A name that sanitizes to
// nothing is mirrored as "Playlist".
class MirrorNames {
public:
    static const char* const EXTENSION;
    static const char* const FALLBACK_NAME;

    // File name per playlist id, decided in ascending id order (so a new playlist never moves
    // an older one's file).
    static std::map<qint64, QString> assign(std::vector<PlaylistInfo> playlists);
};
