#include "audio/ffmpeg_decoder.h"
#include "support/audio_fixtures.h"
#if BRAMBLE_HAVE_LIBAV
#include "sound/libav_decoder.h"
#endif

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

namespace {

constexpr int RATE = PcmStream::SAMPLE_RATE;
constexpr int FRAME = PcmStream::BYTES_PER_FRAME;
// Ten milliseconds of frames: the window a listener would hear as a gap.
constexpr int WINDOW = RATE / 100;

QByteArray drain(PcmStream& stream) {
    QByteArray all;
    QByteArray chunk(8192, Qt::Uninitialized);
    while (!stream.at_end()) {
        if (!stream.wait_readable(60000)) {
            break;
        }
        all.append(chunk.constData(), stream.read(chunk.data(), chunk.size()));
    }
    return all;
}

const qint16* samples(const QByteArray& pcm) {
    return reinterpret_cast<const qint16*>(pcm.constData());
}

// The quietest 10 ms window of the left channel, as its loudest sample.
int quietest_window(const QByteArray& pcm) {
    const qsizetype frames = pcm.size() / FRAME;
    int quietest = INT_MAX;
    for (qsizetype at = 0; at + WINDOW <= frames; at += WINDOW / 2) {
        int top = 0;
        for (qsizetype i = at; i < at + WINDOW; ++i) {
            top = std::max(top, std::abs(int(samples(pcm)[2 * i])));
        }
        quietest = std::min(quietest, top);
    }
    return quietest;
}

// How far the left channel strays from the uncut tone within reach of a frame, as a share of
// its amplitude (the tone's own peak). A lost or added sample at a join shifts all that
// follows; a lossy codec alone strays by little.
double stray_from_tone(const QByteArray& pcm, qsizetype around, qsizetype reach) {
    const qsizetype frames = pcm.size() / FRAME;
    // Measured away from the file's start, where a codec may overshoot.
    int amplitude = 0;
    for (qsizetype i = RATE / 4; i < std::min<qsizetype>(frames, RATE / 2); ++i) {
        amplitude = std::max(amplitude, std::abs(int(samples(pcm)[2 * i])));
    }
    double worst = 0;
    for (qsizetype i = std::max<qsizetype>(0, around - reach); i < std::min(frames, around + reach);
         ++i) {
        const double tone = amplitude * std::sin(2 * M_PI * 440 * double(i) / RATE);
        worst = std::max(worst, std::abs(samples(pcm)[2 * i] - tone));
    }
    return amplitude > 0 ? worst / amplitude : 1;
}

std::unique_ptr<AudioDecoder> decoder_named(const QString& name) {
#if BRAMBLE_HAVE_LIBAV
    if (name == "libraries") {
        return std::make_unique<LibavDecoder>();
    }
#endif
    Q_UNUSED(name);
    return std::make_unique<FfmpegDecoder>();
}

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

} // namespace

