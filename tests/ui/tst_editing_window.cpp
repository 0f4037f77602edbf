/*
 * Runs batch edit, undo, redo and rename through the main window on real audio files, and checks
 * the results in the places that must agree: tags, file locations, the database, the playlist's
 * m3u8 file and the tree. Each test starts from a fresh library of two tracks in one album, with a
 * cover and a playlist. A dialog's answer is queued as a handler before the action that opens it,
 * and the handler runs while that action is under way. Edits are followed by a background
 * reconcile, so the tests wait until the window is idle before they judge the final state.
 */
#include "app/library_layout.h"
#include "audio/tag_io.h"
#include "library/tree_columns.h"
#include "support/mirror_check.h"
#include "support/scripted_prompts.h"
#include "support/temp_library.h"
#include "support/tree_rows.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/batch_edit_dialog.h"
#include "ui/library_panel.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"
#include "ui/rename_dialog.h"

#include <QAction>
#include <QLineEdit>
#include <QStatusBar>
#include <QTreeView>
#include <QtTest>

// Batch edit and rename through the real window, over real files.
class EditingWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempLibrary> lib;
    // Shared with the window: the tests queue answers in it and read back the boxes and dialogs
    // the window asked for.
    std::shared_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<MainWindow> w;
    // Paths in the form the database stores them, relative to the library's root; lib->abs() turns
    // them into full paths for file access.
    QString one, two;
    qint64 mix = 0;

    // Follows the labels from the top level down and gives an invalid index when there is no such
    // row. Looked up afresh on each call, since an index kept from before a rebuild of the tree
    // would no longer be good.
    QModelIndex row(const QStringList& labels) const {
        return find_row(*w->library_panel().tree(), labels);
    }
    // Needs the row to be laid out and visible, which init() provides by showing the window and
    // expanding the tree. visualRect() is in viewport coordinates, so the events go to the
    // viewport and not to the tree itself.
    void double_click(const QStringList& labels) {
        const QPoint at = w->library_panel().tree()->visualRect(row(labels)).center();
        QTest::mouseClick(w->library_panel().tree()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w->library_panel().tree()->viewport(), Qt::LeftButton, {}, at);
    }
    // The handler has to be queued first, because the double click opens the dialog and its answer
    // is wanted before the click returns. The cast to a reference throws if some other dialog
    // opens.
    void rename_to(const QString& typed) {
        prompts->dialogs.push_back([typed](QDialog& d) {
            dynamic_cast<RenameDialog&>(d).ed_name->setText(typed);
            return int(QDialog::Accepted);
        });
        double_click({"Jazz", "Ann", "Blue", "One"});
    }

