/*
 * Runs PortablePaths against a real store in a temporary folder and checks three things: turning
 * absolute album and track paths into ones relative to the application folder, deciding at start
 * whether to skip the reconcile, and recording the current application folder. The tests fill the
 * store through LibraryDB, call one PortablePaths method, then read back the path columns, the
 * meta values and the error log. Two meta keys carry the state between calls: "path_scheme", set
 * to "relative_exe" once a conversion has finished, and "last_exe_dir", the folder last recorded.
 */
#include "app/error_log.h"
#include "app/stored_paths.h"
#include "store/library_db.h"
#include "store/portable_paths.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/track_row.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A store in a temporary folder whose paths are judged against a given application folder
// text, so that both path flavours run here.
struct Fixture {
    // Declared before the store because members are built in declaration order and destroyed in
    // reverse: the folder must exist when the store opens in it, and the store must be gone before
    // the folder is deleted.
    QTemporaryDir dir;
    LibraryDB db;
    StoredPaths paths;
    ErrorLog log;
    Fixture(const QString& app, PathFlavour flavour, LibraryDBOptions options = {})
        : db(dir.path(), std::move(options)), paths(app, flavour),
          log(dir.path() + "/bramble_errors.log") {}
    // Builds a new object for each call, so anything one call passes to the next has to go through
    // the store, as it would between two starts of the program.
    PortablePaths portable() { return PortablePaths(db, paths, log); }
    // An absent key reads as "<absent>", which keeps it distinct from a key stored with an empty
    // value.
    QString meta(const char* key) { return db.get_meta(key, "<absent>").toString(); }
    QStringList column(const QString& table) {
        QStringList out;
        // Ordering by id gives the rows in the order they were inserted, so the result can be
        // compared directly with the expected lists.
        for (const StoreRow& row :
             store_sql(db).execute("SELECT path FROM " + table + " ORDER BY id")) {
            out << row[0].toString();
        }
        return out;
    }
};

