#include "audio/ffmpeg_decoder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <stdexcept>

namespace {

// Enough of ffmpeg's complaints to explain a failure, without keeping a flood of them.
constexpr qsizetype ERROR_TEXT_KEEP = 4000;

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

void keep_tail(QByteArray& text, const QByteArray& more) {
    text += more;
    if (text.size() > 4 * ERROR_TEXT_KEEP) {
        text = text.right(ERROR_TEXT_KEEP);
    }
}

} // namespace

FfmpegDecoder::FfmpegDecoder(QString program) : program_(std::move(program)) {}

void FfmpegDecoder::set_executable(const QString& program) {
    program_ = program;
}

QStringList FfmpegDecoder::arguments(const QString& absolute_path) {
    return {QStringLiteral("-nostdin"),
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-i"),
            QStringLiteral("file:") + QDir::toNativeSeparators(absolute_path),
            QStringLiteral("-f"),
            QStringLiteral("s16le"),
            QStringLiteral("-acodec"),
            QStringLiteral("pcm_s16le"),
            QStringLiteral("-ac"),
            QString::number(PcmSegment::CHANNELS),
            QStringLiteral("-ar"),
            QString::number(PcmSegment::SAMPLE_RATE),
            QStringLiteral("-")};
}

PcmSegment FfmpegDecoder::decode(const QString& absolute_path) {
    const QFileInfo info(absolute_path);
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    if (!info.isFile()) {
        fail(QStringLiteral("File not found: %1").arg(shown));
    }

    QProcess proc;
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start(program_, arguments(info.absoluteFilePath()), QIODevice::ReadOnly);
    if (!proc.waitForStarted(-1)) {
        fail(QStringLiteral("Could not start the audio decoder \"%1\": %2")
                 .arg(program_, proc.errorString()));
    }

    // Read as the output arrives so that the pipe never holds up ffmpeg and no second copy of
    // the whole track builds up in the process buffer.
    QByteArray pcm;
    QByteArray errors;
    const auto take_output = [&] {
        const qint64 available = proc.bytesAvailable();
        if (available > 0) {
            const qsizetype old_size = pcm.size();
            pcm.resize(old_size + available);
            pcm.resize(old_size + std::max<qint64>(0, proc.read(pcm.data() + old_size, available)));
        }
        keep_tail(errors, proc.readAllStandardError());
    };
    while (proc.waitForReadyRead(-1)) {
        take_output();
    }
    proc.waitForFinished(-1);
    take_output();

    if (proc.exitStatus() != QProcess::NormalExit) {
        fail(QStringLiteral("The audio decoder \"%1\" stopped unexpectedly while decoding %2.")
                 .arg(program_, shown));
    }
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
    if (pcm.isEmpty()) {
        fail(QStringLiteral("The audio decoder \"%1\" found no audio in %2.").arg(program_, shown));
    }
    pcm.squeeze();
    return PcmSegment(std::move(pcm));
}
