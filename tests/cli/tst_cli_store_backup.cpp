/*
 * Drives bramble-cli in a fresh application folder for each test row and judges it by exit status,
 * output and the files it leaves. The first test builds playlists, ages the only backup so that a
 * second one is made, changes playlists after that, damages the store and expects restore-store to
 * combine the backup with the newer playlist files. The second test covers the refusals and the
 * forced restore. The order of commands matters throughout, because it decides which backups exist
 * and what each of them holds.
 */
#include "store/library_db.h"
#include "store/store_backup.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/cli_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Backups of the store as bramble-cli makes them, and a broken store put back from one.
class CliStoreBackupTest : public QObject {
    Q_OBJECT

    using Result = fixtures::CliResult;

    // Lives as long as the test object; init gives each row its own subfolder below it, so rows
    // share no store or backups.
    QTemporaryDir tmp_;
    // Set by init before each row. The helpers below read it, so they are of use only after init
    // has run.
    QString app_;

    Result run(const QStringList& args) { return fixtures::run_cli(app_, args); }

    // The time in each name has a fixed width with the year first, so reverse name order puts the
    // newest backup first and front() is the latest one. Callers check the size before they rely
    // on front().
    QStringList backups() const {
        return QDir(app_ + "/backups")
            .entryList({"library-*.sqlite3"}, QDir::Files, QDir::Name | QDir::Reversed);
    }

    // Each playlist with the stored paths of its tracks in order, as bramble-cli shows them.
    QMap<QString, QStringList> playlists() {
        QMap<QString, QStringList> out;
        // Exit statuses are not looked at here: output that is not a JSON array yields no
        // playlists or no entries.
        const Result list = run({"playlist", "list", "--json"});
        for (const QJsonValue& p : QJsonDocument::fromJson(list.out.toUtf8()).array()) {
            const QString name = p.toObject()["name"].toString();
            const Result show = run({"playlist", "show", name, "--json"});
            // Taking the reference also inserts the name, so a playlist without entries still
            // appears in the map, as 'Mix' must in the second test.
            QStringList& paths = out[name];
            for (const QJsonValue& e : QJsonDocument::fromJson(show.out.toUtf8()).array()) {
                paths << e.toObject()["path"].toString();
            }
        }
        return out;
    }

private slots:
    void init() {
        app_ = tmp_.path() + "/" + QString::number(QRandomGenerator::global()->generate()) + "/app";
        QVERIFY(QDir().mkpath(app_));
        QVERIFY(fixtures::install_cli(app_));
    }

