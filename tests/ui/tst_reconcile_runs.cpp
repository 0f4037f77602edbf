/*
 * Drives a window's reconcile runs through start-up, progress, refusal and completion, and checks
 * the progress bar, status bar, recorded prompts and database connection. Some tests trigger the
 * file.reconcile action and wait for the runs to end; others call on_progress and on_done directly
 * with a made-up summary. The run id ties these together: a summary counts only if it carries the
 * current id, so made-up ones take theirs from run_id(). Accepting one while the database file is
 * usable gives the window a new database object, so a pointer or reference taken earlier no longer
 * names the one in use.
 */
#include "reconcile/summary_text.h"
#include "store/store_sql.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/job_status_bar.h"
#include "ui/reconcile_runs.h"

#include <QAction>
#include <QFile>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Reads what another connection sees at the moment a box is shown.
class PeekingPrompts : public ScriptedPrompts {
public:
    // Optional: while it is empty, the class behaves like its base.
    std::function<void()> on_information;
    void information(QWidget* parent, const QString& title, const QString& text) override {
        // Called before the base records the box, so the callback sees the state at the moment of
        // showing. Calling an empty std::function would throw, hence the test.
        if (on_information) {
            on_information();
        }
        ScriptedPrompts::information(parent, title, text);
    }
};

// Gives a null string when the file cannot be opened, so a search for text in it simply fails.
QString file_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Opens a connection of its own, so it does not see what the window's connection has yet to
// commit. The "<absent>" default tells a missing key from an empty value.
QString committed_meta(const QString& app, const QString& key) {
    LibraryDB reader(app);
    return reader.get_meta(key, "<absent>").toString();
}

// A folder inside the temporary one, so the root's sibling folders stay inside it too.
QString folder_in(const QTemporaryDir& tmp, const QString& name) {
    const QString path = tmp.path() + "/" + name;
    QDir().mkpath(path);
    return path;
}

// Fills in just enough for on_done: the id decides whether the summary is heeded, and popup
// chooses between a message box and the status bar. Tests set error, failure or cancelled on top.
ReconcileSummary summary_for(qint64 run_id, bool popup) {
    ReconcileSummary s;
    s.scanned = 5;
    s.inserted = 2;
    s.run_id = run_id;
    s.show_popup = popup;
    return s;
}

} // namespace

