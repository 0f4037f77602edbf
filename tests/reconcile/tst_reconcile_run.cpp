/*
 * Runs run_reconcile over small generated audio files and compares its summary, its progress
 * reports, the rows in the store and the playlist mirrors with what the files should lead to. The
 * nested Library holds one application folder with its root and log, and its helpers open a
 * connection of their own for each look at the store. A typical test fills the root, runs once,
 * changes files or rows and runs again. Size and modification time decide whether a file is read
 * again, so tests set the times on purpose. The last tests compare a pool of readers with a single
 * one and check that other connections can write during a run.
 */
#include "app/file_status.h"
#include "audio/tag_io.h"
#include "playlists/playlist_ops.h"
#include "reconcile/reconcile_worker.h"
#include "reconcile/store_batch.h"
#include "reconcile/summary_text.h"
#include "reconcile/track_identities.h"
#include "scan/library_scan.h"
#include "store/library_db.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/file_listing.h"
#include "support/mirror_check.h"
#include "support/track_row.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <sqlite3.h>

namespace {

// One progress call kept as a value. The defaulted comparison lets whole lists of reports be
// compared at once.
struct Report {
    int processed;
    int total;
    QString name;
    bool operator==(const Report&) const = default;
};

fixtures::AudioOptions m4a_opts() {
    fixtures::AudioOptions opts;
    opts.kind = "m4a";
    return opts;
}

// Opened for reading and writing because that does not truncate the file and the time can only be
// set on an open one. A failed QVERIFY marks the test as failed but returns from this helper
// alone, so the caller goes on.
void set_mtime(const QString& path, qint64 secs) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC),
                          QFileDevice::FileModificationTime));
}

// Rows as a second, read-only connection sees them: only what has been committed.
qint64 committed_tracks(const QString& db_path) {
    sqlite3* db = nullptr;
    // Stays -1 when opening, preparing or stepping fails, so an error cannot pass for an empty
    // table.
    qint64 n = -1;
    if (sqlite3_open_v2(db_path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tracks", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            n = sqlite3_column_int64(stmt, 0);
        }
        // The statement has to be finalized first, since sqlite3_close refuses a connection that
        // still has one. Both calls accept null, and a connection whose opening failed needs
        // closing as well.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return n;
}

} // namespace

class ReconcileRunTest : public QObject {
    Q_OBJECT

    // The application folder holds the store and the log; the library root lies inside it.
    struct Library {
        // The members below are initialised from one another in this order: app from tmp, then
        // root and log from app. The root is only a path at this point, and a test that does not
        // fill it has to create the folder.
        QTemporaryDir tmp;
        QString app = tmp.path();
        QString root = app + "/music";
        ErrorLog log{app + "/bramble_errors.log"};
        QList<Report> reports;

        // Zero stands for one reader per core, and one reads on the run's own thread.
        int readers = 0;
        // A run that would remove every track holds the removals back unless this is set.
        bool allow_mass_removal = false;

        ReconcileSummary run(const QString& at = QString(),
                             const std::function<void(const Report&)>& watch = {}) {
            // Cleared for each run, so the reports always describe the latest one.
            reports.clear();
            const ReconcileRequest request{app,     at.isEmpty() ? root : at, 7, false,
                                           readers, allow_mass_removal};
            // The report is appended before watch is called, so the list already contains it when
            // a test looks at the store from there.
            return run_reconcile(request, log, [&](int p, int t, const QString& n) {
                reports.append({p, t, n});
                if (watch) {
                    watch(reports.back());
                }
            });
        }
        QString path(const QString& rel) const { return root + "/" + rel; }
        // Keyed by the stored path, which is relative to the application folder and not to the
        // root. Hence the keys start with "music/".
        QMap<QString, StoreRow> tracks() {
            LibraryDB db(app);
            QMap<QString, StoreRow> out;
            for (const StoreRow& r : store_sql(db).execute("SELECT * FROM tracks")) {
                out[r["path"].toString()] = r;
            }
            return out;
        }
        // An album that is not there gives an empty row, so comparing its fields fails the test
        // instead of reading past the end.
        StoreRow album(const QString& path) {
            LibraryDB db(app);
            const StoreRows rows =
                store_sql(db).execute("SELECT * FROM albums WHERE path = ?", {path});
            return rows.empty() ? StoreRow() : rows.front();
        }
        // Takes the first cell of the first row, so the query has to return at least one. COUNT
        // does so even over an empty table.
        qint64 count(const QString& sql) {
            LibraryDB db(app);
            return store_sql(db).execute(sql).front()[0].toLongLong();
        }
        QString log_text() const { return QString::fromUtf8(fixtures::read_bytes(log.path())); }
    };

