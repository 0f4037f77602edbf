#include "store/library_db.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

namespace {

qint64 add_track(LibraryDB& db, qint64 album, const QString& path) {
    return db.upsert_track(album, "T", "A", "G", "C", 1000, 10, path, "f.mp3", 1, 2);
}

qint64 count(LibraryDB& db, const QString& sql) {
    return db.execute(sql).front()[0].toLongLong();
}

} // namespace

class LibraryDBTest : public QObject {
    Q_OBJECT

private slots:
    void fresh_store_then_reopen_keeps_rows() {
        QTemporaryDir dir;
        {
            LibraryDB db(dir.path());
            QCOMPARE(db.db_path, dir.path() + "/library.sqlite3");
            QCOMPARE(count(db, "SELECT COUNT(*) FROM tracks"), 0);
            QCOMPARE(db.execute("PRAGMA journal_mode").front()[0].toString(), QString("wal"));
            QCOMPARE(db.execute("PRAGMA foreign_keys").front()[0].toInt(), 1);
            db.upsert_album("Al", "Ar", "G", "C", "Music/Al");
        }
        LibraryDB again(dir.path());
        QCOMPARE(count(again, "SELECT COUNT(*) FROM albums"), 1);
    }

    void upserts_keep_ids_and_rows_read_by_name_and_position() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        const QString odd = QString::fromUtf8("Rock/Bj\xc3\xb6rk's \"Best\"; DROP TABLE tracks;--");
        const qint64 a1 = db.upsert_album("One", "A", "G", "C", odd);
        const qint64 a2 = db.upsert_album("Two", "B", "H", "D", odd);
        QCOMPARE(a1, a2);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM albums"), 1);
        const qint64 t1 = add_track(db, a1, odd + "/x.mp3");
        const qint64 t2 =
            db.upsert_track(a1, "New", "A2", "G2", "C2", 5, 6, odd + "/x.mp3", "x.mp3", 7, 8);
        QCOMPARE(t1, t2);
        const StoreRows rows = db.get_tracks_join_albums();
        QCOMPARE(rows.size(), size_t(1));
        const StoreRow& r = rows.front();
        QCOMPARE(r.columns(),
                 QStringList({"id", "album_id", "title", "artist", "genre", "composer",
                              "duration_ms", "file_size", "path", "filename", "mtime", "ctime",
                              "album_name", "album_artist", "album_genre", "album_composer"}));
        QCOMPARE(r["title"].toString(), QString("New"));
        QCOMPARE(r[2].toString(), QString("New"));
        QCOMPARE(r["path"].toString(), odd + "/x.mp3");
        QCOMPARE(r["album_name"].toString(), QString("Two"));
        QCOMPARE(r["mtime"].toLongLong(), 7);
    }

    void meta_values() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        QCOMPARE(db.get_meta("path_scheme", "none").toString(), QString("none"));
        QVERIFY(db.get_meta("path_scheme").isNull());
        db.set_meta("path_scheme", "relative_exe");
        db.set_meta("path_scheme", "relative_exe");
        QCOMPARE(db.get_meta("path_scheme").toString(), QString("relative_exe"));
        QVERIFY(!db.in_transaction());
    }

    void bulk_writes_hidden_until_end_bulk() {
        QTemporaryDir dir;
        LibraryDB writer(dir.path());
        LibraryDB reader(dir.path());
        writer.begin_bulk();
        const qint64 album = writer.upsert_album("A", "", "", "", "A");
        add_track(writer, album, "A/1.mp3");
        QCOMPARE(count(reader, "SELECT COUNT(*) FROM tracks"), 0);
        writer.end_bulk();
        QVERIFY(!writer._bulk_mode);
        QCOMPARE(count(reader, "SELECT COUNT(*) FROM tracks"), 1);
        writer.end_bulk(); // nothing open: nothing to commit
        QVERIFY(!writer._bulk_mode);
    }

    void begin_bulk_inside_open_transaction_fails_and_stays_on() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        db.execute("INSERT INTO meta(key, value) VALUES('k', 'v')");
        QVERIFY(db.in_transaction());
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.begin_bulk());
        QVERIFY(db._bulk_mode);
        db.end_bulk();
        QVERIFY(!db._bulk_mode);
    }

    void locked_is_retried_on_schedule_then_given_up() {
        QTemporaryDir dir;
        std::vector<double> sleeps;
        LibraryDBOptions options;
        options.busy_timeout_ms = 1;
        options.sleeper = [&](double s) { sleeps.push_back(s); };
        LibraryDB db(dir.path(), options);
        LibraryDB holder(dir.path());
        holder.begin_bulk(); // holds the write lock
        try {
            db._exec_retry("INSERT INTO meta(key, value) VALUES('a', 'b')", {}, true);
            QFAIL("expected a failure");
        } catch (const SqliteError& e) {
            QVERIFY(QString(e.what()).contains("database is locked"));
        }
        const std::vector<double> expected = {0.5, 1, 2, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
        QCOMPARE(sleeps, expected);
        double total = 0;
        for (double s : sleeps) {
            total += s;
        }
        QCOMPARE(total, 95.5);
        holder.end_bulk();

        sleeps.clear();
        QVERIFY_THROWS_EXCEPTION(SqliteError, db._exec_retry("SELECT 1", {}, false, 0));
        try {
            db._exec_retry("SELECT 1", {}, false, 0);
        } catch (const SqliteError& e) {
            QCOMPARE(QString(e.what()), QString("SQLite retry exhausted"));
            QVERIFY(e.is_operational());
        }
    }

    void constraint_fails_at_once() {
        QTemporaryDir dir;
        int sleeps = 0;
        LibraryDBOptions options;
        options.sleeper = [&](double) { ++sleeps; };
        LibraryDB db(dir.path(), options);
        db._exec_retry("INSERT INTO playlists(name) VALUES(?)", {"Mix"}, true);
        try {
            db._exec_retry("INSERT INTO playlists(name) VALUES(?)", {"Mix"}, true);
            QFAIL("expected a constraint violation");
        } catch (const SqliteError& e) {
            QVERIFY(e.is_constraint());
            QVERIFY(!e.is_operational());
        }
        QCOMPARE(sleeps, 0);
        // A track path that is taken makes the path update fail the same way.
        const qint64 album = db.upsert_album("A", "", "", "", "A");
        add_track(db, album, "A/1.mp3");
        add_track(db, album, "A/2.mp3");
        db.rollback();
        QVERIFY_THROWS_EXCEPTION(SqliteError,
                                 db.update_track_path_title("A/1.mp3", "A/2.mp3", "2.mp3"));
        QCOMPARE(sleeps, 0);
    }

    void remove_track_cascades_into_playlists_album_stays() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        const qint64 album = db.upsert_album("A", "", "", "", "A");
        const qint64 t = add_track(db, album, "A/1.mp3");
        const qint64 keep = add_track(db, album, "A/2.mp3");
        for (const char* name : {"P1", "P2"}) {
            db.execute("INSERT INTO playlists(name) VALUES(?)", {name});
            const qint64 pl = db.last_insert_rowid();
            db.execute(
                "INSERT INTO playlist_tracks(playlist_id, track_id, position) VALUES(?, ?, 1)",
                {pl, t});
            db.execute(
                "INSERT INTO playlist_tracks(playlist_id, track_id, position) VALUES(?, ?, 2)",
                {pl, keep});
        }
        db.commit();
        db.remove_track_by_path("A/1.mp3");
        db.remove_track_by_path("A/none.mp3");
        QCOMPARE(count(db, "SELECT COUNT(*) FROM playlist_tracks"), 2);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM albums"), 1);
        db.update_track_path_title("A/2.mp3", "B/2.mp3", "2.mp3", QString("New title"));
        const StoreRows rows = db.execute("SELECT path, title FROM tracks");
        QCOMPARE(rows.front()["path"].toString(), QString("B/2.mp3"));
        QCOMPARE(rows.front()["title"].toString(), QString("New title"));
    }
};

QTEST_GUILESS_MAIN(LibraryDBTest)
#include "tst_library_db.moc"
