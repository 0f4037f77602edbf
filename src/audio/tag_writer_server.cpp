/*
 * Answers framed tag requests one after another and reports failed tag writes in the reply instead
 * of letting them escape. serve reads a frame, hands the decoded request to handle and sends back
 * the sealed reply before it reads the next. A failed tag write leaves the loop running, while a
 * payload that cannot be read or decoded, or a reply that cannot be sent, ends it with status 2.
 */
#include "audio/tag_writer_server.h"

#include "audio/tag_io.h"

#include <QIODevice>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

namespace {

// Exactly n bytes from in; false when it ends first.
bool read_exact(QIODevice& in, char* data, qint64 n) {
    // One read may give less than asked, as on a pipe: of 8 bytes, 5 may come first and 3 later. A
    // wanted length of 0 succeeds without reading.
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

namespace {

// Runs one write; its failure, if any, in the reply's words.
template <typename Job> TagWriteReply::Outcome outcome_of(const Job& job) {
    // The handlers go from special to general: std::system_error is also a std::exception, so the
    // other order would lose the error number and report Failed.
    TagWriteReply::Outcome out;
    try {
        out.size = job();
    } catch (const HopelessCorrupt& e) {
        out.status = TagWriteReply::Status::Refused;
        out.message = QString::fromUtf8(e.what());
    } catch (const std::system_error& e) {
        out.status = TagWriteReply::Status::WriteFailed;
        out.message = QString::fromUtf8(e.what());
        out.error = e.code().value();
    } catch (const std::exception& e) {
        out.status = TagWriteReply::Status::Failed;
        out.message = QString::fromUtf8(e.what());
    } catch (...) {
        out.status = TagWriteReply::Status::Failed;
        out.message = QStringLiteral("unknown failure");
    }
    return out;
}

} // namespace

TagWriteReply TagWriterServer::handle(const TagWriteRequest& request) const {
    TagWriteReply reply;
    if (request.op == TagWriteRequest::Op::WriteFile) {
        abort_on(request.values);
        const TagSet& v = request.values;
        const TagWriteReply::Outcome out = outcome_of([&] {
            TagIO::write_all_in_process(request.path, v.title, v.album, v.artist, v.composer,
                                        v.genre);
            return qint64(0);
        });
        // A write that failed on its own file is no failure of the file system.
        reply.status = out.status == TagWriteReply::Status::WriteFailed
                           ? TagWriteReply::Status::Failed
                           : out.status;
        reply.message = out.message;
        return reply;
    }
    // Each copy gets an outcome whether it worked or not, so the reply's count matches the
    // request's, which the client checks.
    for (const TagWriteRequest::Copy& c : request.copies) {
        abort_on(c.values);
        reply.copies.append(
            outcome_of([&] { return TagIO::copy_tagged_in_process(c.source, c.part, c.values); }));
    }
    return reply;
}

void TagWriterServer::abort_on(const TagSet& values) const {
    // Without the empty test, a server made without a title would abort on a write whose title is
    // empty.
    if (!abort_on_title_.isEmpty() && values.title == abort_on_title_) {
        std::abort();
    }
}

int TagWriterServer::serve(QIODevice& in, QIODevice& out) const {
    for (;;) {
        char header[tag_write_frame::HEADER];
        if (!read_exact(in, header, tag_write_frame::HEADER)) {
            return 0; // Bramble closed the pipe: done
        }
        const quint64 size = tag_write_frame::payload_size(header);
        // Tested before the allocation, so that a nonsensical length ends the loop without
        // reserving memory for it.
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
        // Frees the raw bytes before the tag writes begin; the decoded request no longer needs
        // them.
        payload = QByteArray();
        if (!write_all_bytes(out, handle(*request).frame())) {
            return 2;
        }
    }
}
