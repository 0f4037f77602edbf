#pragma once

#include "audio/tag_set.h"

#include <QByteArray>
#include <QString>
#include <optional>

// What Bramble and the tag writer process say to each other over a pipe: one request, then
// its reply, each a frame of an 8-byte little-endian length and a QDataStream payload.
struct TagWriteRequest {
    enum class Op : quint8 { WriteFile = 1, TagBytes = 2 };
    Op op = Op::WriteFile;
    QString path; // the file to retag, or the name the tagged bytes are for
    TagSet values;
    QByteArray bytes; // TagBytes only: the file's content

    QByteArray frame() const;
    // The request in a complete payload; nothing when it is not one.
    static std::optional<TagWriteRequest> from_payload(const QByteArray& payload);
};

struct TagWriteReply {
    // Refused: the file cannot be tagged (HopelessCorrupt); Failed: any other failure.
    enum class Status : quint8 { Done = 0, Refused = 1, Failed = 2 };
    Status status = Status::Done;
    QString message;
    QByteArray bytes; // TagBytes only: the tagged content

    QByteArray frame() const;
    static std::optional<TagWriteReply> from_payload(const QByteArray& payload);
};

namespace tag_write_frame {

inline constexpr int HEADER = 8;

// The payload's length from a frame's first HEADER bytes.
quint64 payload_size(const char* header);
// A frame around payload.
QByteArray wrap(const QByteArray& payload);

} // namespace tag_write_frame
