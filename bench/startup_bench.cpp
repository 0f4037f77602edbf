// Start-up of the window over an existing application folder: the time from process start to
// the first frame that shows the tree, and how long the window then takes to answer a key
// press (posted 200 ms after that frame) while the start-up reconcile runs behind it. The window is
// built as the program's own main builds it, with prompts that answer nothing. Usage: startup_bench
// APP_DIR [LAUNCH_NS]
//   LAUNCH_NS: wall-clock nanoseconds since the epoch taken just before the process was
//   started (`date +%s%N`); without it the process's start time from /proc is used.
// Prints "application_ms", "window_built_ms" and "first_frame_ms" (milliseconds since the
// start), "first_frame_cpu_ms" (processor time of the window's thread until then),
// "tree_tracks <n>" and "input_ms <ms>", one line each.
#include "app/ffmpeg_locator.h"
#include "library/library_tree_model.h"
#include "silent_prompts.h"
#include "ui/bramble_application.h"
#include "ui/library_panel.h"
#include "ui/main_window.h"

#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {

qint64 now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The process's start as wall-clock nanoseconds, from its age in /proc (10 ms steps).
qint64 process_start_ns() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) {
        return now_ns();
    }
    const QByteArray s = stat.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    const double started = fields.value(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    return now_ns() - qint64((up - started) * 1e9);
}

// Counts the tracks below a node.
int tracks_below(const TreeNode& node) {
    if (node.is_track()) {
        return 1;
    }
    int n = 0;
    for (int i = 0; i < node.child_count(); ++i) {
        n += tracks_below(*node.child(i));
    }
    return n;
}

class FirstFrame : public QObject {
public:
    FirstFrame(MainWindow& w, qint64 launch_ns) : w_(w), launch_ns_(launch_ns) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == w_.library_panel().tree()->viewport() && event->type() == QEvent::Paint &&
            !framed_ && w_.library_panel().tree()->model() &&
            w_.library_panel().tree()->model()->rowCount() > 0) {
            framed_ = true;
            // After this paint has been handled, ask the window to answer a key press.
            QTimer::singleShot(0, this, [this] {
                std::printf("first_frame_ms %.1f\n", double(now_ns() - launch_ns_) / 1e6);
                // What the window's thread itself spent: on a loaded machine the wall time
                // is mostly waiting for a core.
                rusage self{};
                getrusage(RUSAGE_THREAD, &self);
                std::printf("first_frame_cpu_ms %.1f\n",
                            double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1e3 +
                                double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e3);
                std::printf("tree_tracks %d\n", tracks_below(*w_.library_panel().model()->root));
                std::fflush(stdout);
                // A little later, while the start-up reconcile reports its progress.
                QTimer::singleShot(200, this, [this] {
                    key_posted_ns_ = now_ns();
                    QCoreApplication::postEvent(w_.library_panel().tree(),
                                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, {}));
                });
            });
        }
        if (watched == w_.library_panel().tree() && event->type() == QEvent::KeyPress &&
            key_posted_ns_ > 0) {
            std::printf("input_ms %.1f\n", double(now_ns() - key_posted_ns_) / 1e6);
            std::fflush(stdout);
            // The start-up reconcile may still run on its detached thread: leave at once.
            std::_Exit(0);
        }
        return false;
    }

private:
    MainWindow& w_;
    qint64 launch_ns_;
    bool framed_ = false;
    qint64 key_posted_ns_ = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    const qint64 launch_ns = argc > 2 ? std::atoll(argv[2]) : process_start_ns();
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bench APP_DIR [LAUNCH_NS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    publish_ffmpeg_environment(ffmpeg_guess_path());
    BrambleApplication app(argc, argv);
    std::printf("application_ms %.1f\n", double(now_ns() - launch_ns) / 1e6);
    MainWindow w(QString::fromLocal8Bit(argv[1]), std::make_shared<SilentPrompts>());
    std::printf("window_built_ms %.1f\n", double(now_ns() - launch_ns) / 1e6);
    FirstFrame watch(w, launch_ns);
    w.library_panel().tree()->viewport()->installEventFilter(&watch);
    w.library_panel().tree()->installEventFilter(&watch);
    w.show();
    QTimer::singleShot(60000, [] {
        std::fprintf(stderr, "no frame with the tree within 60 s\n");
        std::_Exit(1);
    });
    return app.exec();
}
