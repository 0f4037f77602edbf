/*
 * Drives a real main window through the loss and return of its music folder, and through a
 * reconcile that would empty the store. The first test opens a window to fill the store and export
 * a playlist, closes it, takes the folder or the settings away, then opens a second window on the
 * same app folder. It reads the store straight from SQL before, during and after, so a lost row or
 * a reordered playlist shows as a list difference. The scripted prompts object is shared by both
 * windows and cleared between phases, so indexes into its records count from the last clear.
 */
#include "app/root_availability.h"
#include "playlists/playlist_ops.h"
#include "reconcile/mass_removal.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/copied_tracks.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/library_root_controller.h"
#include "ui/theme.h"
#include "ui/transport_bar.h"
#include "ui/transport_controller.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sorting by path gives a stable order, so rows[4] or rows[20] name the same track throughout a
// test and two snapshots compare directly.
QStringList stored_tracks(LibraryDB& db) {
    QStringList paths;
    store_sql(db).query_each("SELECT path FROM tracks ORDER BY path", {},
                             [&](const RowView& row) { paths << row.text(0); });
    return paths;
}

// The inner join drops a playlist entry whose track row is gone, so an unchanged result shows that
// the tracks, the entries and their positions all survived.
QStringList playlist_tracks(LibraryDB& db) {
    QStringList paths;
    store_sql(db).query_each(
        "SELECT t.path FROM playlist_tracks pt JOIN tracks t ON t.id = pt.track_id"
        " ORDER BY pt.playlist_id, pt.position",
        {}, [&](const RowView& row) { paths << row.text(0); });
    return paths;
}

// Both values go into the JSON text unescaped, so they must hold no quotes or backslashes. The
// two-argument arg() fills both places in one pass, so a percent sign in the root is not taken for
// a second placeholder.
void write_settings(const QString& app, const QString& root, const QString& subdir) {
    fixtures::write_bytes(app + "/settings.json",
                          QStringLiteral("{\"last_root\": \"%1\", \"library_subdir\": \"%2\"}")
                              .arg(root, subdir)
                              .toUtf8());
}

} // namespace

