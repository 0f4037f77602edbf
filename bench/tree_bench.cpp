// The library tree over a generated store: the time to read the rows from the store, to
// build and show the tree (set_model), to search it, and to rebuild it keeping the view;
// with the heap the model takes per track. Prints one figure per line.
// Usage: tree_bench [TRACKS]   (default 100000; runs offscreen unless a display is set)
#include "library/library_filter.h"
#include "library/library_tree_model.h"
#include "silent_prompts.h"
#include "ui/job_status_bar.h"
#include "ui/library_panel.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <vector>

namespace {

// Deletions asked for with deleteLater are not carried out by processEvents called outside a
// running event loop, so they are sent explicitly first; the remaining posted events follow.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Median milliseconds of runs of fn; prepare runs untimed before each.
double median_ms(
    int runs, const std::function<void()>& fn, const std::function<void()>& prepare = [] {}) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        fn();
        // The clock is read before settle, so work that fn only posts is not in its figure unless
        // fn settles by itself.
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        settle();
    }
    std::sort(times.begin(), times.end());
    // The middle element after sorting: times[2] of 5 runs, times[1] of 3, so one slow run does
    // not shift the figure. runs must be at least 1.
    return times[times.size() / 2];
}

// 10 tracks an album, 5 albums an artist, 50 artists a genre.
void fill_store(LibraryDB& db, int tracks) {
    db.begin_bulk();
    qint64 album_id = 0;
    for (int i = 0; i < tracks; ++i) {
        // Integer division nests the groups: track 54321 falls in album 5432, artist 1086 and
        // genre 21.
        const int album = i / 10;
        const int artist = album / 5;
        const int genre = artist / 50;
        const QString g = QStringLiteral("Genre %1").arg(genre);
        const QString a = QStringLiteral("Artist %1").arg(artist);
        const QString al = QStringLiteral("Album %1").arg(album);
        const QString dir = QStringLiteral("Library/%1/%2/%3").arg(g, a, al);
        // Only the first track of each ten writes the album row; the nine after it reuse album_id,
        // so the loop must run in ascending order.
        if (i % 10 == 0) {
            album_id = db.upsert_album(al, a, g, QString(), dir);
        }
        const QString title = QStringLiteral("Title %1").arg(i);
        // The number is the position in the album, from 01 to 10: track 54321 becomes "02 Title
        // 54321.mp3".
        const QString file =
            QStringLiteral("%1 %2.mp3").arg(i % 10 + 1, 2, 10, QLatin1Char('0')).arg(title);
        TrackRecord t;
        t.album_id = album_id;
        t.title = title;
        t.artist = a;
        t.genre = g;
        t.composer = QStringLiteral("Composer %1").arg(artist % 97);
        t.duration_ms = 120000 + (i * 7919) % 300000;
        t.file_size = 2000000 + (i * 104729) % 8000000;
        t.path = dir + QLatin1Char('/') + file;
        t.filename = file;
        db.upsert_track(t);
    }
    db.end_bulk();
}

void print(const char* name, double value, const char* unit) {
    std::printf("%-44s %10.1f %s\n", name, value, unit);
    // Flushed line by line, so that each figure shows as soon as it is measured, even when the
    // output goes to a pipe.
    std::fflush(stdout);
}

} // namespace

// The stages build on each other: the rows read first feed the model and the panel, and the
// searches, the rebuild and the selection then work on the tree that the last set_model left in
// the panel.
int main(int argc, char* argv[]) {
    // The platform has to be chosen before QApplication is constructed, because the constructor
    // loads the platform plugin. A value already set in QT_QPA_PLATFORM is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
    // Declared before the window, so it is destroyed after it and the folder outlasts everything
    // that the window keeps there.
    QTemporaryDir dir;
    MainWindow w(dir.path(), std::make_shared<SilentPrompts>());
    w.show();
    while (!w.job_status_bar().progress_bar()->isHidden()) { // start-up work, if any
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    settle();
    // The store is filled only after start-up has gone quiet, so that start-up work does not meet
    // the generated tracks.
    LibraryDB& db = *w.ctx().db;
    fill_store(db, tracks);
    LibraryPanel& b = w.library_panel();
    std::printf("tracks: %d\n", tracks);

    std::vector<TrackRecord> rows;
    // Clearing in the untimed prepare keeps the release of the previous rows out of the figure.
    // The last run is not cleared, so rows stays full for the stages below.
    const double read = median_ms(
        5, [&] { rows = db.all_tracks(); }, [&] { rows.clear(); });
    print("read rows (all_tracks)", read, "ms");

    // Heap taken by one model while the rows still hold the strings: the nodes themselves.
    settle();
    // Bytes in use by glibc's allocator. Settling first keeps pending deletions from freeing
    // memory between the two readings.
    const size_t heap_before = mallinfo2().uordblks;
    auto model = std::make_unique<LibraryTreeModel>(rows, QStringLiteral("Genre"));
    const size_t heap_after = mallinfo2().uordblks;
    print("model heap per track, strings shared", double(heap_after - heap_before) / tracks,
          "bytes");
    print("sizeof(TreeNode)", double(sizeof(TreeNode)), "bytes");
    // Released here, so that this model does not sit in memory during the timings that follow.
    model.reset();

    // The model is local to the timed function, so its destruction counts in the figure as well.
    const double build = median_ms(5, [&] { LibraryTreeModel m(rows, QStringLiteral("Genre")); });
    print("model build alone", build, "ms");
    const double set_model = median_ms(5, [&] { b.set_model(rows); });
    print("set_model (build, filter, view)", set_model, "ms");
    print("  ratio set_model / read", set_model / read, "x");

    // Used as the untimed prepare, so that each search starts from the unfiltered, collapsed tree
    // and not from the result of the run before.
    const auto reset_filter = [&] {
        b.apply_filter(QString());
        w.library_panel().tree()->collapseAll();
        settle();
    };
    const double miss = median_ms(
        5, [&] { b.apply_filter(QStringLiteral("no such text")); }, reset_filter);
    print("search, nothing matches", miss, "ms");
    print("  ratio search / read", miss / read, "x");
    // With the default 100000 tracks exactly one title contains this text; with 54321 tracks or
    // fewer none does, as the titles count from 0.
    const double one = median_ms(
        5, [&] { b.apply_filter(QStringLiteral("Title 54321")); }, reset_filter);
    print("search, one title (and expand)", one, "ms");
    const double all = median_ms(
        3, [&] { b.apply_filter(QStringLiteral("mb")); }, reset_filter);
    print("search, every track (and expand all)", all, "ms");

    reset_filter();
    w.library_panel().tree()->expandAll();
    settle();
    const double reload = median_ms(
        3,
        [&] {
            b.reload_preserving_view();
            // Without this the restore would run in the settle of median_ms, after the clock was
            // read.
            settle(); // the deferred restore
        },
        [&] {
            w.library_panel().tree()->expandAll();
            settle();
        });
    print("rebuild keeping a fully expanded view", reload, "ms");

    // The tree is expanded before selectAll because a tree view selects only the rows it has laid
    // out, and children of collapsed nodes are not among them.
    const double collect = median_ms(
        3, [&] { (void)b.selected_track_paths(); },
        [&] {
            w.library_panel().tree()->expandAll();
            w.library_panel().tree()->selectAll();
        });
    print("collect selection of every row", collect, "ms");
    return 0;
}
