/*
 * Checks that the open playlist's table follows the library through a rename, a batch edit, a
 * deletion and a file removed from disk, and that a refill keeps the selection and scroll
 * position. The first test runs one window through these changes in sequence, each step building
 * on the names and folders the step before left. Dialog handlers and answers are queued ahead of
 * the action that needs them, and wait_until_idle separates the steps that start work in the
 * window. The second test needs no window and puts a PlaylistPanel straight on a temporary store.
 */
#include "support/mirror_check.h"
#include "support/scripted_prompts.h"
#include "support/temp_library.h"
#include "support/tree_rows.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/batch_edit_dialog.h"
#include "ui/library_panel.h"
#include "ui/main_window.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"
#include "ui/rename_dialog.h"

#include <QAction>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTreeView>
#include <QtTest>

namespace {

// "Title|Artist" per row of the playlist's contents.
QStringList table_rows(const QTableWidget& table) {
    QStringList out;
    for (int r = 0; r < table.rowCount(); ++r) {
        out << table.item(r, 1)->text() + '|' + table.item(r, 2)->text();
    }
    return out;
}

QList<int> selected_rows(const QTableWidget& table) {
    QList<int> rows;
    // The selection model promises no order for these rows, so they are sorted to compare equal
    // whichever way they were selected.
    for (const QModelIndex& index : table.selectionModel()->selectedRows()) {
        rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

// The playlist's contents show what the store holds after every change to the library, and
// keep the user's place in them.
class PlaylistFollowsStoreTest : public QObject {
    Q_OBJECT

private slots:
    void rename_edit_and_delete_show_in_the_open_playlist() {
        TempLibrary lib;
        const QString one =
            lib.track("Library/Jazz/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "", "Jazz"});
        const QString two =
            lib.track("Library/Jazz/Ann/Blue/02.mp3", {"Two", "Blue", "Ann", "", "Jazz"});
        const QString three =
            lib.track("Library/Jazz/Ann/Blue/03.mp3", {"Three", "Blue", "Ann", "", "Jazz"});
        lib.playlist("Mix", {one, two, three});
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(lib.app, prompts);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTreeView& tree = *w->library_panel().tree();
        tree.expandAll();
        PlaylistPanel& panel = w->playlist_panel();
        QTableWidget& table = *panel.table();
        panel.list()->setCurrentRow(0);
        // This selection is made once and must survive the rename, the batch edit and the deletion
        // below.
        table.selectRow(1);
        prompts->clear();

        // Rename "One" from the tree: the table shows the new title at once.
        prompts->dialogs.push_back([](QDialog& d) {
            // The handler acts for the user while the dialog is open and returns its result code.
            // The cast is to a reference, so another kind of dialog throws std::bad_cast instead
            // of being filled in wrongly.
            dynamic_cast<RenameDialog&>(d).ed_name->setText("Uno");
            return int(QDialog::Accepted);
        });
        const QPoint at = tree.visualRect(find_row(tree, {"Jazz", "Ann", "Blue", "One"})).center();
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(table_rows(table), (QStringList{"Uno|Ann", "Two|Ann", "Three|Ann"}));
        QCOMPARE(selected_rows(table), QList<int>{1});
        // The table was compared before this wait, so the new title must not depend on later work.
        // The wait keeps the next edit from overlapping with what the rename started.
        QVERIFY(wait_until_idle(*w));

        // A batch edit of the album's artist.
        QTRY_VERIFY(find_row(tree, {"Jazz", "Ann", "Blue"}).isValid());
        // The row is looked up again by its labels, because a QModelIndex taken before a library
        // change may no longer be valid.
        select_rows(tree, {find_row(tree, {"Jazz", "Ann", "Blue"})});
        prompts->dialogs.push_back([](QDialog& d) {
            dynamic_cast<BatchEditDialog&>(d).ed_artist->setText("Bob");
            return int(QDialog::Accepted);
        });
        w->actions().action("edit.batch_edit")->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(table_rows(table), (QStringList{"Uno|Bob", "Two|Bob", "Three|Bob"}));
        QCOMPARE(selected_rows(table), QList<int>{1});
        // The new artist also moves the files from the "Ann" folder to "Bob". A playlist entry
        // still holding an old path would show as missing here.
        for (int r = 0; r < table.rowCount(); ++r) {
            QVERIFY(!panel.is_missing_row(r));
        }

        // Deleting "Three" takes it out of the playlist, as out of its file.
        QTRY_VERIFY(find_row(tree, {"Jazz", "Bob", "Blue", "Three"}).isValid());
        select_rows(tree, {find_row(tree, {"Jazz", "Bob", "Blue", "Three"})});
        prompts->questions.push_back(QMessageBox::Yes);
        w->actions().action("edit.delete")->trigger();
        QVERIFY(wait_until_idle(*w));
        QTRY_COMPARE(table_rows(table), (QStringList{"Uno|Bob", "Two|Bob"}));
        // "Three" stood below the selected row, so taking it out must leave the selection at row
        // 1.
        QCOMPARE(selected_rows(table), QList<int>{1});
        QCOMPARE(mirror_paths(lib.abs("Playlists/Mix.m3u8")).size(), 2);

        // A file gone behind the library's back: greyed with a tooltip, and a double-click
        // says so instead of failing to play.
        QVERIFY(QFile::remove(lib.abs("Library/Jazz/Bob/Blue/02.mp3")));
        prompts->clear();
        const QPoint row_two = table.visualItemRect(table.item(1, 1)).center();
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, row_two);
        QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, row_two);
        QVERIFY(prompts->records.isEmpty());
        QVERIFY(w->statusBar()->currentMessage().startsWith("Not played: the file of 'Two' is "
                                                            "missing"));
        // The row counts as missing before refresh_view is called, and the refresh further down
        // must keep that state for row 1 without spreading it to row 0.
        QVERIFY(panel.is_missing_row(1));
        QVERIFY(table.item(1, 1)->toolTip().startsWith("Missing: no file at "));
        QVERIFY(table.item(1, 1)->foreground().color() != table.item(0, 1)->foreground().color());
        QVERIFY(!lib.error_log().contains("PLAYBACK"));
        panel.refresh_view();
        QVERIFY(panel.is_missing_row(1));
        QVERIFY(!panel.is_missing_row(0));
    }

    // Refilling the same playlist keeps the scroll position; another playlist starts at its top
    // with nothing selected.
    void refilling_keeps_the_place_only_in_the_same_playlist() {
        TempLibrary lib;
        QStringList paths;
        for (int i = 0; i < 60; ++i) {
            // Numbers are padded to two digits, 7 giving "07.mp3", so names sort in the order they
            // are made.
            paths << lib.track(QString("Library/Pop/Cy/Long/%1.mp3").arg(i, 2, 10, QChar('0')));
        }
        lib.playlist("Long", paths);
        // Ten tracks fewer than "Long", so the row count shows which playlist fills the table.
        lib.playlist("Other", paths.mid(0, 50));
        ScriptedPrompts prompts;
        QStatusBar status;
        ActionRegistry actions;
        PlaylistPanel panel(*lib.ctx, prompts, status, actions);
        // At this height 60 rows do not fit, which gives the scroll bar a range to keep a position
        // in.
        panel.resize(300, 400);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.list()->setCurrentRow(0);
        QTableWidget& table = *panel.table();
        table.selectRow(40);
        // Set after selectRow, because making a row current can scroll the view to it and would
        // undo the position.
        table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum() / 2);
        const int scrolled = table.verticalScrollBar()->value();
        QVERIFY(scrolled > 0);

        panel.refresh_view();
        QCOMPARE(table.verticalScrollBar()->value(), scrolled);
        QCOMPARE(selected_rows(table), QList<int>{40});
        // The current row is separate from the selection: keyboard movement starts from it, so it
        // has to be restored as well.
        QCOMPARE(table.currentRow(), 40);

        // Row 1 is "Other". Its 50 rows could also hold the old scroll value and row 40, so the
        // zero and the empty selection come from a reset, not from a lack of rows.
        panel.list()->setCurrentRow(1);
        QCOMPARE(table.rowCount(), 50);
        QCOMPARE(table.verticalScrollBar()->value(), 0);
        QVERIFY(selected_rows(table).isEmpty());
    }
};

QTEST_MAIN(PlaylistFollowsStoreTest)
#include "tst_playlist_follows_store.moc"
