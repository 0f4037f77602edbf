#include "audio/tag_io.h"
#include "reconcile/reconcile_worker.h"
#include "store/library_db.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/store_fill.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>

// A run whose library root goes away while it runs (a drive unplugged, a share dropped)
// removes nothing: what it did not find is not stale.
class RootVanishingTest : public QObject {
    Q_OBJECT

private slots:
    void root_gone_part_way_removes_nothing() {
        QTemporaryDir tmp;
        const QString app = tmp.path();
        const QString root = app + "/music";
        const ErrorLog log(app + "/bramble_errors.log");
        fixtures::make_audio(root + "/A/1.mp3");
        fixtures::make_audio(root + "/A/2.mp3");
        QCOMPARE(run_reconcile({app, root, 1, false}, log, {}).inserted, 2);
        {
            LibraryDB db(app);
            // A row whose file went before this run: stale in any run that lists the root.
            fixtures::add_track(db, fixtures::track("music/A/gone.mp3", "Gone"));
        }
        const auto count = [&app] {
            LibraryDB db(app);
            return store_sql(db).execute("SELECT COUNT(*) FROM tracks").front()[0].toInt();
        };

        const ReconcileSummary s =
            run_reconcile({app, root, 2, false}, log, [&](int processed, int, const QString&) {
                if (processed == 1) {
                    QDir().rename(root, root + ".away");
                }
            });
        QCOMPARE(s.error, std::optional<QString>("Library root disappeared during reconcile"));
        QCOMPARE(s.removed, 0);
        QCOMPARE(count(), 3); // the stale row stays with the others

        // With the root back, the same row goes as stale.
        QVERIFY(QDir().rename(root + ".away", root));
        const ReconcileSummary again = run_reconcile({app, root, 3, false}, log, {});
        QVERIFY(!again.error);
        QCOMPARE(again.removed, 1);
        QCOMPARE(count(), 2);
    }

    // A file that cannot be opened when its tags are read (its folder moved away under the
    // run, or the file itself gone) is never stored as a file without tags: its row stays as
    // it was, and once the root has gone the run stores nothing more.
    void a_read_that_cannot_open_keeps_the_row_data() {
        QTest::addColumn<int>("readers");
        QTest::addColumn<bool>("whole_root");
        QTest::newRow("root moved away, one reader") << 1 << true;
        QTest::newRow("root moved away, reader pool") << 0 << true;
        QTest::newRow("one file gone, one reader") << 1 << false;
        QTest::newRow("one file gone, reader pool") << 0 << false;
    }
    void a_read_that_cannot_open_keeps_the_row() {
        QFETCH(int, readers);
        QFETCH(bool, whole_root);
        QTemporaryDir tmp;
        const QString app = tmp.path();
        const QString root = app + "/music";
        const ErrorLog log(app + "/bramble_errors.log");
        const int n = 12;
        for (int i = 0; i < n; ++i) {
            fixtures::make_audio(
                root + QString("/A%1/%2.mp3").arg(i % 3).arg(i),
                {QString("Song %1").arg(i), "Alb", QString("Artist %1").arg(i), "Comp", "Genre"});
        }
        QCOMPARE(run_reconcile({app, root, 1, false, readers}, log, {}).inserted, n);
        const auto rows = [&app] {
            LibraryDB db(app);
            QMap<QString, QStringList> out;
            for (const StoreRow& r :
                 store_sql(db).execute("SELECT path, title, artist, genre FROM tracks")) {
                out[r["path"].toString()] = {r["title"].toString(), r["artist"].toString(),
                                             r["genre"].toString()};
            }
            return out;
        };
        const auto rows_match_files = [&](const QString& skip) {
            for (const auto& [stored, row] : rows().asKeyValueRange()) {
                if (stored == skip) {
                    continue;
                }
                const TagSet tags = TagIO::read_basic(app + "/" + stored);
                QCOMPARE(row, (QStringList{tags.title, tags.artist, tags.genre}));
            }
        };
        const QMap<QString, QStringList> before = rows();
        // Every file changed since: the next run reads them all.
        for (const QString& stored : before.keys()) {
            QFile f(app + "/" + stored);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                  QFileDevice::FileModificationTime));
        }

        std::atomic<int> reads{0};
        QString gone_file;
        ReconcileRequest request{app, root, 2, false, readers};
        request.before_read = [&](const QString& path) {
            if (++reads != 4) {
                return;
            }
            if (whole_root) {
                QVERIFY(QDir().rename(root, root + ".away"));
            } else {
                gone_file = path;
                QVERIFY(QFile::remove(path));
            }
        };
        const ReconcileSummary s = run_reconcile(request, log, {});
        if (whole_root) {
            QVERIFY(QDir().rename(root + ".away", root));
            QCOMPARE(s.error, std::optional<QString>("Library root disappeared during reconcile"));
        } else {
            QVERIFY(!s.error);
            QCOMPARE(s.unreadable, 1);
            QVERIFY(fixtures::read_bytes(log.path()).contains("Cannot read the file"));
        }
        QCOMPARE(s.removed, 0);
        QCOMPARE(s.titles_from_filename, 0);
        QCOMPARE(rows().keys(), before.keys());
        if (!whole_root) {
            const QString stored = QDir(app).relativeFilePath(gone_file);
            QCOMPARE(rows().value(stored), before.value(stored)); // kept as it was stored
        }
        rows_match_files(whole_root ? QString() : QDir(app).relativeFilePath(gone_file));

        // The next run mends what the last one could not read.
        const ReconcileSummary again = run_reconcile({app, root, 3, false, readers}, log, {});
        QVERIFY(!again.error);
        QCOMPARE(again.unreadable, 0);
        QCOMPARE(again.removed, whole_root ? 0 : 1);
        rows_match_files(QString());
        QCOMPARE(rows().size(), whole_root ? n : n - 1);
    }
};

QTEST_MAIN(RootVanishingTest)
#include "tst_root_vanishing.moc"
