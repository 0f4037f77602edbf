#include "audio/tag_writer_server.h"

#include "audio/tag_io.h"

#include <QIODevice>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

namespace {

// Exactly n bytes from in; false when it ends first.
bool read_exact(QIODevice& in, char* data, qint64 n) {
    while (n > 0) {
        const qint64 got = in.read(data, n);
        if (got <= 0) {
            return false;
        }
        data += got;
        n -= got;
    }
    return true;
}

bool write_all_bytes(QIODevice& out, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

TagWriterServer::TagWriterServer(QString abort_on_title)
    : abort_on_title_(std::move(abort_on_title)) {}

TagWriteReply TagWriterServer::handle(const TagWriteRequest& request) const {
    if (!abort_on_title_.isEmpty() && request.values.title == abort_on_title_) {
        std::abort();
    }
    TagWriteReply reply;
    const TagSet& v = request.values;
    try {
        if (request.op == TagWriteRequest::Op::WriteFile) {
            TagIO::write_all_in_process(request.path, v.title, v.album, v.artist, v.composer,
                                        v.genre);
        } else {
            reply.pieces = TagWriteReply::pieces_of(
                request.bytes, TagIO::with_tags_in_process(request.path, request.bytes, v.title,
                                                           v.album, v.artist, v.composer, v.genre));
        }
    } catch (const HopelessCorrupt& e) {
        reply.status = TagWriteReply::Status::Refused;
        reply.message = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        reply.status = TagWriteReply::Status::Failed;
        reply.message = QString::fromUtf8(e.what());
    } catch (...) {
        reply.status = TagWriteReply::Status::Failed;
        reply.message = QStringLiteral("unknown failure");
    }
    return reply;
}

int TagWriterServer::serve(QIODevice& in, QIODevice& out) const {
    for (;;) {
        char header[tag_write_frame::HEADER];
        if (!read_exact(in, header, tag_write_frame::HEADER)) {
            return 0; // Bramble closed the pipe: done
        }
        const quint64 size = tag_write_frame::payload_size(header);
        if (size > quint64(std::numeric_limits<int>::max())) {
            return 2;
        }
        QByteArray payload(qsizetype(size), Qt::Uninitialized);
        if (!read_exact(in, payload.data(), payload.size())) {
            return 2;
        }
        const std::optional<TagWriteRequest> request = TagWriteRequest::from_payload(payload);
        if (!request) {
            return 2;
        }
        payload = QByteArray();
        if (!write_all_bytes(out, handle(*request).frame())) {
            return 2;
        }
    }
}
