#pragma once

#include "app/track_numbers.h"
#include "audio/tag_set.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace TagLib {
class ByteVector;
class IOStream;
} // namespace TagLib

// How one tag format holds the library's fields, and how a save in it is checked. A FileKind
// names its format; every reader and writer of tags goes through the format its kind names,
// so a new format is one more of these and a new kind in a known format needs none.
// Every function reads from the stream's start and may throw; the callers catch.
struct TagFormat {
    // What one open of a file gives.
    struct Fields {
        TagSet tags;
        TrackNumbers numbers;
        // The audio's length in whole milliseconds, when asked for and the format's reader
        // found the audio's properties; without it the caller asks the general probe.
        std::optional<qint64> duration_ms;
    };
    using UserText = std::function<void(const QString& name, const QString& value)>;

    // The five texts and the track, disc and year numbers; with length, the audio's length.
    Fields (*read)(TagLib::IOStream* stream, bool length) = nullptr;
    // The five texts of freshly saved bytes, to be compared with the values written. A text
    // the format's guard compares itself is given back as written.
    TagSet (*read_back)(TagLib::IOStream* stream, const QString (&values)[5]) = nullptr;
    // The bytes with the five values (title, album, artist, composer, genre) set; throws
    // std::runtime_error with a short reason.
    TagLib::ByteVector (*with_tags)(const TagLib::ByteVector& data,
                                    const QString (&values)[5]) = nullptr;
    // TagWriteGuard's checks of the structure TagLib will walk when it saves; throws.
    void (*check_before_save)(const TagLib::ByteVector& data) = nullptr;
    // TagWriteGuard's checks of the saved bytes against the original; throws. Gives the size
    // of the original's tag, which the saved file may grow by besides the new values.
    unsigned long long (*verify_saved)(const TagLib::ByteVector& before,
                                       const TagLib::ByteVector& after,
                                       const QString (&values)[5]) = nullptr;
    // The embedded picture's encoded bytes, the front cover first; empty when there is none,
    // when it is larger than max_picture or the tag holding it claims more than max_tag.
    QByteArray (*picture)(TagLib::IOStream* stream, qsizetype max_picture,
                          qint64 max_tag) = nullptr;
    // Every user-defined text, by its plain name (where ReplayGain is kept).
    void (*user_texts)(TagLib::IOStream* stream, const UserText& take) = nullptr;
};

namespace TagFormats {

// ID3v2 frames at the start of an MPEG stream, written as v2.3.
const TagFormat& id3v2();
// MP4 metadata items.
const TagFormat& mp4();

} // namespace TagFormats
