/*
 * Makes audio files for tests by running ffmpeg as a child process. Tagged files take two stages:
 * a tagless tone is encoded once per set of options and kept in a temporary folder while the
 * process lives, then each request copies its stream into a new file with its own tags. The other
 * makers encode afresh on each call. Each ffmpeg run goes through one helper that throws on
 * failure, so a path that comes back names a file ffmpeg has finished.
 */
#include "support/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <mutex>
#include <stdexcept>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

namespace fixtures {
namespace {

// -nostdin keeps ffmpeg off the terminal, and -y lets it replace an output that exists. The wait
// also fails when ffmpeg cannot be started, so a missing program throws here just as a run over 60
// seconds does.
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
    // Held through the encode, not only the lookup, so a second thread asking for the same options
    // waits and then finds the finished file.
    std::lock_guard<std::mutex> guard(m);
    // The key leaves out id3, id3v24, track, disc and date, as make_audio applies those to the
    // copy. One second of mp3 with its header gives "mp3-1000-1".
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
    // Entered only after run_ffmpeg returns, so a failed encode leaves no entry and the next call
    // tries again.
    made[key] = out;
    return out;
}

} // namespace

QString make_audio(const QString& path, const Tags& tags, const AudioOptions& opts) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString base = base_file(opts);
    QStringList args{"-i", "file:" + base, "-map", "0", "-c", "copy"};
    const QList<std::pair<const char*, QString>> pairs = {
        {"title", tags.title},       {"album", tags.album}, {"artist", tags.artist},
        {"composer", tags.composer}, {"genre", tags.genre}, {"track", opts.track},
        {"disc", opts.disc},         {"date", opts.date}};
    for (const auto& [key, value] : pairs) {
        if (!value.isEmpty()) {
            args << "-metadata" << QStringLiteral("%1=%2").arg(QString::fromLatin1(key), value);
        }
    }
    if (opts.kind == QStringLiteral("mp3")) {
        // A stream copy still writes a new file around the old frames, so the header options of
        // the base must be given again. With id3 false the version is 0 whatever id3v24 says, and
        // the tags are not written.
        args << "-id3v2_version"
             << (!opts.id3     ? "0"
                 : opts.id3v24 ? "4"
                               : "3")
             << "-write_id3v1"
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

QStringList make_split_tone(const QString& dir, const QString& kind, int first_samples,
                            int second_samples) {
    QDir().mkpath(dir);
    const bool mp3 = kind == QStringLiteral("mp3");
    const bool smpb = kind == QStringLiteral("m4a-itunsmpb");
    const QString suffix = mp3 ? QStringLiteral("mp3") : QStringLiteral("m4a");
    const int total = first_samples + second_samples;
    QStringList paths;
    // Each pass renders the whole tone and trims its own range, so the second file takes up the
    // sine at the phase where the first stops. Lengths of 1000 and 500 give 0 to 1000 and 1000 to
    // 1500, the end not included.
    for (const auto& [from, to] : {std::pair{0, first_samples}, std::pair{first_samples, total}}) {
        const QString path =
            QStringLiteral("%1/%2 %3.%4").arg(dir, kind).arg(paths.size() + 1).arg(suffix);
        // asetpts restarts the timestamps at zero; without it the second file's samples would keep
        // their times from the full tone.
        QStringList args{
            "-f",
            "lavfi",
            "-i",
            QStringLiteral("aevalsrc=0.5*sin(2*PI*440*t):s=44100:n=%1").arg(total),
            "-af",
            QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB").arg(from).arg(to)};
        if (mp3) {
            args << "-c:a"
                 << "libmp3lame"
                 << "-b:a"
                 << "128k"
                 << "-write_xing"
                 << "1"
                 << "-id3v2_version"
                 << "0";
        } else {
            args << "-c:a"
                 << "aac"
                 << "-b:a"
                 << "128k";
            if (smpb) {
                args << "-use_editlist"
                     << "0";
            }
        }
        args << ("file:" + path);
        run_ffmpeg(args);
        if (smpb) {
            // What iTunes writes: delay, padding and the recording's length in samples. The
            // encoder's delay is one AAC frame; the last frame is filled up.
            const int samples = to - from;
            // Rounds up to whole frames, the delay included. For 1000 samples, 3047 / 1024 gives 2
            // frames and the padding is 2048 - 1024 - 1000 = 24, written as 00000018.
            const int frames = (samples + 1024 + 1023) / 1024;
            const int padding = frames * 1024 - 1024 - samples;
            const QString value = QStringLiteral(" 00000000 %1 %2 %3 00000000 00000000")
                                      .arg(1024, 8, 16, QLatin1Char('0'))
                                      .arg(padding, 8, 16, QLatin1Char('0'))
                                      .arg(samples, 16, 16, QLatin1Char('0'))
                                      .toUpper();
            TagLib::MP4::File file(QFile::encodeName(path).constData());
            file.tag()->setItem("----:com.apple.iTunes:iTunSMPB",
                                TagLib::MP4::Item(TagLib::StringList(value.toStdString())));
            if (!file.save()) {
                throw std::runtime_error("cannot tag " + path.toStdString());
            }
        }
        paths << path;
    }
    return paths;
}

QString make_adts(const QString& path, int ms) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    run_ffmpeg({"-f", "lavfi", "-i",
                QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(ms / 1000.0),
                "-c:a", "aac", "-b:a", "64k", "-f", "adts", "file:" + path});
    return path;
}

QString make_late_tone(const QString& path, int frequency, const Tags& tags) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The sine runs from the start and is muted until second 8, so the frequency makes no
    // difference to the sound before then.
    QStringList args{
        "-f",
        "lavfi",
        "-i",
        QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=12").arg(frequency),
        "-af",
        "volume=volume=0:enable='lt(t,8)'",
        "-c:a",
        "libmp3lame",
        "-b:a",
        "128k",
        "-write_xing",
        "0",
        "-id3v2_version",
        "3"};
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
    args << "-f"
         << "mp3" << ("file:" + path);
    run_ffmpeg(args);
    return path;
}

QByteArray id3v2_tag_bytes(const QByteArray& file) {
    if (file.size() < 10 || !file.startsWith("ID3")) {
        return QByteArray();
    }
    qint64 size = 0;
    // The size is held seven bits to a byte and leaves out the 10-byte header: 00 00 02 01 gives 2
    // * 128 + 1 = 257, so 267 bytes come back. A file cut shorter than that is returned whole.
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
    // A file that cannot be opened looks the same to the caller as an empty one.
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return f.readAll();
}

} // namespace fixtures
