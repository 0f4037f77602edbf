#pragma once

#include <QtGlobal>

class QIODevice;

// Where the audio of an MP3 or MP4 file lies between the parts a tag write rewrites: an MP3's
// ID3v2 tag at the start and its ID3v1, APE and Lyrics3 tags at the end; everything before
// an MP4's first media data and after its last. Read from the structure alone, without
// trusting it: a file of neither kind, or one whose structure does not add up, gives the
// whole file as audio.
struct TagSpans {
    qint64 audio_start = 0;
    qint64 audio_end = 0;

    // Reads the file (open for reading) from its start and its end.
    static TagSpans of(QIODevice& file);
};
