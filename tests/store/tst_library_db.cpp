/*
 * Checks the SQLite library store through its public calls and through raw SQL run by store_sql on
 * the same connection. Tests make their own temporary directory and open one or more LibraryDB
 * connections on the library.sqlite3 inside it, so no rows pass from one test to the next. A
 * second connection, or a reopened one, serves to tell committed data from data that is merely
 * pending. The upgrade tests work on copies of stored fixture files and compare rows or bytes from
 * before and after opening. The failure tests hold a lock, mark the file read-only or build an
 * error by hand, then check the error's kind, its text and the waits that were recorded.
 */
#include "store/library_db.h"
#include "store/store_messages.h"
#include "store/store_sql.h"
#include "store/transaction_guard.h"
#include "support/track_row.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <functional>
#include <optional>
#include <sqlite3.h>
#include <tuple>

namespace {

// Fills a row with fixed values: duration 1000, size 10, mtime 1, ctime 2. The path is what tells
// the rows apart, since an upsert on a path already stored updates that row and returns its id;
// the filename stays f.mp3 whatever the path says.
qint64 add_track(LibraryDB& db, qint64 album, const QString& path) {
    return db.upsert_track(track_row(album, "T", "A", "G", "C", 1000, 10, path, "f.mp3", 1, 2));
}

// Takes the first column of the first row, so the query must return at least one row. A SELECT
// COUNT(*) without grouping does so even on an empty table.
qint64 count(LibraryDB& db, const QString& sql) {
    return store_sql(db).execute(sql).front()[0].toLongLong();
}

// A file that cannot be opened gives an empty array, just as an empty file does.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tracks' times as the file holds them, read without opening it as a store.
StoreRows raw_rows(const QString& file) {
    // Goes through the plain SQLite calls because constructing a LibraryDB would upgrade an old
    // file, and the old values would be gone before they could be read.
    sqlite3* db = nullptr;
    StoreRows rows;
    // Without the create flag a missing file is an error and leaves the rows empty, instead of
    // making a new database.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        // A failed prepare, for example for a missing column, leaves stmt null; the loop below
        // tests for that and finalizing null does nothing.
        sqlite3_prepare_v2(db, "SELECT mtime, ctime FROM tracks ORDER BY id", -1, &stmt, nullptr);
        // One list of names is shared by the rows, which lets callers read a value by column name
        // as well as by position.
        const auto columns = std::make_shared<const QStringList>(QStringList{"mtime", "ctime"});
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            rows.emplace_back(columns, QVariantList{qlonglong(sqlite3_column_int64(stmt, 0)),
                                                    qlonglong(sqlite3_column_int64(stmt, 1))});
        }
        // The statement has to go before the connection: sqlite3_close refuses with SQLITE_BUSY
        // while a statement is still alive.
        sqlite3_finalize(stmt);
    }
    // Stands outside the success branch because SQLite usually hands back a handle even when
    // opening fails, and that handle must be closed too. Closing null does nothing.
    sqlite3_close(db);
    return rows;
}

} // namespace

// QtTest runs the private slots as test functions, except that a slot ending in _data supplies the
// rows for the slot of the same name without the ending. A failed QCOMPARE or QVERIFY returns from
// the function it stands in, so within a lambda it leaves just the lambda.
class LibraryDBTest : public QObject {
    Q_OBJECT

private slots:
    void fresh_store_then_reopen_keeps_rows() {
        QTemporaryDir dir;
        {
            // The inner scope closes this connection before the store is opened again, so the
            // album counted later comes from the file.
            LibraryDB db(dir.path());
            QCOMPARE(db.db_path, dir.path() + "/library.sqlite3");
            QCOMPARE(count(db, "SELECT COUNT(*) FROM tracks"), 0);
            QCOMPARE(store_sql(db).execute("PRAGMA journal_mode").front()[0].toString(),
                     QString("wal"));
            // SQLite keeps WAL mode in the database file, but foreign key enforcement belongs to
            // the connection and has to be switched on at each open.
            QCOMPARE(store_sql(db).execute("PRAGMA foreign_keys").front()[0].toInt(), 1);
            db.upsert_album("Al", "Ar", "G", "C", "Music/Al");
        }
        LibraryDB again(dir.path());
        QCOMPARE(count(again, "SELECT COUNT(*) FROM albums"), 1);
    }

