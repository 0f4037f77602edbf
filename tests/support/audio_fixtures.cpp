#include "support/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <mutex>
#include <stdexcept>

namespace fixtures {
namespace {

void run_ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + args.join(' ').toStdString() + "\n" +
                                 p.readAllStandardError().toStdString());
    }
}

// Encoded once per process and set of options, then copied with new tags (no re-encoding).
QString base_file(const AudioOptions& opts) {
    static std::mutex m;
    static QTemporaryDir dir;
    static QMap<QString, QString> made;
    std::lock_guard<std::mutex> guard(m);
    const QString key = QStringLiteral("%1-%2-%3").arg(opts.kind).arg(opts.ms).arg(opts.xing);
    if (made.contains(key)) {
        return made[key];
    }
    const QString out = dir.path() + "/" + key + "." + opts.kind;
    QStringList args{
        "-f", "lavfi", "-i",
        QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(opts.ms / 1000.0)};
    if (opts.kind == QStringLiteral("mp3")) {
        args << "-c:a"
             << "libmp3lame"
             << "-b:a"
             << "64k"
             << "-write_xing" << (opts.xing ? "1" : "0") << "-id3v2_version"
             << "0"
             << "-write_id3v1"
             << "0";
    } else {
        args << "-c:a"
             << "aac"
             << "-b:a"
             << "64k";
    }
    args << ("file:" + out);
    run_ffmpeg(args);
    made[key] = out;
    return out;
}

} // namespace

QString make_audio(const QString& path, const Tags& tags, const AudioOptions& opts) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString base = base_file(opts);
    QStringList args{"-i", "file:" + base, "-map", "0", "-c", "copy"};
    const QList<std::pair<const char*, QString>> pairs = {{"title", tags.title},
                                                          {"album", tags.album},
                                                          {"artist", tags.artist},
                                                          {"composer", tags.composer},
                                                          {"genre", tags.genre}};
    for (const auto& [key, value] : pairs) {
        if (!value.isEmpty()) {
            args << "-metadata" << QStringLiteral("%1=%2").arg(QString::fromLatin1(key), value);
        }
    }
    if (opts.kind == QStringLiteral("mp3")) {
        args << "-id3v2_version" << (opts.id3 ? "3" : "0") << "-write_id3v1"
             << "0"
             << "-write_xing" << (opts.xing ? "1" : "0") << "-f"
             << "mp3";
    } else {
        args << "-f"
             << "ipod";
    }
    args << ("file:" + path);
    run_ffmpeg(args);
    return path;
}

QString make_adts(const QString& path, int ms) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    run_ffmpeg({"-f", "lavfi", "-i",
                QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(ms / 1000.0),
                "-c:a", "aac", "-b:a", "64k", "-f", "adts", "file:" + path});
    return path;
}

QByteArray id3v2_tag_bytes(const QByteArray& file) {
    if (file.size() < 10 || !file.startsWith("ID3")) {
        return QByteArray();
    }
    qint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        size = (size << 7) | (static_cast<unsigned char>(file[i]) & 0x7F);
    }
    return file.left(10 + size);
}

QString write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return f.readAll();
}

} // namespace fixtures
