#include "sound/audio_sink_output.h"
#include "audio/player.h"
#include "sound/player_decoder.h"
#include "audio/steady_clock.h"
#include "support/audio_fixtures.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>

namespace {

// A stream that already holds the whole of a 440 Hz sine from from_ms to to_ms.
std::shared_ptr<PcmStream> sine(qint64 from_ms, qint64 to_ms) {
    const qint64 first = from_ms * PcmStream::SAMPLE_RATE / 1000;
    const qint64 frames = to_ms * PcmStream::SAMPLE_RATE / 1000 - first;
    QByteArray pcm(frames * PcmStream::BYTES_PER_FRAME, '\0');
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (qint64 i = 0; i < frames; ++i) {
        const auto v =
            qint16(12000 * std::sin(2 * M_PI * 440 * double(first + i) / PcmStream::SAMPLE_RATE));
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
    auto stream = std::make_shared<PcmStream>(from_ms, pcm.size());
    stream->write(pcm.constData(), pcm.size());
    stream->finish();
    return stream;
}

// Records the test sink's monitor as raw 16-bit samples into a file while it lives. The
// monitor starts delivering a while after the recorder connects, so it waits for the first
// samples; stretches of the recording are then marked by the file's size.
class MonitorRecording {
public:
    MonitorRecording(const QString& sink, const QString& file) : file_(file) {
        proc_.start("parecord", {"--device=" + sink + ".monitor", "--latency-msec=50", "--raw",
                                 "--format=s16le", "--channels=2", "--rate=44100", file});
    }
    ~MonitorRecording() { finish(); }

    bool wait_for_samples(int timeout_ms = 20000) {
        QElapsedTimer waited;
        waited.start();
        while (recorded_bytes() == 0) {
            if (waited.elapsed() > timeout_ms || proc_.state() == QProcess::NotRunning) {
                return false;
            }
            QTest::qWait(50);
        }
        return true;
    }

    qint64 recorded_bytes() const { return QFileInfo(file_).size(); }

    // Ends the recording; SIGINT lets parecord write out what it holds.
    void finish() {
        if (proc_.state() != QProcess::NotRunning) {
            ::kill(pid_t(proc_.processId()), SIGINT);
            proc_.waitForFinished(10000);
        }
    }

    // Milliseconds from the first to the last loud sample of the whole recording.
    qint64 loud_span_ms(int threshold) const {
        const QByteArray bytes = fixtures::read_bytes(file_);
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        qsizetype first = -1;
        qsizetype last = -1;
        for (qsizetype i = 0; i < bytes.size() / 2; ++i) {
            if (std::abs(int(samples[i])) > threshold) {
                last = i;
                first = first < 0 ? i : first;
            }
        }
        return first < 0 ? 0 : (last - first) / 2 * 1000 / PcmStream::SAMPLE_RATE;
    }

    // The longest stretch in which no sample is loud, in milliseconds, among the stretches
    // that start from from_ms to to_ms after the first loud sample: a gap the listener hears.
    double longest_quiet_ms(int threshold, qint64 from_ms, qint64 to_ms) const {
        const QByteArray bytes = fixtures::read_bytes(file_);
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        const qint64 rate = PcmStream::SAMPLE_RATE;
        qsizetype first_loud = -1;
        qsizetype last_loud = -1;
        qsizetype longest = 0;
        for (qsizetype i = 0; i < bytes.size() / 4; ++i) {
            if (std::max(std::abs(int(samples[2 * i])), std::abs(int(samples[2 * i + 1]))) >
                threshold) {
                const qint64 at_ms = (last_loud - first_loud) * 1000 / rate;
                if (last_loud >= 0 && at_ms >= from_ms && at_ms <= to_ms) {
                    longest = std::max(longest, i - last_loud - 1);
                }
                first_loud = first_loud < 0 ? i : first_loud;
                last_loud = i;
            }
        }
        return double(longest) * 1000.0 / rate;
    }

    // The loudest sample between two byte positions of the recording.
    int peak(qint64 from, qint64 to) const {
        QFile f(file_);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(from & ~qint64(1))) {
            return -1;
        }
        const QByteArray bytes = f.read(to - from);
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        int top = 0;
        for (qsizetype i = 0; i < bytes.size() / 2; ++i) {
            top = std::max(top, std::abs(int(samples[i])));
        }
        return top;
    }

private:
    QString file_;
    QProcess proc_;
};

QString test_sink() {
    return qEnvironmentVariable("BRAMBLE_TEST_PULSE_SINK");
}

} // namespace

class AudioSinkOutputTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (test_sink().isEmpty()) {
            QSKIP("no PulseAudio test sink; scripts/test starts one");
        }
    }

    void sounds_while_playing_and_is_silent_after_stop() {
        QTemporaryDir dir;
        AudioSinkOutput output;
        MonitorRecording rec(test_sink(), dir.path() + "/monitor.raw");
        QVERIFY2(rec.wait_for_samples(), "the monitor recorded nothing");

        auto handle = output.play(sine(1000, 6000));
        QTest::qWait(300);
        const qint64 playing_from = rec.recorded_bytes();
        QTest::qWait(1000);
        QVERIFY(handle->is_playing());
        const qint64 playing_to = rec.recorded_bytes();

        handle->stop();
        QVERIFY(!handle->is_playing());
        QTest::qWait(500);
        // The cut had seconds left: only a real stop makes this stretch silent.
        const qint64 stopped_from = rec.recorded_bytes();
        QTest::qWait(1000);
        const qint64 stopped_to = rec.recorded_bytes();
        rec.finish();

        const qint64 tenth_second = PcmStream::SAMPLE_RATE / 10 * PcmStream::BYTES_PER_FRAME;
        QVERIFY(playing_to - playing_from > tenth_second);
        QVERIFY(stopped_to - stopped_from > tenth_second);
        const int loud = rec.peak(playing_from, playing_to);
        const int quiet = rec.peak(stopped_from, stopped_to);
        QVERIFY2(loud > 6000, qPrintable(QString("peak while playing %1").arg(loud)));
        QVERIFY2(quiet >= 0 && quiet < 50, qPrintable(QString("peak after stop %1").arg(quiet)));
    }

    // The end is reported once the device has played the last samples, not when it has taken
    // them: the tail of a track is heard.
    void plays_to_the_very_end() {
        QTemporaryDir dir;
        AudioSinkOutput output;
        MonitorRecording rec(test_sink(), dir.path() + "/monitor.raw");
        QVERIFY2(rec.wait_for_samples(), "the monitor recorded nothing");
        auto handle = output.play(sine(0, 1500));
        QTRY_VERIFY_WITH_TIMEOUT(!handle->is_playing(), 10000);
        handle->stop();
        QTest::qWait(300);
        rec.finish();
        const qint64 heard = rec.loud_span_ms(2000);
        QVERIFY2(heard >= 1400, qPrintable(QString("heard %1 ms of 1500").arg(heard)));
    }

    void reports_the_end_of_the_segment() {
        AudioSinkOutput output;
        auto handle = output.play(sine(1700, 2000));
        QVERIFY(handle->is_playing());
        QTRY_VERIFY_WITH_TIMEOUT(!handle->is_playing(), 5000);
    }

    // Through the real player: two halves of one tone, the second set as the next track,
    // sound as the one tone, with no near-silent 10 ms anywhere in it.
    void halves_of_one_tone_play_without_a_gap_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("mp3") << "mp3";
        QTest::newRow("m4a") << "m4a";
    }
    void halves_of_one_tone_play_without_a_gap() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QStringList halves = fixtures::make_split_tone(dir.path(), kind, 66150, 66150);
        Player player(make_player_decoder(), std::make_unique<AudioSinkOutput>(),
                      std::make_unique<SteadyClock>());
        QSignalSpy moved(&player, &Player::moved_to_next);
        QSignalSpy finished(&player, &Player::track_finished);
        MonitorRecording rec(test_sink(), dir.path() + "/monitor.raw");
        QVERIFY2(rec.wait_for_samples(), "the monitor recorded nothing");

        player.load(halves[0]);
        player.set_next(halves[1]);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QTest::qWait(300);
        rec.finish();

        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.first().first().toString(), halves[1]);
        // The tone is at half of full scale; the monitor gives about two thirds of it. Near a
        // zero crossing a few samples are quiet: 10 ms of them would be a gap. The join is at
        // 1.5 s; the second around it leaves the rest of the play to a busy machine.
        const double gap = rec.longest_quiet_ms(1000, 1000, 2000);
        QVERIFY2(gap < 10, qPrintable(QString("%1 ms without sound").arg(gap)));
        const qint64 heard = rec.loud_span_ms(1000);
        QVERIFY2(heard >= 2900, qPrintable(QString("heard %1 ms of 3000").arg(heard)));
    }

    // The player's real decoder feeding the real output: what it decodes as it goes is heard,
    // from the position asked for, at the volume asked for.
    void sounds_from_a_decoding_stream() {
        QTemporaryDir dir;
        fixtures::AudioOptions opts;
        opts.ms = 8000;
        const QString path = fixtures::make_audio(dir.path() + "/a.mp3", {}, opts);
        const auto decoder = make_player_decoder();
        AudioSinkOutput output;
        MonitorRecording rec(test_sink(), dir.path() + "/monitor.raw");
        QVERIFY2(rec.wait_for_samples(), "the monitor recorded nothing");

        const auto stream = decoder->open(path, 2000);
        auto handle = output.play(stream);
        QTRY_VERIFY_WITH_TIMEOUT(stream->bytes_read() > 0, 10000);
        QTest::qWait(300);
        const qint64 loud_from = rec.recorded_bytes();
        QTest::qWait(1000);
        const qint64 loud_to = rec.recorded_bytes();
        handle->set_volume(0.1);
        QTest::qWait(500);
        const qint64 soft_from = rec.recorded_bytes();
        QTest::qWait(1000);
        const qint64 soft_to = rec.recorded_bytes();
        QVERIFY(handle->is_playing());
        handle->stop();
        rec.finish();

        const int loud = rec.peak(loud_from, loud_to);
        const int soft = rec.peak(soft_from, soft_to);
        // The fixture's sine peaks at an eighth of full scale (4096); the monitor gives about
        // two thirds of what is played.
        QVERIFY2(loud > 1500, qPrintable(QString("peak while playing %1").arg(loud)));
        QVERIFY2(soft > 50 && soft < loud / 3,
                 qPrintable(QString("peak at a tenth of the volume %1").arg(soft)));
    }
};

QTEST_MAIN(AudioSinkOutputTest)
#include "tst_audio_sink_output.moc"
