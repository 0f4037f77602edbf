#include "reconcile/reconcile_worker.h"
#include "store/library_db.h"
#include "support/audio_fixtures.h"
#include "support/store_fill.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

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
            return db.execute("SELECT COUNT(*) FROM tracks").front()[0].toInt();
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
};

QTEST_MAIN(RootVanishingTest)
#include "tst_root_vanishing.moc"