class GaplessTest : public QObject {
    Q_OBJECT

private slots:
    // Two halves of one tone decode into one stream as the tone itself: every sample of each
    // half, none of the encoder's delay or padding, so the join has no gap and no step.
    void halves_of_one_tone_join_without_a_gap_data() {
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<QString>("kind");
#if BRAMBLE_HAVE_LIBAV
        QTest::newRow("libraries, mp3") << "libraries"
                                        << "mp3";
        QTest::newRow("libraries, m4a") << "libraries"
                                        << "m4a";
        QTest::newRow("libraries, m4a with the iTunes tag") << "libraries"
                                                            << "m4a-itunsmpb";
#endif
        // The program trims what the MP3 header names; the end of an AAC edit list it keeps.
        QTest::newRow("program, mp3") << "program"
                                      << "mp3";
    }
    void halves_of_one_tone_join_without_a_gap() {
        QFETCH(QString, decoder);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        // Lengths that are no whole number of codec frames, so padding is there to trim.
        const int first = 44100;
        const int second = 22050;
        const QStringList halves = fixtures::make_split_tone(dir.path(), kind, first, second);

        const auto stream = decoder_named(decoder)->open(halves[0], 0);
        QCOMPARE(stream->queue_follower(halves[1]), 1);
        const QByteArray pcm = drain(*stream);
        QVERIFY2(!stream->failure(), qPrintable(failure_text(*stream)));

        QCOMPARE(stream->segment_start(1), qint64(first) * FRAME);
        QCOMPARE(pcm.size(), qsizetype(first + second) * FRAME);
        const int quiet = quietest_window(pcm);
        QVERIFY2(quiet > 8000, qPrintable(QString("quietest 10 ms peaks at %1").arg(quiet)));
        // The tone goes on through the join in step: a shift of a few samples strays by a
        // quarter of the amplitude (the codecs' own edges stray by about an eighth).
        const double stray = stray_from_tone(pcm, first, WINDOW);
        QVERIFY2(stray < 0.25, qPrintable(QString("strays by %1 of the tone").arg(stray)));
    }

#if BRAMBLE_HAVE_LIBAV
    // The stream only goes on into a follower queued before it has run dry; a follower that
    // cannot be decoded ends it cleanly after the first file (it is then played on its own
    // and fails there, named).
    void followers_come_in_time_or_not_at_all() {
        QTemporaryDir dir;
        const QStringList halves = fixtures::make_split_tone(dir.path(), "mp3", 20000, 20000);
        LibavDecoder decoder;

        const auto missing = decoder.open(halves[0], 0);
        QCOMPARE(missing->queue_follower(dir.path() + "/gone.mp3"), 1);
        QCOMPARE(drain(*missing).size(), qsizetype(20000) * FRAME);
        QVERIFY(!missing->failure());
        QCOMPARE(missing->segment_start(1), -1LL);

        const auto late = decoder.open(halves[0], 0);
        QCOMPARE(drain(*late).size(), qsizetype(20000) * FRAME);
        QCOMPARE(late->queue_follower(halves[1]), -1);

        // A follower replaced before it begins, and one withdrawn: a ring smaller than the
        // first file holds its decoder up until the reading starts.
        decoder.capacity = 16 * 1024;
        const auto replaced = decoder.open(halves[0], 0);
        QCOMPARE(replaced->queue_follower(dir.path() + "/gone.mp3"), 1);
        QCOMPARE(replaced->queue_follower(halves[1]), 1);
        QCOMPARE(drain(*replaced).size(), qsizetype(40000) * FRAME);
        const auto withdrawn = decoder.open(halves[0], 0);
        withdrawn->queue_follower(halves[1]);
        QCOMPARE(withdrawn->queue_follower(QString()), -1);
        QCOMPARE(drain(*withdrawn).size(), qsizetype(20000) * FRAME);
    }

    // Each segment's samples are scaled by its own gain as they are read.
    void each_segment_plays_at_its_gain() {
        QTemporaryDir dir;
        const QStringList halves = fixtures::make_split_tone(dir.path(), "mp3", 20000, 20000);
        LibavDecoder decoder;
        const auto peaks = [&](double first_gain, double second_gain) {
            const auto stream = decoder.open(halves[0], 0);
            stream->set_segment_gain(0, first_gain);
            stream->queue_follower(halves[1], second_gain);
            const QByteArray pcm = drain(*stream);
            std::pair<int, int> top{0, 0};
            for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
                int& t = i / 2 < 20000 ? top.first : top.second;
                t = std::max(t, std::abs(int(samples(pcm)[i])));
            }
            return top;
        };
        const auto [first, second] = peaks(1, 1);
        const auto [halved, quartered] = peaks(0.5, 0.25);
        QVERIFY2(std::abs(halved - first * 0.5) <= 2 && std::abs(quartered - second * 0.25) <= 2,
                 qPrintable(QString("peaks %1 and %2 as decoded, %3 and %4 with the gains")
                                .arg(first)
                                .arg(second)
                                .arg(halved)
                                .arg(quartered)));
    }
#endif
};

QTEST_GUILESS_MAIN(GaplessTest)
#include "tst_gapless.moc"
