/*
 * Decodes generated audio files to PCM and checks length, loudness, start position, buffering and
 * error texts. A decoder's open() returns a PcmStream that fills while the test reads it through
 * drain(); only after the end does failure() tell whether the sound is complete, so tests look at
 * it before they trust the length. ffprobe supplies an independent length to compare with. Shared
 * tests run once for each name in decoder_names(), which includes the in-process libraries only
 * where the build has them.
 */
#include "audio/ffmpeg_decoder.h"
#include "support/audio_fixtures.h"
#if BRAMBLE_HAVE_LIBAV
#include "sound/libav_decoder.h"
#endif

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

namespace {

// ffprobe's length less the encoder delay it reports as the start time; what remains is the
// end padding, less than one frame.
double probed_ms(const QString& path) {
    QProcess probe;
    // The file: prefix makes ffprobe take the rest as a plain path, whatever colons it holds.
    probe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=start_time,duration", "-of", "default=nw=1", "file:" + path});
    if (!probe.waitForFinished(30000)) {
        return -1;
    }
    double start = 0;
    double duration = -1;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("start_time=")) {
            start = line.section('=', 1).toDouble();
        } else if (line.startsWith("duration=")) {
            duration = line.section('=', 1).toDouble();
        }
    }
    // ffprobe gives seconds: a start_time of 0.025 and a duration of 1.55 make 1525 ms.
    return (duration - start) * 1000.0;
}

// Everything the stream gives until its end, read as the output would, without the event loop.
QByteArray drain(PcmStream& stream, qint64 max_bytes = -1) {
    // The limit is looked at before each read, so the result can pass max_bytes by nearly a chunk:
    // a limit of 1 returns up to 8192 bytes. A negative limit reads to the end.
    QByteArray all;
    QByteArray chunk(8192, Qt::Uninitialized);
    while (!stream.at_end() && (max_bytes < 0 || all.size() < max_bytes)) {
        // A wait that brings nothing ends the loop with what was read so far, so a stalled decoder
        // shows up as a short result in the caller's checks.
        if (!stream.wait_readable(60000)) {
            break;
        }
        all.append(chunk.constData(), stream.read(chunk.data(), chunk.size()));
    }
    return all;
}

// Whole frames first, then milliseconds, both rounded down. With 4 bytes a frame and 44100 frames
// a second, 264600 bytes are 66150 frames, or 1500 ms.
qint64 ms_of(const QByteArray& pcm) {
    return pcm.size() / PcmStream::BYTES_PER_FRAME * 1000 / PcmStream::SAMPLE_RATE;
}

// Both channels are read as one run of 16-bit samples. Widening to int before abs() keeps -32768
// from overflowing, and an empty buffer gives 0.
int peak(const QByteArray& pcm) {
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    int top = 0;
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        top = std::max(top, std::abs(int(samples[i])));
    }
    return top;
}

