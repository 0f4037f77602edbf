#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace TagLib {
class IOStream;
}

// What a file's audio is, whatever its tags say: the length of the audio data and a hash (XXH3, 64
// bits) of its first bytes and of two shorter windows further on. A file moved, renamed or
// retagged by another program keeps it, so a track whose file has gone can be found again among
// the files that are new to the library.
struct AudioIdentity {
    // Bytes hashed from the start of the audio data: small enough to cost no more than the
    // tag read it follows, large enough to tell most tracks apart.
    static constexpr qint64 WINDOW = 64 * 1024;
    // Bytes hashed from the middle and from the end of the audio data besides: recordings that
    // start alike (the same silence, the same intro) and are as long differ there.
    static constexpr qint64 LATER_WINDOW = 16 * 1024;

    qint64 audio_bytes = 0;
    qint64 hash = 0;

    bool operator==(const AudioIdentity&) const = default;

    // The audio data of an MP4 file is its first mdat box; of any other file, what lies between
    // the ID3v2 tags at its start and the APE and ID3v1 tags at its end. Nothing when the file
    // cannot be read or holds no audio data. Never throws.
    static std::optional<AudioIdentity> of_file(const QString& path) noexcept;
    // The same from a stream already open (moved about; not closed).
    static std::optional<AudioIdentity> of_stream(TagLib::IOStream& stream) noexcept;
};
