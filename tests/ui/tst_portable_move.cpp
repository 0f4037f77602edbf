/*
 * Checks that an application folder copied elsewhere opens on the database it carries instead of
 * scanning again. A first start scans a small library, copy_tree duplicates the folder, and a
 * window opens on the copy. A further start there runs a reconcile as usual. The stored
 * last_exe_dir links the starts: it still names the old folder when the copy is first opened, and
 * the new one afterwards.
 */
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/mirror_check.h"
#include "support/window_fixture.h"
#include "ui/job_status_bar.h"
#include "ui/reconcile_runs.h"

#include <QDirIterator>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Copies a whole folder tree, as a user carrying the application folder elsewhere would.
bool copy_tree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    if (!QDir().mkpath(to)) {
        return false;
    }
    while (it.hasNext()) {
        const QString path = it.next();
        // With from ending in first/app, the file first/app/Music/Rock/a.mp3 becomes
        // Music/Rock/a.mp3 below the target folder.
        const QString target = to + "/" + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target)) {
                return false;
            }
            continue;
        }
        // Keeps the modification time, as copying in a file manager does.
        QFile copy(target);
        // The order matters: the copy creates the target, and setFileTime needs it open. ReadWrite
        // does not truncate what was just copied. QFile::copy refuses to overwrite, so an existing
        // target makes the whole copy fail.
        if (!QFile::copy(path, target) || !copy.open(QIODevice::ReadWrite) ||
            !copy.setFileTime(it.fileInfo().lastModified(), QFileDevice::FileModificationTime)) {
            return false;
        }
    }
    return true;
}

// Sorted, so the result can be compared with a fixed list whatever order the rows were inserted
// in.
QStringList track_paths(MainWindow& w) {
    QStringList out;
    for (const StoreRow& row :
         store_sql(*w.ctx().db).execute("SELECT path FROM tracks ORDER BY path")) {
        out << row[0].toString();
    }
    return out;
}

} // namespace

class PortableMoveTest : public QObject {
    Q_OBJECT

private slots:
    void carried_folder_starts_without_a_scan_once() {
        QTemporaryDir tmp;
        const QString first = tmp.path() + "/first/app";
        fixtures::make_audio(first + "/Music/Rock/a.mp3", {"Song A", "Al", "Ar", "", "Rock"});
        fixtures::make_audio(first + "/Music/Rock/b.m4a", {"Song B", "Al", "Ar", "", "Rock"},
                             {"m4a"});
        auto prompts = std::make_shared<ScriptedPrompts>();
        {
            // The enclosing block destroys this window before copy_tree reads the folder.
            auto w = open_window(first, prompts);
            QCOMPARE(prompts->of_kind("information").size(), 1);
            QCOMPARE(track_paths(*w), QStringList({"Music/Rock/a.mp3", "Music/Rock/b.m4a"}));
            QCOMPARE(w->ctx().db->get_meta("last_exe_dir").toString(), QDir(first).canonicalPath());
            store_sql(*w->ctx().db).execute("INSERT INTO playlists(id, name) VALUES(1, 'Mix')");
            store_sql(*w->ctx().db)
                .execute("INSERT INTO playlist_tracks(playlist_id, track_id, position)"
                         " SELECT 1, id, 1 FROM tracks"
                         " WHERE path = 'Music/Rock/b.m4a'");
            // Without the commit the playlist rows would not be in the database file that gets
            // copied.
            w->ctx().db->commit();
        }

        const QString moved = tmp.path() + "/second/app";
        QVERIFY(copy_tree(first, moved));
        prompts->clear();
        {
            // Built directly, so the checks below see the window as its constructor left it.
            MainWindow w(moved, prompts);
            QVERIFY(w.job_status_bar().progress_bar()->isHidden()); // no run was started
            QCOMPARE(w.reconcile_runs().runs_under_way(), 0);
            QCOMPARE(w.reconcile_runs().run_id(), 0);
            QCOMPARE(w.statusBar()->currentMessage(),
                     QString("Portable move detected — using existing cache (no full scan)."));
            QVERIFY(prompts->records.isEmpty());
            QCOMPARE(w.ctx().db->get_meta("last_exe_dir").toString(), QDir(moved).canonicalPath());
            QCOMPARE(track_paths(w), QStringList({"Music/Rock/a.mp3", "Music/Rock/b.m4a"}));
            QCOMPARE(w.ctx().root_dir, moved);
            // The playlist's file names the track in its new place.
            QCOMPARE(mirror_paths(moved + "/Playlists/Mix.m3u8"),
                     QStringList{QDir::toNativeSeparators(moved + "/Music/Rock/b.m4a")});
        }

        // The next start in the new place reconciles as usual.
        auto w = open_window(moved, prompts);
        QCOMPARE(w->reconcile_runs().run_id(), 1);
        const auto boxes = prompts->of_kind("information");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QString("Reconcile"));
        // Both files are read, but the carried rows already match them, so nothing is inserted or
        // updated.
        QCOMPARE(boxes[0].text, QString("Reconcile complete.\n\nScanned: 2\nInserted: 0\nUpdated: "
                                        "0\nRemoved (stale): 0\nTitles set from filename: 0"));
    }
};

QTEST_MAIN(PortableMoveTest)
#include "tst_portable_move.moc"
