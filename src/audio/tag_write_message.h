#pragma once

#include "audio/tag_set.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// What Bramble and the tag writer process say to each other over a pipe: one request, then
// its reply, each a frame of an 8-byte little-endian length and a QDataStream payload. Only
// names travel, never a file's content: the writer reads and writes the files itself.
struct TagWriteRequest {
    // WriteFile retags path in place; CopyTagged writes tagged copies of sources into part
    // files, several in one request.
    enum class Op : quint8 { WriteFile = 1, CopyTagged = 3 };
    // One tagged copy: the content of source with values set, written into part, a file
    // that Bramble has created (and holds) for it.
    struct Copy {
        QString source;
        QString part;
        TagSet values;
    };
    Op op = Op::WriteFile;
    QString path;       // WriteFile only
    TagSet values;      // WriteFile only
    QList<Copy> copies; // CopyTagged only

    QByteArray frame() const;
    // The request in a complete payload; nothing when it is not one.
    static std::optional<TagWriteRequest> from_payload(const QByteArray& payload);
};

struct TagWriteReply {
    // Refused: the file cannot be tagged (HopelessCorrupt); Failed: any other failure;
    // WriteFailed: the part file could not be written (error is the system's error number).
    // WriterDied: the process ended on the copy (given by the client, never sent).
    enum class Status : quint8 {
        Done = 0,
        Refused = 1,
        Failed = 2,
        WriteFailed = 3,
        WriterDied = 4
    };
    struct Outcome {
        Status status = Status::Done;
        QString message;
        qint32 error = 0;
        qint64 size = 0; // the bytes written, when Done
    };
    Status status = Status::Done;
    QString message;
    QList<Outcome> copies; // CopyTagged only: one for each copy, in the request's order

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
