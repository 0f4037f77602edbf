/*
 * Finds the byte range between a file's leading and trailing metadata by reading only short
 * headers, so the audio itself is never loaded. The file's first bytes select a reader: one walks
 * top-level boxes, the other measures a tag at the front and then peels tags off the back. Both
 * read through one bounds-checked helper whose empty result means "not there", so short files need
 * no special case. The device must support seeking, and its position is not restored.
 */
#include "audio/tag_spans.h"

#include "audio/file_kind.h"

#include <QByteArray>
#include <QIODevice>
#include <taglib/tbytevector.h>

#include <algorithm>

namespace {

// Gives exactly n bytes or an empty array, never a partial read, so callers can index the result
// after one emptiness or prefix test.
QByteArray bytes_at(QIODevice& file, qint64 at, qint64 n) {
    if (at < 0 || n <= 0 || at + n > file.size() || !file.seek(at)) {
        return QByteArray();
    }
    QByteArray out = file.read(n);
    return out.size() == n ? out : QByteArray();
}

quint64 big_endian(const QByteArray& b, int from, int n) {
    quint64 v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | static_cast<quint8>(b[from + i]);
    }
    return v;
}

quint32 little_endian32(const QByteArray& b, int from) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<quint8>(b[from + i]);
    }
    return v;
}

// The first and last media data of an MP4's top-level boxes; false when the boxes do not
// fill the file exactly or hold no media data.
bool mp4_media(QIODevice& file, TagSpans& spans) {
    const qint64 size = file.size();
    qint64 at = 0;
    bool found = false;
    // A file has a handful of top-level boxes; fragmented ones a few thousand.
    for (int boxes = 0; at < size && boxes < 100000; ++boxes) {
        const QByteArray head = bytes_at(file, at, 8);
        if (head.isEmpty()) {
            return false;
        }
        qint64 length = static_cast<qint64>(big_endian(head, 0, 4));
        if (length == 1) {
            const QByteArray large = bytes_at(file, at + 8, 8);
            // Compared while still unsigned: a value above the signed range would turn negative in
            // the cast below.
            if (large.isEmpty() || big_endian(large, 0, 8) > quint64(size)) {
                return false;
            }
            length = static_cast<qint64>(big_endian(large, 0, 8));
        } else if (length == 0) {
            // Size 0 means the box runs to the end of the file.
            length = size - at;
        }
        // The minimum of 8 makes each pass move forward; comparing with size - at avoids
        // overflowing at + length.
        if (length < 8 || length > size - at) {
            return false;
        }
        if (head.mid(4, 4) == "mdat") {
            if (!found) {
                spans.audio_start = at;
            }
            found = true;
            spans.audio_end = at + length;
        }
        at += length;
    }
    // Stopping at the box limit leaves at short of size, so that also counts as failure.
    return found && at == size;
}

// Where the tags at the end of an MP3 start (ID3v1, APE, Lyrics3v2, in any order).
qint64 mp3_end_tags(QIODevice& file, qint64 audio_start) {
    qint64 end = file.size();
    // Each pass removes at most one tag and looks again from the new end, which lets the tags come
    // in any order.
    for (int round = 0; round < 4; ++round) {
        if (end - 128 >= audio_start && bytes_at(file, end - 128, 3) == "TAG") {
            end -= 128;
            continue;
        }
        const QByteArray ape = bytes_at(file, end - 32, 32);
        if (ape.startsWith("APETAGEX")) {
            const qint64 length = little_endian32(ape, 12);
            const bool has_header = (little_endian32(ape, 20) & 0x80000000u) != 0;
            // The stored length covers items and footer but not the header: with end 1000, length
            // 200 and a header, start is 768.
            const qint64 start = end - length - (has_header ? 32 : 0);
            if (length < 32 || start < audio_start) {
                break;
            }
            end = start;
            continue;
        }
        const QByteArray lyrics = bytes_at(file, end - 15, 15);
        if (lyrics.endsWith("LYRICS200")) {
            bool ok = false;
            const qint64 length = lyrics.left(6).toLongLong(&ok);
            // The six digits leave out themselves and the marker, 15 bytes together:
            // "000100LYRICS200" ending at 1000 gives 885.
            const qint64 start = end - 15 - length;
            if (!ok || start < audio_start) {
                break;
            }
            end = start;
            continue;
        }
        break;
    }
    return end;
}

} // namespace

TagSpans TagSpans::of(QIODevice& file) {
    const QByteArray head = bytes_at(file, 0, std::min<qint64>(file.size(), FileKinds::HEAD_SIZE));
    const FileKind* kind =
        FileKinds::by_head(TagLib::ByteVector(head.constData(), unsigned(head.size())));
    return kind && kind->tag_spans ? kind->tag_spans(file) : tagged_stream(file);
}

TagSpans TagSpans::boxes(QIODevice& file) {
    if (bytes_at(file, 4, 4) != "ftyp") {
        return tagged_stream(file);
    }
    TagSpans spans;
    spans.audio_end = file.size();
    // A separate object, since mp4_media may fill in a span before it fails.
    TagSpans media;
    if (mp4_media(file, media)) {
        spans = media;
    }
    return spans;
}

TagSpans TagSpans::tagged_stream(QIODevice& file) {
    TagSpans spans;
    spans.audio_end = file.size();
    const QByteArray id3 = bytes_at(file, 0, 10);
    if (id3.startsWith("ID3")) {
        qint64 length = 0;
        for (int i = 6; i < 10; ++i) {
            // Seven bits count per byte: 00 00 02 01 is 2 * 128 + 1 = 257, so the tag ends at 267,
            // or 277 with a footer.
            length = (length << 7) | (static_cast<quint8>(id3[i]) & 0x7f);
        }
        const bool footer = (static_cast<quint8>(id3[5]) & 0x10) != 0;
        const qint64 end = 10 + length + (footer ? 10 : 0);
        if (end <= spans.audio_end) {
            spans.audio_start = end;
        }
    }
    // Must follow the ID3v2 step, because audio_start is the limit the end tags may not cross.
    spans.audio_end = mp3_end_tags(file, spans.audio_start);
    return spans;
}
