#pragma once

#include "audio/tag_set.h"

#include <QByteArray>
#include <QList>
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
    // A run of the tagged content: bytes of its own, or (from >= 0) the request's bytes
    // [from, from + size). Most of a tagged file is its audio unchanged, which then need not
    // travel back over the pipe.
    struct Piece {
        qint64 from = -1;
        qint64 size = 0;
        QByteArray bytes;
    };
    Status status = Status::Done;
    QString message;
    QList<Piece> pieces; // TagBytes only: the tagged content

    // The pieces of `tagged` as runs of `original` and bytes of their own.
    static QList<Piece> pieces_of(const QByteArray& original, const QByteArray& tagged);
    // The content the pieces make of original; nothing when a run lies outside it.
    static std::optional<QByteArray> assemble(const QList<Piece>& pieces,
                                              const QByteArray& original);

    QByteArray frame() const;
    static std::optional<TagWriteReply> from_payload(const QByteArray& payload);
};

namespace tag_write_frame {

inline constexpr int HEADER = 8;

// The payload's length from a frame's first HEADER bytes.
quint64 payload_size(const char* header);
// Writes the length of the payload that follows the header into a frame's header.
void seal(QByteArray& frame);

} // namespace tag_write_frame
