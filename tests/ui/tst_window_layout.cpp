/*
 * Drives a real main window with Qt Test: a case changes columns, open rows, grouping, sizes or
 * the split, then compares what the window shows. Three of the cases close the window and open
 * another on the same folder, so the second window has to find its layout in what the first one
 * left behind. The remaining case stays in one window and checks that widths outlast a reload and
 * a change of grouping. Cases share one temporary directory and one prompts object, but each works
 * in its own subfolder, so none sees another's settings.
 */
#include "app/settings.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/scripted_prompts.h"
#include "support/store_fill.h"
#include "support/tree_rows.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/library_panel.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"
#include "ui/window_layout.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

// Columns are read by logical index, so a section dragged elsewhere keeps its place in this list.
QList<int> widths(const QTreeView& tree) {
    QList<int> out;
    for (int c = 0; c < 7; ++c) { // the last one stretches with the window
        out << tree.columnWidth(c);
    }
    return out;
}

// In logical order from Title to Size: Title 260, Album 200, Artist 180, Genre 140, Composer 180,
// Duration 90, Size 90. Path, the eighth, has no entry.
const QList<int> INITIAL_WIDTHS = {260, 200, 180, 140, 180, 90, 90};

// Builds a fresh Settings for the folder instead of asking a window. The keys come in iteration
// order, which matters because the caller compares the first six by position.
QStringList keys_of(const QString& app) {
    QStringList out;
    const Settings settings(app);
    for (const auto& [key, value] : settings.data.items()) {
        out << QString::fromStdString(key);
    }
    return out;
}

} // namespace

// The window's layout as the user leaves it, through the real window and settings file.
class WindowLayoutTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();

    // Returns null if the window is not exposed in time, so callers must check the result before
    // using it. QVERIFY cannot do that here, because on failure it leaves its function without a
    // value. Opening the same folder twice is fine, as mkpath succeeds on an existing one.
    std::unique_ptr<MainWindow> open(const QString& app) {
        QDir().mkpath(app);
        auto w = open_window(app, prompts);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get())) {
            return nullptr;
        }
        return w;
    }

