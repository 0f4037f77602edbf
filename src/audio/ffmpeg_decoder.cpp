/*
 * Runs ffmpeg as a child process and passes the PCM from its standard output into a stream's ring.
 * Opening a stream starts a producer thread, which runs the decode loop: it builds the arguments,
 * starts the process, and moves bytes until the process has ended and its output is drained, or
 * the stream is cancelled. The exit status, exit code and byte count are judged only after that
 * loop, and failures leave it as exceptions.
 */
#include "audio/ffmpeg_decoder.h"

#include "audio/decoder_inputs.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <stdexcept>

namespace {

// Enough of ffmpeg's complaints to explain a failure, without keeping a flood of them.
constexpr qsizetype ERROR_TEXT_KEEP = 4000;
// How often a decoder waiting for ffmpeg looks whether it has been cancelled.
constexpr int POLL_MS = 10;
constexpr qint64 CHUNK = 64 * 1024;

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// Lets the text grow past 16000 bytes before cutting it to the last 4000, so a run of small
// additions does not copy the tail each time.
void keep_tail(QByteArray& text, const QByteArray& more) {
    text += more;
    if (text.size() > 4 * ERROR_TEXT_KEEP) {
        text = text.right(ERROR_TEXT_KEEP);
    }
}

// A stream filled by ffmpeg on a thread of its own. Destroying it cancels the decode and waits
// for the thread, which kills ffmpeg at its next look (within POLL_MS) or at once when it waits
// for room in the ring.
class FfmpegStream : public PcmStream {
public:
    FfmpegStream(QString program, const QString& path, qint64 start_ms, qint64 capacity)
        : PcmStream(start_ms, capacity), program_(std::move(program)) {
        // Started in the body and not earlier, because the thread reads program_, which must
        // already be set.
        start_producer(path, [this](const QString& file, qint64 from_ms) {
            decode(FfmpegDecoder::arguments(file, from_ms), shown_audio_path(file), from_ms);
        });
    }

    // Must be called here: program_ is destroyed before the base class's destructor runs, and the
    // thread may still be using it.
    ~FfmpegStream() override { stop_producer(); }

private:
    void decode(const QStringList& args, const QString& shown, qint64 from_ms) {
        QProcess proc;
        // With the null device as its input, ffmpeg can neither wait for input nor take any meant
        // for this process.
        proc.setStandardInputFile(QProcess::nullDevice());
        proc.start(program_, args, QIODevice::ReadOnly);
        if (!proc.waitForStarted(-1)) {
            fail(QStringLiteral("Could not start the audio decoder \"%1\": %2")
                     .arg(program_, proc.errorString()));
        }
        QByteArray errors;
        QByteArray chunk(CHUNK, Qt::Uninitialized);
        qint64 produced = 0;
        while (!cancelled()) {
            // Emptied on each pass, so a long run of complaints does not pile up inside QProcess.
            keep_tail(errors, proc.readAllStandardError());
            if (proc.bytesAvailable() > 0) {
                const qint64 n = proc.read(chunk.data(), CHUNK);
                if (n > 0) {
                    produced += n;
                    write(chunk.constData(), n);
                }
                // Goes straight back to the cancel check, and waits only once nothing is buffered.
                continue;
            }
            // A false wait alone may be just a timeout. The loop ends only when the process has
            // also stopped and no output is left, so the last bytes before its exit are not lost.
            if (!proc.waitForReadyRead(POLL_MS) && proc.state() == QProcess::NotRunning &&
                proc.bytesAvailable() == 0) {
                break;
            }
        }
        // A cancelled decode is no failure: the killed process is waited for, and its exit status
        // is not looked at.
        if (cancelled()) {
            proc.kill();
            proc.waitForFinished(-1);
            return;
        }
        proc.waitForFinished(-1);
        keep_tail(errors, proc.readAllStandardError());
        // Checked before the exit code, which means something only after a normal exit.
        if (proc.exitStatus() != QProcess::NormalExit) {
            fail(QStringLiteral("The audio decoder \"%1\" stopped unexpectedly while decoding %2.")
                     .arg(program_, shown));
        }
        // errors may hold up to 16000 bytes here, so the message takes the last 4000.
        const QString detail = QString::fromUtf8(errors.right(ERROR_TEXT_KEEP)).trimmed();
        if (proc.exitCode() != 0) {
            QString message =
                QStringLiteral("The audio decoder \"%1\" could not decode %2 (exit code %3).")
                    .arg(program_, shown, QString::number(proc.exitCode()));
            if (!detail.isEmpty()) {
                message += QLatin1Char('\n') + detail;
            }
            fail(message);
        }
        // No output is an error only from the start of the file; a start at or past the end of the
        // audio may rightly give none.
        if (produced == 0 && from_ms == 0) {
            fail(QStringLiteral("The audio decoder \"%1\" found no audio in %2.")
                     .arg(program_, shown));
        }
    }

    const QString program_;
};

} // namespace

FfmpegDecoder::FfmpegDecoder(QString program) : program_(std::move(program)) {}

void FfmpegDecoder::set_executable(const QString& program) {
    program_ = program;
}

QStringList FfmpegDecoder::arguments(const QString& absolute_path, qint64 start_ms) {
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                     QStringLiteral("-loglevel"), QStringLiteral("error")};
    // Seconds with three decimals: 1500 ms gives "1.500". A start of 0 or less leaves the option
    // out.
    if (start_ms > 0) {
        args << QStringLiteral("-ss") << QString::number(double(start_ms) / 1000.0, 'f', 3);
    }
    args << QStringLiteral("-i")
         << QStringLiteral("file:") + QDir::toNativeSeparators(absolute_path)
         << QStringLiteral("-vn") << QStringLiteral("-f") << QStringLiteral("s16le")
         << QStringLiteral("-acodec") << QStringLiteral("pcm_s16le") << QStringLiteral("-ac")
         << QString::number(PcmStream::CHANNELS) << QStringLiteral("-ar")
         << QString::number(PcmStream::SAMPLE_RATE) << QStringLiteral("-");
    return args;
}

qint64 FfmpegDecoder::length_ms(const QString& absolute_path) {
    const qint64 ms = tagged_length_ms(absolute_path);
    if (ms <= 0) {
        fail(QStringLiteral("The audio decoder \"%1\" found no audio in %2.")
                 .arg(program_, shown_audio_path(absolute_path)));
    }
    return ms;
}

std::shared_ptr<PcmStream> FfmpegDecoder::open(const QString& absolute_path, qint64 start_ms) {
    return std::make_shared<FfmpegStream>(program_, QFileInfo(absolute_path).absoluteFilePath(),
                                          start_ms, capacity);
}
