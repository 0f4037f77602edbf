#include "audio/tag_write_message.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>
#include <algorithm>

namespace {

constexpr quint32 MAGIC = 0x42545731; // "BTW1"

void put(QDataStream& s, const TagSet& v) {
    s << v.title << v.album << v.artist << v.composer << v.genre;
}

void get(QDataStream& s, TagSet& v) {
    s >> v.title >> v.album >> v.artist >> v.composer >> v.genre;
}

} // namespace

namespace tag_write_frame {

quint64 payload_size(const char* header) {
    return qFromLittleEndian<quint64>(header);
}

void seal(QByteArray& frame) {
    qToLittleEndian<quint64>(quint64(frame.size() - HEADER), frame.data());
}

} // namespace tag_write_frame

QByteArray TagWriteRequest::frame() const {
    // The payload goes straight after the header: a file's content is copied once less.
    QByteArray frame(tag_write_frame::HEADER, '\0');
    {
        QDataStream s(&frame, QIODevice::WriteOnly | QIODevice::Append);
        s.setVersion(QDataStream::Qt_6_4);
        s << MAGIC << quint8(op) << path;
        put(s, values);
        s << bytes;
    }
    tag_write_frame::seal(frame);
    return frame;
}

std::optional<TagWriteRequest> TagWriteRequest::from_payload(const QByteArray& payload) {
    QDataStream s(payload);
    s.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint8 op = 0;
    TagWriteRequest r;
    s >> magic >> op >> r.path;
    get(s, r.values);
    s >> r.bytes;
    if (s.status() != QDataStream::Ok || magic != MAGIC ||
        (op != quint8(Op::WriteFile) && op != quint8(Op::TagBytes))) {
        return std::nullopt;
    }
    r.op = Op(op);
    return r;
}

QList<TagWriteReply::Piece> TagWriteReply::pieces_of(const QByteArray& original,
                                                     const QByteArray& tagged) {
    const qint64 m = original.size();
    const qint64 n = tagged.size();
    const char* in = original.constData();
    const char* out = tagged.constData();
    // The same start and the same end (an MP4 whose metadata changed in between).
    qint64 head = std::mismatch(in, in + std::min(m, n), out).first - in;
    qint64 tail = 0;
    while (tail < std::min(m, n) - head && in[m - 1 - tail] == out[n - 1 - tail]) {
        ++tail;
    }
    // Or the same audio after a new ID3v2 tag (an MP3 whose end tags may have gone).
    const auto id3_end = [](const QByteArray& b) -> qint64 {
        if (b.size() < 10 || !b.startsWith("ID3")) {
            return -1;
        }
        qint64 size = 0;
        for (int i = 6; i < 10; ++i) {
            size = (size << 7) | (uchar(b[i]) & 0x7F);
        }
        return 10 + size;
    };
    const qint64 a = original.startsWith("ID3") ? id3_end(original) : 0;
    const qint64 b = id3_end(tagged);
    QList<Piece> pieces;
    if (a >= 0 && b >= 0 && a <= m && b <= n) {
        const qint64 run =
            std::mismatch(in + a, in + a + std::min(m - a, n - b), out + b).first - (in + a);
        if (run > head + tail) {
            pieces.append({-1, b, tagged.left(b)});
            pieces.append({a, run, QByteArray()});
            pieces.append({-1, n - b - run, tagged.mid(b + run)});
            return pieces;
        }
    }
    pieces.append({0, head, QByteArray()});
    pieces.append({-1, n - head - tail, tagged.mid(head, n - head - tail)});
    pieces.append({m - tail, tail, QByteArray()});
    return pieces;
}

std::optional<QByteArray> TagWriteReply::assemble(const QList<Piece>& pieces,
                                                  const QByteArray& original) {
    qint64 total = 0;
    for (const Piece& p : pieces) {
        if (p.size < 0 || (p.from >= 0 && p.from > original.size() - p.size) ||
            (p.from < 0 && p.bytes.size() != p.size)) {
            return std::nullopt;
        }
        total += p.size;
    }
    QByteArray out;
    out.reserve(total);
    for (const Piece& p : pieces) {
        if (p.from >= 0) {
            out.append(original.constData() + p.from, p.size);
        } else {
            out.append(p.bytes);
        }
    }
    return out;
}

QByteArray TagWriteReply::frame() const {
    QByteArray frame(tag_write_frame::HEADER, '\0');
    {
        QDataStream s(&frame, QIODevice::WriteOnly | QIODevice::Append);
        s.setVersion(QDataStream::Qt_6_4);
        s << MAGIC << quint8(status) << message << quint32(pieces.size());
        for (const Piece& p : pieces) {
            s << p.from << p.size << p.bytes;
        }
    }
    tag_write_frame::seal(frame);
    return frame;
}

std::optional<TagWriteReply> TagWriteReply::from_payload(const QByteArray& payload) {
    QDataStream s(payload);
    s.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint8 status = 0;
    quint32 count = 0;
    TagWriteReply r;
    s >> magic >> status >> r.message >> count;
    for (quint32 i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
        Piece p;
        s >> p.from >> p.size >> p.bytes;
        r.pieces.append(p);
    }
    if (s.status() != QDataStream::Ok || magic != MAGIC || status > quint8(Status::Failed)) {
        return std::nullopt;
    }
    r.status = Status(status);
    return r;
}