private slots:
    // The library is filled before the window opens on it, so the tracks and the playlist are
    // there from the start.
    void init() {
        lib = std::make_unique<TempLibrary>();
        one = lib->track("Library/Jazz/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "", "Jazz"});
        two = lib->track("Library/Jazz/Ann/Blue/02.mp3", {"Two", "Blue", "Ann", "", "Jazz"});
        fixtures::write_bytes(lib->abs("Library/Jazz/Ann/Blue/cover.jpg"), "jpeg");
        // The reverse of the file order, so that a playlist rebuilt in path order would be
        // noticed.
        mix = lib->playlist("Mix", {two, one});
        prompts = std::make_shared<ScriptedPrompts>();
        w = open_window(lib->app, prompts);
        w->show();
        // Mouse positions are taken from the laid-out tree, so the window has to be on screen
        // before a test clicks in it.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->library_panel().tree()->expandAll();
        // Forgets what start-up recorded; the tests count boxes from here.
        prompts->clear();
    }
    void cleanup() {
        // A job or reconcile may still be at work on the files. The window goes only after that
        // has ended, and the library after the window that uses it.
        QVERIFY(wait_until_idle(*w));
        w.reset();
        lib.reset();
    }

    void batch_edit_of_an_album_genre_moves_it_and_keeps_its_playlists() {
        select_rows(*w->library_panel().tree(), {row({"Jazz", "Ann", "Blue"})});
        BatchFields shown;
        prompts->dialogs.push_back([&shown](QDialog& d) {
            auto& dialog = dynamic_cast<BatchEditDialog&>(d);
            // The composer's placeholder is taken instead of its text, because the two tracks give
            // no common value to show there.
            shown = {dialog.ed_album->text(), dialog.ed_genre->text(), dialog.ed_artist->text(),
                     dialog.ed_composer->placeholderText()};
            dialog.ed_genre->setText("Rock");
            return int(QDialog::Accepted);
        });

        w->actions().action("edit.batch_edit")->trigger();
        // The move runs in the background and its report is the sign that it has finished.
        QTRY_COMPARE(prompts->of_kind("information").size(), 1);

        QCOMPARE(shown, (BatchFields{"Blue", "Jazz", "Ann", "(multiple)"}));
        const auto boxes = prompts->of_kind("information");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, "Batch Edit");
        QCOMPARE(boxes[0].text, "Moved: 2\nErrors: 0\nSkipped (corrupt/unsupported): 0");
        const QString new_one = lib->abs("Library/Rock/Ann/Blue/01.mp3");
        const QString new_two = lib->abs("Library/Rock/Ann/Blue/02.mp3");
        // The order is title, album, artist, composer, genre. The track was made without a
        // composer, and the edit leaves the artist's name in that place.
        QCOMPARE(TagIO::read_basic(new_one), (TagSet{"One", "Blue", "Ann", "Ann", "Rock"}));
        QCOMPARE(TagIO::read_basic(new_two).genre, "Rock");
        // Both tracks and the cover have left, and the emptied folders go too, up to and including
        // the old genre.
        QVERIFY(!QFileInfo::exists(lib->abs("Library/Jazz")));
        // The cover went with its album, not to the recycle folder.
        QCOMPARE(fixtures::read_bytes(lib->abs("Library/Rock/Ann/Blue/cover.jpg")), "jpeg");
        // The entries keep their order, two before one, and differ from before in the genre folder
        // alone.
        QCOMPARE(lib->playlist_paths(mix),
                 (QStringList{lib->ctx->to_rel(new_two), lib->ctx->to_rel(new_one)}));
        // The playlist's file names the new places, and another program opens every line.
        const QStringList lines = mirror_paths(lib->abs("Playlists/Mix.m3u8"));
        // The mirror file holds full paths with the platform's own separators, unlike the
        // database's relative ones.
        QCOMPARE(lines, (QStringList{QDir::toNativeSeparators(new_two),
                                     QDir::toNativeSeparators(new_one)}));
        for (const QString& line : lines) {
            QVERIFY2(ffprobe_opens(line), qPrintable(line));
        }

        // The silent reconcile rebuilds the tree without a box.
        QVERIFY(wait_until_idle(*w));
        // Polled even after the window is idle, so a tree that is refreshed a little later still
        // passes.
        QTRY_COMPARE(child_labels(*w->library_panel().tree(), row({"Rock", "Ann", "Blue"})).size(),
                     2);
        QVERIFY(!row({"Jazz"}).isValid());
        // Still the one report of the batch edit: the reconcile has added no box of its own.
        QCOMPARE(prompts->of_kind("information").size(), 1);
        QCOMPARE(lib->playlist_paths(mix),
                 (QStringList{lib->ctx->to_rel(new_two), lib->ctx->to_rel(new_one)}));
    }

    // Edit -> Undo names the batch edit and takes it back whole: bytes, cover, playlist, tree.
    void batch_edit_undone_and_redone_from_the_edit_menu() {
        // The same two QAction objects are kept for the whole test, so their texts and enabled
        // states show each change of the history.
        QAction* undo = w->actions().action("edit.undo");
        QAction* redo = w->actions().action("edit.redo");
        QVERIFY(!undo->isEnabled());
        QCOMPARE(undo->shortcut(), QKeySequence("Ctrl+Z"));
        // Whole files are compared, not tags, so an undo that wrote the old genre back but left
        // other bytes changed would fail.
        const QByteArray one_bytes = fixtures::read_bytes(lib->abs(one));
        select_rows(*w->library_panel().tree(), {row({"Jazz", "Ann", "Blue"})});
        prompts->dialogs.push_back([](QDialog& d) {
            dynamic_cast<BatchEditDialog&>(d).ed_genre->setText("Rock");
            return int(QDialog::Accepted);
        });
        w->actions().action("edit.batch_edit")->trigger();
        QVERIFY(wait_until_idle(*w));
        QVERIFY(undo->isEnabled());
        QCOMPARE(undo->text(), "Undo \"Batch edit\"");

        undo->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(fixtures::read_bytes(lib->abs(one)), one_bytes);
        QCOMPARE(fixtures::read_bytes(lib->abs("Library/Jazz/Ann/Blue/cover.jpg")), "jpeg");
        QVERIFY(!QFileInfo::exists(lib->abs("Library/Rock")));
        // The stored paths are back to exactly those init() recorded, in the playlist's own order.
        QCOMPARE(lib->playlist_paths(mix), (QStringList{two, one}));
        QCOMPARE(mirror_paths(lib->abs("Playlists/Mix.m3u8")),
                 (QStringList{QDir::toNativeSeparators(lib->abs(two)),
                              QDir::toNativeSeparators(lib->abs(one))}));
        QTRY_COMPARE(child_labels(*w->library_panel().tree(), row({"Jazz", "Ann", "Blue"})).size(),
                     2);
        QVERIFY(!row({"Rock"}).isValid());
        // The batch edit was the one step in the history, so after taking it back there is nothing
        // left to undo.
        QVERIFY(!undo->isEnabled());
        QCOMPARE(redo->text(), "Redo \"Batch edit\"");
        QVERIFY(prompts->of_kind("warning").isEmpty());

        redo->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(TagIO::read_basic(lib->abs("Library/Rock/Ann/Blue/01.mp3")).genre, "Rock");
        QTRY_VERIFY(row({"Rock", "Ann", "Blue"}).isValid());
        // After the redo the step is on the undo side again, under the same name.
        QCOMPARE(undo->text(), "Undo \"Batch edit\"");
    }

    // Undo and redo leave the open playlist open with its selection, and the status bar says
    // what they did, also once the reconcile after them has ended.
    void undo_and_redo_keep_the_open_playlist_and_say_what_they_did() {
        PlaylistPanel& playlists = w->playlist_panel();
        // Selecting the first entry of the list opens the playlist, which fills the table with its
        // two tracks.
        playlists.list()->setCurrentRow(0);
        QCOMPARE(playlists.table()->rowCount(), 2);
        playlists.table()->selectRow(1); // "One"
        select_rows(*w->library_panel().tree(), {row({"Jazz", "Ann", "Blue"})});
        prompts->dialogs.push_back([](QDialog& d) {
            dynamic_cast<BatchEditDialog&>(d).ed_genre->setText("Rock");
            return int(QDialog::Accepted);
        });
        w->actions().action("edit.batch_edit")->trigger();
        QVERIFY(wait_until_idle(*w));

        // selectedRows(1) gives the cell in column 1, the title, for each selected row. Comparing
        // titles rather than row numbers shows that the selection is still on the same track.
        const auto selected_titles = [&playlists] {
            QStringList titles;
            for (const QModelIndex& index : playlists.table()->selectionModel()->selectedRows(1)) {
                titles << index.data().toString();
            }
            return titles;
        };
        // The order matters: the redo in the second round needs the undo of the first. Both rounds
        // expect the same open playlist and selection, although the tracks' paths change each
        // time.
        for (const char* id : {"edit.undo", "edit.redo"}) {
            const QString said = QString(id) == "edit.undo" ? "Undone: Batch edit (2 tracks)"
                                                            : "Redone: Batch edit (2 tracks)";
            w->actions().action(id)->trigger();
            QVERIFY(wait_until_idle(*w));
            QCOMPARE(w->statusBar()->currentMessage(), said);
            QCOMPARE(playlists.list()->currentRow(), 0);
            QCOMPARE(playlists.table()->rowCount(), 2);
            QCOMPARE(selected_titles(), QStringList{"One"});
        }
        QVERIFY(prompts->of_kind("warning").isEmpty());
    }

    // No handler is queued, so the dialog is recorded but not accepted. One dialog and no report
    // show that the action got as far as asking and then stopped.
    void cancelled_batch_edit_changes_nothing() {
        select_rows(*w->library_panel().tree(), {row({"Jazz", "Ann", "Blue"})});
        const QByteArray before = fixtures::read_bytes(lib->abs("Library/Jazz/Ann/Blue/01.mp3"));
        w->actions().action("edit.batch_edit")->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(prompts->of_kind("dialog").size(), 1);
        QCOMPARE(prompts->of_kind("information").size(), 0);
        QCOMPARE(fixtures::read_bytes(lib->abs("Library/Jazz/Ann/Blue/01.mp3")), before);
    }

    void rename_changes_file_and_title_and_selects_the_track() {
        // The slash and the colon are dropped from the file name but kept in the title tag:
        // "AC/DC: Live" becomes "ACDC Live.mp3". The other files of the album and the genre folder
        // stay as they are.
        rename_to("AC/DC: Live");

        // The rename itself is done when the double click returns, so the file, tag and playlist
        // are checked without waiting. The tree's selection and the reconcile after it do need a
        // wait.
        QVERIFY(prompts->of_kind("critical").isEmpty());
        const QString renamed = lib->abs("Library/Jazz/Ann/Blue/ACDC Live.mp3");
        QVERIFY(QFileInfo::exists(renamed));
        QCOMPARE(TagIO::read_basic(renamed).title, "AC/DC: Live");
        QCOMPARE(lib->playlist_paths(mix), (QStringList{two, lib->ctx->to_rel(renamed)}));
        QCOMPARE(mirror_paths(lib->abs("Playlists/Mix.m3u8")),
                 (QStringList{QDir::toNativeSeparators(lib->ctx->to_abs(two)),
                              QDir::toNativeSeparators(renamed)}));
        QTRY_COMPARE(w->library_panel().tree()->currentIndex().data().toString(), "AC/DC: Live");
        // Being the current row is not the same as being selected in Qt's item views, so both are
        // checked.
        QVERIFY(w->library_panel().tree()->selectionModel()->isSelected(
            w->library_panel().tree()->currentIndex()));
        QVERIFY(wait_until_idle(*w));
        QTRY_VERIFY(row({"Jazz", "Ann", "Blue", "AC/DC: Live"}).isValid());
        QVERIFY(prompts->of_kind("information").isEmpty());
    }

    // A rename that keeps the track in its place changes its row in place: neither the rename
    // nor the reconcile after it rebuilds the tree.
    void rename_in_place_keeps_the_tree() {
        // Kept for its address alone: a rebuild would give the view another model, so the same
        // pointer at the end means the tree was kept.
        const QAbstractItemModel* shown = w->library_panel().tree()->model();
        prompts->dialogs.push_back([](QDialog& d) {
            dynamic_cast<RenameDialog&>(d).ed_name->setText("Zed");
            return int(QDialog::Accepted);
        });
        double_click({"Jazz", "Ann", "Blue", "Two"});
        QVERIFY(prompts->of_kind("critical").isEmpty());
        // Checked before any wait, so the row must already carry the new title when the rename
        // returns.
        QCOMPARE(w->library_panel().tree()->currentIndex().data().toString(), "Zed");
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(w->library_panel().tree()->model(), shown);
        QVERIFY(row({"Jazz", "Ann", "Blue", "Zed"}).isValid());
        // The hidden part of an in-place change: the row's path column must follow the file, or
        // later actions on the row would use the old path.
        QCOMPARE(row({"Jazz", "Ann", "Blue", "Zed"}).siblingAtColumn(C_PATH).data().toString(),
                 "Library/Jazz/Ann/Blue/Zed.mp3");
    }

    void rename_refusals_leave_the_file_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // Three spaces are not an empty text as typed; they count as empty once trimmed.
        QTest::newRow("empty") << "   "
                               << "warning"
                               << "Rename"
                               << "Name cannot be empty.";
        // The track's title is "One" but its file is 01.mp3, so typing "01" leads to the file's
        // own present name, which counts as an existing target.
        QTest::newRow("unchanged") << "01"
                                   << "critical"
                                   << "Rename failed"
                                   << "Target exists: 01.mp3";
        // The %1 stays open here because the length depends on the temporary folder, which is not
        // known until the test runs.
        QTest::newRow("too long") << QString(240, QLatin1Char('n')) << "warning"
                                  << "Rename"
                                  << "New path is too long (%1 chars). Choose a shorter name.";
    }
    void rename_refusals_leave_the_file() {
        QFETCH(QString, typed);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const QString path = lib->abs("Library/Jazz/Ann/Blue/01.mp3");
        const QByteArray before = fixtures::read_bytes(path);
        if (text.contains("%1")) {
            // The length is that of the full path with slash and extension, counted in code points
            // rather than in QString's UTF-16 units. A character outside the basic plane therefore
            // counts once, not twice.
            text =
                text.arg(code_point_count(QFileInfo(path).absolutePath() + "/" + typed + ".mp3"));
        }

        rename_to(typed);

        const auto shown = prompts->of_kind(kind);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].title, title);
        QCOMPARE(shown[0].text, text);
        // A refusal must come before anything is written: neither the bytes, and so the title tag,
        // nor the stored paths may change.
        QCOMPARE(fixtures::read_bytes(path), before);
        QCOMPARE(lib->stored_tracks(), (QStringList{one, two}));
        // The existing target is met while the file is being renamed and counts as a failure, so
        // it is also logged, with the track's stored path in the entry's first line.
        if (kind == "critical") {
            QVERIFY(lib->error_log().contains("RENAME: " + one + "\n"));
            // Where it failed, not only what.
            QVERIFY2(lib->error_log().contains("Chain of calls (outermost first):\n"
                                               "  Rename: renaming the file\n"),
                     qPrintable(lib->error_log()));
        }
    }
};

QTEST_MAIN(EditingWindowTest)
#include "tst_editing_window.moc"
