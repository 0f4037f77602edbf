/*
 * Runs the consolidation that moves genre folders from the music root into Library, on real files
 * and a real store in a temporary folder. Each test fills the root, adds matching rows, runs the
 * consolidator and compares a full map of paths and contents with the one taken before, so a lost,
 * overwritten or stray file shows up. The store is then read by track id to see whether rows and
 * playlist entries followed their files. The cases are a mixed run with one failing folder, a
 * merge that breaks off part way, and a store that stays locked.
 */
#include "app/error_log.h"
#include "fileops/library_consolidator.h"
#include "store/library_db.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/mirror_check.h"
#include "support/track_row.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each file holds its own original relative path, so a later look shows where it came from.
void put(const QString& root, const QString& rel) {
    fixtures::write_bytes(root + "/" + rel, rel.toUtf8());
}

// Every file below a folder with its content, keyed by the path relative to the folder.
QMap<QString, QByteArray> files_below(const QString& dir) {
    // Comparing two of these maps checks missing, extra and altered files at once. Empty folders
    // don't appear in them, so a folder that should be gone needs its own check.
    QMap<QString, QByteArray> out;
    // Without the Hidden flag, files such as .hidden/h.mp3 would be skipped and could vanish
    // unnoticed.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(dir).relativeFilePath(path), fixtures::read_bytes(path));
    }
    return out;
}

QString read_log(const QString& path) {
    return QString::fromUtf8(fixtures::read_bytes(path));
}

QString track_path(LibraryDB& db, qint64 id) {
    // A missing row gives an empty string, so a lost track fails the path comparison instead of
    // reading the front of an empty result.
    const StoreRows rows = store_sql(db).execute("SELECT path FROM tracks WHERE id = ?", {id});
    return rows.empty() ? QString() : rows.front()[0].toString();
}

} // namespace