    // Album: an MP3 (listed first) and an M4A by another artist without composer; Loose: a
    // file without tags and one of random bytes; one file in the root itself.
    static void fill(Library& lib) {
        fixtures::make_audio(lib.path("Library/Rock/Band/Album/01.mp3"),
                             {"Song", "Alb", "Band", "Comp", "Rock"});
        fixtures::make_audio(lib.path("Library/Rock/Band/Album/02.m4a"),
                             {"Other", "Alb", "Guest", "", "Rock"}, m4a_opts());
        // Without an ID3 tag there is no title to read, so the one stored has to come from the
        // file name.
        fixtures::AudioOptions bare;
        bare.id3 = false;
        fixtures::make_audio(lib.path("Loose/no title.mp3"), {}, bare);
        fixtures::write_bytes(lib.path("Loose/noise.mp3"), QByteArray(4000, 'n'));
        // The capital extension checks that files are matched without regard to case. Lying in the
        // root itself, the file also makes the root an album, the third beside Album and Loose.
        fixtures::make_audio(lib.path("top.MP3"), {"Top", "", "Solo", "", "Jazz"});
    }

private slots:
    // A store from before track numbers: the next run reads every file again although its
    // time and size say it is unchanged, and fills the numbers; rows and playlists stay.
    void an_upgraded_store_gets_its_track_numbers_from_the_next_run() {
        Library lib;
        const QString store = lib.app + "/library.sqlite3";
        QVERIFY(QFile::copy(BRAMBLE_FIXTURES_DIR "/store_v1/library.sqlite3", store));
        // A copy takes over the permissions of its source, which may be read-only, while the run
        // has to write to the store.
        QFile::setPermissions(store, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The rows of the old store begin with Library/, so this test uses that folder as its root
        // instead of lib.root.
        const QString root = lib.app + "/Library";
        const QStringList names = {"01.mp3", "02.mp3", "03.mp3"};
        const QStringList titles = {"Gamma", "Alpha", "Beta"};
        for (int i = 0; i < names.size(); ++i) {
            fixtures::AudioOptions opts;
            // Numbers the files against their names: 01.mp3 becomes track 3, 02.mp3 track 1 and
            // 03.mp3 track 2. A number guessed from the file name would therefore be caught.
            opts.track = QString("%1/3").arg(i == 0 ? 3 : i);
            opts.disc = "1/1";
            opts.date = "2001";
            fixtures::make_audio(root + "/Rock/Band/One/" + names[i],
                                 {titles[i], "One", "Band", "", "Rock"}, opts);
        }
        {
            LibraryDB db(lib.app);
            // The rows take over the time and size of the new files, so a plain comparison would
            // find nothing to read.
            for (const QString& name : names) {
                const FileStatus st = file_status(root + "/Rock/Band/One/" + name);
                store_sql(db).execute("UPDATE tracks SET mtime = ?, file_size = ? WHERE path = ?",
                                      {st.mtime, st.size, "Library/Rock/Band/One/" + name});
            }
        }
        const ReconcileSummary s = lib.run(root);
        QCOMPARE(s.inserted, 0);
        QCOMPARE(s.updated, 3);
        QCOMPARE(s.removed, 0);
        {
            LibraryDB db(lib.app);
            const StoreRows rows = store_sql(db).execute(
                "SELECT id, path, track_number, disc_number, year FROM tracks ORDER BY id");
            QStringList got;
            for (const StoreRow& r : rows) {
                got << QString("%1 %2 %3/%4 %5")
                           .arg(r[0].toLongLong())
                           .arg(QFileInfo(r[1].toString()).fileName())
                           .arg(r[2].toLongLong())
                           .arg(r[3].toLongLong())
                           .arg(r[4].toLongLong());
            }
            // The ids are those the old store gave: 02.mp3 is still row 1 and 01.mp3 row 3. Had
            // the rows been replaced, the entries of Mix below would have lost their tracks.
            QCOMPARE(got,
                     QStringList({"1 02.mp3 1/1 2001", "2 03.mp3 2/1 2001", "3 01.mp3 3/1 2001"}));
            const StoreRows mix = store_sql(db).execute(
                "SELECT pt.track_id FROM playlist_tracks pt JOIN playlists p"
                " ON p.id = pt.playlist_id WHERE p.name = 'Mix' ORDER BY pt.position");
            QCOMPARE(mix.size(), size_t(2));
            QCOMPARE(mix[0][0].toLongLong(), 1);
            QCOMPARE(mix[1][0].toLongLong(), 3);
        }
        // Read once: the run after it finds every file unchanged.
        QCOMPARE(lib.run(root).updated, 0);
    }

    void first_run_stores_every_file_with_fallbacks_and_album_rows() {
        Library lib;
        fill(lib);
        const ReconcileSummary s = lib.run();
        QCOMPARE(s.scanned, 5);
        QCOMPARE(s.inserted, 5);
        QCOMPARE(s.updated, 0);
        QCOMPARE(s.removed, 0);
        // The two files in Loose: the one without tags and the one of random bytes.
        QCOMPARE(s.titles_from_filename, 2);
        QCOMPARE(s.run_id, std::optional<qint64>(7));
        QCOMPARE(s.show_popup, false);
        QVERIFY(!s.error && !s.db_warning);

        // Progress: the total first, then one report per file as its reading finishes.
        QCOMPARE(lib.reports.size(), 6);
        QCOMPARE(lib.reports.front(), (Report{0, 5, ""}));
        // Several readers may finish in any order, so the names are sorted before they are
        // compared. The processed number still has to rise by one with each report.
        QStringList listed_names;
        QStringList reported_names;
        for (int i = 0; i < 5; ++i) {
            listed_names << QFileInfo(scan_library(lib.root)[i]).fileName();
            reported_names << lib.reports[i + 1].name;
            QCOMPARE(lib.reports[i + 1].processed, i + 1);
            QCOMPARE(lib.reports[i + 1].total, 5);
        }
        listed_names.sort();
        reported_names.sort();
        QCOMPARE(reported_names, listed_names);

        auto rows = lib.tracks();
        QCOMPARE(rows.size(), 5);
        const QString mp3 = lib.path("Library/Rock/Band/Album/01.mp3");
        const StoreRow song = rows["music/Library/Rock/Band/Album/01.mp3"];
        QCOMPARE(song["title"].toString(), QString("Song"));
        QCOMPARE(song["artist"].toString(), QString("Band"));
        QCOMPARE(song["genre"].toString(), QString("Rock"));
        QCOMPARE(song["composer"].toString(), QString("Comp"));
        QCOMPARE(song["duration_ms"].toLongLong(), TagIO::duration_ms(mp3));
        QCOMPARE(song["file_size"].toLongLong(), QFileInfo(mp3).size());
        QCOMPARE(song["filename"].toString(), QString("01.mp3"));
        QCOMPARE(song["mtime"].toLongLong(), file_status(mp3).mtime);
        QCOMPARE(song["ctime"].toLongLong(), file_status(mp3).ctime);

        const StoreRow other = rows["music/Library/Rock/Band/Album/02.m4a"];
        QCOMPARE(other["artist"].toString(), QString("Guest"));
        // The file has no composer tag, so its artist takes that place.
        QCOMPARE(other["composer"].toString(), QString("Guest"));
        QVERIFY(other["duration_ms"].toLongLong() >= 1000);
        // Both files share an album although their artists differ: the folder makes the album, not
        // the tags.
        QCOMPARE(other["album_id"], song["album_id"]);

        // Neither file gives an artist or a genre, so the placeholders are stored. An unreadable
        // file still gets its row, with a length of 0.
        for (const char* name : {"no title", "noise"}) {
            const StoreRow r = rows[QString("music/Loose/%1.mp3").arg(name)];
            QCOMPARE(r["title"].toString(), QString(name));
            QCOMPARE(r["artist"].toString(), QString("NO_ARTIST"));
            QCOMPARE(r["composer"].toString(), QString("NO_ARTIST"));
            QCOMPARE(r["genre"].toString(), QString("TO_DO"));
        }
        QCOMPARE(rows["music/Loose/noise.mp3"]["duration_ms"].toLongLong(), 0);

        // The album row comes from the first stored file of its folder, named after the folder.
        const StoreRow album = lib.album("music/Library/Rock/Band/Album");
        QCOMPARE(album["id"], song["album_id"]);
        QCOMPARE(album["name"].toString(), QString("Album"));
        QCOMPARE(album["artist"].toString(), QString("Band"));
        QCOMPARE(album["genre"].toString(), QString("Rock"));
        QCOMPARE(album["composer"].toString(), QString("Comp"));
        QCOMPARE(lib.album("music")["name"].toString(), QString("music"));
        QCOMPARE(lib.album("music")["artist"].toString(), QString("Solo"));
        QCOMPARE(lib.count("SELECT COUNT(*) FROM albums"), 3);
        // The log file does not exist at all, so the file of random bytes did not count as an
        // error.
        QVERIFY(!QFile::exists(lib.log.path()));
    }

    void later_runs_read_only_what_changed_and_drop_what_vanished() {
        Library lib;
        fill(lib);
        const QString mp3 = lib.path("Library/Rock/Band/Album/01.mp3");
        // Our own tag first, so that the rewrite below fits in its padding.
        TagIO::write_all(mp3, "Song", "Alb", "Band", "Comp", "Rock");
        // The time is cut to whole seconds and written back, so that it can be restored exactly
        // after the tag is changed.
        const qint64 mtime = stat_file(mp3).first;
        set_mtime(mp3, mtime);
        lib.run();
        const qint64 size = QFileInfo(mp3).size();
        {
            LibraryDB db(lib.app);
            // Altered by hand to show whether a later run writes the album row again.
            store_sql(db).execute("UPDATE albums SET artist = 'Kept' WHERE name = 'Album'");
            db.commit();
        }

        // Same size and the very same time: not read again, even though its tag changed.
        TagIO::write_all(mp3, "Sang", "Alb", "Band", "Comp", "Rock");
        // "Sang" is as long as "Song", so the size stays the same. Otherwise the next run would
        // read the file because of its size and the check on time would prove nothing.
        QCOMPARE(QFileInfo(mp3).size(), size);
        set_mtime(mp3, mtime);
        ReconcileSummary s = lib.run();
        QCOMPARE(s.scanned, 5);
        // The counts cannot be negative, so a sum of zero means that each of them is zero.
        QCOMPARE(s.inserted + s.updated + s.removed + s.titles_from_filename, 0);
        QCOMPARE(lib.tracks()["music/Library/Rock/Band/Album/01.mp3"]["title"].toString(),
                 QString("Song"));
        QCOMPARE(lib.album("music/Library/Rock/Band/Album")["artist"].toString(), QString("Kept"));

        // A new modification time: read again and counted as updated, keeping its row id.
        const QVariant id = lib.tracks()["music/Library/Rock/Band/Album/01.mp3"]["id"];
        set_mtime(mp3, mtime + 10);
        s = lib.run();
        QCOMPARE(s.updated, 1);
        QCOMPARE(s.inserted, 0);
        const StoreRow row = lib.tracks()["music/Library/Rock/Band/Album/01.mp3"];
        QCOMPARE(row["title"].toString(), QString("Sang"));
        // The store keeps nanoseconds, so ten whole seconds more than mtime come out as (mtime +
        // 10) times one billion.
        QCOMPARE(row["mtime"].toLongLong(), (mtime + 10) * 1000000000LL);
        QCOMPARE(row["id"], id);

        // A deleted file is stale; its album row stays.
        QVERIFY(QFile::remove(lib.path("Library/Rock/Band/Album/02.m4a")));
        s = lib.run();
        QCOMPARE(s.scanned, 4);
        QCOMPARE(s.removed, 1);
        QVERIFY(!lib.tracks().contains("music/Library/Rock/Band/Album/02.m4a"));
        QCOMPARE(lib.count("SELECT COUNT(*) FROM albums"), 3);
    }

    // A run over a store it made before, after files changed, vanished and appeared, ends
    // with the rows a first run over the same files makes (ids and album rows aside).
    void a_later_run_stores_what_a_first_run_stores() {
        // Whole seconds, which a copy keeps.
        const auto settle_times = [](Library& lib) {
            // Brings each file to a whole second, so that the same time can be given to its copy
            // further down.
            for (const QString& rel : fixtures::files_below(lib.root)) {
                set_mtime(lib.path(rel), stat_file(lib.path(rel)).first);
            }
        };
        Library later;
        fill(later);
        settle_times(later);
        later.run();
        const QString changed = later.path("Library/Rock/Band/Album/01.mp3");
        TagIO::write_all(changed, "New", "Alb", "Band", "", "Rock");
        // Long before the times set by settle_times, so the file differs from its row whatever its
        // new size is.
        set_mtime(changed, 2'000'000);
        QVERIFY(QFile::remove(later.path("Loose/noise.mp3")));
        fixtures::make_audio(later.path("Loose/new.mp3"), {"Fresh", "", "Solo", "", ""});
        set_mtime(later.path("Loose/new.mp3"), 3'000'000);
        const ReconcileSummary s = later.run();
        // Five files at first, one gone and one new, leaves five. 01.mp3 is the one updated.
        QCOMPARE(s.scanned, 5);
        QCOMPARE(s.inserted, 1);
        QCOMPARE(s.updated, 1);
        QCOMPARE(s.removed, 1);
        // Five rows from the first run and the new one make six: the number is taken before the
        // stale row is removed.
        QCOMPARE(s.stored_tracks, 6);
        // Unchanged: nothing written.
        const QStringList before = rows(later);
        const ReconcileSummary again = later.run();
        QCOMPARE(again.inserted + again.updated + again.removed, 0);
        QCOMPARE(rows(later), before);

        Library first;
        QVERIFY(QDir().mkpath(first.root));
        for (const QString& rel : fixtures::files_below(later.root)) {
            QVERIFY(QDir().mkpath(QFileInfo(first.path(rel)).path()));
            QVERIFY(QFile::copy(later.path(rel), first.path(rel)));
            // The copies get the times of their originals because rows() compares mtime as well.
            set_mtime(first.path(rel), stat_file(later.path(rel)).first);
        }
        first.run();
        // The second store has seen just the final files, so any trace of the earlier state in the
        // first one would show as a difference.
        QCOMPARE(rows(first), before);
    }

    void a_root_without_audio_removes_every_track_and_keeps_its_playlist_entries_missing() {
        Library lib;
        fill(lib);
        lib.run();
        {
            LibraryDB db(lib.app);
            store_sql(db).execute("INSERT INTO playlists(name) VALUES('Mix')");
            // Uses each track's id as its position too, which gives the five entries distinct
            // places without a list of names.
            store_sql(db).execute("INSERT INTO playlist_tracks(playlist_id, track_id, position)"
                                  " SELECT 1, id, id FROM tracks");
            db.commit();
        }
        QVERIFY(QDir().mkpath(lib.app + "/other"));
        fixtures::write_bytes(lib.app + "/other/readme.txt", "no audio");
        // Every track at once is held back for the caller to confirm, however few they are.
        const ReconcileSummary held = lib.run(lib.app + "/other");
        QCOMPARE(held.removed, 0);
        QCOMPARE(held.held_back.size(), 5);
        QCOMPARE(held.stored_tracks, 5);
        QCOMPARE(lib.count("SELECT COUNT(*) FROM playlist_tracks"), 5);

        lib.allow_mass_removal = true;
        const ReconcileSummary s = lib.run(lib.app + "/other");
        // With no file to read, the total of 0 is the one report made.
        QCOMPARE(lib.reports, (QList<Report>{{0, 0, ""}}));
        QCOMPARE(s.scanned, 0);
        QCOMPARE(s.removed, 5);
        QCOMPARE(lib.count("SELECT COUNT(*) FROM tracks"), 0);
        // The entries stay, with no track to point to, so a missing file does not shorten the
        // playlist.
        QCOMPARE(lib.count("SELECT COUNT(*) FROM playlist_tracks WHERE track_id IS NULL"), 5);
        QCOMPARE(lib.count("SELECT COUNT(*) FROM albums"), 3);
    }

    // The playlists that lost tracks keep them, missing, in their mirror files; the others'
    // files are left as they are.
    void a_removal_rewrites_the_mirrors_of_its_playlists() {
        Library lib;
        fill(lib);
        lib.run();
        const StoredPaths paths(lib.app);
        QStringList stored;
        // Taken out of path order, so a mirror sorted by path instead of position would not match.
        for (const char* rel : {"Library/Rock/Band/Album/01.mp3", "top.MP3", "Loose/noise.mp3"}) {
            stored << paths.to_rel(lib.path(rel));
        }
        const QString mix = lib.root + "/Playlists/Mix.m3u8";
        {
            LibraryDB db(lib.app);
            PlaylistOps ops(db, paths, lib.root);
            const qint64 pid = ops.create_playlist("Mix");
            QCOMPARE(ops.add_paths(pid, stored).added, 3);
            ops.export_playlist_m3u8(pid, "Mix");
            const qint64 other = ops.create_playlist("Untouched");
            ops.add_paths(other, {stored[0]});
            ops.export_playlist_m3u8(other, "Untouched");
        }
        QCOMPARE(mirror_paths(mix).size(), 3);
        const QString untouched = lib.root + "/Playlists/Untouched.m3u8";
        const QByteArray untouched_bytes = fixtures::read_bytes(untouched);
        QVERIFY(QFile::remove(lib.path("top.MP3")));

        const ReconcileSummary s = lib.run();
        QCOMPARE(s.removed, 1);
        // The deleted top.MP3 is still named in second place, as the mirror follows the playlist's
        // entries and not the files that exist.
        QCOMPARE(mirror_paths(mix), (QStringList{paths.to_abs(stored[0]), paths.to_abs(stored[1]),
                                                 paths.to_abs(stored[2])}));
        // Compared as bytes, since this playlist lost no track.
        QCOMPARE(fixtures::read_bytes(untouched), untouched_bytes);
    }

    // A playlist whose files were deleted outside the program keeps their entries, missing,
    // in their places and in its mirror file; the tree (the tracks) no longer has them. A file
    // put back where it was, or found elsewhere by its audio, takes its entry back.
    void a_removal_keeps_the_entries_missing_until_the_files_return_data() {
        QTest::addColumn<QList<int>>("deleted"); // of the playlist's five entries
        QTest::newRow("first") << QList<int>{0};
        QTest::newRow("middle") << QList<int>{2};
        QTest::newRow("last") << QList<int>{4};
        QTest::newRow("two apart") << QList<int>{1, 3};
    }
    void a_removal_keeps_the_entries_missing_until_the_files_return() {
        QFETCH(QList<int>, deleted);
        Library lib;
        fill(lib);
        lib.run();
        const StoredPaths paths(lib.app);
        QStringList stored;
        // Neither in path order nor in title order, so the entries can match only by their
        // positions.
        for (const char* rel : {"top.MP3", "Loose/noise.mp3", "Library/Rock/Band/Album/02.m4a",
                                "Library/Rock/Band/Album/01.mp3", "Loose/no title.mp3"}) {
            stored << paths.to_rel(lib.path(rel));
        }
        qint64 pid = 0;
        QStringList titles;
        {
            LibraryDB db(lib.app);
            PlaylistOps ops(db, paths, lib.root);
            pid = ops.create_playlist("Road");
            QCOMPARE(ops.add_paths(pid, stored).added, 5);
            ops.export_playlist_m3u8(pid, "Road");
            for (const PlaylistEntry& e : ops.playlist_entries(pid)) {
                titles << e.title;
            }
        }
        const QString mirror = lib.root + "/Playlists/Road.m3u8";
        // Kept from before the files go, because a missing entry has to leave the mirror's bytes
        // exactly as they are.
        const QByteArray m3u8 = fixtures::read_bytes(mirror);
        // Lies beside the root and not inside it, so a run does not find the files while they are
        // set aside.
        const QString aside = lib.app + "/aside";
        QVERIFY(QDir().mkpath(aside));
        for (const int i : deleted) {
            QVERIFY(QFile::rename(paths.to_abs(stored[i]), aside + QString("/%1").arg(i)));
        }
        // Opens the store anew for each call, so it shows what the run has committed.
        const auto entries = [&] {
            LibraryDB db(lib.app);
            QStringList out;
            for (const PlaylistEntry& e : PlaylistOps(db, paths, lib.root).playlist_entries(pid)) {
                out << QString("%1 %2 %3%4")
                           .arg(e.position)
                           .arg(e.title, e.path, e.missing ? " missing" : "");
            }
            return out;
        };
        // Uses the titles noted while the files were present: an entry that goes missing has to
        // keep its title, its path and its place.
        const auto expected = [&](const QList<int>& missing) {
            QStringList out;
            for (int i = 0; i < stored.size(); ++i) {
                out << QString("%1 %2 %3%4")
                           .arg(i + 1)
                           .arg(titles[i], stored[i], missing.contains(i) ? " missing" : "");
            }
            return out;
        };

        // One or two tracks out of five are removed without being held back, unlike all of them at
        // once.
        QCOMPARE(lib.run().removed, deleted.size());
        QCOMPARE(entries(), expected(deleted));
        QCOMPARE(lib.count("SELECT COUNT(*) FROM tracks"), 5 - deleted.size());
        QCOMPARE(fixtures::read_bytes(mirror), m3u8);

        // The first comes back where it was, the other turns up in another folder.
        for (const int i : deleted) {
            // Only the case with two deletions gets past this branch. For {1, 3}, noise.mp3
            // returns to Loose, while 01.mp3 turns up as Moved/01.mp3.
            if (i == deleted.front()) {
                QVERIFY(QFile::rename(aside + QString("/%1").arg(i), paths.to_abs(stored[i])));
                continue;
            }
            const QString moved =
                lib.path("Moved/" + QFileInfo(paths.to_abs(stored[i])).fileName());
            QVERIFY(QDir().mkpath(QFileInfo(moved).path()));
            QVERIFY(QFile::rename(aside + QString("/%1").arg(i), moved));
            // The expected path moves with the file, so the checks below ask for the old entry at
            // its new place.
            stored[i] = paths.to_rel(moved);
        }
        lib.run();
        QCOMPARE(entries(), expected({}));
        QByteArray now("#EXTM3U\r\n");
        for (const QString& s : stored) {
            now += QDir::toNativeSeparators(paths.to_abs(s)).toUtf8() + "\r\n";
        }
        QCOMPARE(fixtures::read_bytes(mirror), now);
    }

    // A process stopped between its store change and the playlist file left the file behind
    // the store and its temporary file beside it: the next reconcile puts both right, and
    // touches neither a file that is right nor another program's playlist.
    void a_run_makes_the_playlist_files_equal_to_the_store() {
        Library lib;
        fill(lib);
        lib.run();
        const StoredPaths paths(lib.app);
        const QString folder = lib.root + "/Playlists";
        {
            LibraryDB db(lib.app);
            PlaylistOps ops(db, paths, lib.root);
            // Exported while empty and then given a track without another export, which leaves the
            // file one step behind the store.
            const qint64 stale = ops.create_playlist("Stale");
            ops.export_playlist_m3u8(stale, "Stale");
            ops.add_paths(stale, {paths.to_rel(lib.path("top.MP3"))});
            const qint64 right = ops.create_playlist("Right");
            ops.add_paths(right, {paths.to_rel(lib.path("top.MP3"))});
            ops.export_playlist_m3u8(right, "Right");
            ops.create_playlist("Never written");
        }
        // Named like the playlist file with a short ending added, as a write that was cut off
        // would leave it.
        fixtures::write_bytes(folder + "/Stale.m3u8.Ab12Cd", "#EXTM3U\r\n");
        // Two near misses that must survive the clean-up: a playlist with another extension, and a
        // name that merely contains .m3u8.
        fixtures::write_bytes(folder + "/Other player.m3u", "/x.mp3\n");
        fixtures::write_bytes(folder + "/Notes.m3u8.txt", "mine");
        // Dated a day back, so that even a rewrite with the same bytes would show in the
        // modification time.
        const QDateTime old = QDateTime::currentDateTime().addDays(-1);
        QFile right(folder + "/Right.m3u8");
        QVERIFY(right.open(QIODevice::ReadWrite));
        QVERIFY(right.setFileTime(old, QFileDevice::FileModificationTime));
        right.close();
        // Makes sure that the file really is behind before the run, or the check after it would
        // prove nothing.
        QCOMPARE(mirror_paths(folder + "/Stale.m3u8"), QStringList());

        lib.run();
        // The path goes through the stored form and back, which gives it the spelling the mirror
        // uses.
        const QStringList top{paths.to_abs(paths.to_rel(lib.path("top.MP3")))};
        QCOMPARE(mirror_paths(folder + "/Stale.m3u8"), top);
        QCOMPARE(mirror_paths(folder + "/Never written.m3u8"), QStringList());
        QCOMPARE(QFileInfo(folder + "/Right.m3u8").lastModified(), old);
        // The exact listing shows that the temporary file is gone, the foreign files remain and
        // the playlist without a file has received one.
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{"Never written.m3u8", "Notes.m3u8.txt", "Other player.m3u",
                              "Right.m3u8", "Stale.m3u8"}));
    }

    void a_missing_root_changes_nothing_and_says_so() {
        Library lib;
        fill(lib);
        lib.run();
        const ReconcileSummary s = lib.run(lib.app + "/gone");
        // A root that cannot be found is not an empty one. Treated as empty, it would make each
        // stored track look deleted.
        QCOMPARE(s.error, std::optional<QString>("Library root disappeared during reconcile"));
        QCOMPARE(s.scanned + s.inserted + s.updated + s.removed, 0);
        // Not even the opening report with the total is made.
        QVERIFY(lib.reports.isEmpty());
        QCOMPARE(lib.count("SELECT COUNT(*) FROM tracks"), 5);
    }

    void a_stopped_run_keeps_what_it_stored_and_removes_nothing() {
        Library lib;
        fill(lib);
        {
            LibraryDB db(lib.app);
            // A row whose file does not exist. A run that reaches its end would remove it, so it
            // shows whether a stopped one does.
            const qint64 album = db.upsert_album("Old", "", "", "", "music/Old");
            db.upsert_track(
                track_row(album, "Gone", "", "", "", 0, 0, "music/Old/gone.mp3", "gone.mp3", 0, 0));
            db.commit();
        }
        StopSource stop;
        ReconcileRequest request{lib.app, lib.root, 8, false};
        request.stop = stop.token();
        // Reads on the run's thread, so the stop lands between the second and third file.
        request.readers = 1;
        const ReconcileSummary s =
            run_reconcile(request, lib.log, [&](int processed, int, const QString&) {
                // Asks for the stop from within the second report, so three of the five files are
                // left unread.
                if (processed == 2) {
                    stop.request_stop();
                }
            });
        QCOMPARE(s.scanned, 2);
        QCOMPARE(s.inserted, 2);
        QCOMPARE(s.removed, 0);
        // Holds the number of files done and the total, the same two figures that open the summary
        // text.
        QCOMPARE(s.cancelled, std::optional<Cancelled>(Cancelled{2, 5}));
        QVERIFY(reconcile_summary_text(s).startsWith("Cancelled after 2 of 5\n\nScanned: 2\n"));
        // What it stored is committed; the row it never got to judge is kept.
        QCOMPARE(committed_tracks(lib.app + "/library.sqlite3"), 3);
        QVERIFY(lib.tracks().contains("music/Old/gone.mp3"));

        // The same row goes once a run gets to its end, so it was the stop that protected it.
        const ReconcileSummary full = lib.run();
        QVERIFY(!full.cancelled);
        QCOMPARE(full.removed, 1);
    }

    void a_store_failure_in_one_file_is_logged_and_the_run_goes_on() {
        Library lib;
        fill(lib);
        {
            LibraryDB db(lib.app);
            // An ordinary trigger, not a TEMP one, because the run opens its own connection and
            // has to meet it there.
            store_sql(db).execute(
                "CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN NEW.filename = "
                "'noise.mp3' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
        }
        const ReconcileSummary s = lib.run();
        // The refused file counts as scanned, since it was read. Only its row is missing, hence
        // four inserted.
        QCOMPARE(s.scanned, 5);
        QCOMPARE(s.inserted, 4);
        const QString log = lib.log_text();
        QVERIFY2(log.contains("RECONCILE_FILE: " + lib.path("Loose/noise.mp3") + "\n"),
                 qPrintable(log));
        QVERIFY2(log.contains("refused by test"), qPrintable(log));
        QVERIFY2(log.contains("Chain of calls (outermost first):\n  Reconcile: storing its row"),
                 qPrintable(log));
        // The failure is logged once, so the file is not tried again in the same run.
        QCOMPARE(log.count("RECONCILE_FILE"), 1);
        QCOMPARE(lib.count("SELECT COUNT(*) FROM tracks"), 4);
    }

    void a_failing_stale_cleanup_keeps_the_deletions_made_and_warns() {
        Library lib;
        QVERIFY(QDir().mkpath(lib.root));
        {
            LibraryDB db(lib.app);
            const qint64 album = db.upsert_album("Old", "A", "G", "C", "old");
            // The root is empty, so none of these five rows has a file and all of them are stale.
            for (int i = 1; i <= 5; ++i) {
                db.upsert_track(track_row(album, "T", "A", "G", "C", 1, 1,
                                          QString("old/s%1.mp3").arg(i), QString("s%1.mp3").arg(i),
                                          1, 1));
            }
            // A failure SQLite reports as an error of the statement, on the fourth row.
            store_sql(db).execute("CREATE TRIGGER fail BEFORE DELETE ON tracks WHEN OLD.filename = "
                                  "'s4.mp3' BEGIN SELECT json('{'); END");
        }
        lib.allow_mass_removal = true; // every row goes: otherwise held back to be confirmed
        const ReconcileSummary s = lib.run();
        // s1 to s3 are gone before s4 fails, and the clean-up ends there. Three removed and two
        // left shows that the earlier deletions are not rolled back.
        QCOMPARE(s.removed, 3);
        // Reported as a warning and not as an error, because the run itself came to its end.
        QCOMPARE(s.db_warning, std::optional<QString>("Skipped stale-row cleanup: malformed JSON"));
        QVERIFY(lib.log_text().contains("RECONCILE_DB: malformed JSON"));
        QCOMPARE(lib.count("SELECT COUNT(*) FROM tracks"), 2);
    }

    // Every track row as text, in path order, without what a store of its own numbers
    // differently (ids) or a copy cannot carry over (ctime).
    static QStringList rows(Library& lib) {
        LibraryDB db(lib.app);
        QStringList out;
        for (const StoreRow& r : store_sql(db).execute("SELECT * FROM tracks ORDER BY path")) {
            QStringList cells;
            for (qsizetype i = 0; i < r.size(); ++i) {
                const QString& column = r.columns()[i];
                // The cells carry their column names, so a difference shows which field it lies
                // in.
                if (column != "id" && column != "album_id" && column != "ctime") {
                    cells << column + "=" + r[i].toString();
                }
            }
            out << cells.join(" | ");
        }
        return out;
    }

    // Every row of a table in the order of its first column (the id), as text, without the
    // ctime a copy cannot carry over.
    static QStringList dump(Library& lib, const QString& table) {
        // The ids are kept, unlike in rows(): two stores filled in the same order have to number
        // their rows alike, album_id included.
        LibraryDB db(lib.app);
        QStringList out;
        for (const StoreRow& r : store_sql(db).execute("SELECT * FROM " + table + " ORDER BY 1")) {
            QStringList cells;
            for (qsizetype i = 0; i < r.size(); ++i) {
                if (r.columns()[i] != "ctime") {
                    cells << r.columns()[i] + "=" + r[i].toString();
                }
            }
            out << cells.join(" | ");
        }
        return out;
    }

    // Reading tags on a pool of threads stores exactly what reading them one after another
    // stores: the same rows with the same ids, the same album rows, the same counts, over a
    // first run and a run after files changed, vanished and appeared.
    void a_pool_of_readers_stores_what_one_reader_stores() {
        // One file of each kind is made and then copied, so both libraries start from identical
        // audio.
        QTemporaryDir seeds;
        const QString mp3 = fixtures::make_audio(seeds.path() + "/seed.mp3");
        const QString m4a = fixtures::make_audio(seeds.path() + "/seed.m4a", {}, m4a_opts());
        Library one;
        Library pool;
        // One reader on the run's thread gives the order that the pool of four has to reproduce.
        one.readers = 1;
        pool.readers = 4;
        const auto add = [&](int i) {
            // Folders of five with differing artists, so that which file writes an album
            // row matters; some files without title or artist, some that are noise.
            const QString rel = QString("F%1/%2.%3").arg(i / 5).arg(i).arg(i % 4 ? "mp3" : "m4a");
            for (Library* lib : {&one, &pool}) {
                const QString path = lib->path(rel);
                QDir().mkpath(QFileInfo(path).path());
                // Picks 7, 18, 29 and so on as noise. The length grows with i, so no two of these
                // files have the same size.
                if (i % 11 == 7) {
                    fixtures::write_bytes(path, QByteArray(3000 + i, 'x'));
                } else {
                    QVERIFY(QFile::copy(i % 4 ? mp3 : m4a, path));
                    // Every sixth file has no title and every third no artist. 12 has neither,
                    // while 9 lacks just the artist.
                    TagIO::write_all(path, i % 6 ? QString("T%1").arg(i) : QString(), "Alb",
                                     i % 3 ? QString("A%1").arg(i % 7) : QString(),
                                     i % 2 ? "C" : "", QString("G%1").arg(i % 3));
                }
                // Both libraries get the same time for the same file, because the dumps include
                // mtime.
                set_mtime(path, 1'000'000 + i);
            }
        };
        const auto same_runs = [&] {
            const ReconcileSummary a = one.run();
            const ReconcileSummary b = pool.run();
            QCOMPARE(b.scanned, a.scanned);
            QCOMPARE(b.inserted, a.inserted);
            QCOMPARE(b.updated, a.updated);
            QCOMPARE(b.removed, a.removed);
            QCOMPARE(b.titles_from_filename, a.titles_from_filename);
            QCOMPARE(dump(pool, "tracks"), dump(one, "tracks"));
            QCOMPARE(dump(pool, "albums"), dump(one, "albums"));
            QCOMPARE(dump(pool, "track_identities"), dump(one, "track_identities"));
            QCOMPARE(pool.reports.size(), one.reports.size());
            for (int i = 0; i < pool.reports.size(); ++i) {
                // Reports have to come in rising order even when several readers finish at once: 0
                // for the total, then 1, 2 and so on.
                QCOMPARE(pool.reports[i].processed, i);
            }
        };
        for (int i = 0; i < 60; ++i) {
            add(i);
        }
        same_runs();
        // One report for the total and one for each of the 60 files.
        QCOMPARE(one.reports.size(), 61);
        QVERIFY(one.count("SELECT COUNT(*) FROM tracks") == 60);

        for (Library* lib : {&one, &pool}) {
            // Steps of four hit exactly the files named .m4a, which now have to be read again.
            for (int i = 0; i < 60; i += 4) {
                set_mtime(lib->path(QString("F%1/%2.m4a").arg(i / 5).arg(i)), 2'000'000 + i);
            }
            // 1, 11, 21, 31, 41 and 51 are odd, so none is a multiple of four and each is named
            // .mp3. They lie in different folders, and 51 is one of the noise files.
            for (int i = 1; i < 60; i += 10) {
                QVERIFY(QFile::remove(lib->path(QString("F%1/%2.mp3").arg(i / 5).arg(i))));
            }
        }
        // The new files fill the folders F12 to F14, so the second run also has to create album
        // rows.
        for (int i = 60; i < 75; ++i) {
            add(i);
        }
        same_runs();
    }

    // The run writes in short transactions: other connections see its rows as it goes, never
    // more than one batch behind, and no lock is held while the disk is listed.
    // Identities made another way (an earlier version hashed differently) could never match a
    // file read now: they are forgotten, and a file moved by another program is still found
    // by its size, length and name.
    void identities_of_another_kind_are_forgotten() {
        Library lib;
        const QString old_path = lib.path("A/song.mp3");
        QDir().mkpath(QFileInfo(old_path).path());
        fixtures::make_audio(old_path, {"Song", "Alb", "Band", "", "Rock"});
        QCOMPARE(lib.run().inserted, 1);
        const qint64 id = lib.count("SELECT id FROM tracks");
        {
            LibraryDB db(lib.app);
            QCOMPARE(db.get_meta(TrackIdentities::KIND_KEY).toString(), TrackIdentities::KIND);
            // Shifts the stored hash so that it cannot match the file, and the next line removes
            // the mark that says how it was made. Together they look like identities of another
            // kind.
            store_sql(db).execute("UPDATE track_identities SET hash = hash + 1");
            store_sql(db).execute("DELETE FROM meta WHERE key = ?", {TrackIdentities::KIND_KEY});
        }
        const QString new_path = lib.path("B/song.mp3");
        QDir().mkpath(QFileInfo(new_path).path());
        // The old path disappears and a new one appears, which without a match would count as one
        // removal and one insertion.
        QVERIFY(QFile::rename(old_path, new_path));

        const ReconcileSummary moved = lib.run();
        QCOMPARE(moved.relinked, 1);
        // Keeping the row id is the point of relinking, since playlist entries refer to their
        // tracks by it.
        QCOMPARE(lib.tracks().value("music/B/song.mp3")["id"].toLongLong(), id);
        const std::optional<AudioIdentity> now = AudioIdentity::of_file(new_path);
        QVERIFY(now);
        // The new hash has replaced the shifted one, so a later move can be recognised by its
        // audio again.
        QCOMPARE(lib.count("SELECT hash FROM track_identities"), now->hash);
        LibraryDB db(lib.app);
        QCOMPARE(db.get_meta(TrackIdentities::KIND_KEY).toString(), TrackIdentities::KIND);
    }

    // A read that keeps the run waiting does not keep the store's lock: another program's
    // write gets in meanwhile, and the run still stores every file.
    void a_slow_read_lets_other_writers_in() {
        Library lib;
        fixtures::AudioOptions tiny;
        tiny.ms = 100;
        const QString one = fixtures::make_audio(lib.app + "/one.mp3", {"T", "", "", "", ""}, tiny);
        const int files = 300;
        for (int i = 0; i < files; ++i) {
            const QString path = lib.path(QString("f%1/t%2.mp3").arg(i % 3).arg(i));
            QDir().mkpath(QFileInfo(path).path());
            QVERIFY(QFile::copy(one, path));
        }
        // Atomic because before_read may be called by both readers at the same time.
        std::atomic<int> reads{0};
        std::atomic<bool> got_in{false};
        ReconcileRequest request{lib.app, lib.root, 3, false, 2};
        request.before_read = [&](const QString&) {
            // Each call gets a different number from the increment, so exactly one of them, the
            // fortieth, goes on to wait.
            if (++reads != 40) {
                return;
            }
            // Rows before this file are stored, those after it wait for it.
            LibraryDBOptions quick;
            // With no timeout a locked store refuses at once, and the loop decides how long to
            // keep trying.
            quick.busy_timeout_ms = 0;
            QElapsedTimer waited;
            waited.start();
            // Ends after ten seconds, so a run that held the lock during the read would fail the
            // check on got_in instead of hanging the test.
            while (!got_in && waited.elapsed() < 10000) {
                try {
                    LibraryDB other(lib.app, quick);
                    store_sql(other).execute("INSERT INTO meta(key, value) VALUES('probe', 'x')");
                    got_in = true;
                } catch (const SqliteError&) {
                    QThread::msleep(10);
                }
            }
        };
        const ReconcileSummary s = run_reconcile(request, lib.log, {});
        QVERIFY(got_in);
        // The store was also written to from outside during the run, and still no file is lost.
        QCOMPARE(s.inserted, files);
        QCOMPARE(committed_tracks(lib.app + "/library.sqlite3"), files);
    }

    void commits_in_short_batches_data() {
        QTest::addColumn<int>("readers");
        QTest::newRow("read on the run's thread") << 1;
        QTest::newRow("one reader per core") << 0;
    }
    void commits_in_short_batches() {
        QFETCH(int, readers);
        Library lib;
        lib.readers = readers;
        fixtures::AudioOptions tiny;
        tiny.ms = 100;
        // One short file is made and copied, as generating over a thousand would take far longer.
        const QString one = fixtures::make_audio(lib.app + "/one.mp3", {"T", "", "", "", ""}, tiny);
        const int files = 1205;
        for (int i = 0; i < files; ++i) {
            const QString path = lib.path(QString("f%1/t%2.mp3").arg(i % 3).arg(i));
            QDir().mkpath(QFileInfo(path).path());
            QVERIFY(QFile::copy(one, path));
        }
        const QString db_path = lib.app + "/library.sqlite3";
        const qint64 batch = qint64(StoreBatch::MAX_ROWS);
        // Maps the number of files reported to the number of rows committed at that moment.
        QMap<int, qint64> seen;
        bool first_report_unlocked = false;
        const ReconcileSummary s = lib.run(QString(), [&](const Report& r) {
            if (r.processed == 0) {
                // The listing is done and nothing is held: another writer gets in at once.
                LibraryDBOptions quick;
                // The insert fails at once if the run holds the write lock here, since nothing
                // waits for it.
                quick.busy_timeout_ms = 0;
                LibraryDB other(lib.app, quick);
                store_sql(other).execute("INSERT INTO meta(key, value) VALUES('probe', 'x')");
                first_report_unlocked = true;
            } else if (r.processed % 100 == 0 || r.processed == files) {
                // A look at every hundredth report and the last is enough to follow the batches
                // without opening a connection for each file.
                seen[r.processed] = committed_tracks(db_path);
            }
        });
        QVERIFY(first_report_unlocked);
        QCOMPARE(s.inserted, files);
        // Checked for a single reader only. With a pool, files are reported as their reading
        // finishes and may still be waiting for an earlier one to be stored, so the lower bound
        // need not hold.
        if (readers == 1) {
            // Reported files are read; all but the last of them are stored.
            for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
                // At report 300, up to 300 rows may be committed and at least 299 less one batch:
                // the file just reported is not stored yet, and one batch may still be open.
                QVERIFY2(it.value() >= it.key() - 1 - batch && it.value() <= it.key(),
                         qPrintable(QString("%1 committed at %2").arg(it.value()).arg(it.key())));
            }
        }
        QCOMPARE(committed_tracks(db_path), files);
        // The files are spread over f0, f1 and f2 by i % 3, and each folder gets one album row
        // however many batches it spans.
        QCOMPARE(lib.count("SELECT COUNT(*) FROM albums"), 3);
    }
};

QTEST_GUILESS_MAIN(ReconcileRunTest)
#include "tst_reconcile_run.moc"