    void a_broken_store_comes_back_from_its_backup_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("cut short") << "truncated";
        QTest::newRow("from a newer version") << "newer";
    }
    void a_broken_store_comes_back_from_its_backup() {
        QFETCH(QString, damage);
        // The sources lie beside the application folder, so the import has to copy them into the
        // library.
        const QString src = QFileInfo(app_).path() + "/src/Alb";
        for (const QString n : {"01", "02", "03"}) {
            fixtures::make_audio(src + "/" + n + ".mp3", {n, "Alb", "Band", "", "Rock"});
        }
        QCOMPARE(run({"import", "--yes", src}).status, 0);
        const QString dir = "Library/Rock/Band/Alb/";
        QCOMPARE(run({"playlist", "create", "Road"}).status, 0);
        // The order 03, 01, 02 is not that of the names, so a restore that sorted the entries
        // would be noticed.
        QCOMPARE(
            run({"playlist", "add", "Road", dir + "03.mp3", dir + "01.mp3", dir + "02.mp3"}).status,
            0);
        QCOMPARE(run({"playlist", "create", "Quiet"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Quiet", dir + "02.mp3"}).status, 0);
        // All within the hour: one backup, made before the import.
        QCOMPARE(backups().size(), 1);

        // An hour on, the next operation first backs up the store as it then is.
        const QString first = backups().front();
        // The backup's age is read from its name, so renaming it is enough to age it. Going back
        // 7200 seconds, a backup named 12:30:00 becomes 10:30:00, well past the hour.
        const QString earlier =
            StoreBackup::made_at(first).addSecs(-7200).toString("yyyy-MM-dd-HHmmss");
        QVERIFY(QFile::rename(app_ + "/backups/" + first,
                              app_ + "/backups/library-" + earlier + ".sqlite3"));
        // Taken before the second backup is made, so it is also what that backup holds: Road with
        // three entries and Quiet with only 02.mp3.
        const QMap<QString, QStringList> before = playlists();
        QCOMPARE(before["Road"], (QStringList{dir + "03.mp3", dir + "01.mp3", dir + "02.mp3"}));
        // The second backup is made before this command takes effect, so 'Later' is not in it and
        // can only return from its playlist file.
        QCOMPARE(run({"playlist", "create", "Later"}).status, 0);
        QCOMPARE(backups().size(), 2);
        // Changes after that backup live on in the playlists' files.
        QCOMPARE(run({"playlist", "add", "Later", dir + "01.mp3"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Quiet", dir + "03.mp3"}).status, 0);

        const QString store = app_ + "/library.sqlite3";
        // A leftover write-ahead log could hold changes that the main file lacks. Without one, the
        // main file is the whole store, and damaging it damages everything.
        QVERIFY(!QFile::exists(store + "-wal"));
        if (damage == "garbage") {
            fixtures::write_bytes(store, QByteArray(8192, 'x'));
        } else if (damage == "truncated") {
            // Keeps the start of the file, so it still begins like a database and the damage lies
            // in what is missing. The garbage row has no valid start at all.
            QVERIFY(QFile::resize(store, 2048));
        } else {
            // The database itself stays sound here; only its version number is one higher than
            // this program knows. The handle goes out of scope at the end of the branch, before
            // the bytes are read below.
            LibraryDB db(app_);
            store_sql(db).execute(
                QString("PRAGMA user_version=%1").arg(LibraryDB::SCHEMA_VERSION + 1));
        }
        // Read before any further command, so the later comparison shows that neither the failed
        // listing nor the restore altered the broken file.
        const QByteArray broken = fixtures::read_bytes(store);

        // Even a command that only reads has to fail and name the way out, not start an empty
        // store in place of the broken one.
        Result r = run({"playlist", "list"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("run 'bramble-cli restore-store'"), qPrintable(r.err));

        r = run({"restore-store"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith("Restored the library database from " +
                                  QDir::toNativeSeparators(app_ + "/backups/" + backups().front())),
                 qPrintable(r.out + r.err));
        // The broken file is kept aside, as it was.
        const QStringList kept = QDir(app_).entryList({"library.sqlite3.bad-*"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        // The stamp in this name is written as eight digits, a hyphen and six digits, unlike the
        // hyphenated date in backup names.
        QVERIFY(QRegularExpression("^library\\.sqlite3\\.bad-\\d{8}-\\d{6}$")
                    .match(kept[0])
                    .hasMatch());
        QCOMPARE(fixtures::read_bytes(app_ + "/" + kept[0]), broken);
        QVERIFY(r.out.contains(kept[0]));
        // Every playlist the backup held is back, in order, and the ones changed or made
        // since are read back from their files.
        QVERIFY2(r.out.contains("Read back from their playlist files, newer than the backup: "
                                "2 playlist(s) ('Later', 'Quiet'), 3 entr(ies)."),
                 qPrintable(r.out));
        // Road was not touched after the backup and stays as it was. Later has one entry and Quiet
        // now has two, which makes the 2 playlists and 3 entries of the message above.
        QMap<QString, QStringList> expected = before;
        expected["Later"] = QStringList{dir + "01.mp3"};
        expected["Quiet"] << dir + "03.mp3";
        QCOMPARE(playlists(), expected);
    }

    // A store that opens is not replaced unless asked; nothing usable, nothing changed.
    void restore_store_changes_nothing_it_should_not() {
        // Nothing has run in this folder yet, so there is no backup to restore from.
        Result r = run({"restore-store"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("no backup in"), qPrintable(r.err));
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        QCOMPARE(backups().size(), 1);
        // Kept as bytes, so that the refused restore is shown to have left the file exactly as it
        // was, not merely readable.
        const QByteArray store = fixtures::read_bytes(app_ + "/library.sqlite3");
        r = run({"restore-store"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("opens and passes its integrity check; nothing was changed"),
                 qPrintable(r.err));
        QCOMPARE(fixtures::read_bytes(app_ + "/library.sqlite3"), store);
        // A bare file name is enough to pick the backup; it need not be a path.
        r = run({"restore-store", "--force", backups().front()});
        QCOMPARE(r.status, 0);
        // The backup was made before the playlist was; its file, newer, brings it back.
        QVERIFY2(r.out.contains("1 playlist(s) ('Mix'), 0 entr(ies)"), qPrintable(r.out));
        QCOMPARE(playlists(), (QMap<QString, QStringList>{{"Mix", {}}}));
        // The store that was replaced was sound, yet it is put aside just like a broken one, so a
        // forced restore loses nothing.
        QCOMPARE(QDir(app_).entryList({"library.sqlite3.bad-*"}, QDir::Files).size(), 1);
    }
};

QTEST_GUILESS_MAIN(CliStoreBackupTest)
#include "tst_cli_store_backup.moc"