private slots:
    // The header's menu shows and hides columns; what it shows is kept with the layout, and a
    // layout saved before the later columns existed keeps them hidden.
    void columns_shown_from_the_header_menu_survive_a_restart() {
        const QString app = tmp.path() + "/columns";
        // Walks logical indexes and skips hidden sections, so the names come in the model's order
        // and not in the order on screen.
        const auto shown = [](MainWindow& w) {
            QStringList out;
            const QHeaderView* header = w.library_panel().tree()->header();
            for (int c = 0; c < header->count(); ++c) {
                if (!header->isSectionHidden(c)) {
                    out << w.library_panel()
                               .tree()
                               ->model()
                               ->headerData(c, Qt::Horizontal)
                               .toString();
                }
            }
            return out;
        };
        const QStringList first_start{"Title",    "Album",    "Artist", "Genre",
                                      "Composer", "Duration", "Size",   "Path"};
        {
            // The inner scope destroys this window before the next one opens on the same folder.
            auto w = open(app);
            QVERIFY(w);
            QCOMPARE(shown(*w), first_start);
            std::unique_ptr<QMenu> menu(w->library_panel().make_header_menu(nullptr));
            QStringList entries;
            for (QAction* a : menu->actions()) {
                // The state is noted before the trigger below flips it, so the expected list still
                // has "Year-" and "Composer+".
                entries << a->text() + (a->isChecked() ? "+" : "-");
                if (a->text() == "Year") {
                    a->trigger();
                }
                if (a->text() == "Composer") {
                    a->trigger();
                }
            }
            QCOMPARE(entries,
                     QStringList({"Title+", "Album+", "Artist+", "Genre+", "Composer+", "Duration+",
                                  "Size+", "Path+", "#-", "Disc-", "Year-", "Length-"}));
            QVERIFY(w->close());
        }
        // Composer drops out and Year comes last, since its logical index lies after that of Path.
        QStringList changed = first_start;
        changed.removeOne("Composer");
        changed << "Year";
        {
            auto w = open(app);
            QVERIFY(w);
            QCOMPARE(shown(*w), changed);
            // The reset has to show in the open window at once, without a restart.
            w->actions().action("view.reset_layout")->trigger();
            QCOMPARE(shown(*w), first_start);

            // A header saved over the first eight columns only.
            QStandardItemModel eight(0, 8);
            QTreeView old_tree;
            old_tree.setModel(&eight);
            old_tree.header()->resizeSection(1, 123);
            w->library_panel().set_column_states({{"Genre", old_tree.header()->saveState()}});
            QCOMPARE(shown(*w), first_start);
        }
    }

    // Each grouping has its own header state. Genre gets 333 for column 1 and Album gets 111 for
    // column 2; after each switch the other column must still have its initial width, 180 or 200,
    // which shows that neither change leaked across.
    void column_widths_the_user_set_survive_rebuilds() {
        const QString app = tmp.path() + "/rebuild";
        auto w = open(app);
        QVERIFY(w);
        fixtures::add_tracks(*w->ctx().db,
                             {fixtures::track("Library/Rock/B/L/a.mp3", "A", "B", "Rock", "L")});
        w->library_panel().load_from_db();
        QCOMPARE(widths(*w->library_panel().tree()), INITIAL_WIDTHS);

        w->library_panel().tree()->header()->resizeSection(1, 333);
        w->library_panel().reload_preserving_view();
        QCOMPARE(w->library_panel().tree()->columnWidth(1), 333);

        // Another grouping starts from the initial widths and keeps its own.
        w->library_panel().grouping_box()->setCurrentText("Album");
        QCOMPARE(widths(*w->library_panel().tree()), INITIAL_WIDTHS);
        w->library_panel().tree()->header()->resizeSection(2, 111);
        w->library_panel().grouping_box()->setCurrentText("Genre");
        QCOMPARE(w->library_panel().tree()->columnWidth(1), 333);
        QCOMPARE(w->library_panel().tree()->columnWidth(2), 180);
        w->library_panel().grouping_box()->setCurrentText("Album");
        QCOMPARE(w->library_panel().tree()->columnWidth(2), 111);
        QCOMPARE(w->library_panel().tree()->columnWidth(1), 200);
    }

    // The rows the user left open are open again at the next start, after its reconcile too.
    void expanded_rows_survive_a_restart() {
        const QString app = tmp.path() + "/expanded";
        fixtures::make_audio(app + "/Library/Rock/B/L/a.mp3", {"A", "L", "B", "", "Rock"});
        fixtures::make_audio(app + "/Library/Jazz/C/M/b.mp3", {"Bb", "M", "C", "", "Jazz"});
        {
            auto w = open(app);
            QVERIFY(w);
            QTreeView& tree = *w->library_panel().tree();
            // The tree fills while the event loop runs, so the row is polled for before it is
            // expanded.
            QTRY_VERIFY(find_row(tree, {"Rock", "B"}).isValid());
            tree.expand(find_row(tree, {"Rock"}));
            tree.expand(find_row(tree, {"Rock", "B"}));
            QVERIFY(w->close());
        }
        auto w = open(app);
        QVERIFY(w);
        QTreeView& tree = *w->library_panel().tree();
        // The row is looked up anew on each poll, because an index kept from before a rebuild of
        // the tree would be stale.
        QTRY_VERIFY(tree.isExpanded(find_row(tree, {"Rock", "B"})));
        QVERIFY(tree.isExpanded(find_row(tree, {"Rock"})));
        // Rows never opened must stay closed, so restoring cannot simply expand the whole tree.
        QVERIFY(!tree.isExpanded(find_row(tree, {"Rock", "B", "L"})));
        QVERIFY(!tree.isExpanded(find_row(tree, {"Jazz"})));
    }

    void close_and_reopen_finds_the_window_as_left_and_reset_restores_it() {
        const QString app = tmp.path() + "/reopen";
        QList<int> initial_split;
        QList<int> left_split;
        {
            auto w = open(app);
            QVERIFY(w);
            // A first start looks as it always did.
            QCOMPARE(w->size(), QSize(1200, 800));
            QCOMPARE(widths(*w->library_panel().tree()), INITIAL_WIDTHS);
            initial_split = w->window_layout().splitter().sizes();
            QCOMPARE(w->library_panel().grouping_box()->currentText(), QString("Genre"));

            // The rows go straight into the database, so the panel has to be told to load them
            // before row 1, Road, can be selected.
            store_sql(*w->ctx().db).execute("INSERT INTO playlists(name) VALUES('Mix'), ('Road')");
            w->ctx().db->commit();
            w->playlist_panel().load_playlists();
            w->playlist_panel().list()->setCurrentRow(1);

            w->resize(700, 500);
            // Width 150 and the sort by column 3 belong to Genre, the grouping at this point.
            // After the switch to Artist below, width 310 and the moved section belong to that
            // one, so the restart has two different layouts to bring back.
            w->library_panel().tree()->header()->resizeSection(0, 150);
            w->library_panel().tree()->sortByColumn(3, Qt::AscendingOrder);
            w->library_panel().grouping_box()->setCurrentText("Artist");
            w->library_panel().tree()->header()->resizeSection(0, 310);
            // moveSection takes visual positions. The sections are still in their initial order,
            // so this moves logical column 2 to position 1, which is what visualIndex(2) is
            // compared with later.
            w->library_panel().tree()->header()->moveSection(2, 1);
            // The splitter fits the requested sizes to the room it has, so the result is read back
            // after pending events have run and 400 and 280 are never compared directly.
            w->window_layout().splitter().setSizes({400, 280});
            QCoreApplication::processEvents();
            left_split = w->window_layout().splitter().sizes();
            QVERIFY(left_split != initial_split);
            QVERIFY(w->close());
        }
        // The six known keys first, then the layout.
        const QStringList keys = keys_of(app);
        QCOMPARE(keys.mid(0, 6), QStringList({"last_root", "bg_color", "genre_color",
                                              "artist_color", "album_color", "library_subdir"}));
        QVERIFY(keys.contains(WindowLayout::KEY_GEOMETRY));
        QVERIFY(keys.contains(WindowLayout::KEY_TREE_COLUMNS));

        auto w = open(app);
        QVERIFY(w);
        QCOMPARE(w->size(), QSize(700, 500));
        // Polled, since the split may settle only after the window is shown.
        QTRY_COMPARE(w->window_layout().splitter().sizes(), left_split);
        QCOMPARE(w->library_panel().grouping_box()->currentText(), QString("Artist"));
        QCOMPARE(w->library_panel().tree()->columnWidth(0), 310);
        QCOMPARE(w->library_panel().tree()->header()->visualIndex(2), 1);
        QCOMPARE(w->playlist_panel().list()->currentItem()->text(), QString("Road"));
        // Genre was not the current grouping at closing, yet its width and sort must have been
        // kept too.
        w->library_panel().grouping_box()->setCurrentText("Genre");
        QCOMPARE(w->library_panel().tree()->columnWidth(0), 150);
        QCOMPARE(w->library_panel().tree()->header()->sortIndicatorSection(), 3);
        QCOMPARE(w->library_panel().tree()->header()->sortIndicatorOrder(), Qt::AscendingOrder);

        w->actions().action("view.reset_layout")->trigger();
        QCOMPARE(w->size(), QSize(1200, 800));
        // The split of a first start, give or take the rounding of a pixel.
        QTest::qWait(200);
        // With a first pane of 300 at the start, 299 to 301 would pass.
        QVERIFY2(std::abs(w->window_layout().splitter().sizes().value(0) - initial_split[0]) <= 1,
                 qPrintable(QString("%1 against %2")
                                .arg(w->window_layout().splitter().sizes().value(0))
                                .arg(initial_split[0])));
        QCOMPARE(w->window_layout().splitter().sizes().size(), 2);
        QCOMPARE(widths(*w->library_panel().tree()), INITIAL_WIDTHS);
        QCOMPARE(w->library_panel().tree()->header()->sortIndicatorSection(), 0);
        QCOMPARE(w->library_panel().tree()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        // Genre was on display during the reset, so this checks that the grouping out of sight was
        // reset as well: column 2 is back in place and column 0 went from 310 to 260.
        w->library_panel().grouping_box()->setCurrentText("Artist");
        QCOMPARE(w->library_panel().tree()->header()->visualIndex(2), 2);
        QCOMPARE(w->library_panel().tree()->columnWidth(0), 260);
    }
};

// Supplies main with a QApplication and runs the private slots as test cases. The moc include
// below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(WindowLayoutTest)
#include "tst_window_layout.moc"
