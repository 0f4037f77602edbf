/*
 * Checks the library tree of a real window against a small or a large set of tracks written
 * straight to the store. The panel turns the store into a source model, a filter proxy sorts and
 * searches it, and the tree shows the proxy; the tests look at all three stages. Rows are named by
 * text keys, because a rebuild replaces model and proxy and makes older indexes useless. A reload
 * that keeps the view restores it on a later turn of the event loop, so checks after it have to
 * wait. Each test function gets a new window on an empty application folder.
 */
#include "library/library_filter.h"
#include "library/library_tree_model.h"
#include "support/store_fill.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/library_panel.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using fixtures::TrackRow;

namespace {

// Fills in the last two arguments with fixed values; no check in this file depends on them.
TrackRow track(const QString& path, const QString& title, const QString& artist,
               const QString& genre, const QString& album) {
    return fixtures::track(path, title, artist, genre, album, 61000, 2000000);
}

// Alpha and Delta share an album; Bravo sits under a genre that differs only in case.
void fill_small(MainWindow& w) {
    // The order of these rows matters, since several tests expect store order: Alpha before Delta,
    // Rock before rock. Charlie has no artist, genre or album and lies outside Library, which puts
    // it under the TO_DO and NO_ARTIST labels.
    fixtures::add_tracks(*w.ctx().db,
                         {track("Library/Rock/Band/Live/a.mp3", "Alpha", "Band", "Rock", "Live"),
                          track("Library/rock/Other/Live/b.mp3", "Bravo", "Other", "rock", "Live"),
                          track("x/Folder/c.mp3", "Charlie", "", "", ""),
                          track("Library/Rock/Band/Live/d.mp3", "Delta", "Band", "Rock", "Live")});
    // Rows added behind the panel's back don't show until it loads again.
    w.library_panel().load_from_db();
}

// 3 genres x 4 artists x 3 albums x 5 tracks: enough rows to scroll.
void fill_large(MainWindow& w) {
    LibraryDB& db = *w.ctx().db;
    // The inserts are wrapped in one bulk section, which must be closed before the panel loads.
    // They make 3 x 4 x 3 x 5 = 180 tracks; g = 1, a = 2, l = 3, t = 4 gives
    // Library/G1/A2/L3/t4.mp3 with title T4.
    db.begin_bulk();
    for (int g = 1; g <= 3; ++g) {
        for (int a = 1; a <= 4; ++a) {
            for (int l = 1; l <= 3; ++l) {
                for (int t = 1; t <= 5; ++t) {
                    const QString dir = QString("Library/G%1/A%2/L%3").arg(g).arg(a).arg(l);
                    fixtures::add_track(db, track(dir + QString("/t%1.mp3").arg(t),
                                                  QString("T%1").arg(t), QString("A%1").arg(a),
                                                  QString("G%1").arg(g), QString("L%1").arg(l)));
                }
            }
        }
    }
    db.end_bulk();
    w.library_panel().load_from_db();
}

// The view's index of the node with this key, found through the model.
QModelIndex shown_index(MainWindow& w, const QString& key) {
    // Walks the whole source model, so nodes in collapsed branches are found too. If several nodes
    // share the key, the last one wins. The result is invalid when the key doesn't exist or the
    // filter hides the row, and it must not be kept across a rebuild.
    QModelIndex found;
    w.library_panel().iter_source_indexes(QModelIndex(), [&](const QModelIndex& source) {
        if (LibraryPanel::node_key(*w.library_panel().model()->node_from_index(source)) == key) {
            found = w.library_panel().proxy()->mapFromSource(source);
        }
    });
    return found;
}

// Works on either stage: the source model gives the labels in the order it was built, the proxy in
// the order shown.
QStringList top_labels(const QAbstractItemModel& m) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) {
        out << m.index(r, 0).data().toString();
    }
    return out;
}