// Makes a locked store fail after about 20 ms, with no pause wherever the sleeper is called, so
// the test of a blocked migration doesn't sit out the normal waits.
LibraryDBOptions no_waiting() {
    LibraryDBOptions options;
    options.sleeper = [](double) {};
    options.busy_timeout_ms = 20;
    return options;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot
// named without that ending, which then runs once per row, here with a new Fixture each time.
class PortablePathsTest : public QObject {
    Q_OBJECT

private slots:
    void migrate_data() {
        QTest::addColumn<int>("flavour");
        QTest::addColumn<QString>("app");
        QTest::addColumn<bool>("premarked");
        QTest::addColumn<QStringList>("albums"); // "before=>after"
        QTest::addColumn<QStringList>("tracks");
        QTest::addColumn<bool>("marked");
        const int win = int(PathFlavour::Windows);
        const int posix = int(PathFlavour::Posix);
        // A relative path cannot cross drives, so the E: album and the network share stay
        // absolute. The drive letter matches regardless of case: from D:\Apps\Player, two steps up
        // reach the root, so d:\songs\3.mp3 becomes ..\..\songs\3.mp3.
        QTest::newRow("windows: below, other drive, same drive elsewhere, relative")
            << win << "D:\\Apps\\Player" << false
            << QStringList{"D:\\Apps\\Player\\Music\\A=>Music\\A", "E:\\Songs=>E:\\Songs",
                           "Music\\B=>Music\\B"}
            << QStringList{"D:\\Apps\\Player\\Music\\A\\1.mp3=>Music\\A\\1.mp3",
                           "\\\\nas\\share\\2.mp3=>\\\\nas\\share\\2.mp3",
                           "d:\\songs\\3.mp3=>..\\..\\songs\\3.mp3"}
            << true;
        QTest::newRow("posix: below and elsewhere")
            << posix << "/opt/player" << false << QStringList{"/opt/player/Music/A=>Music/A"}
            << QStringList{"/opt/player/Music/A/1.mp3=>Music/A/1.mp3",
                           "/srv/2.mp3=>../../srv/2.mp3", "Music/A/3.mp3=>Music/A/3.mp3"}
            << true;
        // The third track would become Music/A/2.mp3, which the second already holds, so the
        // unique path constraint stops the run there. The first track keeps its new path, the
        // fourth is never converted, and the scheme stays unmarked.
        QTest::newRow("collision stops, earlier rows stay converted, no mark")
            << posix << "/opt/player" << false << QStringList{"Music/A=>Music/A"}
            << QStringList{"/opt/player/Music/A/1.mp3=>Music/A/1.mp3",
                           "Music/A/2.mp3=>Music/A/2.mp3",
                           "/opt/player/Music/A/2.mp3=>/opt/player/Music/A/2.mp3",
                           "/opt/player/Music/A/3.mp3=>/opt/player/Music/A/3.mp3"}
            << false;
        // The mark alone decides: these absolute paths lie below the application folder and would
        // be converted if it were absent.
        QTest::newRow("already marked: nothing written")
            << posix << "/opt/player" << true << QStringList{"/opt/player/A=>/opt/player/A"}
            << QStringList{"/opt/player/A/1.mp3=>/opt/player/A/1.mp3"} << true;
    }
    void migrate() {
        QFETCH(int, flavour);
        QFETCH(QString, app);
        QFETCH(bool, premarked);
        QFETCH(QStringList, albums);
        QFETCH(QStringList, tracks);
        QFETCH(bool, marked);
        Fixture f(app, PathFlavour(flavour));
        if (premarked) {
            f.db.set_meta("path_scheme", "relative_exe");
        }
        QStringList albums_after;
        qint64 album_id = 0;
        for (const QString& pair : albums) {
            // The albums of a row differ only in their path. The id of the last one is kept, and
            // all the tracks go under it.
            album_id = f.db.upsert_album("A", "", "", "", pair.section("=>", 0, 0));
            albums_after << pair.section("=>", 1);
        }
        QStringList tracks_after;
        for (const QString& pair : tracks) {
            f.db.upsert_track(
                track_row(album_id, "T", "", "", "", 0, 0, pair.section("=>", 0, 0), "x", 0, 0));
            tracks_after << pair.section("=>", 1);
        }

        f.portable().migrate_db_paths_to_relative_once();

        QCOMPARE(f.column("albums"), albums_after);
        QCOMPARE(f.column("tracks"), tracks_after);
        QCOMPARE(f.meta("path_scheme"), marked ? QString("relative_exe") : QString("<absent>"));
        const QByteArray log = fixtures::read_bytes(f.log.path());
        // Holds in both directions: a run that ends marked must log nothing under this tag, and
        // one that ends unmarked must log its failure.
        QCOMPARE(log.contains("MIGRATE_REL_PATHS"), !marked);
        if (!marked) {
            QVERIFY2(log.contains("UNIQUE constraint failed: tracks.path"), log.constData());
        }
        // Checked for the failing row too, since a transaction left open there would affect later
        // writes on this connection.
        QVERIFY(!f.db.in_transaction());
    }

    void migration_blocked_by_another_writer_runs_again_next_start() {
        Fixture f("/opt/player", PathFlavour::Posix, no_waiting());
        const qint64 album = f.db.upsert_album("A", "", "", "", "/opt/player/A");
        f.db.upsert_track(
            track_row(album, "T", "", "", "", 0, 0, "/opt/player/A/1.mp3", "1.mp3", 0, 0));
        {
            LibraryDB other(f.dir.path());
            other.begin_bulk(); // holds the write lock
            // The failure must stay inside the call: it is logged and leaves the scheme unmarked,
            // which is what lets the second call below try again.
            f.portable().migrate_db_paths_to_relative_once();
            QCOMPARE(f.meta("path_scheme"), QString("<absent>"));
            QVERIFY(fixtures::read_bytes(f.log.path()).contains("] MIGRATE_REL_PATHS: "));
            QVERIFY(!f.db.in_transaction()); // nothing left holding a transaction open
            // Releases the write lock; the second migration could not write before this.
            other.end_bulk();
        }
        f.portable().migrate_db_paths_to_relative_once();
        QCOMPARE(f.column("tracks"), QStringList{"A/1.mp3"});
        QCOMPARE(f.column("albums"), QStringList{"A"});
        QCOMPARE(f.meta("path_scheme"), QString("relative_exe"));
    }

    void skip_on_start_data() {
        QTest::addColumn<QString>("scheme"); // empty: absent
        QTest::addColumn<bool>("tracks");
        QTest::addColumn<QString>("last"); // "$APP" for the folder's own text; empty: absent
        QTest::addColumn<bool>("skip");
        // The row that meets every condition: converted paths, at least one track, and a recorded
        // folder that differs from the current one. The rows expecting false each break one of
        // these.
        QTest::newRow("moved") << "relative_exe" << true << "/somewhere/else" << true;
        QTest::newRow("same folder") << "relative_exe" << true << "$APP" << false;
        // The folder is compared as exact text, so its own path in capitals counts as a different
        // folder.
        QTest::newRow("letter case counts") << "relative_exe" << true << "$UPPER" << true;
        QTest::newRow("moved, empty store")
            << "relative_exe" << false << "/somewhere/else" << false;
        QTest::newRow("never recorded") << "relative_exe" << true << "" << false;
        QTest::newRow("not converted") << "" << true << "/somewhere/else" << false;
        QTest::newRow("other scheme") << "absolute" << true << "/somewhere/else" << false;
    }
    void skip_on_start() {
        QFETCH(QString, scheme);
        QFETCH(bool, tracks);
        QFETCH(QString, last);
        QFETCH(bool, skip);
        QTemporaryDir app;
        // The application folder is a real one here, so its paths must follow the rules of the
        // platform running the test.
        Fixture f(app.path(), native_flavour());
        if (!scheme.isEmpty()) {
            f.db.set_meta("path_scheme", scheme);
        }
        if (tracks) {
            const qint64 album = f.db.upsert_album("A", "", "", "", "A");
            f.db.upsert_track(track_row(album, "T", "", "", "", 0, 0, "A/1.mp3", "1.mp3", 0, 0));
        }
        if (!last.isEmpty()) {
            // The temporary folder's name is known only at run time, so the table holds
            // placeholders that are filled in here.
            last.replace("$APP", app.path()).replace("$UPPER", app.path().toUpper());
            f.db.set_meta("last_exe_dir", last);
        }
        QCOMPARE(f.portable().should_skip_reconcile_on_start(), skip);
    }

    void mark_records_the_resolved_folder() {
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkdir("real"));
        const QString link = base.path() + "/link";
        QVERIFY(QFile::link(base.path() + "/real", link));
        Fixture f(link, native_flavour());
        f.portable().mark_current_exe_dir();
        // The expected path is made canonical as well, because the temporary folder may itself be
        // reached through a link.
        QCOMPARE(f.meta("last_exe_dir"), QDir(base.path() + "/real").canonicalPath());
        f.db.close(); // a closed store: silently nothing
        f.portable().mark_current_exe_dir();
    }
};

QTEST_MAIN(PortablePathsTest)
#include "tst_portable_paths.moc"
