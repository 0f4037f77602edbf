/*
 * Plays generated tones through AudioSinkOutput and judges them by a recording that parecord makes
 * of the test sink's monitor. A test notes the size of the recording before and after a stretch of
 * time, ends the recording, and then looks for the loudest sample between those two positions. The
 * second test needs no recording and only waits for the handle to report the end. Without a sink
 * named in the environment, each test is skipped.
 */
#include "audio/audio_sink_output.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>

namespace {

PcmSegment sine(qint64 ms) {
    const qint64 frames = ms * PcmSegment::SAMPLE_RATE / 1000;
    // The loop writes two 16-bit samples for each frame, so a frame has to hold at least four
    // bytes.
    QByteArray pcm(frames * PcmSegment::BYTES_PER_FRAME, '\0');
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (qint64 i = 0; i < frames; ++i) {
        const auto v =
            qint16(12000 * std::sin(2 * M_PI * 440 * double(i) / PcmSegment::SAMPLE_RATE));
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
    return PcmSegment(pcm);
}

// Records the test sink's monitor as raw 16-bit samples into a file while it lives. The
// monitor starts delivering a while after the recorder connects, so it waits for the first
// samples; stretches of the recording are then marked by the file's size.
class MonitorRecording {
public:
    MonitorRecording(const QString& sink, const QString& file) : file_(file) {
        // The format has to match what peak() reads, 16-bit samples, and the track's rate and
        // channels. The short latency lets the file grow in small steps, so that its size marks a
        // moment closely.
        proc_.start("parecord", {"--device=" + sink + ".monitor", "--latency-msec=50", "--raw",
                                 "--format=s16le", "--channels=2", "--rate=44100", file});
    }
    // Ends parecord even when a failed check leaves the test early.
    ~MonitorRecording() { finish(); }

    bool wait_for_samples(int timeout_ms = 20000) {
        QElapsedTimer waited;
        waited.start();
        while (recorded_bytes() == 0) {
            // A recorder that never started or has already ended will deliver nothing, so there is
            // no point in waiting for the timeout.
            if (waited.elapsed() > timeout_ms || proc_.state() == QProcess::NotRunning) {
                return false;
            }
            QTest::qWait(50);
        }
        return true;
    }

    // A new QFileInfo each time reads the current size; it gives 0 while the file does not exist
    // yet.
    qint64 recorded_bytes() const { return QFileInfo(file_).size(); }

    // Ends the recording; SIGINT lets parecord write out what it holds.
    void finish() {
        if (proc_.state() != QProcess::NotRunning) {
            ::kill(pid_t(proc_.processId()), SIGINT);
            proc_.waitForFinished(10000);
        }
    }

    // The loudest sample between two byte positions of the recording.
    int peak(qint64 from, qint64 to) const {
        QFile f(file_);
        // Clearing the lowest bit starts the read on a whole sample: from 1001 it begins at 1000.
        // A failure gives -1, which the caller can tell from silence, 0.
        if (!f.open(QIODevice::ReadOnly) || !f.seek(from & ~qint64(1))) {
            return -1;
        }
        const QByteArray bytes = f.read(to - from);
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        int top = 0;
        for (qsizetype i = 0; i < bytes.size() / 2; ++i) {
            // Widened to int first, since the positive of -32768 does not fit into 16 bits.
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
        const PcmSegment track = sine(6000);
        MonitorRecording rec(test_sink(), dir.path() + "/monitor.raw");
        QVERIFY2(rec.wait_for_samples(), "the monitor recorded nothing");

        // Five of the six seconds are left, and the test stops after about 1.3 of them.
        auto handle = output.play(track.cut_from(1000));
        QTest::qWait(300);
        const qint64 playing_from = rec.recorded_bytes();
        QTest::qWait(1000);
        QVERIFY(handle->is_playing());
        const qint64 playing_to = rec.recorded_bytes();

        handle->stop();
        QVERIFY(!handle->is_playing());
        // Leaves time for sound already buffered in the sink and the recorder to run out before
        // the silent stretch begins.
        QTest::qWait(500);
        // The cut had seconds left: only a real stop makes this stretch silent.
        const qint64 stopped_from = rec.recorded_bytes();
        QTest::qWait(1000);
        const qint64 stopped_to = rec.recorded_bytes();
        rec.finish();

        // At 44100 Hz and four bytes a frame this is 17640 bytes. Without it an empty stretch,
        // whose peak is 0, would pass as silence.
        const qint64 tenth_second = PcmSegment::SAMPLE_RATE / 10 * PcmSegment::BYTES_PER_FRAME;
        QVERIFY(playing_to - playing_from > tenth_second);
        QVERIFY(stopped_to - stopped_from > tenth_second);
        const int loud = rec.peak(playing_from, playing_to);
        const int quiet = rec.peak(stopped_from, stopped_to);
        // Half of the 12000 that sine() reaches, so some loss of level on the way is allowed.
        QVERIFY2(loud > 6000, qPrintable(QString("peak while playing %1").arg(loud)));
        QVERIFY2(quiet >= 0 && quiet < 50, qPrintable(QString("peak after stop %1").arg(quiet)));
    }

    void reports_the_end_of_the_segment() {
        AudioSinkOutput output;
        const PcmSegment track = sine(2000);
        // Only the last 300 ms are played; the handle has to notice the end without a call to
        // stop().
        auto handle = output.play(track.cut_from(1700));
        QVERIFY(handle->is_playing());
        QTRY_VERIFY_WITH_TIMEOUT(!handle->is_playing(), 5000);
    }
};

QTEST_MAIN(AudioSinkOutputTest)
#include "tst_audio_sink_output.moc"
