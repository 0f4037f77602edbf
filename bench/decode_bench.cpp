// The player on long files: time from Play to the first samples handed to the sound output,
// the player's peak memory while it plays, and the time a seek to 90 % takes to sound.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAMBLE_BENCH=ON
//   cmake --build build/bench --target decode_bench && build/bench/bench/decode_bench [dir]
//
// The files are made once in dir (a temporary folder when none is given): a 4-minute MP3
// (192 kbit/s stereo), a 60-minute MP3 joined from it, and a 3-hour M4A (AAC, the common form
// of an audiobook) joined from a 4-minute one. Sound goes to the default audio output when
// there is one (a PulseAudio null sink does), else to a stand-in that takes the samples as the
// device would. Memory figures come from /proc/self/status (Linux).

#include "sound/audio_sink_output.h"
#include "audio/ffmpeg_decoder.h"
#include "audio/player.h"
#include "sound/player_decoder.h"
#include "audio/steady_clock.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double MIB = 1024.0 * 1024.0;

// A field of /proc/self/status in bytes (VmRSS: now, VmHWM: peak since the last reset).
qint64 status_bytes(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return -1;
}

void reset_peak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write("5");
    }
}

void run_ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
}

// A 4-minute sine file of that kind, then longer ones joined from copies of it without
// encoding again.
QString make_file(const QString& dir, const QString& kind, int minutes) {
    const QString path = QStringLiteral("%1/bench-%2min.%3").arg(dir).arg(minutes).arg(kind);
    if (QFileInfo(path).size() > 0) {
        return path;
    }
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    const QStringList codec = kind == QLatin1String("mp3")
                                  ? QStringList{"-c:a", "libmp3lame", "-b:a", "192k"}
                                  : QStringList{"-c:a", "aac", "-b:a", "96k"};
    if (minutes == 4) {
        run_ffmpeg(QStringList{"-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=44100:duration=240", "-ac", "2"} +
                   codec + QStringList{"file:" + path});
        return path;
    }
    const QString piece = make_file(dir, kind, 4);
    const QString list = path + ".txt";
    QFile f(list);
    f.open(QIODevice::WriteOnly);
    for (int i = 0; i < minutes / 4; ++i) {
        f.write("file '" + QFileInfo(piece).fileName().toUtf8() + "'\n");
    }
    f.close();
    run_ffmpeg({"-f", "concat", "-safe", "0", "-i", "file:" + list, "-c", "copy", "file:" + path});
    QFile::remove(list);
    return path;
}

// Takes samples from the stream at the pace of a device when there is no device.
class PacedOutput : public PcmOutput {
public:
    std::unique_ptr<PlaybackHandle> play(std::shared_ptr<PcmStream> stream) override {
        return std::make_unique<Handle>(std::move(stream));
    }

private:
    class Handle : public PlaybackHandle {
    public:
        explicit Handle(std::shared_ptr<PcmStream> stream) : stream_(std::move(stream)) {
            QObject::connect(&timer_, &QTimer::timeout, [this] { pull(); });
            timer_.start(20);
            QObject::connect(
                stream_.get(), &PcmStream::data_ready, &timer_, [this] { pull(); },
                Qt::QueuedConnection);
        }
        void stop() override {
            timer_.stop();
            stream_.reset();
        }
        bool is_playing() const override { return stream_ && !stream_->at_end(); }
        void set_volume(double) override {}

    private:
        void pull() {
            // 20 ms of sound per 20 ms, as a device would ask for it.
            char buf[3528];
            if (stream_) {
                stream_->read(buf, sizeof buf);
            }
        }
        std::shared_ptr<PcmStream> stream_;
        QTimer timer_;
    };
};

struct Figures {
    qint64 first_samples_us = 0;
    qint64 load_us = 0;
};

// Turns the event loop until the running playback has handed samples to the output; the time
// in microseconds since started.
qint64 until_first_samples(const Player& player, const QElapsedTimer& started) {
    while (!player.stream() || player.stream()->bytes_read() == 0) {
        QCoreApplication::processEvents();
        QThread::usleep(100);
        if (started.elapsed() > 30000) {
            std::fprintf(stderr, "no samples within 30 s\n");
            std::exit(1);
        }
    }
    return started.nsecsElapsed() / 1000;
}

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