// An exception_ptr can only be read by throwing it again. A stream without a failure gives an
// empty text, which also makes this usable in messages for checks that passed.
QString failure_text(const PcmStream& stream) {
    try {
        if (stream.failure()) {
            std::rethrow_exception(stream.failure());
        }
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// The owner's execute bit is what lets the file be started as a program in place of ffmpeg.
QString write_script(const QString& path, const QByteArray& body) {
    fixtures::write_bytes(path, "#!/bin/sh\n" + body + "\n");
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The decoders that turn real files into the same sound: the ffmpeg program, and the FFmpeg
// libraries in process where the build has them.
QStringList decoder_names() {
#if BRAMBLE_HAVE_LIBAV
    return {"program", "libraries"};
#else
    return {"program"};
#endif
}

// Any name but "libraries" gives the ffmpeg program. The capacity has to be set before open(),
// because the stream takes the size of its ring from it.
std::unique_ptr<AudioDecoder> decoder_named(const QString& name,
                                            qint64 capacity = PcmStream::DEFAULT_CAPACITY) {
#if BRAMBLE_HAVE_LIBAV
    if (name == "libraries") {
        auto d = std::make_unique<LibavDecoder>();
        d->capacity = capacity;
        return d;
    }
#endif
    Q_UNUSED(name);
    auto d = std::make_unique<FfmpegDecoder>();
    d->capacity = capacity;
    return d;
}

} // namespace

// The cases in failures_are_clear use FfmpegDecoder alone, since they depend on swapping its
// executable; the libraries have a failure test of their own.
class FfmpegDecoderTest : public QObject {
    Q_OBJECT

    static void decoder_rows() {
        // Kept out of the private slots, or Qt Test would run it as a test. The _data functions
        // that need nothing but one row per decoder call it.
        QTest::addColumn<QString>("decoder");
        for (const QString& d : decoder_names()) {
            QTest::newRow(qPrintable(d)) << d;
        }
    }

private slots:
    void decodes_the_whole_file_data() {
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("xing");
        QTest::addColumn<double>("frame_ms"); // one codec frame at 44100 Hz

        for (const QString& d : decoder_names()) {
            // Starts a row with the decoder already filled in and returns it, so each line below
            // adds just the name, the Xing flag and the frame length, in column order.
            const auto row = [&d](const char* what) -> QTestData& {
                return QTest::newRow(qPrintable(d + ", " + what)) << d;
            };
            // An MP3 frame of 1152 samples lasts about 26.1 ms at 44100 Hz, an AAC frame of 1024
            // about 23.2 ms. These lengths are the tolerances of the test.
            row("mp3 with Xing") << "plain.mp3" << true << 1152 * 1000.0 / 44100;
            row("mp3 without Xing") << "no xing.mp3" << false << 1152 * 1000.0 / 44100;
            row("m4a") << QString::fromUtf8("Ünïcode name.m4a") << true << 1024 * 1000.0 / 44100;
            row("name starting with a dash") << "-dash.mp3" << true << 1152 * 1000.0 / 44100;
            // FFmpeg can read a colon in a name as the end of a protocol and a percent sign as a
            // number pattern; both must be taken literally here.
            row("name with a colon") << "a:b.m4a" << true << 1024 * 1000.0 / 44100;
            row("name with a percent sign") << "100%3 b.mp3" << true << 1152 * 1000.0 / 44100;
        }
    }
    void decodes_the_whole_file() {
        QFETCH(QString, decoder);
        QFETCH(QString, name);
        QFETCH(bool, xing);
        QFETCH(double, frame_ms);
        QTemporaryDir dir;
        fixtures::AudioOptions opts;
        // The suffix picks the format to generate, so the names in the table decide it: "no
        // xing.mp3" gives mp3.
        opts.kind = name.section('.', -1);
        opts.ms = 1500;
        opts.xing = xing;
        const QString path = fixtures::make_audio(dir.path() + "/" + name, {}, opts);

        const auto stream = decoder_named(decoder)->open(path, 0);
        const QByteArray pcm = drain(*stream);
        QVERIFY2(!stream->failure(), qPrintable(failure_text(*stream)));
        const double expected = probed_ms(path);
        // One frame of leeway covers the end padding, which may or may not be counted in the
        // probed length.
        QVERIFY2(std::abs(ms_of(pcm) - expected) <= frame_ms,
                 qPrintable(QString("decoded %1 ms, probed %2 ms").arg(ms_of(pcm)).arg(expected)));
        // A partial frame would shift the samples that follow it into the wrong channel.
        QCOMPARE(pcm.size() % PcmStream::BYTES_PER_FRAME, 0);
        // The fixture is a sine at an eighth of full scale: real samples came through, not silence.
        QVERIFY(peak(pcm) > 2000);
        // The length known before decoding (tags and container) is the decoded one, give or
        // take the encoder's delay and padding.
        const qint64 told = decoder_named(decoder)->length_ms(path);
        // Two frames, about 52 ms for MP3, since this length may still include both the delay at
        // the start and the padding at the end.
        QVERIFY2(std::abs(told - expected) <= 2 * frame_ms,
                 qPrintable(QString("told %1 ms, probed %2 ms").arg(told).arg(expected)));
    }

    void decodes_from_a_position_data() {
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<QString>("kind");
        for (const QString& d : decoder_names()) {
            for (const char* kind : {"mp3", "m4a"}) {
                QTest::newRow(qPrintable(d + ", " + kind)) << d << QString(kind);
            }
        }
    }
    void decodes_from_a_position() {
        QFETCH(QString, decoder);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        fixtures::AudioOptions opts;
        opts.kind = kind;
        opts.ms = 3000;
        const QString path = fixtures::make_audio(dir.path() + "/a." + kind, {}, opts);
        const auto stream = decoder_named(decoder)->open(path, 2000);
        QCOMPARE(stream->start_ms(), 2000LL);
        const QByteArray pcm = drain(*stream);
        QVERIFY2(!stream->failure(), qPrintable(failure_text(*stream)));
        // Starting at 2000 ms of 3000 leaves 1000 ms; 30 ms is a little more than one MP3 frame. A
        // decoder that ignored the position would give about 3000.
        QVERIFY2(std::abs(ms_of(pcm) - 1000) <= 30, qPrintable(QString::number(ms_of(pcm))));
        QVERIFY(peak(pcm) > 2000);
    }

    void holds_only_its_ring_ahead_data() { decoder_rows(); }
    // A reader that falls behind holds the decoder up: the ring never grows past its size, and
    // nothing is lost once reading goes on.
    void holds_only_its_ring_ahead() {
        QFETCH(QString, decoder);
        QTemporaryDir dir;
        fixtures::AudioOptions opts;
        opts.ms = 20000;
        const QString path = fixtures::make_audio(dir.path() + "/long.mp3", {}, opts);
        // 64 KiB hold about 371 ms of sound, while the whole file needs some 3.5 MB, so the
        // decoder is sure to meet a full ring.
        const auto stream = decoder_named(decoder, 64 * 1024)->open(path, 0);
        QCOMPARE(stream->capacity(), 64LL * 1024);
        // Nothing is read until the ring is full to the last byte.
        QTRY_COMPARE_WITH_TIMEOUT(stream->available(), stream->capacity(), 60000);
        // Takes a single chunk of at most 8192 bytes, which makes room and sets the waiting
        // decoder going again; the pause then gives it time to refill.
        QByteArray pcm = drain(*stream, 1);
        QTest::qWait(200);
        // A decoder that ignored the full ring would have run to the end by now, or lost bytes.
        QVERIFY(!stream->at_end());
        QVERIFY(stream->available() <= stream->capacity());
        pcm += drain(*stream);
        QVERIFY2(!stream->failure(), qPrintable(failure_text(*stream)));
        // The full length shows that no samples were dropped while the decoder was held up.
        QVERIFY2(std::abs(ms_of(pcm) - 20000) <= 30, qPrintable(QString::number(ms_of(pcm))));
    }

    void a_dropped_stream_ends_its_decoder_data() { decoder_rows(); }
    // Letting go of a stream whose decoder waits for room, or is still starting, ends it.
    void a_dropped_stream_ends_its_decoder() {
        QFETCH(QString, decoder);
        QTemporaryDir dir;
        fixtures::AudioOptions opts;
        opts.ms = 20000;
        const QString path = fixtures::make_audio(dir.path() + "/long.mp3", {}, opts);
        const auto small = decoder_named(decoder, 16 * 1024);
        // Dropped straight after open(), when the decoder may not have delivered anything yet.
        auto starting = small->open(path, 0);
        starting.reset();
        auto waiting = small->open(path, 0);
        // A full ring of 16 KiB, about 93 ms of sound, means the decoder is now waiting for room
        // that will never come. Nothing is compared after the drop: the test passes once both
        // drops and the end of the decoder object return.
        QTRY_COMPARE_WITH_TIMEOUT(waiting->available(), waiting->capacity(), 60000);
        waiting.reset();
    }

    void failures_are_clear_data() {
        // The case name selects the setup in the test function, so the two must be spelled alike.
        // Messages are checked by parts, leaving the wording around them free.
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<QStringList>("message_parts");

        QTest::newRow("missing executable")
            << "missing executable"
            << QStringList{"Could not start the audio decoder", "/no/such/dir/ffmpeg"};
        // The %3 in the name would be replaced if the message were built with further
        // QString::arg() calls after the name went in.
        QTest::newRow("corrupt file, a percent sign in its name")
            << "corrupt file"
            << QStringList{"could not decode", "100%3 garbage.mp3", "exit code 1"};
        QTest::newRow("no length for a corrupt file")
            << "no length" << QStringList{"found no audio", "100%3 garbage.mp3"};
        QTest::newRow("missing file")
            << "missing file" << QStringList{"File not found", "gone.mp3"};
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
        QString path = fixtures::make_audio(dir.path() + "/song.mp3", {}, opts);
        if (case_name == "missing executable") {
            decoder.set_executable("/no/such/dir/ffmpeg");
        } else if (case_name == "corrupt file" || case_name == "no length") {
            QByteArray noise(20000, '\0');
            for (int i = 0; i < noise.size(); ++i) {
                // Repeatable noise: the bytes start 13, 151 and stay within 0 to 250. An MP3 frame
                // header begins with the byte 255, so none can turn up by chance.
                noise[i] = char((i * 7919 + 13) % 251);
            }
            path = fixtures::write_bytes(dir.path() + "/100%3 garbage.mp3", noise);
        } else if (case_name == "missing file") {
            path = dir.path() + "/gone.mp3";
        } else {
#if defined(Q_OS_UNIX)
            // The first script succeeds without writing a sample, which must still count as a
            // failure; the second must have both its exit code and its error output in the
            // message.
            const QByteArray body =
                case_name == "no output" ? "exit 0" : "echo 'the codec broke' >&2; exit 3";
            decoder.set_executable(write_script(dir.path() + "/fake-ffmpeg", body));
#else
            QSKIP("needs a shell script standing in for ffmpeg");
#endif
        }
        QString message;
        // Errors arrive in two ways: length_ms() throws, while open() returns a stream that ends
        // without samples and carries the failure, even when the program could not be started.
        if (case_name == "missing file" || case_name == "no length") {
            try {
                decoder.length_ms(path);
                QFAIL("the length was found");
            } catch (const std::runtime_error& e) {
                message = QString::fromUtf8(e.what());
            }
        } else {
            const auto stream = decoder.open(path, 0);
            QVERIFY(drain(*stream).isEmpty());
            QVERIFY(stream->at_end());
            message = failure_text(*stream);
        }
        for (const QString& part : message_parts) {
            QVERIFY2(message.contains(part), qPrintable(message));
        }
    }

#if BRAMBLE_HAVE_LIBAV
    void the_libraries_fail_clearly_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QByteArray noise(20000, '\0');
        for (int i = 0; i < noise.size(); ++i) {
            noise[i] = char((i * 7919 + 13) % 251);
        }
        QTest::newRow("noise") << noise << "100%3 bad.mp3";
        QTest::newRow("empty") << QByteArray() << "100%3 bad.mp3";
        // A crafted file in a playlist format reaches no other file and no address.
        QTest::newRow("a playlist naming an address")
            << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n"
                          "http://127.0.0.1:9/a.ts\n#EXT-X-ENDLIST\n")
            << "100%3 bad.mp3";
        QTest::newRow("a playlist naming a file")
            << QByteArray("ffconcat version 1.0\nfile '/etc/hostname'\n") << "100%3 bad.mp3";
    }
    // Each content is stored under the same .mp3 name, so only the bytes themselves could lead the
    // decoder to another format, such as a playlist.
    void the_libraries_fail_clearly() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = fixtures::write_bytes(dir.path() + "/100%3 bad.mp3", content);
        LibavDecoder decoder;
        const auto stream = decoder.open(path, 0);
        QVERIFY(drain(*stream).isEmpty());
        QVERIFY(stream->at_end());
        const QString text = failure_text(*stream);
        QVERIFY2(text.startsWith("The audio decoder ") && text.contains(message), qPrintable(text));

        // A missing file is no exception from open() either: the stream ends empty and its failure
        // names the file.
        const auto missing = decoder.open(dir.path() + "/gone.mp3", 0);
        QVERIFY(drain(*missing).isEmpty());
        QVERIFY2(failure_text(*missing).contains("could not open") &&
                     failure_text(*missing).contains("gone.mp3"),
                 qPrintable(failure_text(*missing)));
    }
#endif
};

QTEST_GUILESS_MAIN(FfmpegDecoderTest)
#include "tst_ffmpeg_decoder.moc"