class LibraryConsolidatorTest : public QObject {
    Q_OBJECT

private slots:
    void moves_genre_folders_and_keeps_the_store_in_step() {
        QTemporaryDir tmp;
        const QString app = tmp.path();
        const QString root = app + "/Music";
        // Each entry sets up one case. Rock has no counterpart in Library and can move whole; Jazz
        // has one and must be merged; Pop cannot move because Library/Pop is a plain file. Docs
        // holds no audio, and the remaining top folders hold an mp3 each but must still not be
        // taken for genres.
        for (const char* rel :
             {"Rock/ABBA/Gold/01.mp3", "Rock/ABBA/Gold/cover.jpg", "Jazz/Miles/Kind/02.m4a",
              "Jazz/notes.txt", "Library/Jazz/Miles/Kind/02.m4a", "Docs/readme.txt",
              "Playlists/p.mp3", "ffmpeg/f.mp3", "Library/l.mp3", "Music_DUPLICATE/d.mp3",
              "Music_RECYCLE_BIN/r.mp3", ".hidden/h.mp3", "Pop/x.mp3", "Library/Pop"}) {
            put(root, rel);
        }
        const auto before = files_below(root);

        qint64 gold = 0;
        qint64 kind = 0;
        qint64 stale_album = 0;
        qint64 t_abba = 0;
        qint64 t_miles = 0;
        qint64 t_other = 0;
        {
            // The block closes this connection before the consolidator works on the same store.
            // The ids are declared outside it because the checks at the end look rows up by id.
            LibraryDB db(app);
            gold = db.upsert_album("Gold", "ABBA", "Rock", "", "Music/Rock/ABBA/Gold");
            kind = db.upsert_album("Kind", "Miles", "Jazz", "", "Music/Jazz/Miles/Kind");
            // Rows the store kept from an earlier layout: an album row outlives its folder.
            stale_album =
                db.upsert_album("Gold", "ABBA", "Rock", "", "Music/Library/Rock/ABBA/Gold");
            // This row already holds the path that Rock's 01.mp3 will get, so the consolidation
            // has to resolve a clash between two rows.
            db.upsert_track(track_row(stale_album, "old", "", "", "", 0, 0,
                                      "Music/Library/Rock/ABBA/Gold/01.mp3", "01.mp3", 0, 0));
            t_abba = db.upsert_track(track_row(gold, "One", "ABBA", "Rock", "", 0, 0,
                                               "Music/Rock/ABBA/Gold/01.mp3", "01.mp3", 0, 0));
            t_miles = db.upsert_track(track_row(kind, "Two", "Miles", "Jazz", "", 0, 0,
                                                "Music/Jazz/Miles/Kind/02.m4a", "02.m4a", 0, 0));
            // The path starts with the same letters as Music/Rock but lies in another folder.
            // Updating paths by bare prefix, without the slash, would wrongly move this row.
            t_other = db.upsert_track(track_row(gold, "Three", "", "", "", 0, 0,
                                                "Music/Rock Classics/z.mp3", "z.mp3", 0, 0));
            store_sql(db).execute("INSERT INTO playlists(id, name) VALUES(1, 'Mix')");
            store_sql(db).execute("INSERT INTO playlist_tracks(playlist_id, track_id, position)"
                                  " VALUES(1, ?, 1), (1, ?, 2)",
                                  {t_abba, t_miles});
            db.commit();
        }

        const ErrorLog log(app + "/bramble_errors.log");
        LibraryConsolidator consolidator(app, root, log);
        // Pop is listed although its move will fail: the clash with the file in Library only shows
        // when the move is tried.
        QCOMPARE(consolidator.genre_folders(),
                 QStringList({root + "/Jazz", root + "/Pop", root + "/Rock"}));
        const ConsolidateCounts counts = consolidator.run();
        // Folders are counted, not files: Rock and Jazz make 2 although four files changed place,
        // and Pop is the one error.
        QCOMPARE(counts.moved, 2);
        QCOMPARE(counts.errors, 1);

        // Whole folders move; a taken name inside an existing genre folder gets a suffix;
        // the rest stays where it was, and every file keeps its content.
        QMap<QString, QByteArray> expected = before;
        // The suffix goes on the highest taken name, the folder Miles, so Kind and 02.m4a below it
        // keep their names. The name notes.txt is free in Library/Jazz and stays as it is.
        const QList<QPair<QString, QString>> moved = {
            {"Rock/ABBA/Gold/01.mp3", "Library/Rock/ABBA/Gold/01.mp3"},
            {"Rock/ABBA/Gold/cover.jpg", "Library/Rock/ABBA/Gold/cover.jpg"},
            {"Jazz/Miles/Kind/02.m4a", "Library/Jazz/Miles (1)/Kind/02.m4a"},
            {"Jazz/notes.txt", "Library/Jazz/notes.txt"}};
        for (const auto& [from, to] : moved) {
            // Only the key changes. Library/Jazz/Miles (1)/Kind/02.m4a must still contain the text
            // Jazz/Miles/Kind/02.m4a, which tells it apart from the file that was in Library
            // before.
            expected.insert(to, expected.take(from));
        }
        // The playlist's file names its tracks where they now are.
        expected.insert("Playlists/Mix.m3u8",
                        "#EXTM3U\r\n" + (root + "/Library/Rock/ABBA/Gold/01.mp3\r\n").toUtf8() +
                            (root + "/Library/Jazz/Miles (1)/Kind/02.m4a\r\n").toUtf8());
        QCOMPARE(files_below(root), expected);
        QVERIFY(!QFileInfo::exists(root + "/Rock"));
        QVERIFY(!QFileInfo::exists(root + "/Jazz"));

        const QString text = read_log(log.path());
        QVERIFY2(text.contains("] CONSOLIDATE_MOVE: " + root + "/Pop\nFailure"), qPrintable(text));
        QVERIFY2(
            text.contains("Chain of calls (outermost first):\n  Consolidate: moving the folder "
                          "into Library"),
            qPrintable(text));
        // A single entry also proves that the two successful moves logged no error.
        QCOMPARE(text.count("CONSOLIDATE_"), 1);

        LibraryDB db(app);
        QCOMPARE(track_path(db, t_abba), QString("Music/Library/Rock/ABBA/Gold/01.mp3"));
        QCOMPARE(track_path(db, t_miles), QString("Music/Library/Jazz/Miles (1)/Kind/02.m4a"));
        QCOMPARE(track_path(db, t_other), QString("Music/Rock Classics/z.mp3"));
        // Four tracks were inserted. The one titled old gave up its path to the moved track and is
        // gone, which leaves three.
        QCOMPARE(store_sql(db).execute("SELECT COUNT(*) FROM tracks").front()[0].toInt(), 3);
        // Playlist entries refer to track ids, so both survive only if the moved rows are updated
        // in place and not deleted and added again.
        QCOMPARE(
            store_sql(db).execute("SELECT track_id FROM playlist_tracks ORDER BY position").size(),
            size_t(2));
        QCOMPARE(
            mirror_paths(root + "/Playlists/Mix.m3u8"),
            QStringList({QDir::toNativeSeparators(root + "/Library/Rock/ABBA/Gold/01.mp3"),
                         QDir::toNativeSeparators(root + "/Library/Jazz/Miles (1)/Kind/02.m4a")}));
        // The track joins the album row that already held its folder's path.
        QCOMPARE(store_sql(db)
                     .execute("SELECT album_id FROM tracks WHERE id = ?", {t_abba})
                     .front()[0]
                     .toLongLong(),
                 stale_album);
        QCOMPARE(store_sql(db)
                     .execute("SELECT path FROM albums WHERE id = ?", {kind})
                     .front()[0]
                     .toString(),
                 QString("Music/Library/Jazz/Miles (1)/Kind"));
    }

