// Decode time of a 4-minute and a 20-minute MP3 and the memory the loaded track costs.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAMBLE_BENCH=ON
//   cmake --build build/bench --target decode_bench && build/bench/bench/decode_bench [dir]
//
// The MP3s (192 kbit/s stereo) are made once with ffmpeg in dir (a temporary folder when
// none is given). Memory figures come from /proc/self/status (Linux).

#include "audio/audio_sink_output.h"
#include "audio/ffmpeg_decoder.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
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

// CPU time in ms of this process (who = RUSAGE_SELF) or of its finished children.
qint64 cpu_ms(int who) {
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

void reset_peak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write("5");
    }
}

QString make_mp3(const QString& dir, int minutes) {
    const QString path = QStringLiteral("%1/bench-%2min.mp3").arg(dir).arg(minutes);
    if (QFileInfo(path).size() > 0) {
        return path;
    }
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(minutes * 60),
             "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", "file:" + path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return path;
}

void bench(const QString& path, int minutes, int runs) {
    FfmpegDecoder decoder;
    std::vector<qint64> times;
    std::vector<qint64> own_cpu;
    std::vector<qint64> ffmpeg_cpu;
    qint64 pcm_bytes = 0;
    qint64 capacity = 0;
    qint64 held = 0;
    qint64 peak = 0;
    qint64 playing_extra = -1;
    for (int run = 0; run < runs; ++run) {
        const qint64 rss_before = status_bytes("VmRSS:");
        reset_peak();
        const qint64 self_before = cpu_ms(RUSAGE_SELF);
        const qint64 children_before = cpu_ms(RUSAGE_CHILDREN);
        QElapsedTimer timer;
        timer.start();
        PcmSegment seg = decoder.decode(path);
        times.push_back(timer.elapsed());
        own_cpu.push_back(cpu_ms(RUSAGE_SELF) - self_before);
        ffmpeg_cpu.push_back(cpu_ms(RUSAGE_CHILDREN) - children_before);
        pcm_bytes = seg.size_bytes();
        capacity = seg.buffer().capacity();
        held = status_bytes("VmRSS:") - rss_before;
        peak = std::max(peak, status_bytes("VmHWM:") - rss_before);
        if (run == 0 && !QMediaDevices::defaultAudioOutput().isNull()) {
            // Playing from the middle must not copy the track.
            const qint64 rss_loaded = status_bytes("VmRSS:");
            AudioSinkOutput output;
            auto handle = output.play(seg.cut_from(seg.length_ms() / 2));
            for (int i = 0; i < 10; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(50);
            }
            playing_extra = status_bytes("VmRSS:") - rss_loaded;
            handle->stop();
        }
    }
    std::sort(times.begin(), times.end());
    std::sort(own_cpu.begin(), own_cpu.end());
    std::sort(ffmpeg_cpu.begin(), ffmpeg_cpu.end());
    std::printf("%2d-minute MP3 (%.1f MiB file): decode median %lld ms, best %lld ms (%d runs)\n",
                minutes, QFileInfo(path).size() / MIB, static_cast<long long>(times[runs / 2]),
                static_cast<long long>(times.front()), runs);
    std::printf("    CPU median: ffmpeg %lld ms, Bramble reading the pipe %lld ms\n",
                static_cast<long long>(ffmpeg_cpu[runs / 2]),
                static_cast<long long>(own_cpu[runs / 2]));
    std::printf("    PCM %.1f MiB, buffer capacity %.1f MiB, resident after decode +%.1f MiB, "
                "peak during decode +%.1f MiB\n",
                pcm_bytes / MIB, capacity / MIB, held / MIB, peak / MIB);
    if (playing_extra >= 0) {
        std::printf("    resident while playing from the middle: +%.1f MiB over the loaded track\n",
                    playing_extra / MIB);
    } else {
        std::printf("    no audio output device: playback memory not measured\n");
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const QString four = make_mp3(dir, 4);
    const QString twenty = make_mp3(dir, 20);
    bench(four, 4, 5);
    bench(twenty, 20, 3);
    return 0;
}
