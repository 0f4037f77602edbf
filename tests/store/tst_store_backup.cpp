#include "store/library_db.h"
#include "store/store_backup.h"
#include "store/store_sql.h"
#include "store/transaction_guard.h"
#include "support/audio_fixtures.h"
#include "support/store_fill.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

qint64 count(LibraryDB& db, const QString& sql) {
    return store_sql(db).execute(sql).front()[0].toLongLong();
}

QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) {
        out << QFileInfo(p).fileName();
    }
    return out;
}

// A store with two tracks and a playlist holding both.
void fill(LibraryDB& db) {
    const qint64 a = fixtures::add_track(db, fixtures::track("Music/A/1.mp3", "One"));
    const qint64 b = fixtures::add_track(db, fixtures::track("Music/A/2.mp3", "Two"));
    store_sql(db).execute("INSERT INTO playlists(id, name) VALUES(7, 'Road')");
    store_sql(db).execute(
        "INSERT INTO playlist_tracks(playlist_id, track_id, position) VALUES(7, ?, 1), (7, ?, 2)",
        {b, a});
}

} // namespace

class StoreBackupTest : public QObject {
    Q_OBJECT

    QDateTime clock_ = QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0));

    StoreBackup backups(const QString& app) {
        return StoreBackup(app, ErrorLog(app + "/bramble_errors.log"), [this] { return clock_; });
    }

private slots:
    // A copy made while another connection has written without committing holds the last
    // committed state, in a file complete in itself, with every playlist entry.
    void a_backup_is_one_consistent_state() {
        QTemporaryDir app;
        LibraryDB db(app.path());
        fill(db);
        QString made;
        {
            LibraryDB other(app.path());
            TransactionGuard pending(other, TransactionGuard::Mode::Immediate);
            store_sql(other).execute("DELETE FROM playlist_tracks");
            made = backups(app.path()).make(db);
        }
        QCOMPARE(QFileInfo(made).fileName(), QString("library-2026-03-01-090000.sqlite3"));
        QCOMPARE(StoreBackup::check(made), QString());
        QVERIFY(!QFileInfo::exists(made + "-wal"));

        QTemporaryDir copy;
        QVERIFY(QFile::copy(made, copy.filePath("library.sqlite3")));
        LibraryDB restored(copy.path());
        QCOMPARE(count(restored, "SELECT count(*) FROM tracks"), 2);
        QCOMPARE(count(restored, "SELECT track_id FROM playlist_tracks WHERE playlist_id = 7 AND "
                                 "position = 1"),
                 count(db, "SELECT id FROM tracks WHERE title = 'Two'"));
        // Nothing else is left in the folder: the temporary name is gone.
        QCOMPARE(QDir(app.path() + "/backups").entryList(QDir::Files),
                 QStringList{"library-2026-03-01-090000.sqlite3"});
    }

    // Before operations at most one an hour, at start one a day, and the newest seven kept.
    void backups_are_hourly_daily_and_pruned_to_seven() {
        QTemporaryDir app;
        LibraryDB db(app.path());
        StoreBackup b = backups(app.path());
        b.make_if_due(db);
        clock_ = clock_.addSecs(59 * 60);
        b.make_if_due(db);
        b.make_if_none_today(db);
        QCOMPARE(names(b.list()), QStringList{"library-2026-03-01-090000.sqlite3"});

        clock_ = clock_.addSecs(60);
        b.make_if_due(db);
        QCOMPARE(b.list().size(), 2);
        QCOMPARE(names(b.list()).front(), QString("library-2026-03-01-100000.sqlite3"));

        for (int hour = 0; hour < 8; ++hour) {
            clock_ = clock_.addSecs(3600);
            b.make_if_due(db);
        }
        QCOMPARE(
            names(b.list()),
            (QStringList{"library-2026-03-01-180000.sqlite3", "library-2026-03-01-170000.sqlite3",
                         "library-2026-03-01-160000.sqlite3", "library-2026-03-01-150000.sqlite3",
                         "library-2026-03-01-140000.sqlite3", "library-2026-03-01-130000.sqlite3",
                         "library-2026-03-01-120000.sqlite3"}));

        // The next morning's first start makes one though the last is not a day old.
        clock_ = QDateTime(QDate(2026, 3, 2), QTime(7, 30, 0));
        b.make_if_none_today(db);
        QCOMPARE(names(b.list()).front(), QString("library-2026-03-02-073000.sqlite3"));
        QCOMPARE(b.list().size(), qsizetype(StoreBackup::KEEP));

        // A clock put back does not stop backups for the hours it was put back by.
        clock_ = QDateTime(QDate(2026, 3, 1), QTime(20, 0, 0));
        b.make_if_due(db);
        QVERIFY(names(b.list()).contains("library-2026-03-01-200000.sqlite3"));
    }

    // A backup that cannot be made is logged, and the caller goes on.
    void a_failed_backup_never_fails_the_operation() {
        QTemporaryDir app;
        LibraryDB db(app.path());
        fixtures::write_bytes(app.path() + "/backups", "a file where the folder should be");
        backups(app.path()).make_if_due(db);
        StoreBackup::before_change(db);
        const QString log =
            QString::fromUtf8(fixtures::read_bytes(app.path() + "/bramble_errors.log"));
        QVERIFY2(log.count("STORE_BACKUP: ") == 2, qPrintable(log));
        QVERIFY(backups(app.path()).list().isEmpty());
    }

    // Only a file that opens as a library this version can use, with its integrity checked,
    // is taken.
    void check_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("sound") << ""
                               << "";
        QTest::newRow("garbage") << "garbage"
                                 << "file is not a database";
        QTest::newRow("empty file") << "empty"
                                    << "the file is empty";
        QTest::newRow("cut short") << "truncated"
                                   << "*";
        QTest::newRow("newer version") << "newer"
                                       << "it was written by a newer version of Bramble";
        QTest::newRow("another database") << "other"
                                          << "it holds no library";
    }
    void check() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        QTemporaryDir app;
        const QString file = app.path() + "/library.sqlite3";
        {
            LibraryDB db(app.path());
            fill(db);
            for (int i = 0; i < 200; ++i) {
                fixtures::add_track(db, fixtures::track(QString("Music/B/%1.mp3").arg(i), "x"));
            }
            if (damage == "newer") {
                store_sql(db).execute(
                    QString("PRAGMA user_version=%1").arg(LibraryDB::SCHEMA_VERSION + 1));
            } else if (damage == "other") {
                store_sql(db).execute("DROP TABLE playlist_tracks");
            }
        }
        if (damage == "garbage") {
            fixtures::write_bytes(file, QByteArray(8192, 'x'));
        } else if (damage == "empty") {
            fixtures::write_bytes(file, {});
        } else if (damage == "truncated") {
            QVERIFY(QFile::resize(file, QFileInfo(file).size() / 2));
        }
        // A store cut short fails in words that depend on where the cut fell.
        const QString problem = StoreBackup::check(file);
        QCOMPARE(problem.isEmpty(), reason.isEmpty());
        if (reason != "*") {
            QCOMPARE(problem, reason);
        }
    }
};

QTEST_GUILESS_MAIN(StoreBackupTest)
#include "tst_store_backup.moc"
