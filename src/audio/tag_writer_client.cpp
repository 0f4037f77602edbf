/*
 * Passes tag writes to a child process and turns its answers, or the lack of one, into results and
 * exceptions. write_all and copy_tagged both go through exchange, which makes sure a process runs,
 * sends one frame and polls for the reply while watching for an exit, a stop request and the time
 * limit. An exchange that fails after sending drops the process, so that a late answer cannot be
 * read as the reply to the next request.
 */
#include "audio/tag_writer_client.h"

#include "app/app_paths.h"
#include "audio/hopeless_corrupt.h"
#include "audio/tag_writer_failure.h"
#include "audio/tag_writer_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace {

// A write that has not answered in this time is taken for a hang inside TagLib.
constexpr int ANSWER_MS = 120000;
// Short enough that a stop ends a long copy within a moment.
constexpr int POLL_MS = 100;

// Shared by the clients of all threads, hence atomic; when set, exchange and ensure_started leave
// the process alone.
std::atomic<bool> in_this_process{false};

#if defined(_WIN32)
const QString PROGRAM = QStringLiteral("bramble-tag-writer.exe");
#else
const QString PROGRAM = QStringLiteral("bramble-tag-writer");
#endif

} // namespace

TagWriterClient::TagWriterClient(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

TagWriterClient::~TagWriterClient() {
    stop();
}

TagWriterClient& TagWriterClient::for_this_thread() {
    // Made on the thread's first call and destroyed when the thread ends, which stops its process
    // through the destructor.
    thread_local TagWriterClient client;
    return client;
}

QString TagWriterClient::default_program() {
    const QString beside = exe_dir() + QLatin1Char('/') + PROGRAM;
#if defined(BRAMBLE_TAG_WRITER_BUILD_PATH)
    if (!QFileInfo::exists(beside)) {
        return QStringLiteral(BRAMBLE_TAG_WRITER_BUILD_PATH);
    }
#endif
    return beside;
}

qint64 TagWriterClient::process_id() const {
    return process_ && process_->state() == QProcess::Running ? process_->processId() : 0;
}

void TagWriterClient::set_in_process(bool in_process) {
    in_this_process.store(in_process);
}

void TagWriterClient::write_all(const QString& path, const TagSet& values) {
    TagWriteRequest request;
    request.op = TagWriteRequest::Op::WriteFile;
    request.path = path;
    request.values = values;
    const TagWriteReply reply = exchange(request, path);
    switch (reply.status) {
    case TagWriteReply::Status::Done:
        return;
    case TagWriteReply::Status::Refused:
        throw HopelessCorrupt(reply.message.toStdString());
    case TagWriteReply::Status::WriterDied:
        throw TagWriterDied(reply.message.toStdString());
    case TagWriteReply::Status::Failed:
    case TagWriteReply::Status::WriteFailed:
        break;
    }
    throw std::runtime_error(reply.message.toStdString());
}

QList<TagWriteReply::Outcome>
TagWriterClient::copy_tagged(const QList<TagWriteRequest::Copy>& copies) {
    TagWriteRequest request;
    request.op = TagWriteRequest::Op::CopyTagged;
    request.copies = copies;
    // TagWriterDied is a kind of HopelessCorrupt, so one catch takes both and the dynamic type
    // picks the status.
    const auto refused = [](const HopelessCorrupt& e) {
        TagWriteReply::Outcome out;
        out.status = dynamic_cast<const TagWriterDied*>(&e) ? TagWriteReply::Status::WriterDied
                                                            : TagWriteReply::Status::Refused;
        out.message = QString::fromUtf8(e.what());
        return out;
    };
    if (copies.size() == 1) {
        try {
            return checked(exchange(request, copies.front().source), 1, copies.front().source);
        } catch (const HopelessCorrupt& e) {
            return {refused(e)};
        }
    }
    // TagWriterUnavailable is no HopelessCorrupt, so it passes through the catches here and fails
    // the whole call instead of being tried copy by copy.
    try {
        return checked(exchange(request, copies.front().source), copies.size(),
                       copies.front().source);
    } catch (const HopelessCorrupt&) {
        // Which copy it ended on is found by doing each on its own.
    }
    QList<TagWriteReply::Outcome> outcomes;
    // With three copies and a crash on the second, each is sent again alone; if the others
    // succeed, the outcomes are Done, WriterDied, Done. A copy finished before the crash is
    // written into its part file a second time.
    for (const TagWriteRequest::Copy& c : copies) {
        outcomes.append(copy_tagged({c}).front());
    }
    return outcomes;
}

QList<TagWriteReply::Outcome> TagWriterClient::checked(const TagWriteReply& reply, qsizetype count,
                                                       const QString& path) {
    if (reply.copies.size() != count) {
        stop();
        unsafe(path, QStringLiteral("the tag writer gave an answer that makes no sense"));
    }
    return reply.copies;
}

void TagWriterClient::unsafe(const QString& path, const QString& why) {
    throw TagWriterDied(
        QStringLiteral("%1 could not be tagged safely: %2").arg(path, why).toStdString());
}

void TagWriterClient::start() {
    process_ = std::make_unique<QProcess>();
    // Whatever the writer says on its way down (a sanitizer's report, the C library's
    // complaint about a damaged heap) belongs beside Bramble's own messages.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(program_, arguments_);
    if (!process_->waitForStarted(30000)) {
        const QString reason = process_->errorString();
        stop();
        throw TagWriterUnavailable(QStringLiteral("Bramble's tag writer cannot be started: %1 (%2)")
                                       .arg(reason, QDir::toNativeSeparators(program_))
                                       .toStdString());
    }
}

void TagWriterClient::ensure_started() {
    if (in_this_process.load()) {
        return;
    }
    // state() can be out of date when no event loop runs on this thread; the wait call lets
    // QProcess take note of an exit.
    if (process_ && process_->state() == QProcess::Running) {
        process_->waitForFinished(0); // notices one that ended since the last write
    }
    if (!process_ || process_->state() != QProcess::Running) {
        stop();
        start();
    }
}

void TagWriterClient::end_at_once() noexcept {
    if (!process_) {
        return;
    }
    try {
        // Unlike stop(), this kills first: closing the input would let the write under way run on
        // for up to two seconds.
        process_->kill();
        process_->waitForFinished(2000);
    } catch (...) {
    }
    process_.reset();
}

void TagWriterClient::stop() noexcept {
    if (!process_) {
        return;
    }
    // The waits are bounded to about four seconds: two for the writer to leave by itself, two more
    // after a kill. Nothing may escape, as the destructor calls this too.
    try {
        if (process_->state() != QProcess::NotRunning) {
            // An end of input ends the writer; one that hangs is ended.
            process_->closeWriteChannel();
            if (!process_->waitForFinished(2000)) {
                process_->kill();
                process_->waitForFinished(2000);
            }
        }
    } catch (...) {
    }
    process_.reset();
}

TagWriteReply TagWriterClient::exchange(const TagWriteRequest& request, const QString& path) {
    if (in_this_process.load()) {
        return TagWriterServer().handle(request);
    }
    if (stop_.stop_requested()) {
        throw StoppedMidFile();
    }
    // One that ended between two writes ended on none of them.
    ensure_started();
    process_->write(request.frame());
    QByteArray got;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        got += process_->readAllStandardOutput();
        if (got.size() >= tag_write_frame::HEADER) {
            // The answer may arrive in pieces: with a length of 100 the loop goes on until 108
            // bytes are there. Subtracting the header from what was received, rather than adding
            // it to the length, keeps a huge length from wrapping round.
            const quint64 size = tag_write_frame::payload_size(got.constData());
            if (quint64(got.size() - tag_write_frame::HEADER) >= size) {
                break;
            }
        }
        if (process_->state() != QProcess::Running) {
            // The writer may have answered and ended between the read above and the state check,
            // so a complete reply still counts.
            got += process_->readAllStandardOutput();
            if (got.size() >= tag_write_frame::HEADER &&
                quint64(got.size() - tag_write_frame::HEADER) >=
                    tag_write_frame::payload_size(got.constData())) {
                break;
            }
            // Both are read before stop(), which destroys the process object.
            const bool crashed = process_->exitStatus() == QProcess::CrashExit;
            const int code = process_->exitCode();
            stop();
            unsafe(path, crashed
                             ? QStringLiteral("the tag writer crashed on it")
                             : QStringLiteral("the tag writer ended on it (status %1)").arg(code));
        }
        if (stop_.stop_requested()) {
            end_at_once(); // what it was writing is a part file its caller removes
            throw StoppedMidFile();
        }
        // The limit runs over the whole exchange, so a batch has the same 120 seconds as a single
        // file.
        if (waited.elapsed() > ANSWER_MS) {
            stop();
            unsafe(path, QStringLiteral("the tag writer did not answer"));
        }
        // The rest of the request goes out first, since the writer answers only after reading all
        // of it. Each wait lasts at most 100 ms, so that an exit, a stop or the time limit is
        // noticed soon.
        if (process_->bytesToWrite() > 0) {
            process_->waitForBytesWritten(POLL_MS);
        } else {
            process_->waitForReadyRead(POLL_MS);
        }
    }
    const std::optional<TagWriteReply> reply = TagWriteReply::from_payload(got.mid(
        tag_write_frame::HEADER, qsizetype(tag_write_frame::payload_size(got.constData()))));
    if (!reply) {
        stop();
        unsafe(path, QStringLiteral("the tag writer gave an answer that makes no sense"));
    }
    return *reply;
}
