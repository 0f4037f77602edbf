/*
 * Turns requests and replies into length-prefixed frames, and payloads back into objects. Both
 * frame() methods reserve the header, stream the fields behind it and let seal fill in the length
 * last. The from_payload methods take the bytes after the header and read them in the order they
 * were written, so a change to one side needs the same change to the other.
 */
#include "audio/tag_write_message.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace {

constexpr quint32 MAGIC = 0x42545732; // "BTW2"

// put and get must name the same fields in the same order: the stream carries no field names, so a
// swap would silently exchange two tags.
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
    // Needs the payload to be complete: a frame of 108 bytes stores 100.
    qToLittleEndian<quint64>(quint64(frame.size() - HEADER), frame.data());
}

} // namespace tag_write_frame

QByteArray TagWriteRequest::frame() const {
    QByteArray frame(tag_write_frame::HEADER, '\0');
    {
        // Append starts behind the reserved header; otherwise the first fields would land on the
        // space kept for the length.
        QDataStream s(&frame, QIODevice::WriteOnly | QIODevice::Append);
        s.setVersion(QDataStream::Qt_6_4);
        s << MAGIC << quint8(op) << path;
        put(s, values);
        s << quint32(copies.size());
        for (const Copy& c : copies) {
            s << c.source << c.part;
            put(s, c.values);
        }
    }
    tag_write_frame::seal(frame);
    return frame;
}

std::optional<TagWriteRequest> TagWriteRequest::from_payload(const QByteArray& payload) {
    QDataStream s(payload);
    s.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint8 op = 0;
    quint32 count = 0;
    TagWriteRequest r;
    s >> magic >> op >> r.path;
    get(s, r.values);
    s >> count;
    // The count comes from the payload, so the stream's status ends the loop too: a count of 1000
    // with data for two copies stops once the third cannot be read.
    for (quint32 i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
        Copy c;
        s >> c.source >> c.part;
        get(s, c.values);
        r.copies.append(c);
    }
    if (s.status() != QDataStream::Ok || magic != MAGIC ||
        (op != quint8(Op::WriteFile) && op != quint8(Op::CopyTagged))) {
        return std::nullopt;
    }
    r.op = Op(op);
    return r;
}

QByteArray TagWriteReply::frame() const {
    QByteArray frame(tag_write_frame::HEADER, '\0');
    {
        QDataStream s(&frame, QIODevice::WriteOnly | QIODevice::Append);
        s.setVersion(QDataStream::Qt_6_4);
        s << MAGIC << quint8(status) << message << quint32(copies.size());
        for (const Outcome& o : copies) {
            s << quint8(o.status) << o.message << o.error << o.size;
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
    // Tested as numbers: 3 is the highest accepted, so a WriterDied (4) in a payload makes the
    // whole reply invalid.
    bool statuses_known = status <= quint8(Status::WriteFailed);
    for (quint32 i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
        quint8 one = 0;
        Outcome o;
        s >> one >> o.message >> o.error >> o.size;
        statuses_known = statuses_known && one <= quint8(Status::WriteFailed);
        o.status = Status(one);
        r.copies.append(o);
    }
    if (s.status() != QDataStream::Ok || magic != MAGIC || !statuses_known) {
        return std::nullopt;
    }
    r.status = Status(status);
    return r;
}