// Labels of every row the view would draw (expanded parents open), in view order.
void drawn_rows(QTreeView& tree, const QModelIndex& parent, QStringList& out) {
    const QAbstractItemModel& m = *tree.model();
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        out << i.data().toString();
        // Children of a collapsed row are left out, so the list shows expansion and sort order at
        // once.
        if (tree.isExpanded(i)) {
            drawn_rows(tree, i, out);
        }
    }
}

// Rows without children are skipped, since a leaf has nothing to expand. An empty tree therefore
// counts as fully expanded, and callers check the rows as well.
bool all_expanded(QTreeView& tree, const QModelIndex& parent = QModelIndex()) {
    const QAbstractItemModel& m = *tree.model();
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        if (m.rowCount(i) > 0 && (!tree.isExpanded(i) || !all_expanded(tree, i))) {
            return false;
        }
    }
    return true;
}

QStringList selected_keys(MainWindow& w) {
    const ViewState s = w.library_panel().capture_view_state();
    QStringList keys = s.selected.values();
    // Sorted, so that comparisons don't depend on the order in which the view state hands out its
    // keys.
    keys.sort();
    return keys;
}

} // namespace

// QtTest calls init before and cleanup after each test function and each of its data rows, so no
// test sees the tracks, layout or prompts of another. The folder object is shared, but its content
// is wiped in between.
class LibraryPanelTest : public QObject {
    Q_OBJECT

    QTemporaryDir app_;
    std::shared_ptr<ScriptedPrompts> prompts_;
    std::unique_ptr<MainWindow> w_;

private slots:
    void init() {
        prompts_ = std::make_shared<ScriptedPrompts>();
        QVERIFY(app_.isValid());
        // Deletes the folder with the previous test's store and creates it anew under the same
        // path; the window then starts with an empty library.
        QDir(app_.path()).removeRecursively();
        QDir().mkpath(app_.path());
        w_ = open_window(app_.path(), prompts_);
        QVERIFY(w_->library_panel().model());
    }
    void cleanup() {
        w_.reset();
        // Objects passed to deleteLater wait for an event loop that may not turn between two
        // tests. Delivering those events here keeps them from living on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void load_sets_model_columns_and_messages() {
        MainWindow& w = *w_;
        fill_small(w);
        QCOMPARE(w.statusBar()->currentMessage(), QString("4 track(s) in library"));
        QCOMPARE(w.library_panel().tree()->model(), w.library_panel().proxy());
        QCOMPARE(w.library_panel().proxy()->sourceModel(), w.library_panel().model());
        QCOMPARE(w.library_panel().model()->grouping, QString("Genre"));
        QList<int> widths;
        for (int c = 0; c < 8; ++c) {
            widths << w.library_panel().tree()->columnWidth(c);
        }
        // Column 7 is read but not compared: the last section stretches, so its width depends on
        // the window.
        QCOMPARE(widths.mid(0, 7), QList<int>({260, 200, 180, 140, 180, 90, 90}));
        QVERIFY(w.library_panel().tree()->header()->stretchLastSection());
        QCOMPARE(w.library_panel().tree()->header()->sectionResizeMode(0),
                 QHeaderView::Interactive);
        QCOMPARE(w.library_panel().tree()->textElideMode(), Qt::ElideMiddle);
        QVERIFY(w.library_panel().tree()->uniformRowHeights());

        // Handing over the tracks directly takes another path than loading from the store, and
        // reports with another message.
        w.library_panel().set_model(w.ctx().db->all_tracks());
        QCOMPARE(w.statusBar()->currentMessage(), QString("4 tracks loaded"));

        // A store that fails keeps the tree as it was.
        LibraryTreeModel* before = w.library_panel().model();
        w.ctx().db->close();
        QVERIFY_THROWS_EXCEPTION(std::exception, w.library_panel().load_from_db());
        QCOMPARE(w.library_panel().model(), before);
        QCOMPARE(w.library_panel().tree()->model(), w.library_panel().proxy());
        // Opens the store again, so that cleanup destroys the window in its usual state.
        w.ctx().open_store();
    }