class ReconcileRunsTest : public QObject {
    Q_OBJECT

private slots:
    // The first three columns go into on_progress; the last three are what the bar and the status
    // bar must then show.
    void progress_reports_data() {
        QTest::addColumn<int>("processed");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("status");
        QTest::newRow("midway") << 3 << 10 << "a.mp3" << 10 << 3 << "Reconcile… 3/10: a.mp3";
        // A total of 0 gives the bar the range 0 to 0, which Qt draws as a busy indicator, and the
        // text drops both the counts and the name.
        QTest::newRow("no files: busy") << 0 << 0 << "" << 0 << 0 << "Reconcile…";
        // Only the bar is clamped: its value stops at 10, while the text still says 12/10.
        QTest::newRow("past the end clamped")
            << 12 << 10 << "b.mp3" << 10 << 10 << "Reconcile… 12/10: b.mp3";
        QTest::newRow("below zero clamped")
            << -1 << 10 << "c.mp3" << 10 << 0 << "Reconcile… -1/10: c.mp3";
        // Chained QString::arg calls would fill in a %1 or %2 that came in with the name, so this
        // row fails if the text is built that way.
        QTest::newRow("name taken literally")
            << 1 << 2 << "%1 100% %2.m4a" << 2 << 1 << "Reconcile… 1/2: %1 100% %2.m4a";
    }
    void progress_reports() {
        QFETCH(int, processed);
        QFETCH(int, total);
        QFETCH(QString, name);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QString, status);
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        w->reconcile_runs().on_progress(processed, total, name);
        QVERIFY(!w->job_status_bar().progress_bar()->isHidden());
        QCOMPARE(w->job_status_bar().progress_bar()->minimum(), 0);
        QCOMPARE(w->job_status_bar().progress_bar()->maximum(), maximum);
        QCOMPARE(w->job_status_bar().progress_bar()->value(), value);
        QCOMPARE(w->statusBar()->currentMessage(), status);
    }

    void only_the_newest_completion_is_acted_upon() {
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        QCOMPARE(prompts->of_kind("information").size(), 1); // the start-up run
        prompts->clear();
        const qint64 before = w->reconcile_runs().run_id();

        // Triggered twice with no event loop in between, so the second run takes id before + 2
        // while the first, before + 1, has yet to be reported.
        w->actions().action("file.reconcile")->trigger();
        w->actions().action("file.reconcile")->trigger();
        QCOMPARE(w->reconcile_runs().run_id(), before + 2);
        QVERIFY(!w->job_status_bar().progress_bar()->isHidden());
        QCOMPARE(w->job_status_bar().progress_bar()->maximum(), 0); // busy
        QVERIFY(wait_until_idle(*w));
        // Two runs were started, but only the newest one shows its box.
        QCOMPARE(prompts->records.size(), 1);
        QCOMPARE(prompts->records[0].kind, QString("information"));
        QCOMPARE(prompts->records[0].title, QString("Reconcile"));

        // A stale result, whatever it says, changes nothing.
        prompts->clear();
        const LibraryDB* db = w->ctx().db.get();
        // A marker text: if the stale summary were acted upon, its message would replace this one.
        w->statusBar()->showMessage("unchanged");
        // The id belongs to the first of the two runs above, so it is one behind the current id.
        ReconcileSummary stale = summary_for(before + 1, true);
        stale.error = "Library root disappeared during reconcile";
        w->reconcile_runs().on_done(stale);
        QVERIFY(prompts->records.isEmpty());
        QCOMPARE(w->ctx().db.get(), db);
        QCOMPARE(w->statusBar()->currentMessage(), QString("unchanged"));
    }

    void missing_root_refuses_and_makes_the_earlier_run_stale() {
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        prompts->clear();
        const qint64 before = w->reconcile_runs().run_id();
        const LibraryDB* db = w->ctx().db.get();

        w->actions().action("file.reconcile")->trigger(); // a run on the existing root
        const QString missing = app + "/gone";
        // Only the root in the context changes; the run already started keeps going and still
        // delivers its result later.
        w->ctx().root_dir = missing;
        w->actions().action("file.reconcile")->trigger();
        // The refused request uses up an id as well. That is what makes the earlier run, before +
        // 1, stale.
        QCOMPARE(w->reconcile_runs().run_id(), before + 2);
        QVERIFY(w->job_status_bar().progress_bar()->isHidden());
        // A range of 0 to 1 takes the bar out of its busy state, which a maximum of 0 would keep.
        QCOMPARE(w->job_status_bar().progress_bar()->maximum(), 1);
        QCOMPARE(prompts->records.size(), 1);
        QCOMPARE(prompts->records[0].kind, QString("warning"));
        QCOMPARE(prompts->records[0].title, QString("Reconcile"));
        QCOMPARE(prompts->records[0].text, "Library root is not available:\n" + missing);

        // The earlier run ends unheeded, and leaves no bar behind.
        QVERIFY(wait_until_idle(*w));
        // Still just the warning from above: the earlier run adds no summary box and does not
        // reopen the database.
        QCOMPARE(prompts->records.size(), 1);
        QCOMPARE(w->ctx().db.get(), db);
        QVERIFY(w->job_status_bar().progress_bar()->isHidden());
    }

    void completion_reopens_store_records_folder_then_shows_summary_data() {
        QTest::addColumn<bool>("popup");
        QTest::addColumn<QString>("failure");
        QTest::newRow("message box") << true << QString();
        QTest::newRow("status bar") << false << QString();
        QTest::newRow("failed run: warning box") << true << "Cannot list /m: Permission denied";
        QTest::newRow("failed run: status bar") << false << "Cannot list /m: Permission denied";
        // "<cancelled>" is a marker for the test body, not a failure text; the body turns it into
        // the summary's cancelled field.
        QTest::newRow("cancelled run: says how to finish") << true << "<cancelled>";
    }
    void completion_reopens_store_records_folder_then_shows_summary() {
        QFETCH(bool, popup);
        QFETCH(QString, failure);
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        auto prompts = std::make_shared<PeekingPrompts>();
        auto w = open_window(app, prompts);
        prompts->clear();
        QString recorded_at_box;
        // Reads the folder through a second connection while the box is being shown, which proves
        // it was committed before the box and not after.
        prompts->on_information = [&] { recorded_at_box = committed_meta(app, "last_exe_dir"); };
        LibraryDB& old_db = *w->ctx().db;
        // A wrong value on purpose, so that finding the right folder later shows on_done wrote it.
        old_db.set_meta("last_exe_dir", "/old/place");
        // Uncommitted on the old connection: gone once that connection is closed.
        old_db.begin(false);
        store_sql(old_db).execute("REPLACE INTO meta(key, value) VALUES('probe', 'x')");
        // Kept only to compare addresses after on_done, not to be read through.
        const LibraryDB* old_ptr = &old_db;
        // Leaves the bar visible at 1 of 5, so the reset checked below is a real change.
        w->reconcile_runs().on_progress(1, 5, "a.mp3");

        ReconcileSummary s = summary_for(w->reconcile_runs().run_id(), popup);
        const bool cancelled = failure == "<cancelled>";
        if (cancelled) {
            // Emptied so that the checks below treat a cancelled run like one without a failure:
            // an information box and no "Reconcile failed" prefix.
            failure.clear();
            s.cancelled = Cancelled{2, 5};
        } else if (!failure.isEmpty()) {
            s.failure = failure;
        }
        w->reconcile_runs().on_done(s);

        QVERIFY(w->job_status_bar().progress_bar()->isHidden());
        QCOMPARE(w->job_status_bar().progress_bar()->maximum(), 1);
        QCOMPARE(w->job_status_bar().progress_bar()->value(), 0);
        QVERIFY(w->ctx().db.get() != old_ptr);
        QVERIFY(w->ctx().db->is_open());
        // The probe row was never committed, so it vanishes with the old connection; finding it
        // would mean that connection was still in use.
        QCOMPARE(w->ctx().db->get_meta("probe", "<absent>").toString(), QString("<absent>"));
        QCOMPARE(committed_meta(app, "last_exe_dir"), QDir(app).canonicalPath());
        QString text = reconcile_summary_text(s);
        // Checks both directions: a failure must open the text with its reason, and without one
        // the prefix must not appear.
        QCOMPARE(text.startsWith("Reconcile failed: " + failure), !failure.isEmpty());
        if (cancelled) {
            // reconcile_summary_text does not supply this paragraph; on_done has to add it for a
            // cancelled run, in the box.
            text += QString::fromUtf8(
                "\n\nThe library is only partly scanned: files after that point were not read, "
                "and tracks whose files are gone were kept. To finish, choose File → "
                "Reconcile Library with Disk.");
        }
        if (popup) {
            QCOMPARE(prompts->records.size(), 1);
            QCOMPARE(prompts->records[0].kind,
                     QString(failure.isEmpty() ? "information" : "warning"));
            QCOMPARE(prompts->records[0].title, QString("Reconcile"));
            QCOMPARE(prompts->records[0].text, text);
            // Only information() takes the peek, so after a warning box recorded_at_box is still
            // empty.
            if (failure.isEmpty()) {
                QCOMPARE(recorded_at_box, QDir(app).canonicalPath());
            }
        } else {
            QVERIFY(prompts->records.isEmpty());
            QCOMPARE(w->statusBar()->currentMessage(), text);
        }
    }

    // The start-up summary box offers to stay away; once asked, the start-up summary goes to
    // the status bar, while a failed start-up run and a run the user starts still show boxes.
    void start_up_box_can_be_turned_off() {
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        auto prompts = std::make_shared<ScriptedPrompts>();
        {
            // Each start sits in its own block, so the window is gone before the next one opens on
            // the same folder and reads its settings.
            auto w = open_window(app, prompts); // left unticked
            QCOMPARE(prompts->records.size(), 1);
            QCOMPARE(prompts->records[0].kind, QString("information"));
            QCOMPARE(prompts->records[0].title, QString("Reconcile"));
            QCOMPARE(prompts->records[0].check, QString("Don't show this at start-up"));
            QVERIFY(w->ctx().settings->flag(ReconcileRuns::START_UP_BOX_KEY, true));
        }
        prompts->clear();
        // Queues a tick for the check box that the next start's summary offers.
        prompts->checks.push_back(true);
        {
            auto w = open_window(app, prompts);
            QCOMPARE(prompts->records.size(), 1);
            // The fallback passed here is true, so false can only come from a stored value.
            QVERIFY(!w->ctx().settings->flag(ReconcileRuns::START_UP_BOX_KEY, true));
        }
        QVERIFY(
            file_text(app + "/settings.json").contains("\"show_reconcile_at_start_up\": false"));
        prompts->clear();
        auto w = open_window(app, prompts);
        QVERIFY(prompts->records.isEmpty());
        QVERIFY2(w->statusBar()->currentMessage().startsWith("Reconcile complete."),
                 qPrintable(w->statusBar()->currentMessage()));

        w->actions().action("file.reconcile")->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(prompts->of_kind("information").size(), 1);
        // The summary of a run the user starts appears despite the setting, and carries no check
        // box.
        QCOMPARE(prompts->records[0].check, QString());
    }

    void store_that_cannot_be_reopened() {
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        prompts->clear();
        w->ctx().db->close();
        const QString db_file = app + "/library.sqlite3";
        // SQLite keeps its write-ahead log and shared memory in files beside the database. They go
        // too, so that nothing of the old store is left next to the junk.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(db_file + suffix);
        }
        QFile junk(db_file);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // These bytes lack the header SQLite expects at the start of a database, which leads to
        // the "file is not a database" message checked below.
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        w->reconcile_runs().on_progress(1, 5, "a.mp3");

        // The summary asks for a popup, but the failed reopening takes its place: one critical box
        // and no summary.
        w->reconcile_runs().on_done(summary_for(w->reconcile_runs().run_id(), true));

        QCOMPARE(prompts->records.size(), 1);
        QCOMPARE(prompts->records[0].kind, QString("critical"));
        QCOMPARE(prompts->records[0].title, QString("Database unavailable"));
        QCOMPARE(prompts->records[0].text,
                 database_unavailable_text(db_file, "file is not a database"));
        QVERIFY(w->job_status_bar().progress_bar()->isHidden());
        // The database object still exists but is closed, so callers get an exception from
        // get_meta, not a null pointer.
        QVERIFY(!w->ctx().db->is_open());
        QVERIFY_THROWS_EXCEPTION(std::exception, w->ctx().db->get_meta("path_scheme"));
        QCOMPARE(junk.size(), 4096); // the file is left as it was
    }
};

QTEST_MAIN(ReconcileRunsTest)
#include "tst_reconcile_runs.moc"
