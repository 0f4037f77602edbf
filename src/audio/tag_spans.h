#pragma once

#include <QtGlobal>

class QIODevice;

// Where a file's audio lies between the parts a tag write rewrites, as its kind says
// (FileKind::tag_spans). Read from the structure alone, without trusting it: a structure that
// does not add up gives the whole file as audio.
struct TagSpans {
    qint64 audio_start = 0;
    qint64 audio_end = 0;

    // Reads the file (open for reading) from its start and its end. A file of no known kind
    // is taken as a tagged stream.
    static TagSpans of(QIODevice& file);

    // The kinds' ways, for FileKind::tag_spans; each reads the file from its start and end.
    // A stream with an ID3v2 tag at the start and ID3v1, APE and Lyrics3 tags at the end.
    static TagSpans tagged_stream(QIODevice& file);
    // Everything before the first media data box and after the last, for a file that starts
    // with its ftyp box; any other file as tagged_stream takes it.
    static TagSpans boxes(QIODevice& file);
};
