/*
 * Drives the Consolidate menu action through a real main window, once answered No and once Yes. A
 * reconcile first brings a file on disk into the database, then plain SQL puts its track into a
 * playlist, so the move has a row and a link to preserve. The scripted prompts are shared with the
 * window, so the answer must be queued before the action is triggered, and the boxes shown are
 * read back from the same object. After Yes the test follows the job from its busy state to its
 * report and through the reconcile behind it.
 */
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/job_status_bar.h"
#include "ui/main_window.h"
#include "ui/reconcile_runs.h"

#include <QAction>
#include <QFileInfo>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

class ConsolidateRunTest : public QObject {
    Q_OBJECT

private slots:
    void asks_then_moves_in_the_background_and_reports_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("No keeps everything") << int(QMessageBox::No);
        QTest::newRow("Yes consolidates") << int(QMessageBox::Yes);
    }
    void asks_then_moves_in_the_background_and_reports() {
        QFETCH(int, answer);
        QTemporaryDir app;
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        const QString root = w->ctx().root_dir;
        fixtures::make_audio(root + "/Rock/ABBA/Gold/01.mp3", {"One", "Gold", "ABBA", "", "Rock"});
        // The file was made after the window's start-up work had ended, so another run has to pick
        // it up before its row can be looked up.
        w->reconcile_runs().start(false);
        QVERIFY(wait_until_idle(*w));
        LibraryDB& db = *w->ctx().db;
        const qint64 track = store_sql(db)
                                 .execute("SELECT id FROM tracks WHERE path = ?",
                                          {w->ctx().to_rel(root + "/Rock/ABBA/Gold/01.mp3")})
                                 .front()[0]
                                 .toLongLong();
        store_sql(db).execute("INSERT INTO playlists(id, name) VALUES(1, 'Mix')");
        store_sql(db).execute(
            "INSERT INTO playlist_tracks(playlist_id, track_id, position) VALUES(1, ?, 1)",
            {track});
        db.commit();
        // Drops what start-up and the reconcile recorded, so the counts below cover the
        // consolidate action alone.
        prompts->clear();
        prompts->questions.push_back(QMessageBox::StandardButton(answer));

        w->actions().action("file.consolidate")->trigger();

        // The question has been asked and answered by the time trigger() returns, so no wait is
        // needed here.
        const auto questions = prompts->of_kind("question");
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.front().title, QString("Consolidate"));
        QCOMPARE(questions.front().text,
                 QString("Move all top-level genre folders into a 'Library' subfolder and update "
                         "the database?"));
        QCOMPARE(questions.front().default_button, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            QVERIFY(w->job_status_bar().progress_bar()->isHidden());
            // Gives the event loop 50 ms in which a job started in spite of the No could show
            // itself. The one record left is the question.
            QTest::qWait(50);
            QCOMPARE(prompts->records.size(), 1);
            QVERIFY(QFileInfo::exists(root + "/Rock/ABBA/Gold/01.mp3"));
            return;
        }
        QVERIFY(!w->job_status_bar().progress_bar()->isHidden());
        // A range of 0 to 0 makes a QProgressBar show a busy indicator instead of a percentage.
        QCOMPARE(w->job_status_bar().progress_bar()->maximum(), 0);
        QCOMPARE(w->statusBar()->currentMessage(), QString("Consolidating into 'Library'…"));
        QVERIFY(!w->actions().action("file.consolidate")->isEnabled());

        // Polling keeps the event loop running, which the background job needs to deliver its
        // report.
        QTRY_COMPARE_WITH_TIMEOUT(prompts->of_kind("information").size(), 1, 30000);
        const auto box = prompts->of_kind("information").front();
        QCOMPARE(box.title, QString("Consolidate"));
        QCOMPARE(box.text, QString("Moved 1 folder(s) into 'Library'.\nErrors: 0"));
        QVERIFY(w->actions().action("file.consolidate")->isEnabled());
        QVERIFY(QFileInfo::exists(root + "/Library/Rock/ABBA/Gold/01.mp3"));
        QVERIFY(!QFileInfo::exists(root + "/Rock"));

        // The reconcile that follows is silent, and the track keeps its row and playlist.
        QVERIFY(wait_until_idle(*w));
        // Back at rest: 0 of 1, no longer the busy range of 0 to 0.
        QCOMPARE(w->job_status_bar().progress_bar()->maximum(), 1);
        QCOMPARE(w->job_status_bar().progress_bar()->value(), 0);
        QCOMPARE(prompts->of_kind("information").size(), 1);
        const StoreRows rows =
            store_sql(*w->ctx().db)
                .execute("SELECT t.id, t.path FROM playlist_tracks p JOIN tracks t ON "
                         "t.id = p.track_id WHERE p.playlist_id = 1");
        QCOMPARE(rows.size(), size_t(1));
        // The same id as before the move shows that the row was updated, not deleted and inserted
        // again, which would have cut the playlist's link.
        QCOMPARE(rows.front()[0].toLongLong(), track);
        QCOMPARE(rows.front()[1].toString(),
                 w->ctx().to_rel(root + "/Library/Rock/ABBA/Gold/01.mp3"));
    }
};

QTEST_MAIN(ConsolidateRunTest)
#include "tst_consolidate_run.moc"