    void each_new_filter_takes_the_header_sort() {
        MainWindow& w = *w_;
        fill_small(w);
        // The header starts on the first column, descending; equal texts keep store order.
        QCOMPARE(top_labels(*w.library_panel().tree()->model()),
                 QStringList({"TO_DO", "Rock", "rock"}));
        // The sort ignores case, so "Rock" and "rock" tie and keep their store order in both
        // directions; just TO_DO changes its place.
        w.library_panel().tree()->sortByColumn(C_TRACK, Qt::AscendingOrder);
        QCOMPARE(top_labels(*w.library_panel().tree()->model()),
                 QStringList({"Rock", "rock", "TO_DO"}));
        // Loading creates a new filter, which would show store order if it didn't take over the
        // header's column and direction.
        w.library_panel().load_from_db();
        QCOMPARE(top_labels(*w.library_panel().tree()->model()),
                 QStringList({"Rock", "rock", "TO_DO"}));
    }

    void grouping_change_rebuilds_without_the_query() {
        MainWindow& w = *w_;
        fill_small(w);
        w.library_panel().search_field()->setText("elt");
        QTest::keyClick(w.library_panel().search_field(), Qt::Key_Return);
        QCOMPARE(w.library_panel().proxy()->pattern, QString("elt"));
        // Made narrow on purpose, so that the width of 260 further down proves the rebuild has
        // reset the columns.
        w.library_panel().tree()->setColumnWidth(0, 50);
        const LibraryTreeModel* before = w.library_panel().model();

        w.library_panel().grouping_box()->setCurrentText("Artist");
        QVERIFY(w.library_panel().model() != before);
        QCOMPARE(w.library_panel().model()->grouping, QString("Artist"));
        // The new filter starts without a pattern while the box keeps its text. The tree shows
        // everything again until Enter is pressed or a view-preserving reload applies the text.
        QCOMPARE(w.library_panel().proxy()->pattern, QString());
        QCOMPARE(w.library_panel().search_field()->text(), QString("elt"));
        QCOMPARE(w.library_panel().tree()->columnWidth(0), 260);
        // Read from the source model, hence in store order: a.mp3 brings Band, b.mp3 Other, and
        // c.mp3, which has no artist, NO_ARTIST.
        QCOMPARE(top_labels(*w.library_panel().model()),
                 QStringList({"Band", "Other", "NO_ARTIST"}));
        QCOMPARE(w.statusBar()->currentMessage(), QString("4 track(s) in library"));
    }

    void search_waits_for_enter() {
        MainWindow& w = *w_;
        fill_small(w);
        QTest::keyClicks(w.library_panel().search_field(), "elt");
        // Typing alone leaves the pattern empty, and the three genre rows Rock, rock and TO_DO
        // stay.
        QCOMPARE(w.library_panel().proxy()->pattern, QString());
        QCOMPARE(w.library_panel().tree()->model()->rowCount(), 3);

        QTest::keyClick(w.library_panel().search_field(), Qt::Key_Return);
        QCOMPARE(w.library_panel().proxy()->pattern, QString("elt"));
        QStringList rows;
        drawn_rows(*w.library_panel().tree(), QModelIndex(), rows);
        // Of the four titles just "Delta" contains "elt". Its parents stay as the way down to it,
        // while Alpha disappears from the same album.
        QCOMPARE(rows, QStringList({"Rock", "Band", "Live", "Delta"}));
        QVERIFY(all_expanded(*w.library_panel().tree()));

        // Spaces only are searched as they are and expand nothing.
        w.library_panel().tree()->collapseAll();
        // The pattern is two spaces, not trimmed to nothing. No label contains them, so no row is
        // left.
        w.library_panel().search_field()->setText("  ");
        QTest::keyClick(w.library_panel().search_field(), Qt::Key_Return);
        QCOMPARE(w.library_panel().proxy()->pattern, QString("  "));
        QCOMPARE(w.library_panel().tree()->model()->rowCount(), 0);

        // Emptied and applied: every row back, expansion left as it was.
        w.library_panel().search_field()->clear();
        QTest::keyClick(w.library_panel().search_field(), Qt::Key_Return);
        QCOMPARE(w.library_panel().tree()->model()->rowCount(), 3);
        w.library_panel().tree()->expand(shown_index(w, "GENRE::rock"));
        w.library_panel().search_field()->setText("");
        QTest::keyClick(w.library_panel().search_field(), Qt::Key_Return);
        rows.clear();
        drawn_rows(*w.library_panel().tree(), QModelIndex(), rows);
        // The genre opened by hand is still open, and the artist below it is closed, so "Live"
        // isn't listed. Had the empty search expanded the tree, the other branches would show here
        // too.
        QCOMPARE(rows, QStringList({"TO_DO", "Rock", "rock", "Other"}));
    }