// The window while the library folder is away: the cached library stays, the user is told
// what to do, nothing touches the files, and a reconcile finds everything once it is back.
class RootAwayTest : public QObject {
    Q_OBJECT

private slots:
    void root_goes_away_and_comes_back_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("renamed away") << "renamed";
        QTest::newRow("empty mount point") << "empty";
        QTest::newRow("dangling link") << "link";
        QTest::newRow("settings syntax error") << "settings";
    }
    void root_goes_away_and_comes_back() {
        QFETCH(QString, way);
#if !defined(Q_OS_UNIX)
        // QFile::link makes a shortcut file on Windows, not a link that paths resolve through, so
        // this row has no meaning there.
        if (way == "link") {
            QSKIP("needs POSIX links");
        }
#endif
        QTemporaryDir tmp;
        const QString app = tmp.path() + "/app";
        const QString target = tmp.path() + "/music";
        QVERIFY(QDir().mkpath(app));
        // The count has to exceed 20, because rows[20] is added to the playlist later on.
        const QStringList files = fixtures::copied_tracks(target, MASS_REMOVAL_MIN);
        QString root = target;
        if (way == "link") {
            // The link lives in the app folder and its target outside, so renaming the target
            // leaves the link in place but dangling.
            root = app + "/Music";
            QVERIFY(QFile::link(target, root));
            write_settings(app, root, "Music");
        } else {
            write_settings(app, root, "");
        }
        auto prompts = std::make_shared<ScriptedPrompts>();
        QStringList rows;
        QStringList entries;
        {
            // This window lives in its own scope: it must be closed before the folder moves, and
            // before the settings file is read as the state to return to.
            auto w = open_window(app, prompts);
            AppContext& ctx = w->ctx();
            rows = stored_tracks(*ctx.db);
            QCOMPARE(rows.size(), MASS_REMOVAL_MIN);
            PlaylistOps ops(*ctx.db, ctx.paths, ctx.root_dir);
            const qint64 mix = ops.create_playlist("Mix");
            // Deliberately not in path order, so a playlist that came back sorted by path would
            // fail the comparison with entries.
            ops.add_paths_to_playlist(mix, {rows[4], rows[0], rows[9]});
            ops.export_playlist_m3u8(mix, "Mix");
            entries = playlist_tracks(*ctx.db);
            QCOMPARE(entries.size(), 3);
        }
        const QByteArray settings_before = fixtures::read_bytes(app + "/settings.json");

        // The folder goes away between two starts.
        const QString away = target + ".away";
        if (way == "renamed" || way == "link") {
            QVERIFY(QDir().rename(target, away));
        } else if (way == "empty") {
            QVERIFY(QDir().rename(target, away));
            QVERIFY(QDir().mkdir(target));
        } else if (way == "settings") {
            // A comma after the closing brace makes the file invalid JSON while the root it names
            // is still on disk: the folder is there, but the program cannot know which one it is.
            fixtures::write_bytes(app + "/settings.json", settings_before + ",");
        }
        // Kept byte for byte, stray comma included, to show later that the unreadable file was not
        // written over.
        const QByteArray settings_away = fixtures::read_bytes(app + "/settings.json");
        prompts->clear();
        auto w = open_window(app, prompts);
        AppContext& ctx = w->ctx();
        // The prompt may come from the event loop after the window has opened, so the test polls
        // for it instead of checking once.
        QTRY_VERIFY(!prompts->records.isEmpty());
        const ScriptedPrompts::Record told = prompts->records[0];
        if (way == "empty") {
            // The folder lists, but holds nothing: the start-up run asks, and No keeps all.
            QCOMPARE(told.kind, QString("question"));
            QCOMPARE(told.title, QString("Reconcile"));
            // The numbers are 0 tracks left against the full stored count, the same pair the
            // second test expects when its files are gone.
            QCOMPARE(told.text, mass_removal_question(0, MASS_REMOVAL_MIN));
            QCOMPARE(told.default_button, QMessageBox::No);
        } else {
            QCOMPARE(told.kind, QString("warning"));
            QVERIFY(!ctx.root_available());
            // A missing root leaves fileops null, so code that moves or edits files has to check
            // it before use.
            QVERIFY(!ctx.fileops);
            QCOMPARE(told.text, ctx.root_unavailable);
            QLabel* state = w->root_controller().state_label();
            QVERIFY(state && !state->isHidden());
            if (way == "settings") {
                QCOMPARE(told.title, QString("Settings could not be read"));
                QVERIFY(told.text.startsWith("The settings file could not be read:\n" + app +
                                             "/settings.json\n"));
                QVERIFY(state->text().contains(app + "/settings.json"));
            } else {
                QCOMPARE(told.title, QString("Library folder not available"));
                QCOMPARE(told.text, root_unavailable_text(root));
                QVERIFY(told.text.contains(
                    "Connect the drive, then choose File \u2192 Reconcile Library with Disk, or "
                    "choose another root with File \u2192 Set Library Root..."));
                QVERIFY(state->text().contains(root));
            }

            // What needs the files refuses, naming the folder; a reconcile finds it missing.
            prompts->clear();
            // Order matters here: import, play and reconcile must add exactly one record each, so
            // that records 0, 1 and 2 line up with the titles checked below.
            w->actions().action("file.import")->trigger();
            w->transport_bar().controller().play_path(rows[0]);
            w->actions().action("file.reconcile")->trigger();
            QCOMPARE(prompts->records.size(), 3);
            QCOMPARE(prompts->records[0].title, QString("Import"));
            QCOMPARE(prompts->records[0].text, ctx.root_unavailable);
            QCOMPARE(prompts->records[1].title, QString("Play"));
            QCOMPARE(prompts->records[1].text, ctx.root_unavailable);
            QCOMPARE(prompts->records[2].title, QString("Reconcile"));
            // With unreadable settings there is no root to name, so the message points at the
            // settings file instead.
            QVERIFY(prompts->records[2].text.contains(way == "settings" ? app + "/settings.json"
                                                                        : root));
            // The playlist table and the tree start lists, not single tracks: refused alike.
            w->transport_bar().controller().play_list(rows.mid(0, 2), 1);
            QCOMPARE(prompts->records.size(), 4);
            QCOMPARE(prompts->records[3].title, QString("Play"));
            QVERIFY(wait_until_idle(*w));
            // Queues the answer for the colour dialog that the click opens. Choosing a colour
            // makes the window save its settings while the root is away, which the settings checks
            // further down depend on.
            prompts->colors.push_back(QColor("#000000"));
            w->theme()
                .bg_button()
                ->click(); // saved with the same root; not saved while it is not known

            // Playlists keep working on the store; their files wait for the folder.
            PlaylistOps ops(*ctx.db, ctx.paths, ctx.root_dir);
            // Mix is the one playlist this test creates, so the first in the list is the right
            // one.
            const qint64 mix = ops.list_playlists().front().id;
            QCOMPARE(ops.add_paths_to_playlist(mix, {rows[20]}), 1);
            // The export must neither throw nor create the missing folder; the check that target
            // does not exist covers the second part.
            ops.export_playlist_m3u8(mix, "Mix");
            // Expected entries grow from 3 to 4 here. The empty mount point case skips this branch
            // and stays at 3.
            entries << rows[20];
        }
        QCOMPARE(stored_tracks(*ctx.db), rows);
        QCOMPARE(playlist_tracks(*ctx.db), entries);
        if (way == "settings") {
            QCOMPARE(fixtures::read_bytes(app + "/settings.json"), settings_away);
        } else {
            // Read afresh from disk, so this sees what the colour change saved and not what the
            // window holds in memory.
            const Settings reread(app);
            QCOMPARE(reread.text("last_root"), root);
            QCOMPARE(reread.text("library_subdir"), QString(way == "link" ? "Music" : ""));
        }
        // No sibling such as settings.json.something may be left beside the settings file,
        // whichever way the root was lost.
        QCOMPARE(QDir(app).entryList({"settings.json.*"}).size(), 0);
        if (way == "renamed" || way == "link") {
            QVERIFY(!QFileInfo::exists(target)); // no folder made in the drive's place
        }

        // The folder comes back; the user reconciles.
        if (way == "renamed" || way == "link") {
            QVERIFY(QDir().rename(away, target));
        } else if (way == "empty") {
            // The substitute folder has to go first, because QDir::rename fails when the new name
            // already exists.
            QVERIFY(QDir(target).removeRecursively()); // what was written onto the mount point
            QVERIFY(QDir().rename(away, target));
        } else if (way == "settings") {
            fixtures::write_bytes(app + "/settings.json", settings_before);
        }
        prompts->clear();
        // The same window is still open: one reconcile must pick up the returned root or the
        // repaired settings without a restart.
        w->actions().action("file.reconcile")->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(prompts->of_kind("information").size(), 1);
        QVERIFY2(prompts->of_kind("information")[0].text.contains("Removed (stale): 0"),
                 qPrintable(prompts->of_kind("information")[0].text));
        QVERIFY(ctx.root_available());
        QVERIFY(ctx.fileops);
        QCOMPARE(ctx.root_dir, root);
        // Either form is accepted, a label that was not created or one that is hidden.
        QVERIFY(!w->root_controller().state_label() ||
                w->root_controller().state_label()->isHidden());
        QCOMPARE(stored_tracks(*ctx.db), rows);
        QCOMPARE(playlist_tracks(*ctx.db), entries);
        const QByteArray mirror = fixtures::read_bytes(root + "/Playlists/Mix.m3u8");
        // Counts one .mp3 per entry: 4 where rows[20] was added while the folder was away, 3 for
        // the empty mount point. The last entry's name then shows that the late addition reached
        // the file.
        QCOMPARE(mirror.count(".mp3"), entries.size());
        QVERIFY(mirror.contains(QFileInfo(entries.last()).fileName().toUtf8()));
    }

    // Every track of a small library counts as much as most of a large one.
    void mass_removal_asks_first_data() {
        QTest::addColumn<int>("count");
        // Four is below the floor and the other row sits on it; both must ask, since no track
        // would be left.
        QTest::newRow("4 tracks") << 4;
        QTest::newRow("at the partial-removal floor") << MASS_REMOVAL_MIN;
    }
    void mass_removal_asks_first() {
        QFETCH(int, count);
        QTemporaryDir tmp;
        const QString app = tmp.path() + "/app";
        fixtures::copied_tracks(app, count);
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        LibraryDB& db = *w->ctx().db;
        const QStringList rows = stored_tracks(db);
        QCOMPARE(rows.size(), count);
        PlaylistOps ops(db, w->ctx().paths, w->ctx().root_dir);
        ops.add_paths_to_playlist(ops.create_playlist("Mix"), {rows[1], rows[2]});
        // Only the Library folder moves and app stays, so the run gets as far as counting missing
        // tracks instead of reporting an unavailable root.
        QVERIFY(QDir().rename(app + "/Library", tmp.path() + "/Library.away"));

        prompts->clear();
        // The answer is queued before the trigger, since the question takes it from this list. No
        // must leave the rows and both playlist entries, and still end in a result box with 0
        // removed.
        prompts->questions.push_back(QMessageBox::No);
        w->actions().action("file.reconcile")->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(prompts->of_kind("question").size(), 1);
        QCOMPARE(prompts->of_kind("question")[0].text, mass_removal_question(0, count));
        QCOMPARE(stored_tracks(*w->ctx().db), rows);
        QCOMPARE(playlist_tracks(*w->ctx().db).size(), 2);
        QVERIFY(prompts->of_kind("information")[0].text.contains("Removed (stale): 0"));

        prompts->clear();
        // Nothing on disk has changed since the refusal, so the second run must ask again. Yes
        // then removes every row, and the box reports the full count, for example 4.
        prompts->questions.push_back(QMessageBox::Yes);
        w->actions().action("file.reconcile")->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(prompts->of_kind("question").size(), 1);
        QVERIFY(stored_tracks(*w->ctx().db).isEmpty());
        QVERIFY(playlist_tracks(*w->ctx().db).isEmpty());
        QVERIFY(prompts->of_kind("information")[0].text.contains(
            QStringLiteral("Removed (stale): %1").arg(count)));
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included after it for its
// slots to be found and linked.
QTEST_MAIN(RootAwayTest)
#include "tst_root_away.moc"
