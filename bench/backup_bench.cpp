// Times a backup of the store: fills library.sqlite3 in a temporary application folder with
// COUNT tracks (11 to an album) and a few playlists, then makes RUNS backups through the same
// StoreBackup the window and bramble-cli use, and prints the median and the worst.
// Usage: backup_bench [COUNT] [RUNS]   (default 100000 5)
#include "store/library_db.h"
#include "store/store_backup.h"
#include "store/store_sql.h"
#include "store/transaction_guard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// All names follow from the counter i. For i = 25, a is 2, so the track is number 04 of "Album
// Title Number 2" by "Artist 0" in genre "Classical". Three albums in a row share an artist, but
// each has its own genre.
void fill(LibraryDB& db, int count) {
    const QStringList genres = {"Rock", "Jazz", "Classical", "Electronic", "Hip-Hop", "Folk"};
    // One transaction spans all the inserts, so SQLite need not commit each row by itself, which
    // would make the filling far slower.
    TransactionGuard tx(db, TransactionGuard::Mode::Immediate);
    qint64 album = 0;
    for (int i = 0; i < count; ++i) {
        const int a = i / 11;
        const QString genre = genres[a % genres.size()];
        const QString artist = QStringLiteral("Artist %1").arg(a / 3);
        const QString name = QStringLiteral("Album Title Number %1").arg(a);
        const QString folder = QStringLiteral("Music/Library/%1/%2/%3").arg(genre, artist, name);
        // The album is stored with its first track only; the id kept in album then serves the next
        // ten, so i has to run upwards without gaps.
        if (i % 11 == 0) {
            album = db.upsert_album(name, artist, genre, artist, folder);
        }
        const QString file = QStringLiteral("%1 - A Track Title of Usual Length %2.mp3")
                                 .arg(i % 11 + 1, 2, 10, QLatin1Char('0'))
                                 .arg(i);
        TrackRecord t;
        t.album_id = album;
        t.title = file.left(file.size() - 4);
        t.artist = artist;
        t.genre = genre;
        t.composer = artist;
        t.duration_ms = 215000;
        t.file_size = 5400000;
        t.path = folder + QLatin1Char('/') + file;
        t.filename = file;
        t.mtime = 1700000000 + i;
        t.ctime = 1700000000 + i;
        db.upsert_track(t);
    }
    for (int p = 1; p <= 20; ++p) {
        store_sql(db).execute(QStringLiteral("INSERT INTO playlists(name) VALUES(?)"),
                              {QStringLiteral("Playlist %1").arg(p)});
        // p serves twice: as the playlist id, which counts on the new table numbering its rows
        // from 1, and as the remainder that picks the tracks. Playlist 3 gets track ids 3, 203,
        // 403 and so on, with the id as position, so positions rise but have gaps.
        store_sql(db).execute(
            QStringLiteral("INSERT INTO playlist_tracks(playlist_id, track_id, position) "
                           "SELECT ?, id, id FROM tracks WHERE id % 200 = ?"),
            {p, p});
    }
    tx.commit();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 100000;
    const int runs = args.size() > 2 ? args[2].toInt() : 5;
    QTemporaryDir dir;
    LibraryDB db(dir.path());
    fill(db, count);
    // In WAL mode recent pages can still sit in the separate log file; the checkpoint moves them
    // into library.sqlite3, so the size read next covers them.
    store_sql(db).execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const qint64 size = QFileInfo(dir.filePath("library.sqlite3")).size();

    // A clock an hour apart per run, so every run makes a new file.
    QDateTime clock = QDateTime::currentDateTime();
    // The lambda holds clock by reference, so moving clock forward in the loop changes the time
    // that backups is given.
    StoreBackup backups(dir.path(), ErrorLog(dir.filePath("bramble_errors.log")),
                        [&clock] { return clock; });
    std::vector<double> seconds;
    QString last;
    for (int r = 0; r < runs; ++r) {
        clock = clock.addSecs(3600);
        QElapsedTimer timer;
        timer.start();
        last = backups.make(db);
        seconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    QElapsedTimer check_timer;
    check_timer.start();
    // Checks the last backup only, outside the timed runs; an empty result means no problem and
    // gives exit code 0.
    const QString problem = StoreBackup::check(last);
    const double check_s = check_timer.nsecsElapsed() / 1e9;
    std::sort(seconds.begin(), seconds.end());
    std::printf("tracks %d, store %.1f MiB, backups kept %lld\n", count, size / 1048576.0,
                static_cast<long long>(backups.list().size()));
    std::printf("backup: median %.3f s, worst %.3f s over %d runs\n", seconds[seconds.size() / 2],
                seconds.back(), runs);
    std::printf("integrity check of the backup (restore only): %.3f s, %s\n", check_s,
                problem.isEmpty() ? "ok" : qPrintable(problem));
    return problem.isEmpty() ? 0 : 1;
}