    void upserts_keep_ids_and_rows_read_by_name_and_position() {
        QTemporaryDir dir;
        // Declared after the directory and so destroyed before it: the connection is closed by the
        // time the files are removed. The other tests keep the same order.
        LibraryDB db(dir.path());
        // Quotes, a semicolon and a non-ASCII letter in one path: SQL pasted together from text
        // would break on it or run the DROP, while bound parameters store it unchanged.
        const QString odd = QString::fromUtf8("Rock/Bj\xc3\xb6rk's \"Best\"; DROP TABLE tracks;--");
        const qint64 a1 = db.upsert_album("One", "A", "G", "C", odd);
        // Everything but the path differs from the first call. The same id and a count of one show
        // that the path identifies an album and that the other columns are overwritten.
        const qint64 a2 = db.upsert_album("Two", "B", "H", "D", odd);
        QCOMPARE(a1, a2);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM albums"), 1);
        const qint64 t1 = add_track(db, a1, odd + "/x.mp3");
        const qint64 t2 = db.upsert_track(
            track_row(a1, "New", "A2", "G2", "C2", 5, 6, odd + "/x.mp3", "x.mp3", 7, 8));
        QCOMPARE(t1, t2);
        const std::vector<TrackRecord> rows = db.all_tracks();
        QCOMPARE(rows.size(), size_t(1));
        const TrackRecord& r = rows.front();
        QCOMPARE(r.id, t1);
        QCOMPARE(r.album_id, a1);
        QCOMPARE(r.title, QString("New"));
        QCOMPARE(r.path, odd + "/x.mp3");
        // The album name is not part of the track passed in; it is read from the album row, which
        // the second album upsert renamed from One to Two.
        QCOMPARE(r.album_name, QString("Two"));
        QCOMPARE(r.mtime, 7);
    }

    // Every column of the list goes into the row and comes back: a column missing from the
    // insert, the update or the read shows here.
    void every_track_column_round_trips() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        const qint64 album = db.upsert_album("Alb", "AlbArtist", "AlbGenre", "AlbComposer", "M/A");
        // The fields carry values that differ from one another, so two columns swapped between
        // writing and reading would show. The numbers are track 3, disc 2, year 1999.
        TrackRecord in = track_row(album, "Title", "Artist", "Genre", "Composer", 1234, 5678,
                                   "M/A/t.mp3", "t.mp3", 111, 222, TrackNumbers{3, 2, 1999});
        // The id is known only after the insert; it is put into the expected record so that the
        // comparison can include it.
        in.id = db.upsert_track(in);
        // Compares the columns the track row itself holds. The fields taken from the album are
        // left out and are checked one by one after the first read.
        const auto same = [](const TrackRecord& a, const TrackRecord& b) {
            return std::tie(a.id, a.album_id, a.title, a.artist, a.genre, a.composer, a.duration_ms,
                            a.file_size, a.path, a.filename, a.mtime, a.ctime) ==
                       std::tie(b.id, b.album_id, b.title, b.artist, b.genre, b.composer,
                                b.duration_ms, b.file_size, b.path, b.filename, b.mtime, b.ctime) &&
                   a.numbers == b.numbers;
        };
        std::optional<TrackRecord> out = db.track_at("M/A/t.mp3");
        QVERIFY(out);
        QVERIFY(same(*out, in));
        QCOMPARE(out->album_name, QString("Alb"));
        QCOMPARE(out->album_artist, QString("AlbArtist"));
        QCOMPARE(out->album_genre, QString("AlbGenre"));
        QCOMPARE(out->album_composer, QString("AlbComposer"));

        // Stored again under its path: every value is the new one, the id stays.
        TrackRecord again = track_row(album, "T2", "A2", "G2", "C2", 1, 2, "M/A/t.mp3", "u.mp3", 3,
                                      4, TrackNumbers{9, 8, 2001});
        QCOMPARE(db.upsert_track(again), in.id);
        again.id = in.id;
        out = db.track_at("M/A/t.mp3");
        QVERIFY(out);
        QVERIFY(same(*out, again));
        QVERIFY(!db.track_at("M/A/none.mp3"));

