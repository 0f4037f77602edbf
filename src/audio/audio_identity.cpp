/*
 * Finds which bytes of a file are audio, leaving the tags out, and reduces them to a length and a
 * hash. of_file opens the stream, of_stream picks the kind and asks its audio_data function for
 * the span, and the two span finders here handle boxed and tagged files. Stored identities depend
 * on the exact span, the window sizes, their order and the seeding, so changing one of these gives
 * known files other values. Failures end as an empty result.
 */
#include "audio/audio_identity.h"

#include "audio/checked_read_stream.h"

#include <QFile>
#include <QtEndian>
#include <taglib/apefooter.h>
#include <taglib/id3v2header.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

using TagLib::ByteVector;
using TagLib::IOStream;

namespace {

ByteVector read_at(IOStream& stream, qint64 at, qint64 count) {
    if (at < 0 || count <= 0) {
        return ByteVector();
    }
    stream.seek(static_cast<long>(at));
    return stream.readBlock(static_cast<unsigned long>(count));
}

// Needs four bytes from at onwards; widening to 64 bits keeps sizes of 2 GiB and more positive.
qint64 be_u32(const ByteVector& b, unsigned int at) {
    return static_cast<qint64>(qFromBigEndian<quint32>(b.data() + at));
}

// The first mdat box among the top-level boxes.
std::optional<AudioSpan> first_mdat(IOStream& stream, qint64 size) {
    qint64 at = 0;
    // A real file has a handful of top-level boxes; a damaged one must not keep us walking.
    for (int boxes = 0; boxes < 4096 && at + 8 <= size; ++boxes) {
        const ByteVector head = read_at(stream, at, 16);
        if (head.size() < 8) {
            return std::nullopt;
        }
        // The size counts the header too. With a 32-byte ftyp box first and an mdat box of 1000
        // bytes after it, the audio runs from 40 to 1032.
        qint64 box = be_u32(head, 0);
        qint64 header = 8;
        // A size of 1 means the real size follows the name as 64 bits, which makes the header 16
        // bytes long.
        if (box == 1) {
            if (head.size() < 16) {
                return std::nullopt;
            }
            box = qFromBigEndian<qint64>(head.data() + 8);
            header = 16;
        } else if (box == 0) {
            box = size - at; // the last box runs to the end of the file
        }
        // A box smaller than its header would stall or reverse the walk; this also catches a
        // 64-bit size that reads as negative.
        if (box < header || box > size - at) {
            return std::nullopt;
        }
        if (head.containsAt("mdat", 4)) {
            return AudioSpan{at + header, at + box};
        }
        at += box;
    }
    return std::nullopt;
}

} // namespace

std::optional<AudioSpan> AudioIdentity::tagged_stream_audio(IOStream& stream, qint64 size) {
    AudioSpan span{0, size};
    // Some taggers leave a second tag behind the first.
    for (int tags = 0; tags < 8; ++tags) {
        const ByteVector head = read_at(stream, span.start, TagLib::ID3v2::Header::size());
        if (head.size() < TagLib::ID3v2::Header::size() || !head.startsWith("ID3")) {
            break;
        }
        const TagLib::ID3v2::Header header(head);
        // A damaged size can push the start past the end; the length tests below then fail and the
        // last check returns nothing.
        span.start += header.completeTagSize();
    }
    constexpr qint64 ID3V1_SIZE = 128;
    // Taken off before the APE tag is looked for, because an ID3v1 tag lies behind it: left on, it
    // would hide the APE footer.
    if (span.end - span.start >= ID3V1_SIZE &&
        read_at(stream, span.end - ID3V1_SIZE, 3) == ByteVector("TAG", 3)) {
        span.end -= ID3V1_SIZE;
    }
    const qint64 footer_size = TagLib::APE::Footer::size();
    if (span.end - span.start >= footer_size) {
        const ByteVector footer = read_at(stream, span.end - footer_size, footer_size);
        if (footer.startsWith("APETAGEX")) {
            const TagLib::APE::Footer ape(footer);
            const qint64 tag = ape.completeTagSize();
            if (tag >= footer_size && tag <= span.end - span.start) {
                span.end -= tag;
            }
        }
    }
    if (span.end <= span.start) {
        return std::nullopt;
    }
    return span;
}

std::optional<AudioSpan> AudioIdentity::box_audio(IOStream& stream, qint64 size) {
    // Only a file TagLib reads as boxes is walked as boxes: the stored identities were taken
    // so.
    if (!read_at(stream, 0, 8).containsAt("ftyp", 4)) {
        return tagged_stream_audio(stream, size);
    }
    return first_mdat(stream, size);
}

std::optional<AudioIdentity> AudioIdentity::of_stream(IOStream& stream) noexcept {
    try {
        return of_stream(stream, FileKinds::by_id(FileKinds::recognise(&stream)));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<AudioIdentity> AudioIdentity::of_stream(IOStream& stream,
                                                      const FileKind* kind) noexcept {
    try {
        if (!stream.isOpen()) {
            return std::nullopt;
        }
        const qint64 size = stream.length();
        const std::optional<AudioSpan> span = kind && kind->audio_data
                                                  ? kind->audio_data(stream, size)
                                                  : tagged_stream_audio(stream, size);
        if (!span || span->end <= span->start) {
            return std::nullopt;
        }
        const qint64 bytes = span->end - span->start;
        // A fast hash with a fixed definition: the stored values must mean the same to every
        // later version of the program. Short audio is hashed whole; longer audio by its
        // windows, each hash seeding the next.
        const bool whole = bytes <= WINDOW + 2 * LATER_WINDOW;
        // With 1,000,000 bytes of audio these lie 491,808 and 983,616 bytes in. For audio hashed
        // whole they may fall before the span, but then they go unused.
        const qint64 later_at[] = {span->start + (bytes - LATER_WINDOW) / 2,
                                   span->end - LATER_WINDOW};
        const ByteVector first = read_at(stream, span->start, whole ? bytes : WINDOW);
        // A short read gives nothing, since a hash over fewer bytes would pass for a different
        // identity.
        if (qint64(first.size()) != (whole ? bytes : WINDOW)) {
            return std::nullopt;
        }
        XXH64_hash_t hash = XXH3_64bits(first.data(), first.size());
        for (const qint64 at : later_at) {
            if (whole) {
                break; // hashed already
            }
            const ByteVector window = read_at(stream, at, LATER_WINDOW);
            if (qint64(window.size()) != LATER_WINDOW) {
                return std::nullopt;
            }
            hash = XXH3_64bits_withSeed(window.data(), window.size(), hash);
        }
        return AudioIdentity{bytes, static_cast<qint64>(hash)};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<AudioIdentity> AudioIdentity::of_file(const QString& path) noexcept {
    try {
#if defined(_WIN32)
        const std::wstring name = path.toStdWString();
        CheckedReadStream stream(name.c_str());
#else
        const QByteArray name = QFile::encodeName(path);
        CheckedReadStream stream(name.constData());
#endif
        std::optional<AudioIdentity> identity = of_stream(stream);
        // Asked after the hashing: a failed read while the tags were measured may have shifted the
        // span without leaving a trace in the identity itself.
        if (stream.failed()) {
            return std::nullopt;
        }
        return identity;
    } catch (...) {
        return std::nullopt;
    }
}
