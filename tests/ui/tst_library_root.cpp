/*
 * Drives the library root through a real window opened on a temporary application folder, with
 * scripted prompts answering the dialogs. The tests follow a root from its choice into the
 * context, the settings file, the file operations and the reconcile runs, and check what stays
 * unchanged when the choice is cancelled or fails. Files that must affect start-up are written
 * before the window opens, and baselines such as the run id are read after it.
 */
#include "app/settings.h"
#include "fileops/file_ops.h"
#include "support/audio_fixtures.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/job_status_bar.h"
#include "ui/library_root_controller.h"
#include "ui/reconcile_runs.h"
#include "ui/transport_controller.h"

#include <QAction>
#include <QDir>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A folder inside the temporary one, so a root's sibling folders stay inside it too.
QString folder_in(const QTemporaryDir& tmp, const QString& name) {
    const QString path = tmp.path() + "/" + name;
    QDir().mkpath(path);
    return path;
}

} // namespace

class LibraryRootTest : public QObject {
    Q_OBJECT

private slots:
    void first_start_writes_settings_with_relative_root() {
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        QCOMPARE(w->ctx().root_dir, app);
        // A second Settings built from the same folder, so the values do not come from the
        // window's own context.
        Settings reread(app);
        QCOMPARE(reread.text("library_subdir"), QString("."));
        QCOMPARE(reread.text("last_root"), app);
    }

    void choose_root_data() {
        QTest::addColumn<QString>("chosen"); // $APP: the application folder; $OUT: outside it
        QTest::addColumn<QString>("subdir");
        QTest::newRow("the application folder") << "$APP"
                                                << ".";
        QTest::newRow("inside") << "$APP/Music/New"
                                << "Music/New";
        QTest::newRow("outside") << "$OUT"
                                 << "";
    }
    void choose_root() {
        QFETCH(QString, chosen);
        QFETCH(QString, subdir);
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        // The "out" folder is created in every row, used or not. In the "inside" row the path
        // becomes <tmp>/app/Music/New, which is expected back as the relative Music/New.
        chosen.replace("$APP", app).replace("$OUT", folder_in(tmp, "out"));
        QVERIFY(QDir().mkpath(chosen));
        // Starting at Old makes every row a real change of root; the extra key shows that saving
        // keeps entries it does not set.
        fixtures::write_bytes(app + "/settings.json",
                              "{\"library_subdir\": \"Old\", \"extra\": \"kept\"}");
        QVERIFY(QDir(app).mkdir("Old"));
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        QCOMPARE(w->ctx().root_dir, app + "/Old");
        // Drops what start-up recorded, so the count below covers the trigger alone. The answer
        // must be queued before the trigger, which runs the picker before it returns.
        prompts->clear();
        prompts->directories.push_back(chosen);
        const qint64 before = w->reconcile_runs().run_id();

        w->actions().action("file.set_root")->trigger();

        QCOMPARE(prompts->records.size(), 1);
        QCOMPARE(prompts->records[0].kind, QString("directory"));
        QCOMPARE(prompts->records[0].title, QString("Select Library Root"));
        QCOMPARE(prompts->records[0].text, app + "/Old"); // opened at the current root
        QCOMPARE(w->ctx().root_dir, QDir::toNativeSeparators(chosen));
        Settings reread(app);
        QCOMPARE(reread.text("library_subdir"), subdir);
        QCOMPARE(reread.text("last_root"), chosen);
        QCOMPARE(reread.text("extra"), QString("kept"));
        QCOMPARE(w->ctx().fileops->root, chosen);
        // The suffix joins the root's own name without a slash: <tmp>/out gets the sibling
        // <tmp>/out_RECYCLE_BIN.
        QVERIFY(QFileInfo(chosen + "_RECYCLE_BIN").isDir());
        QCOMPARE(w->reconcile_runs().run_id(), before + 1);
        // The single information prompt is expected only once the run has finished; the count of
        // one above was taken before that.
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(prompts->of_kind("information").size(), 1);

        // The next start finds the same root.
        w.reset();
        QCOMPARE(open_window(app, prompts)->ctx().root_dir, chosen);
    }

    void cancelled_choice_changes_nothing() {
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        const QByteArray settings_before = fixtures::read_bytes(app + "/settings.json");
        const qint64 before = w->reconcile_runs().run_id();
        // No directory is queued after this, so the picker has no folder to return, which plays
        // the part of a cancel.
        prompts->clear();
        w->actions().action("file.set_root")->trigger();
        QCOMPARE(prompts->records.size(), 1); // the picker only
        QCOMPARE(w->ctx().root_dir, app);
        QCOMPARE(w->reconcile_runs().run_id(), before);
        QCOMPARE(fixtures::read_bytes(app + "/settings.json"), settings_before);
    }

    void root_whose_folders_cannot_be_made_starts_no_run() {
        QTemporaryDir tmp;
        const QString app = folder_in(tmp, "app");
        const QString chosen = folder_in(tmp, "music");
        // A plain file holds the name music_DUPLICATE, so a folder of that name cannot be created.
        fixtures::write_bytes(chosen + "_DUPLICATE", "a file in the way");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        const auto old_fileops = w->ctx().fileops;
        const qint64 before = w->reconcile_runs().run_id();
        prompts->directories.push_back(chosen);
        // Called directly, not through the action, because Qt does not support exceptions passing
        // through signal delivery.
        QVERIFY_THROWS_EXCEPTION(std::exception, w->root_controller().choose_root());
        // The failure falls between two groups of steps: the new root is already in the context
        // and saved, while fileops is still the old object and no run has started. Reordering
        // choose_root would break these checks.
        QCOMPARE(w->ctx().root_dir, chosen);
        QCOMPARE(Settings(app).text("last_root"), chosen);
        QCOMPARE(w->ctx().fileops, old_fileops);
        QCOMPARE(w->reconcile_runs().run_id(), before);
        QVERIFY(w->job_status_bar().progress_bar()->isHidden());
    }
};

QTEST_MAIN(LibraryRootTest)
#include "tst_library_root.moc"
