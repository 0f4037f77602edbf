// Silence at the join of two tracks cut from one recording, as the listener hears it: a tone
// split into two files is played through the real player on the default sound output, whose
// monitor is recorded with parecord, and the longest stretch without sound between the first
// and the last sound is measured. "next set" is how the window plays on (the next track is set
// when a track starts); "played after the end" is how it played before (the next track started
// once the first had ended), for comparison.
//
//   cmake --build <build> --target gapless_bench && RUNS=5 <build>/bench/gapless_bench [dir]
//
// Needs a PulseAudio server whose default sink has a monitor (a null sink does) and parecord.

#include "sound/audio_sink_output.h"
#include "audio/player.h"
#include "sound/player_decoder.h"
#include "audio/steady_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

constexpr int RATE = 44100;
// Each half: 2.5 s, no whole number of codec frames, so both files carry padding.
constexpr int HALF_SAMPLES = 110000;
// The tone is at half of full scale; a sample below this is no sound.
constexpr int QUIET = 1000;

void run_ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
}

QStringList make_halves(const QString& dir, const QString& kind) {
    QStringList paths;
    for (int half = 0; half < 2; ++half) {
        const QString path = QStringLiteral("%1/half%2.%3").arg(dir).arg(half + 1).arg(kind);
        const QStringList codec =
            kind == QLatin1String("mp3")
                ? QStringList{"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "1"}
                : QStringList{"-c:a", "aac", "-b:a", "128k"};
        run_ffmpeg(
            QStringList{
                "-f", "lavfi", "-i",
                QStringLiteral("aevalsrc=0.5*sin(2*PI*440*t):s=44100:n=%1").arg(2 * HALF_SAMPLES),
                "-af",
                QStringLiteral("atrim=start_sample=%1:end_sample=%2,"
                               "asetpts=N/SR/TB")
                    .arg(half * HALF_SAMPLES)
                    .arg((half + 1) * HALF_SAMPLES),
                "-ac", "2"} +
            codec + QStringList{"file:" + path});
        paths << path;
    }
    return paths;
}

void wait_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The longest run of quiet frames between the first and the last loud one, in ms, and where
// it starts, in ms after the first loud frame.
std::pair<double, double> longest_quiet_ms(const QString& raw) {
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly)) {
        return {-1, 0};
    }
    const QByteArray bytes = f.readAll();
    const auto* s = reinterpret_cast<const qint16*>(bytes.constData());
    qsizetype first_loud = -1;
    qsizetype last_loud = -1;
    qsizetype longest = 0;
    qsizetype longest_at = 0;
    for (qsizetype i = 0; i < bytes.size() / 4; ++i) {
        if (std::max(std::abs(int(s[2 * i])), std::abs(int(s[2 * i + 1]))) > QUIET) {
            if (last_loud >= 0 && i - last_loud - 1 > longest) {
                longest = i - last_loud - 1;
                longest_at = last_loud + 1 - first_loud;
            }
            first_loud = first_loud < 0 ? i : first_loud;
            last_loud = i;
        }
    }
    if (last_loud < 0) {
        return {-1, 0};
    }
    return {double(longest) * 1000.0 / RATE, double(longest_at) * 1000.0 / RATE};
}

// One play of both halves; the longest silence heard and where, in ms (negative: nothing
// recorded).
std::pair<double, double> one_run(const QStringList& halves, bool next_set, const QString& raw) {
    QFile::remove(raw);
    QProcess rec;
    rec.start(QStringLiteral("parecord"),
              {"--device=@DEFAULT_MONITOR@", "--latency-msec=10", "--raw", "--format=s16le",
               "--channels=2", "--rate=44100", raw});
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(raw).size() == 0 && waited.elapsed() < 20000) {
        wait_ms(20);
    }
    Player player(make_player_decoder(), std::make_unique<AudioSinkOutput>(),
                  std::make_unique<SteadyClock>());
    int finished = 0;
    QObject::connect(&player, &Player::track_finished, [&] {
        ++finished;
        // As the window did before: the next track once the first has ended.
        if (!next_set && finished == 1) {
            player.load(halves[1]);
            player.play();
        }
    });
    player.load(halves[0]);
    if (next_set) {
        player.set_next(halves[1]);
    }
    player.play();
    const int wanted = next_set ? 1 : 2;
    while (finished < wanted && waited.elapsed() < 60000) {
        wait_ms(20);
    }
    wait_ms(300);
    ::kill(pid_t(rec.processId()), SIGINT);
    rec.waitForFinished(10000);
    return longest_quiet_ms(raw);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const int runs = std::max(
        1, qEnvironmentVariableIntValue("RUNS") ? qEnvironmentVariableIntValue("RUNS") : 3);
    std::printf("Silence at the join of two halves of one tone (%d runs each; target 0 ms "
                "beyond 5)\n",
                runs);
    for (const QString& kind : {QStringLiteral("mp3"), QStringLiteral("m4a")}) {
        const QStringList halves = make_halves(dir, kind);
        for (const bool next_set : {true, false}) {
            std::vector<double> gaps;
            QStringList where;
            for (int i = 0; i < runs; ++i) {
                const auto [gap, at] = one_run(halves, next_set, dir + "/monitor.raw");
                gaps.push_back(gap);
                where << QStringLiteral("%1 ms at %2 s")
                             .arg(gap, 0, 'f', 1)
                             .arg(at / 1000, 0, 'f', 2);
            }
            std::printf("  %s, %-22s median %7.1f ms   worst %7.1f ms   (%s)\n", qPrintable(kind),
                        next_set ? "next set:" : "played after the end:", median(gaps),
                        *std::max_element(gaps.begin(), gaps.end()),
                        qPrintable(where.join(QStringLiteral(", "))));
            std::fflush(stdout);
        }
    }
    return 0;
}