    void menus_data() {
        // "menu" is the position in the menu bar. In the entries "-" stands for a separator, and
        // an action without a shortcut ends in a bare tab.
        QTest::addColumn<int>("menu");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("entries"); // text, then the shortcut after a tab
        QTest::newRow("File") << 0 << "&File"
                              << QStringList{"Set Library Root...\t",
                                             "Import Folder...\t",
                                             "Import Playlist...\t",
                                             "Reconcile Library with Disk\t",
                                             "Move Genre Folders into 'Library'…\t",
                                             "-",
                                             "Exit\t"};
        QTest::newRow("Edit") << 1 << "&Edit"
                              << QStringList{"Undo\tCtrl+Z",
                                             "Redo\tCtrl+Shift+Z",
                                             "-",
                                             "Batch Edit Metadata...\t",
                                             "Delete Selected (to Recycle)\tDel",
                                             "Select All\tCtrl+A"};
        QTest::newRow("View") << 2 << "&View"
                              << QStringList{"Expand All\t", "Collapse All\t", "-",
                                             "Reset Layout\t"};
        QTest::newRow("Player") << 3 << "&Player"
                                << QStringList{"Shuffle\t", "Repeat\t", "ReplayGain\t"};
        QTest::newRow("Help") << 4 << "&Help"
                              << QStringList{"User Guide…\tF1", "About\t", "View Error Log…\t"};
    }
    void menus() {
        QFETCH(int, menu);
        QFETCH(QString, title);
        QFETCH(QStringList, entries);
        const QList<QAction*> menus = w_->menuBar()->actions();
        // Checked before indexing; a failed comparison leaves the function, so the data rows can't
        // reach past the end of the list.
        QCOMPARE(menus.size(), 5);
        QCOMPARE(menus[menu]->text(), title);
        QStringList shown;
        for (const QAction* a : menus[menu]->menu()->actions()) {
            // toString gives the portable form by default, so the expected texts read "Ctrl+Z" on
            // every platform.
            shown << (a->isSeparator() ? QString("-")
                                       : a->text() + '\t' + a->shortcut().toString());
        }
        QCOMPARE(shown, entries);
    }

