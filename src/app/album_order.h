#pragma once

#include <QString>
#include <QStringView>

// The order in which an album is listened to: disc, then track number, then file name in
// natural order ("2" before "10"). A track without a disc number counts as disc 1; one
// without a track number comes after the numbered tracks of its disc. Used wherever the
// program lists an album's tracks by itself (play-through, adding to a playlist, bramble-cli).
class AlbumOrder {
public:
    struct Place {
        int disc = 0;
        int track = 0;
        QString file_name;
    };

    // True when a is listened to before b.
    static bool before(const Place& a, const Place& b);
    // Negative, 0 or positive as a sorts before, with or after b: runs of digits compare by
    // their value, other text without regard to letter case, and only a full tie by the text
    // itself, so that two different names never compare equal.
    static int compare_names(QStringView a, QStringView b);
};