        int visited = 0;
        // The visitor counts before it compares, so the count below still shows how many rows were
        // visited even if a comparison fails.
        db.for_each_track([&](const TrackRecord& r) {
            ++visited;
            QVERIFY(same(r, again));
        });
        QCOMPARE(visited, 1);
        QCOMPARE(db.track_count(), 1);
        QCOMPARE(db.track_id_at("M/A/t.mp3"), std::optional<qint64>(in.id));
    }

    void meta_values() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        QCOMPARE(db.get_meta("path_scheme", "none").toString(), QString("none"));
        // Without a default, a key that is not stored gives a null value, which differs from an
        // empty string.
        QVERIFY(db.get_meta("path_scheme").isNull());
        db.set_meta("path_scheme", "relative_exe");
        // The repeated call meets an existing key and has to replace its value instead of failing
        // on the duplicate.
        db.set_meta("path_scheme", "relative_exe");
        QCOMPARE(db.get_meta("path_scheme").toString(), QString("relative_exe"));
        QVERIFY(!db.in_transaction());
    }

    void bulk_writes_hidden_until_end_bulk() {
        QTemporaryDir dir;
        LibraryDB writer(dir.path());
        // A separate connection sees only what the writer has committed, which makes it the
        // witness for when the bulk rows appear.
        LibraryDB reader(dir.path());
        writer.begin_bulk();
        const qint64 album = writer.upsert_album("A", "", "", "", "A");
        add_track(writer, album, "A/1.mp3");
        QCOMPARE(count(reader, "SELECT COUNT(*) FROM tracks"), 0);
        writer.end_bulk();
        QVERIFY(!writer.bulk_mode);
        QCOMPARE(count(reader, "SELECT COUNT(*) FROM tracks"), 1);
        writer.end_bulk(); // nothing open: nothing to commit
        QVERIFY(!writer.bulk_mode);
    }

    void begin_bulk_inside_open_transaction_fails_and_stays_on() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        {
            TransactionGuard tx(db);
            store_sql(db).execute("INSERT INTO meta(key, value) VALUES('k', 'v')");
            QVERIFY(db.in_transaction());
            // SQLite does not nest transactions, so starting the bulk one inside the guard's
            // fails. The bulk flag is on all the same, and a caller that catches this error still
            // has to call end_bulk to clear it.
            QVERIFY_THROWS_EXCEPTION(SqliteError, db.begin_bulk());
            QVERIFY(db.bulk_mode);
            db.end_bulk();
            QVERIFY(!db.bulk_mode);
        }
        QVERIFY(!db.in_transaction());
        // The guard left its scope without a commit, so the insert was rolled back. That the key
        // is absent also shows that end_bulk did not commit the transaction the guard had opened.
        QVERIFY(db.get_meta("k").isNull());
    }

    // A track moved onto the path of a file deleted outside the program: the update meets the
    // stale row. Every failure leaves the connection without a transaction, and the next
    // write is committed where other connections see it.
    void failed_writes_roll_back_and_a_stale_row_gives_way() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        const qint64 album = db.upsert_album("A", "", "", "", "A");
        const qint64 moved = add_track(db, album, "A/1.mp3");
        const qint64 stale = add_track(db, album, "A/2.mp3");
        store_sql(db).execute("INSERT INTO playlists(name) VALUES('Mix')");
        // The track id also serves as the position, which puts the moved track's entry before the
        // stale one's when the entries are read in order.
        for (const qint64 t : {moved, stale}) {
            store_sql(db).execute("INSERT INTO playlist_tracks(playlist_id, track_id, position)"
                                  " VALUES(1, ?, ?)",
                                  {t, t});
        }

        // Plain SQL shows the collision that the store's own method has to resolve: the path is
        // unique, so the second row blocks the update.
        QVERIFY_THROWS_EXCEPTION(
            SqliteError,
            store_sql(db).execute("UPDATE tracks SET path = 'A/2.mp3' WHERE path = 'A/1.mp3'"));
        QVERIFY(!db.in_transaction());
        {
            TransactionGuard tx(db);
            store_sql(db).execute("INSERT INTO playlists(name) VALUES('Half')");
            // A constraint error undoes just the failing statement. The Half row is still pending
            // at this point and is dropped when the guard goes out of scope uncommitted.
            QVERIFY_THROWS_EXCEPTION(
                SqliteError, store_sql(db).execute("INSERT INTO playlists(name) VALUES('Mix')"));
        }
        QVERIFY(!db.in_transaction());

        // The target path is still held by the stale row. That row is removed and the moved one
        // takes the path with its id unchanged, so playlist entries pointing to the moved track
        // stay valid.
        db.update_track_path_title("A/1.mp3", "A/2.mp3", "2.mp3");
        QVERIFY(!db.in_transaction());
        // If one of the failures above had left a transaction open, this insert would join it and
        // the other connection below would not find the row.
        store_sql(db).execute("INSERT INTO playlists(name) VALUES('Next')");

        LibraryDB other(dir.path());
        QCOMPARE(count(other, "SELECT COUNT(*) FROM playlists WHERE name = 'Next'"), 1);
        QCOMPARE(count(other, "SELECT COUNT(*) FROM playlists WHERE name = 'Half'"), 0);
        const StoreRows rows = store_sql(other).execute("SELECT id, path, mtime FROM tracks");
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front()["id"].toLongLong(), moved);
        QCOMPARE(rows.front()["path"].toString(), QString("A/2.mp3"));
        // Marked so that the next reconcile reads the moved file again.
        QVERIFY(rows.front()["mtime"].isNull());
        // The stale row's entry stays, missing, under the path its file had.
        const StoreRows entries = store_sql(other).execute(
            "SELECT track_id, missing_path FROM playlist_tracks ORDER BY position");
        QCOMPARE(entries.size(), size_t(2));
        QCOMPARE(entries[0][0].toLongLong(), moved);
        QVERIFY(entries[1][0].isNull());
        QCOMPARE(entries[1][1].toString(), QString("A/2.mp3"));
    }

    void a_store_from_before_versions_is_upgraded_in_place() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(BRAMBLE_FIXTURES_DIR "/store_v0/library.sqlite3",
                            dir.filePath("library.sqlite3")));
        // QFile::copy carries the permissions over, so a copy of a read-only fixture would be
        // read-only too and could not be upgraded.
        QFile::setPermissions(dir.filePath("library.sqlite3"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Has to be read before the store is opened, since opening converts these times in place.
        const StoreRows before = raw_rows(dir.filePath("library.sqlite3"));
        {
            LibraryDB db(dir.path());
            QCOMPARE(db.schema_version(), LibraryDB::SCHEMA_VERSION);
            QCOMPARE(count(db, "SELECT COUNT(*) FROM tracks"), 3);
            QCOMPARE(count(db, "SELECT COUNT(*) FROM albums"), 1);
            // The playlist holds 02.mp3 before 01.mp3, an order that sorting by path would not
            // give, so the stored positions are what is being checked.
            const StoreRows mix = store_sql(db).execute(
                "SELECT t.path FROM playlist_tracks pt JOIN playlists p"
                " ON p.id = pt.playlist_id JOIN tracks t ON t.id = pt.track_id"
                " WHERE p.name = 'Mix' ORDER BY pt.position");
            QCOMPARE(mix.size(), size_t(2));
            QCOMPARE(mix[0][0].toString(), QString("Library/Rock/Band/One/02.mp3"));
            QCOMPARE(mix[1][0].toString(), QString("Library/Rock/Band/One/01.mp3"));
            QCOMPARE(count(db, "SELECT COUNT(*) FROM playlists WHERE name = 'Empty'"), 1);
            QCOMPARE(db.get_meta("path_scheme").toString(), QString("relative_exe"));
            // Whole seconds became nanoseconds.
            const StoreRows after =
                store_sql(db).execute("SELECT id, mtime, ctime FROM tracks ORDER BY id");
            QCOMPARE(after.size(), before.size());
            // Both lists are sorted by id, so equal indexes mean the same track. A stored time of
            // 5 seconds must read back as 5000000000.
            for (size_t i = 0; i < after.size(); ++i) {
                QCOMPARE(after[i]["mtime"].toLongLong(),
                         before[i]["mtime"].toLongLong() * 1000000000LL);
                QCOMPARE(after[i]["ctime"].toLongLong(),
                         before[i]["ctime"].toLongLong() * 1000000000LL);
            }
        }
        // Opening again applies nothing twice.
        LibraryDB again(dir.path());
        // A second conversion would multiply the time by a thousand million once more, so
        // comparing one track is enough to notice it.
        QCOMPARE(store_sql(again)
                     .execute("SELECT mtime FROM tracks ORDER BY id")
                     .front()[0]
                     .toLongLong(),
                 before.front()["mtime"].toLongLong() * 1000000000LL);
    }

    // A version-1 store: read as it is where it cannot be written, else upgraded in place
    // with every row and playlist entry kept and the new numbers unknown (NULL) until the
    // next reconcile reads the files.
    void a_version_1_store_gains_track_numbers_and_keeps_its_rows() {
        QTemporaryDir dir;
        const QString file = dir.filePath("library.sqlite3");
        QVERIFY(QFile::copy(BRAMBLE_FIXTURES_DIR "/store_v1/library.sqlite3", file));
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Taken before the first open, to show that reading an old store without write access
        // leaves the file byte for byte as it was.
        const QByteArray bytes = read_all(file);
        // Names only columns present in both versions, so the same query can run before and after
        // the upgrade and the results can be compared whole.
        const QString rows_sql = "SELECT id, album_id, title, path, filename, mtime, file_size"
                                 " FROM tracks ORDER BY id";
        StoreRows before;
        {
            LibraryDBOptions read_only;
            read_only.read_only = true;
            LibraryDB db(dir.path(), read_only);
            // A read-only open does not upgrade: the version stays 1, and the missing number
            // columns read as a default TrackNumbers and as track number 0.
            QCOMPARE(db.schema_version(), 1);
            QVERIFY(!db.has_track_numbers());
            const std::vector<TrackRecord> rows = db.all_tracks();
            QCOMPARE(rows.size(), size_t(3));
            QCOMPARE(rows.front().numbers, TrackNumbers());
            QCOMPARE(db.track_number_of("Library/Rock/Band/One/01.mp3"), 0);
            before = store_sql(db).execute(rows_sql);
        }
        QCOMPARE(read_all(file), bytes);
        {
            LibraryDB db(dir.path());
            QCOMPARE(db.schema_version(), LibraryDB::SCHEMA_VERSION);
            QVERIFY(db.has_track_numbers());
            const StoreRows after = store_sql(db).execute(rows_sql);
            QCOMPARE(after.size(), size_t(3));
            for (size_t i = 0; i < after.size(); ++i) {
                QCOMPARE(after[i].values(), before[i].values());
            }
            // NULL means that the tags have not been read yet, as opposed to the 0 written further
            // down for tags that were read and hold no number.
            QCOMPARE(count(db, "SELECT COUNT(*) FROM tracks WHERE track_number IS NULL AND"
                               " disc_number IS NULL AND year IS NULL"),
                     3);
            const StoreRows mix = store_sql(db).execute(
                "SELECT pt.track_id FROM playlist_tracks pt JOIN playlists p"
                " ON p.id = pt.playlist_id WHERE p.name = 'Mix' ORDER BY pt.position");
            QCOMPARE(mix.size(), size_t(2));
            QCOMPARE(mix[0][0].toLongLong(), 1);
            QCOMPARE(mix[1][0].toLongLong(), 3);
            QCOMPARE(count(db, "SELECT COUNT(*) FROM playlists WHERE name = 'Empty'"), 1);
            QCOMPARE(db.get_meta("path_scheme").toString(), QString("relative_exe"));

            // A row written now keeps its numbers; 0 stands for "the tags give none".
            db.upsert_track(track_row(1, "Alpha", "Band", "Rock", "Band", 1044, 4517,
                                      "Library/Rock/Band/One/02.mp3", "02.mp3", 5, 5,
                                      TrackNumbers{1, 0, 2001}));
            QCOMPARE(db.track_number_of("Library/Rock/Band/One/02.mp3"), 1);
            // The upsert above found its path in the row with id 1 and updated it there. Its
            // TrackNumbers{1, 0, 2001} come back as track 1, disc 0 and year 2001.
            const StoreRow row = store_sql(db).execute("SELECT * FROM tracks WHERE id = 1").front();
            QCOMPARE(row["disc_number"].toLongLong(), 0);
            QCOMPARE(row["year"].toLongLong(), 2001);
        }
        // Opening again applies nothing twice.
        LibraryDB again(dir.path());
        QCOMPARE(again.track_number_of("Library/Rock/Band/One/02.mp3"), 1);
        QCOMPARE(count(again, "SELECT COUNT(*) FROM tracks"), 3);
    }

    void a_store_from_a_newer_version_is_refused_and_left_alone() {
        QTemporaryDir dir;
        {
            LibraryDB db(dir.path());
            // Claims a schema one step above what the program knows, by setting the version number
            // SQLite keeps in the file header. The tables themselves are unchanged, so the number
            // alone must cause the refusal.
            store_sql(db).execute(
                QString("PRAGMA user_version=%1").arg(LibraryDB::SCHEMA_VERSION + 1));
        }
        // Read after the connection is closed: in WAL mode a change may sit in the log beside the
        // file until the last connection closes and copies it over.
        const QByteArray bytes = read_all(dir.filePath("library.sqlite3"));
        try {
            LibraryDB db(dir.path());
            QFAIL("expected a refusal");
        } catch (const StoreTooNew& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(dir.filePath("library.sqlite3")) &&
                         message.contains("newer version of Bramble"),
                     qPrintable(message));
        }
        QCOMPARE(read_all(dir.filePath("library.sqlite3")), bytes);
    }

    // A full disk is said as such, also where SQLite gives it as an I/O failure (growing its
    // shared memory, syncing); other I/O failures keep their question about the drive.
    void a_full_disk_is_said_as_such_data() {
        // A row holds an SQLite result code, the system's error number that came with it, and
        // whether the two together mean a full disk.
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("os_error");
        QTest::addColumn<bool>("full");
        QTest::newRow("full") << SQLITE_FULL << 0 << true;
        // The same family of I/O errors appears with and without a full disk, so the code alone
        // cannot decide: here ENOSPC does, while the read failure with EIO counts as a drive
        // problem.
        QTest::newRow("shared memory, no room") << SQLITE_IOERR_SHMSIZE << ENOSPC << true;
        QTest::newRow("sync, over quota") << SQLITE_IOERR_FSYNC << EDQUOT << true;
        QTest::newRow("log not made, no room") << SQLITE_CANTOPEN << ENOSPC << true;
        QTest::newRow("read failed") << SQLITE_IOERR_READ << EIO << false;
    }
    void a_full_disk_is_said_as_such() {
        QFETCH(int, code);
        QFETCH(int, os_error);
        QFETCH(bool, full);
        QTemporaryDir dir;
        const QString path = dir.filePath("library.sqlite3");
        const QString text =
            store_failure_text(SqliteError(code, "disk I/O error", path.toStdString(), os_error));
        // Comparing the test with the flag checks both directions: rows marked full must begin
        // with this text, and the others must not.
        QCOMPARE(text.startsWith("The disk is full: " + path +
                                 " could not be written. Free some "
                                 "space on the drive and try again."),
                 full);
        // The read failure is the row that expects the question about the drive: full is false and
        // the code is not SQLITE_CANTOPEN. A full disk must not also send the user to look at the
        // cable.
        QCOMPARE(text.contains("connected and awake"), !full && code != SQLITE_CANTOPEN);
    }

    // A store whose file is marked read-only (even for a user the system lets write anything)
    // is read, and its writes are refused at once, never waited on.
    void a_store_marked_read_only_is_read_and_refuses_writes() {
        QTemporaryDir dir;
        {
            LibraryDB db(dir.path());
            // Written while the file can still be changed, so there is a row to read back once it
            // is marked.
            store_sql(db).execute("INSERT INTO playlists(name) VALUES('Mix')");
        }
        const QString path = dir.filePath("library.sqlite3");
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        std::vector<double> sleeps;
        LibraryDBOptions options;
        // Records the waits between retries instead of sleeping, so the test can see that none was
        // asked for.
        options.sleeper = [&](double s) { sleeps.push_back(s); };
        LibraryDB db(dir.path(), options);
        QCOMPARE(db.write_refused_because(), QString("the file is marked read-only"));
        QCOMPARE(count(db, "SELECT COUNT(*) FROM playlists"), 1);
        // Three ways into a write: a statement with retries, a transaction that asks for the write
        // lock as it begins, and the check made before any SQL. All must give the same error code
        // and the same message.
        for (const auto& write : std::vector<std::function<void()>>{
                 [&] { store_sql(db).exec_retry("INSERT INTO playlists(name) VALUES('Road')"); },
                 [&] { TransactionGuard tx(db, TransactionGuard::Mode::Immediate); },
                 [&] { db.check_writable(); }}) {
            try {
                write();
                QFAIL("a write reached a store marked read-only");
            } catch (const SqliteError& e) {
                // The primary code is compared because SQLite may report a more detailed extended
                // code for the same refusal.
                QCOMPARE(e.primary_code(), SQLITE_READONLY);
                QCOMPARE(store_failure_text(e),
                         "The library database " + path +
                             " is read-only (the file is marked read-only): the library can be "
                             "viewed but not changed. Make the file writable and try again.");
            }
        }
        QVERIFY(sleeps.empty());
        // Made writable again because some systems will not delete a read-only file when the
        // temporary directory is removed.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void a_lock_held_by_another_program_is_told_while_waiting() {
        QTemporaryDir dir;
        std::vector<BusyWait> waits;
        LibraryDBOptions options;
        // Long enough for more than one report while the lock is held, short enough that the test
        // gives up quickly.
        options.busy_timeout_ms = 300;
        options.on_busy = [&](const BusyWait& w) { waits.push_back(w); };
        LibraryDB db(dir.path(), options);
        LibraryDB holder(dir.path());
        // Takes the write lock and keeps it until end_bulk, playing the part of the other program.
        holder.begin_bulk();
        try {
            store_sql(db).execute("INSERT INTO playlists(name) VALUES('Mix')");
            QFAIL("expected a failure");
        } catch (const SqliteError& e) {
            const QString text = store_failure_text(e);
            QVERIFY2(text.startsWith("The library database is in use by another program (" +
                                     db.db_path + ")"),
                     qPrintable(text));
        }
        QVERIFY(!db.in_transaction());
        // At least one report while still waiting and one on giving up; the first and last entries
        // below tell the two apart.
        QVERIFY(waits.size() >= 2);
        QCOMPARE(waits.front().db_path, db.db_path);
        QVERIFY(!waits.front().giving_up);
        QVERIFY(waits.back().giving_up);
        QCOMPARE(store_busy_text(db.db_path),
                 "The library database is in use by another program (" + db.db_path +
                     QString::fromUtf8("); retrying\u2026"));
        holder.end_bulk();
        store_sql(db).execute("INSERT INTO playlists(name) VALUES('Mix')");
        // Exactly one row: the attempt that gave up left nothing behind, and the same insert went
        // through once the lock was released.
        QCOMPARE(count(holder, "SELECT COUNT(*) FROM playlists"), 1);
    }

    void locked_is_retried_on_schedule_then_given_up() {
        QTemporaryDir dir;
        std::vector<double> sleeps;
        LibraryDBOptions options;
        // Keeps SQLite's own wait at a millisecond, so what is measured is the retry schedule,
        // whose pauses go to the sleeper and take no real time.
        options.busy_timeout_ms = 1;
        options.sleeper = [&](double s) { sleeps.push_back(s); };
        LibraryDB db(dir.path(), options);
        LibraryDB holder(dir.path());
        holder.begin_bulk(); // holds the write lock
        try {
            store_sql(db).exec_retry("INSERT INTO meta(key, value) VALUES('a', 'b')", {}, true);
            QFAIL("expected a failure");
        } catch (const SqliteError& e) {
            QVERIFY(QString(e.what()).contains("database is locked"));
        }
        // The pause doubles from half a second and is capped at 8. The first four add up to 7.5
        // and the eleven at the cap to 88, which gives the 95.5 seconds checked below.
        const std::vector<double> expected = {0.5, 1, 2, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
        QCOMPARE(sleeps, expected);
        double total = 0;
        for (double s : sleeps) {
            total += s;
        }
        QCOMPARE(total, 95.5);
        holder.end_bulk();

        sleeps.clear();
        // The lock has been released and the statement is harmless, so the failure comes from the
        // final argument alone: with 0 there is no attempt to make and the call reports exhausted
        // retries.
        QVERIFY_THROWS_EXCEPTION(SqliteError, store_sql(db).exec_retry("SELECT 1", {}, false, 0));
        try {
            store_sql(db).exec_retry("SELECT 1", {}, false, 0);
        } catch (const SqliteError& e) {
            QCOMPARE(QString(e.what()), QString("SQLite retry exhausted"));
            QVERIFY(e.is_operational());
        }
    }

    void constraint_fails_at_once() {
        QTemporaryDir dir;
        int sleeps = 0;
        LibraryDBOptions options;
        // Counts the pauses. Trying again cannot cure a duplicate name, so a constraint error must
        // reach the caller without one.
        options.sleeper = [&](double) { ++sleeps; };
        LibraryDB db(dir.path(), options);
        store_sql(db).exec_retry("INSERT INTO playlists(name) VALUES(?)", {"Mix"}, true);
        try {
            store_sql(db).exec_retry("INSERT INTO playlists(name) VALUES(?)", {"Mix"}, true);
            QFAIL("expected a constraint violation");
        } catch (const SqliteError& e) {
            QVERIFY(e.is_constraint());
            // Lock trouble and exhausted retries count as operational; a broken constraint does
            // not, which lets callers tell a passing condition from a wrong value.
            QVERIFY(!e.is_operational());
        }
        QCOMPARE(sleeps, 0);
    }

    void remove_track_leaves_its_playlist_entries_missing_album_stays() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        const qint64 album = db.upsert_album("A", "", "", "", "A");
        const qint64 t = add_track(db, album, "A/1.mp3");
        const qint64 keep = add_track(db, album, "A/2.mp3");
        // Two playlists hold the same pair of tracks, so removing one track has to reach its
        // entries in both.
        for (const char* name : {"P1", "P2"}) {
            store_sql(db).execute("INSERT INTO playlists(name) VALUES(?)", {name});
            const qint64 pl = db.last_insert_rowid();
            store_sql(db).execute(
                "INSERT INTO playlist_tracks(playlist_id, track_id, position) VALUES(?, ?, 1)",
                {pl, t});
            store_sql(db).execute(
                "INSERT INTO playlist_tracks(playlist_id, track_id, position) VALUES(?, ?, 2)",
                {pl, keep});
        }
        db.commit();
        db.remove_track_by_path("A/1.mp3");
        // A path that is not stored is accepted without an error and changes nothing.
        db.remove_track_by_path("A/none.mp3");
        // Two playlists with two entries each still make four. The removed track's two have lost
        // their track id and keep the old path instead, so a playlist can show what is missing and
        // the order of the rest is unchanged.
        QCOMPARE(count(db, "SELECT COUNT(*) FROM playlist_tracks"), 4);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM playlist_tracks WHERE track_id IS NULL"
                           " AND missing_path = 'A/1.mp3'"),
                 2);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM albums"), 1);
        // With the optional last argument the title changes along with the path. The new path lies
        // in another folder and is free, so no row has to give way.
        db.update_track_path_title("A/2.mp3", "B/2.mp3", "2.mp3", QString("New title"));
        const StoreRows rows = store_sql(db).execute("SELECT path, title FROM tracks");
        QCOMPARE(rows.front()["path"].toString(), QString("B/2.mp3"));
        QCOMPARE(rows.front()["title"].toString(), QString("New title"));
    }
};

// Runs the tests without a graphical application, so no display is needed. The moc include after
// it supplies the code Q_OBJECT requires for a class defined in a source file.
QTEST_GUILESS_MAIN(LibraryDBTest)
#include "tst_library_db.moc"