    void select_all_and_delete_keys_respect_the_focused_widget() {
        MainWindow& w = *w_;
        fill_small(w);
        w.show();
        // Focus and shortcuts need an active window; being merely visible isn't enough for the key
        // presses below.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Counts how often the menu action fires, whatever the command then does with the
        // selection.
        QSignalSpy deletes(w.actions().action("edit.delete"), &QAction::triggered);

        // Ctrl+A in the contents table selects the whole tree.
        w.playlist_panel().table()->setFocus();
        QTest::keyClick(w.playlist_panel().table(), Qt::Key_A, Qt::ControlModifier);
        // Nothing has been expanded, so the whole tree consists of its three genre rows.
        QCOMPARE(w.library_panel().tree()->selectionModel()->selectedRows().size(), 3);

        // In the search box it selects the box's text and leaves the tree alone.
        w.library_panel().tree()->clearSelection();
        w.library_panel().search_field()->setText("abc");
        w.library_panel().search_field()->setFocus();
        QTest::keyClick(w.library_panel().search_field(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w.library_panel().search_field()->selectedText(), QString("abc"));
        QVERIFY(w.library_panel().tree()->selectionModel()->selectedRows().isEmpty());

        // Delete edits the search box and stays in the contents table ...
        w.library_panel().search_field()->setCursorPosition(0);
        QTest::keyClick(w.library_panel().search_field(), Qt::Key_Delete);
        QCOMPARE(w.library_panel().search_field()->text(), QString("bc"));
        QSignalSpy removes(w.playlist_panel().table(), &PlaylistTableWidget::remove_requested);
        w.playlist_panel().table()->setFocus();
        QTest::keyClick(w.playlist_panel().table(), Qt::Key_Delete);
        QCOMPARE(removes.size(), 1);
        QCOMPARE(deletes.size(), 0);
        // ... and reaches the menu entry anywhere else.
        w.library_panel().tree()->setFocus();
        QTest::keyClick(w.library_panel().tree(), Qt::Key_Delete);
        QCOMPARE(deletes.size(), 1);
    }

    void collected_selection() {
        MainWindow& w = *w_;
        fill_small(w);
        // Setting another model on a view gives it a new selection model. This pointer holds
        // because a search changes the filter in place; after a rebuild it would have to be
        // fetched again.
        QItemSelectionModel* sel = w.library_panel().tree()->selectionModel();
        // Adds a row to the selection without clearing it. A failed check inside the lambda marks
        // the test as failed but leaves just the lambda, not the test function.
        const auto pick = [&](const QString& key) {
            const QModelIndex i = shown_index(w, key);
            QVERIFY2(i.isValid(), qPrintable(key));
            sel->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        QCOMPARE(w.library_panel().command_track_paths(), QStringList());

        // The album gives its tracks in store order whatever the view's order; the repeat and
        // the genre row add nothing.
        w.library_panel().tree()->expandAll();
        pick("TRACK::Library/Rock/Band/Live/d.mp3");
        pick("ALBUM::Band::Rock::Live");
        pick("GENRE::rock");
        pick("ARTIST::Other::rock");
        // d.mp3 comes first through its own row. The album then offers a.mp3 and d.mp3, of which
        // the second is already listed. Bravo is missing although its genre and artist are
        // selected: these rows don't stand for their tracks.
        QCOMPARE(w.library_panel().command_track_paths(),
                 QStringList({"Library/Rock/Band/Live/d.mp3", "Library/Rock/Band/Live/a.mp3"}));

        // Tracks hidden by the search still come with their album.
        sel->clearSelection();
        w.library_panel().search_field()->setText("elt");
        QTest::keyClick(w.library_panel().search_field(), Qt::Key_Return);
        pick("ALBUM::Band::Rock::Live");
        // The search shows Delta alone, yet the album also yields a.mp3, so a command on an album
        // works on more than the rows in view.
        QCOMPARE(w.library_panel().command_track_paths(),
                 QStringList({"Library/Rock/Band/Live/a.mp3", "Library/Rock/Band/Live/d.mp3"}));
    }

    void path_identity_data() {
        QTest::addColumn<int>("flavour");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // The enum travels as int, which a data column accepts without registering a type. As the
        // flavour is an argument, both sets of rules are tested on any platform.
        const int win = int(PathFlavour::Windows);
        const int posix = int(PathFlavour::Posix);
        QTest::newRow("windows, case and separators") << win << "Library\\Rock\\A.mp3"
                                                      << "library/rock/a.MP3" << true;
        QTest::newRow("windows, different names") << win << "Library\\a.mp3"
                                                  << "Library\\b.mp3" << false;
        QTest::newRow("posix, case counts") << posix << "Library/A.mp3"
                                            << "Library/a.mp3" << false;
        QTest::newRow("posix, same text") << posix << "Library/a.mp3"
                                          << "Library/a.mp3" << true;
    }
    void path_identity() {
        QFETCH(int, flavour);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Compares two identities with each other and not with a fixed text, which leaves their
        // form open.
        QCOMPARE(LibraryPanel::path_identity(a, PathFlavour(flavour)) ==
                     LibraryPanel::path_identity(b, PathFlavour(flavour)),
                 same);
    }

    void node_keys() {
        MainWindow& w = *w_;
        fill_small(w);
        QStringList keys;
        w.library_panel().iter_source_indexes(QModelIndex(), [&](const QModelIndex& i) {
            keys << LibraryPanel::node_key(*w.library_panel().model()->node_from_index(i));
        });
        // The walk goes depth first, a parent before its children. Keys of artists and albums
        // carry their parents' names, so the same album title under two artists gives two keys.
        QCOMPARE(keys.mid(0, 5),
                 QStringList({"GENRE::Rock", "ARTIST::Band::Rock", "ALBUM::Band::Rock::Live",
                              "TRACK::Library/Rock/Band/Live/a.mp3",
                              "TRACK::Library/Rock/Band/Live/d.mp3"}));
        // Rock has five nodes: genre, artist, album and two tracks. Bravo and Charlie bring four
        // each, which makes 5 + 4 + 4 = 13.
        QCOMPARE(keys.size(), 13);
        w.library_panel().grouping_box()->setCurrentText("Artist");
        // An artist at the top has no genre above it, so the last part of its key stays empty.
        QCOMPARE(LibraryPanel::node_key(*w.library_panel().model()->root->child(0)),
                 QString("ARTIST::Band::"));
        // A node made from a label alone falls back to a key built from that label.
        TreeNode plain(QStringLiteral("x"));
        QCOMPARE(LibraryPanel::node_key(plain), QString("LABEL::x"));
    }

    void reload_keeps_expansion_selection_and_scroll() {
        MainWindow& w = *w_;
        fill_large(w);
        w.resize(1000, 500);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.library_panel().tree()->sortByColumn(C_TRACK, Qt::AscendingOrder);
        // Parents stand before their children. Opening these nine leaves 40 rows to draw, more
        // than a window of this height can show.
        for (const QString& key :
             QStringList{"GENRE::G1", "ARTIST::A1::G1", "ALBUM::A1::G1::L1", "ALBUM::A1::G1::L2",
                         "ARTIST::A2::G1", "ALBUM::A2::G1::L3", "GENRE::G3", "ARTIST::A4::G3",
                         "ALBUM::A4::G3::L1"}) {
            w.library_panel().tree()->expand(shown_index(w, key));
        }
        const QModelIndex pick = shown_index(w, "TRACK::Library/G1/A2/L3/t4.mp3");
        w.library_panel().tree()->selectionModel()->select(pick, QItemSelectionModel::Select |
                                                                     QItemSelectionModel::Rows);
        // Lets the view lay out the opened rows, so that the scroll bar's range is up to date
        // before it is used.
        QCoreApplication::processEvents();
        // A smaller maximum would clamp the value set next, and the comparison with 12 after the
        // reload would mean nothing.
        QVERIFY(w.library_panel().tree()->verticalScrollBar()->maximum() > 12);
        w.library_panel().tree()->verticalScrollBar()->setValue(12);
        const ViewState before = w.library_panel().capture_view_state();
        QCOMPARE(before.expanded.size(), 9);
        QStringList rows_before;
        drawn_rows(*w.library_panel().tree(), QModelIndex(), rows_before);

        LibraryTreeModel* old_model = w.library_panel().model();
        w.library_panel().reload_preserving_view();
        QVERIFY(w.library_panel().model() != old_model);
        // Restored on the next turn of the event loop.
        QVERIFY(w.library_panel().capture_view_state().expanded.isEmpty());
        QTRY_COMPARE(w.library_panel().capture_view_state().expanded, before.expanded);
        QStringList rows_after;
        drawn_rows(*w.library_panel().tree(), QModelIndex(), rows_after);
        QCOMPARE(rows_after, rows_before);
        QCOMPARE(selected_keys(w), QStringList({"TRACK::Library/G1/A2/L3/t4.mp3"}));
        QCOMPARE(w.library_panel().tree()->verticalScrollBar()->value(), 12);
        // Beforehand the track was selected without being made current; the reload is expected to
        // do both.
        QCOMPARE(w.library_panel().tree()->currentIndex().data().toString(), QString("T4"));

        // Two rebuilds before the view comes back restore the first view, not the bare tree.
        w.library_panel().reload_preserving_view();
        // The second call finds a tree that hasn't been restored yet. Recording that state would
        // lose the expansion, selection and scroll position, so the first recording has to
        // survive.
        w.library_panel().reload_preserving_view();
        // Gives the event loop time for the pending restores before the result is compared once.
        QTest::qWait(50);
        QCOMPARE(w.library_panel().capture_view_state().expanded, before.expanded);
        QCOMPARE(selected_keys(w), QStringList({"TRACK::Library/G1/A2/L3/t4.mp3"}));
        QCOMPARE(w.library_panel().tree()->verticalScrollBar()->value(), 12);
    }

    void focus_track_replaces_the_selection_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("focus found")
            << "Library/G3/A4/L2/t5.mp3" << QStringList({"TRACK::Library/G3/A4/L2/t5.mp3"});
        // The doubled slash and the "." part have to vanish before the path is looked up, or no
        // node would match.
        QTest::newRow("focus normalised")
            << "Library//G3/./A4/L2/t5.mp3" << QStringList({"TRACK::Library/G3/A4/L2/t5.mp3"});
        // A path that isn't in the library still clears the old selection; it doesn't bring back
        // the genre selected before.
        QTest::newRow("focus gone") << "Library/G9/none.mp3" << QStringList();
    }
    void focus_track_replaces_the_selection() {
        QFETCH(QString, focus);
        QFETCH(QStringList, selected);
        MainWindow& w = *w_;
        fill_large(w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.library_panel().tree()->selectionModel()->select(
            shown_index(w, "GENRE::G1"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // A second genre is opened to show that a focus path replaces the selection but leaves
        // expansion to be restored as usual.
        w.library_panel().tree()->expand(shown_index(w, "GENRE::G2"));
        w.library_panel().reload_preserving_view(focus);
        // The index is looked up anew on each try, because the reload has replaced the model. An
        // open G2 also tells that the restore has run.
        QTRY_VERIFY(w.library_panel().tree()->isExpanded(shown_index(w, "GENRE::G2")));
        QCOMPARE(selected_keys(w), selected);
        // The row with the missing track expects no selection, and then there is no first key to
        // look at.
        if (!selected.isEmpty()) {
            const QModelIndex shown = shown_index(w, selected[0]);
            QCOMPARE(w.library_panel().tree()->currentIndex(), shown);
        }
    }

    void shared_keys_and_filtered_rows() {
        MainWindow& w = *w_;
        fill_small(w);
        // Gives the artist Other a second genre: "rock" from Bravo and now "Rock" from Echo. The
        // grouping change that follows also loads this new row.
        fixtures::add_track(
            *w.ctx().db, track("Library/Rock/Other/Solo/e.mp3", "Echo", "Other", "Rock", "Solo"));
        w.library_panel().grouping_box()->setCurrentText("Artist");
        w.library_panel().tree()->sortByColumn(C_TRACK, Qt::AscendingOrder);
        // In the "Artist" grouping both "Rock" rows share one key: the last one wins.
        QCOMPARE(top_labels(*w.library_panel().tree()->model()),
                 QStringList({"Band", "NO_ARTIST", "Other"}));
        // The view's current filter: each rebuild replaces it.
        const auto rock_of = [&](int artist_row) {
            const QAbstractItemModel& m = *w.library_panel().tree()->model();
            const QModelIndex artist = m.index(artist_row, 0);
            const QModelIndex rock = m.index(0, 0, artist);
            // "Rock" and "rock" tie in the sort, so under Other the wanted row may be the second.
            // For Band, with one genre, the first row already matches.
            return rock.data().toString() == "Rock" ? rock : m.index(1, 0, artist);
        };
        w.library_panel().tree()->expand(w.library_panel().tree()->model()->index(0, 0));
        w.library_panel().tree()->expand(w.library_panel().tree()->model()->index(2, 0));
        // Opens Rock below Band and leaves the one below Other closed. After the reload it is the
        // other way round, since both rows answer to the same key and the later one gets the
        // expansion.
        w.library_panel().tree()->expand(rock_of(0));
        QVERIFY(!w.library_panel().tree()->isExpanded(rock_of(2)));
        w.library_panel().reload_preserving_view();
        QTRY_VERIFY(
            w.library_panel().tree()->isExpanded(w.library_panel().tree()->model()->index(2, 0)));
        QCOMPARE(rock_of(2).data().toString(), QString("Rock"));
        QVERIFY(w.library_panel().tree()->isExpanded(rock_of(2)));
        QVERIFY(!w.library_panel().tree()->isExpanded(rock_of(0)));

        // Rows hidden by the search are not recorded as expanded.
        w.library_panel().grouping_box()->setCurrentText("Genre");
        // TO_DO is open when the search hides it and must be missing from the recorded state,
        // whereas Rock is there because the search opened the way to its match.
        w.library_panel().tree()->expand(shown_index(w, "GENRE::TO_DO"));
        w.library_panel().search_field()->setText("elt");
        QTest::keyClick(w.library_panel().search_field(), Qt::Key_Return);
        const ViewState s = w.library_panel().capture_view_state();
        QVERIFY(!s.expanded.contains("GENRE::TO_DO"));
        QVERIFY(s.expanded.contains("GENRE::Rock"));
    }

    void typed_text_is_applied_by_the_next_reload() {
        MainWindow& w = *w_;
        fill_small(w);
        QTest::keyClicks(w.library_panel().search_field(), "elt");
        QCOMPARE(w.library_panel().proxy()->pattern, QString());
        // In contrast to a grouping change, this reload takes over text that was typed but not
        // confirmed, and expands the matches as Enter would.
        w.library_panel().reload_preserving_view();
        QTRY_COMPARE(w.library_panel().proxy()->pattern, QString("elt"));
        QCOMPARE(w.library_panel().search_field()->text(), QString("elt"));
        QVERIFY(all_expanded(*w.library_panel().tree()));
        QStringList rows;
        drawn_rows(*w.library_panel().tree(), QModelIndex(), rows);
        QCOMPARE(rows, QStringList({"Rock", "Band", "Live", "Delta"}));
    }

    // A store that fails under a refresh of the tree (a grouping change, the end of a job):
    // the tree stays as it was and the status bar says why; nothing leaves the handler.
    void failed_refresh_keeps_the_tree_and_says_why() {
        MainWindow& w = *w_;
        fill_small(w);
        LibraryTreeModel* const before = w.library_panel().model();
        // Clears the message of the successful load, so the text read below must come from the
        // failure.
        w.statusBar()->clearMessage();

        w.ctx().db->close();
        w.library_panel().grouping_box()->setCurrentText("Artist");
        // Read before the second refresh, so it belongs to the grouping change alone.
        const QString status = w.statusBar()->currentMessage();
        w.library_panel().reload_preserving_view();
        // Runs whatever the failed reload may have put off, while the store is still closed.
        QCoreApplication::processEvents();
        // Reopened ahead of the checks: a failed check leaves the function at once, and cleanup
        // would then meet a closed store.
        w.ctx().open_store();

        QCOMPARE(w.library_panel().model(), before);
        QCOMPARE(w.library_panel().tree()->model(), w.library_panel().proxy());
        QVERIFY2(status.startsWith("The library database ") && status.contains("closed database"),
                 qPrintable(status));
        // The box has kept "Artist" through the failure, so the next load that succeeds builds the
        // tree in that grouping.
        w.library_panel().load_or_report();
        QCOMPARE(w.library_panel().model()->grouping, QString("Artist"));
    }
};

// Supplies main with an application object for the widgets; the moc output included below belongs
// to the test class defined in this source file.
QTEST_MAIN(LibraryPanelTest)
#include "tst_library_browser.moc"
