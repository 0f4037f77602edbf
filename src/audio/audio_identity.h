#pragma once

#include "audio/file_kind.h"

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

    // The audio data is what the file's kind says (FileKind::audio_data); a file of no known
    // kind is taken as a tagged stream. Nothing when the file cannot be read or holds no audio
    // data. Never throws.
    static std::optional<AudioIdentity> of_file(const QString& path) noexcept;
    // The same from a stream already open (moved about; not closed).
    static std::optional<AudioIdentity> of_stream(TagLib::IOStream& stream) noexcept;
    // The same for a stream whose kind is known (null: none recognised).
    static std::optional<AudioIdentity> of_stream(TagLib::IOStream& stream,
                                                  const FileKind* kind) noexcept;

    // Where the audio data lies, for FileKind::audio_data; the stream is moved about.
    // What lies between the ID3v2 tags at the start and the APE and ID3v1 tags at the end.
    static std::optional<AudioSpan> tagged_stream_audio(TagLib::IOStream& stream, qint64 size);
    // The first mdat box among the top-level boxes of a file that starts with its ftyp box;
    // any other file as tagged_stream_audio takes it.
    static std::optional<AudioSpan> box_audio(TagLib::IOStream& stream, qint64 size);
};
