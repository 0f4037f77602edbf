#include "audio/audio_identity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>
#include <taglib/apefooter.h>
#include <taglib/id3v2header.h>

namespace {

// The audio data's place in the file: [start, end).
struct Span {
    qint64 start = 0;
    qint64 end = 0;
};

QByteArray read_at(QFile& file, qint64 at, qint64 count) {
    if (at < 0 || count <= 0 || !file.seek(at)) {
        return QByteArray();
    }
    return file.read(count);
}

TagLib::ByteVector bytes_of(const QByteArray& data) {
    return TagLib::ByteVector(data.constData(), static_cast<unsigned int>(data.size()));
}

qint64 be_u32(const QByteArray& b, int at) {
    return static_cast<qint64>(qFromBigEndian<quint32>(b.constData() + at));
}

// The first mdat box among the top-level boxes.
std::optional<Span> mp4_audio(QFile& file, qint64 size) {
    qint64 at = 0;
    // A real file has a handful of top-level boxes; a damaged one must not keep us walking.
    for (int boxes = 0; boxes < 4096 && at + 8 <= size; ++boxes) {
        const QByteArray head = read_at(file, at, 16);
        if (head.size() < 8) {
            return std::nullopt;
        }
        qint64 box = be_u32(head, 0);
        qint64 header = 8;
        if (box == 1) {
            if (head.size() < 16) {
                return std::nullopt;
            }
            box = qFromBigEndian<qint64>(head.constData() + 8);
            header = 16;
        } else if (box == 0) {
            box = size - at; // the last box runs to the end of the file
        }
        if (box < header || box > size - at) {
            return std::nullopt;
        }
        if (head.mid(4, 4) == QByteArrayLiteral("mdat")) {
            return Span{at + header, at + box};
        }
        at += box;
    }
    return std::nullopt;
}

// Everything between the ID3v2 tags in front and the APE and ID3v1 tags behind.
std::optional<Span> tagged_stream_audio(QFile& file, qint64 size) {
    Span span{0, size};
    // Some taggers leave a second tag behind the first.
    for (int tags = 0; tags < 8; ++tags) {
        const QByteArray head = read_at(file, span.start, TagLib::ID3v2::Header::size());
        if (head.size() < static_cast<int>(TagLib::ID3v2::Header::size()) ||
            !head.startsWith("ID3")) {
            break;
        }
        const TagLib::ID3v2::Header header(bytes_of(head));
        span.start += header.completeTagSize();
    }
    static const QByteArray ID3V1 = QByteArrayLiteral("TAG");
    constexpr qint64 ID3V1_SIZE = 128;
    if (span.end - span.start >= ID3V1_SIZE &&
        read_at(file, span.end - ID3V1_SIZE, ID3V1.size()) == ID3V1) {
        span.end -= ID3V1_SIZE;
    }
    const qint64 footer_size = TagLib::APE::Footer::size();
    if (span.end - span.start >= footer_size) {
        const QByteArray footer = read_at(file, span.end - footer_size, footer_size);
        if (footer.startsWith("APETAGEX")) {
            const TagLib::APE::Footer ape(bytes_of(footer));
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

} // namespace

std::optional<AudioIdentity> AudioIdentity::of_file(const QString& path) noexcept {
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        const qint64 size = file.size();
        const QByteArray start = read_at(file, 0, 8);
        const std::optional<Span> span = start.mid(4, 4) == QByteArrayLiteral("ftyp")
                                             ? mp4_audio(file, size)
                                             : tagged_stream_audio(file, size);
        if (!span || span->end <= span->start) {
            return std::nullopt;
        }
        const qint64 bytes = span->end - span->start;
        const qint64 count = std::min(bytes, WINDOW);
        const QByteArray window = read_at(file, span->start, count);
        if (window.size() != count) {
            return std::nullopt;
        }
        const QByteArray digest = QCryptographicHash::hash(window, QCryptographicHash::Sha1);
        return AudioIdentity{bytes, qFromBigEndian<qint64>(digest.constData())};
    } catch (...) {
        return std::nullopt;
    }
}