std::unique_ptr<PcmOutput> make_output(bool device) {
    if (device) {
        return std::make_unique<AudioSinkOutput>();
    }
    return std::make_unique<PacedOutput>();
}

qint64 median(std::vector<qint64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using DecoderMaker = std::function<std::unique_ptr<AudioDecoder>()>;

void bench(const QString& path, const QString& label, int runs, bool device, bool seek,
           const DecoderMaker& make_decoder) {
    std::vector<qint64> first;
    std::vector<qint64> loads;
    std::vector<qint64> seeks;
    qint64 peak_extra = 0;
    qint64 peak_total = 0;
    for (int run = 0; run < runs; ++run) {
        Player player(make_decoder(), make_output(device), std::make_unique<SteadyClock>());
        player.set_volume(0.0); // the bench plays no louder than it must
        spin(50);
        const qint64 rss_before = status_bytes("VmRSS:");
        reset_peak();
        QElapsedTimer started;
        started.start();
        player.load(path);
        loads.push_back(started.nsecsElapsed() / 1000);
        player.play();
        first.push_back(until_first_samples(player, started));
        // Long enough for the decoder to fill its ring ahead of the output.
        spin(3000);
        if (seek) {
            QElapsedTimer seeking;
            seeking.start();
            player.seek(player.duration_ms() * 9 / 10);
            seeks.push_back(until_first_samples(player, seeking));
            spin(1000);
        }
        peak_extra = std::max(peak_extra, status_bytes("VmHWM:") - rss_before);
        peak_total = std::max(peak_total, status_bytes("VmHWM:"));
        player.stop();
    }
    std::printf("%s (%.1f MiB file, %d runs, %s):\n", qPrintable(label),
                QFileInfo(path).size() / MIB, runs,
                device ? "sound device" : "no device: paced stand-in output");
    std::printf("    Play to first samples handed to the output: median %.1f ms, best %.1f ms "
                "(of which reading the length: median %.1f ms)\n",
                median(first) / 1000.0, *std::min_element(first.begin(), first.end()) / 1000.0,
                median(loads) / 1000.0);
    if (seek) {
        std::printf("    seek to 90 %% to first samples: median %.1f ms, worst %.1f ms\n",
                    median(seeks) / 1000.0, *std::max_element(seeks.begin(), seeks.end()) / 1000.0);
    }
    std::printf("    peak memory while playing: +%.1f MiB over the idle player, %.1f MiB in all "
                "(process peak RSS)\n",
                peak_extra / MIB, peak_total / MIB);
    std::fflush(stdout);
}

// What starting the ffmpeg executable costs here before it decodes anything: the floor of every
// Play and every seek.
void bench_ffmpeg_start(int runs) {
    std::vector<qint64> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-version"});
        p.waitForFinished(-1);
        times.push_back(t.nsecsElapsed() / 1000);
    }
    std::printf("ffmpeg -version (process start alone, %d runs): median %.1f ms, best %.1f ms\n",
                runs, median(times) / 1000.0,
                *std::min_element(times.begin(), times.end()) / 1000.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const int runs =
        qEnvironmentVariableIntValue("RUNS") > 0 ? qEnvironmentVariableIntValue("RUNS") : 5;
    const QString four = make_file(dir, "mp3", 4);
    const QString sixty = make_file(dir, "mp3", 60);
    const QString book = make_file(dir, "m4a", 180);
    const bool device = !QMediaDevices::defaultAudioOutput().isNull();
    bench_ffmpeg_start(runs);
    // The player's own decoder, then the ffmpeg program for comparison.
    const std::pair<QString, DecoderMaker> decoders[] = {
        {QStringLiteral("player's decoder"), [] { return make_player_decoder(); }},
        {QStringLiteral("ffmpeg program"), [] { return std::make_unique<FfmpegDecoder>(); }},
    };
    for (const auto& [name, make] : decoders) {
        bench(four, "4-minute MP3, " + name, runs, device, false, make);
        bench(sixty, "60-minute MP3, " + name, runs, device, false, make);
        bench(book, "3-hour M4A, " + name, runs, device, true, make);
    }
    return 0;
}
