/*
 * Runs FfmpegDecoder on generated files and compares the length of the decoded segment with the
 * one ffprobe reports, within one codec frame. The failure test brings about one fault per row,
 * either through the file or by pointing the decoder at another executable, and checks that the
 * exception's message names what went wrong. Small shell scripts stand in for ffmpeg where a
 * certain exit code or output is needed.
 */
#include "audio/ffmpeg_decoder.h"
#include "support/audio_fixtures.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

namespace {

// ffprobe's length less the encoder delay it reports as the start time; what remains is the
// end padding, less than one frame.
double probed_ms(const QString& path) {
    QProcess probe;
    // The file: prefix makes ffprobe take the rest as a plain file name, even with a colon in it.
    probe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=start_time,duration", "-of", "default=nw=1", "file:" + path});
    if (!probe.waitForFinished(30000)) {
        return -1;
    }
    double start = 0;
    // If ffprobe prints no duration this stays, the result is negative, and the caller's
    // comparison fails.
    double duration = -1;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("start_time=")) {
            start = line.section('=', 1).toDouble();
        } else if (line.startsWith("duration=")) {
            duration = line.section('=', 1).toDouble();
        }
    }
    // A start of 0.025 s and a duration of 1.541 s, for example, give 1516 ms.
    return (duration - start) * 1000.0;
}

int peak(const PcmSegment& seg) {
    // A segment may begin inside its buffer, so its offset is added before the samples are read.
    const auto* samples =
        reinterpret_cast<const qint16*>(seg.buffer().constData() + seg.offset_bytes());
    int top = 0;
    for (qint64 i = 0; i < seg.size_bytes() / 2; ++i) {
        top = std::max(top, std::abs(int(samples[i])));
    }
    return top;
}

QString write_script(const QString& path, const QByteArray& body) {
    fixtures::write_bytes(path, "#!/bin/sh\n" + body + "\n");
    // Without the execute permission the script could not be started, and the row would meet the
    // wrong failure.
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

class FfmpegDecoderTest : public QObject {
    Q_OBJECT

private slots:
    void decodes_the_whole_file_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("xing");
        QTest::addColumn<double>("frame_ms"); // one codec frame at 44100 Hz

        // An MP3 frame of 1152 samples lasts about 26.1 ms, an AAC frame of 1024 samples about
        // 23.2 ms; this is the difference the test allows.
        QTest::newRow("mp3 with Xing") << "plain.mp3" << true << 1152 * 1000.0 / 44100;
        QTest::newRow("mp3 without Xing") << "no xing.mp3" << false << 1152 * 1000.0 / 44100;
        QTest::newRow("m4a") << QString::fromUtf8("Ünïcode name.m4a") << true
                             << 1024 * 1000.0 / 44100;
        QTest::newRow("name starting with a dash") << "-dash.mp3" << true << 1152 * 1000.0 / 44100;
        QTest::newRow("name with a colon") << "a:b.m4a" << true << 1024 * 1000.0 / 44100;
    }
    void decodes_the_whole_file() {
        QFETCH(QString, name);
        QFETCH(bool, xing);
        QFETCH(double, frame_ms);
        QTemporaryDir dir;
        fixtures::AudioOptions opts;
        // The text after the last dot picks the format of the fixture, m4a for "a:b.m4a".
        opts.kind = name.section('.', -1);
        opts.ms = 1500;
        opts.xing = xing;
        const QString path = fixtures::make_audio(dir.path() + "/" + name, {}, opts);

        FfmpegDecoder decoder;
        const PcmSegment seg = decoder.decode(path);
        const double expected = probed_ms(path);
        QVERIFY2(
            std::abs(seg.length_ms() - expected) <= frame_ms,
            qPrintable(QString("decoded %1 ms, probed %2 ms").arg(seg.length_ms()).arg(expected)));
        // The segment has to span its whole buffer, with no unused bytes before or after it.
        QCOMPARE(seg.size_bytes(), qint64(seg.buffer().size()));
        // The fixture is a sine at an eighth of full scale: real samples came through, not silence.
        QVERIFY(peak(seg) > 2000);
        // Nothing but the samples is kept.
        QCOMPARE(seg.buffer().capacity(), seg.buffer().size());
    }

    void failures_are_clear_data() {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<QStringList>("message_parts");

        QTest::newRow("missing executable")
            << "missing executable"
            << QStringList{"Could not start the audio decoder", "/no/such/dir/ffmpeg"};
        // The name holds %3, which chained QString::arg() calls could take for a place marker, so
        // the message must still show it unchanged.
        QTest::newRow("corrupt file, a percent sign in its name")
            << "corrupt file"
            << QStringList{"could not decode", "100%3 garbage.mp3", "exit code 1"};
        QTest::newRow("missing file")
            << "missing file" << QStringList{"File not found", "gone.mp3"};
        // The script exits with 0 and writes nothing, so success alone must not count as decoded
        // audio.
        QTest::newRow("no output") << "no output" << QStringList{"found no audio", "song.mp3"};
        QTest::newRow("decoder error text")
            << "decoder error text" << QStringList{"exit code 3", "the codec broke"};
    }
    void failures_are_clear() {
        QFETCH(QString, case_name);
        QFETCH(QStringList, message_parts);
        QTemporaryDir dir;
        FfmpegDecoder decoder;
        fixtures::AudioOptions opts;
        // Each row starts from a good file, so the failure comes from what the row changes.
        QString path = fixtures::make_audio(dir.path() + "/song.mp3", {}, opts);
        if (case_name == "missing executable") {
            decoder.set_executable("/no/such/dir/ffmpeg");
        } else if (case_name == "corrupt file") {
            QByteArray noise(20000, '\0');
            for (int i = 0; i < noise.size(); ++i) {
                // A fixed formula gives the same noise on each run: the first byte is 13, the
                // second 151.
                noise[i] = char((i * 7919 + 13) % 251);
            }
            path = fixtures::write_bytes(dir.path() + "/100%3 garbage.mp3", noise);
        } else if (case_name == "missing file") {
            path = dir.path() + "/gone.mp3";
        } else {
#if defined(Q_OS_UNIX)
            const QByteArray body =
                case_name == "no output" ? "exit 0" : "echo 'the codec broke' >&2; exit 3";
            // The decoder runs the script in place of ffmpeg; its exit code and error text have to
            // reach the message.
            decoder.set_executable(write_script(dir.path() + "/fake-ffmpeg", body));
#else
            QSKIP("needs a shell script standing in for ffmpeg");
#endif
        }
        try {
            decoder.decode(path);
            // Reached only when decode() did not throw; QFAIL records that, since the catch block
            // would otherwise just be skipped and the test would pass.
            QFAIL("decoding succeeded");
        } catch (const std::runtime_error& e) {
            const QString message = QString::fromUtf8(e.what());
            for (const QString& part : message_parts) {
                // The whole message is shown when a part is missing from it.
                QVERIFY2(message.contains(part), qPrintable(message));
            }
        }
    }
};

QTEST_GUILESS_MAIN(FfmpegDecoderTest)
#include "tst_ffmpeg_decoder.moc"
