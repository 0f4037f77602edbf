#include "audio/tag_write_message.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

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

QByteArray wrap(const QByteArray& payload) {
    QByteArray frame(HEADER, '\0');
    qToLittleEndian<quint64>(quint64(payload.size()), frame.data());
    return frame + payload;
}

} // namespace tag_write_frame

QByteArray TagWriteRequest::frame() const {
    QByteArray payload;
    {
        QDataStream s(&payload, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_6_4);
        s << MAGIC << quint8(op) << path;
        put(s, values);
        s << bytes;
    }
    return tag_write_frame::wrap(payload);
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

QByteArray TagWriteReply::frame() const {
    QByteArray payload;
    {
        QDataStream s(&payload, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_6_4);
        s << MAGIC << quint8(status) << message << bytes;
    }
    return tag_write_frame::wrap(payload);
}

std::optional<TagWriteReply> TagWriteReply::from_payload(const QByteArray& payload) {
    QDataStream s(payload);
    s.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint8 status = 0;
    TagWriteReply r;
    s >> magic >> status >> r.message >> r.bytes;
    if (s.status() != QDataStream::Ok || magic != MAGIC || status > quint8(Status::Failed)) {
        return std::nullopt;
    }
    r.status = Status(status);
    return r;
}