    void a_merge_failing_half_way_loses_nothing() {
        QTemporaryDir tmp;
        const QString app = tmp.path();
        const QString root = app + "/Music";
        // The suffix makes this taken name longer than a file name may be, so its move fails.
        const QString long_name = QString(251, QLatin1Char('n')) + ".mp3";
        // The long name has 251 + 4 = 255 characters, the usual limit for a file name. It is taken
        // in Library/Jazz, and adding " (1)" would make 259. It sorts between a.mp3 and z.mp3, so
        // one file has moved and one is still waiting when the failure comes.
        for (const QString& rel : {QString("Jazz/a.mp3"), "Jazz/" + long_name,
                                   QString("Jazz/z.mp3"), "Library/Jazz/" + long_name}) {
            put(root, rel);
        }
        const auto before = files_below(root);
        qint64 t_a = 0;
        qint64 t_z = 0;
        {
            LibraryDB db(app);
            const qint64 album = db.upsert_album("Jazz", "", "", "", "Music/Jazz");
            t_a = db.upsert_track(
                track_row(album, "a", "", "", "", 0, 0, "Music/Jazz/a.mp3", "a.mp3", 0, 0));
            t_z = db.upsert_track(
                track_row(album, "z", "", "", "", 0, 0, "Music/Jazz/z.mp3", "z.mp3", 0, 0));
        }

        const ErrorLog log(app + "/bramble_errors.log");
        const ConsolidateCounts counts = LibraryConsolidator(app, root, log).run();
        // One file did move, but a folder only counts as moved when all of it has.
        QCOMPARE(counts.moved, 0);
        QCOMPARE(counts.errors, 1);

        QMap<QString, QByteArray> expected = before;
        // Nothing is rolled back: a.mp3 stays at its new place, while the long name and z.mp3 stay
        // at the old one.
        expected.insert("Library/Jazz/a.mp3", expected.take("Jazz/a.mp3"));
        QCOMPARE(files_below(root), expected);
        QVERIFY(read_log(log.path()).contains("CONSOLIDATE_MOVE: " + root + "/Jazz\n"));
        // What did move is found by the store under its new place.
        LibraryDB db(app);
        QCOMPARE(track_path(db, t_a), QString("Music/Library/Jazz/a.mp3"));
        QCOMPARE(track_path(db, t_z), QString("Music/Jazz/z.mp3"));
    }

    void a_locked_store_moves_nothing_and_is_logged() {
        QTemporaryDir tmp;
        const QString app = tmp.path();
        const QString root = app + "/Music";
        put(root, "Rock/a.mp3");
        LibraryDB holder(app);
        const qint64 album = holder.upsert_album("Rock", "", "", "", "Music/Rock");
        const qint64 track = holder.upsert_track(
            track_row(album, "a", "", "", "", 0, 0, "Music/Rock/a.mp3", "a.mp3", 0, 0));
        // An open write keeps the store locked for the consolidation's whole wait.
        holder.begin_bulk();

        LibraryDBOptions options;
        // A short timeout and a sleeper that returns at once let the wait for the lock run out
        // quickly.
        options.busy_timeout_ms = 50;
        options.sleeper = [](double) {};
        const ErrorLog log(app + "/bramble_errors.log");
        const ConsolidateCounts counts = LibraryConsolidator(app, root, log, options).run();
        holder.end_bulk();
        // The lock is taken before anything moves: nothing did.
        QCOMPARE(counts.moved, 0);
        QCOMPARE(counts.errors, 1);
        QVERIFY2(counts.not_started.contains("stayed locked") &&
                     counts.not_started.endsWith(" Nothing was moved."),
                 qPrintable(counts.not_started));
        QVERIFY(QFileInfo::exists(root + "/Rock/a.mp3"));
        QVERIFY(!QFileInfo::exists(root + "/Library/Rock"));
        const QString text = read_log(log.path());
        // The entry names no folder after its label, unlike CONSOLIDATE_MOVE, because the run
        // failed before it reached one.
        QVERIFY2(text.contains("] CONSOLIDATE_DB: Failure"), qPrintable(text));
        QCOMPARE(track_path(holder, track), QString("Music/Rock/a.mp3"));
    }
};

QTEST_MAIN(LibraryConsolidatorTest)
#include "tst_library_consolidator.moc"
