#pragma once

#include <QString>

// Real, tiny audio files made with the ffmpeg executable at test time.
namespace fixtures {

struct Tags {
    QString title;
    QString album;
    QString artist;
    QString composer;
    QString genre;
};

struct AudioOptions {
    QString kind = QStringLiteral("mp3"); // "mp3" or "m4a"
    int ms = 1000;                        // length of the 440 Hz sine
    bool xing = true;                     // MP3 only: write the Xing/Info header
    bool id3 = true;                      // MP3 only: write an ID3v2.3 tag (with the tags below)
    bool id3v24 = false;                  // MP3 only: ID3v2.4 in place of 2.3
    // Track, disc and date tags as ffmpeg takes them ("3/12", "2001-05-17"); empty ones are
    // not written.
    QString track{};
    QString disc{};
    QString date{};
};

// Writes the file at path (parent folders created) and gives path. Throws on failure.
QString make_audio(const QString& path, const Tags& tags = {}, const AudioOptions& opts = {});

// Two files that hold one continuous 440 Hz tone at half of full scale, cut at sample
// first_samples: kind "mp3" (LAME with its Info header, which gives the encoder's delay and
// padding), "m4a" (AAC with an edit list) or "m4a-itunsmpb" (AAC with no edit list and the
// iTunes gapless tag in its place). Each file holds exactly its samples once trimmed. Gives
// the two paths, written into dir. Throws on failure.
QStringList make_split_tone(const QString& dir, const QString& kind, int first_samples,
                            int second_samples);

// Writes a raw ADTS AAC stream (no container, no tag) of a 440 Hz sine. Throws on failure.
QString make_adts(const QString& path, int ms = 1000);

// Twelve seconds of MP3 (128 kbit/s, no Xing header, ID3v2.3 tag): eight of silence, then a
// tone of the given frequency. Two of them are as long as each other and start with the same
// audio bytes. Throws on failure.
QString make_late_tone(const QString& path, int frequency, const Tags& tags = {});

// The ID3v2 tag (header, frames and padding) at the start of the file, or empty.
QByteArray id3v2_tag_bytes(const QByteArray& file);

// Writes raw bytes to path (parent folders created) and gives path.
QString write_bytes(const QString& path, const QByteArray& bytes);

QByteArray read_bytes(const QString& path);

} // namespace fixtures
