/*
 * Checks how colours chosen by the user reach the palette, the colour buttons, the library tree
 * and the settings file. init() opens a fresh window on an emptied folder before each test and
 * cleanup() closes it again. A colour dialog is answered from the colours queued in prompts_; with
 * none queued it counts as cancelled. A background pick must leave the tree's model in place,
 * while a pick for genre, artist or album replaces the model and must bring expansion and
 * selection back.
 */
#include "library/library_filter.h"
#include "library/library_tree_model.h"
#include "support/store_fill.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/library_panel.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

// Reads the settings file itself, so a check on it proves that a colour was saved and not just
// changed in memory. A file that cannot be opened gives an empty string. The cast is there to call
// ctx() on a const window; nothing is changed.
QString saved_settings(const MainWindow& w) {
    QFile f(const_cast<MainWindow&>(w).ctx().settings->path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Writes one track straight to the store and then has the panel reload, since the tree would not
// know of the row otherwise. One genre, artist and album give a single branch, so row 0 is the
// right one at each level.
void fill(MainWindow& w) {
    fixtures::TrackRow t;
    t.path = "Library/Rock/Band/Live/a.mp3";
    t.title = "Alpha";
    t.artist = t.album_artist = "Band";
    t.genre = t.album_genre = "Rock";
    t.album = "Live";
    fixtures::add_track(*w.ctx().db, t);
    w.library_panel().load_from_db();
}

// Pixels of a menu entry lighter than the menu's background by far: the strokes of white text.
int bright_pixels(QMenu& menu, QAction* entry) {
    // grab() paints the menu anew, so each call sees the entry's present state.
    const QImage image = menu.grab().toImage();
    const QRect area = menu.actionGeometry(entry);
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Lightness runs from 0 to 255. White text gives 255, while the default background
            // #1E2228 gives (40 + 30) / 2 = 35, so 200 separates the strokes from it clearly.
            count += image.pixelColor(x, y).lightness() > 200 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

class ThemeTest : public QObject {
    Q_OBJECT

    QTemporaryDir app_;
    // Declared before the window, so it is destroyed after it.
    std::shared_ptr<ScriptedPrompts> prompts_;
    std::unique_ptr<MainWindow> w_;

private slots:
    // The folder is shared by the tests, so its content is deleted and the folder made again. Each
    // window thus starts with default colours and an empty library. cleanup() has closed the
    // previous window by then, so no open store is deleted.
    void init() {
        QDir(app_.path()).removeRecursively();
        QDir().mkpath(app_.path());
        prompts_ = std::make_shared<ScriptedPrompts>();
        w_ = open_window(app_.path(), prompts_);
    }
    void cleanup() { w_.reset(); }

    // The number in a row's name is the brightness 0.299 R + 0.587 G + 0.114 B. For #1E2228 that
    // is 8.97 + 19.958 + 4.56 = 33.488. Text is black above 140 and white otherwise.
    void chip_text_by_brightness_data() {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("text");
        QTest::newRow("default background, 33.488") << "#1E2228"
                                                    << "#fff";
        QTest::newRow("default genre, 172.116") << "#7FB3FF"
                                                << "#000";
        QTest::newRow("default artist, 196.451") << "#FFB86B"
                                                 << "#000";
        QTest::newRow("default album, 191.058") << "#7FE3AE"
                                                << "#000";
        // The weights add up to 1, so a grey has its own level as brightness. 140 still takes
        // white text and 141 is the first to take black.
        QTest::newRow("grey 140 is exactly 140") << "#8C8C8C"
                                                 << "#fff";
        QTest::newRow("grey 141") << "#8D8D8D"
                                  << "#000";
        QTest::newRow("lower-case name kept as given") << "#ffffff"
                                                       << "#000";
    }
    void chip_text_by_brightness() {
        QFETCH(QString, colour);
        QFETCH(QString, text);
        QPushButton button;
        Theme::set_chip(&button, colour);
        QCOMPARE(button.styleSheet(), "background-color:" + colour + "; color:" + text + ";");
    }

    void startup_palette_and_chips() {
        MainWindow& w = *w_;
        QCOMPARE(QApplication::style()->name(), QString("fusion"));
        const QColor bg("#1E2228");
        const QPalette p = QApplication::palette();
        // Qt keeps separate colours for active, inactive and disabled widgets, so the three groups
        // are checked one by one.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(p.color(group, QPalette::Window), bg);
            // darker(105) divides the colour's brightness value by 1.05 and darker(115) by 1.15,
            // so buttons are darker than lists and lists darker than the window.
            QCOMPARE(p.color(group, QPalette::Base), bg.darker(105));
            QCOMPARE(p.color(group, QPalette::AlternateBase), bg.darker(110));
            QCOMPARE(p.color(group, QPalette::Button), bg.darker(115));
            QCOMPARE(p.color(group, QPalette::ToolTipBase), QColor(Qt::white));
            QCOMPARE(p.color(group, QPalette::ToolTipText), QColor(Qt::black));
            QCOMPARE(p.color(group, QPalette::Text), QColor(Qt::white));
            QCOMPARE(p.color(group, QPalette::ButtonText), QColor(Qt::white));
            QCOMPARE(p.color(group, QPalette::WindowText), QColor(Qt::white));
            QCOMPARE(p.color(group, QPalette::Highlight), QColor("#3D7BFF"));
            QCOMPARE(p.color(group, QPalette::HighlightedText), QColor(Qt::black));
        }
        QCOMPARE(w.theme().bg_button()->styleSheet(),
                 QString("background-color:#1E2228; color:#fff;"));
        QCOMPARE(w.theme().genre_button()->styleSheet(),
                 QString("background-color:#7FB3FF; color:#000;"));
        QCOMPARE(w.theme().artist_button()->styleSheet(),
                 QString("background-color:#FFB86B; color:#000;"));
        QCOMPARE(w.theme().album_button()->styleSheet(),
                 QString("background-color:#7FE3AE; color:#000;"));
        QCOMPARE(w.theme().color_dict(),
                 (QHash<QString, QString>{
                     {"genre", "#7FB3FF"}, {"artist", "#FFB86B"}, {"album", "#7FE3AE"}}));
    }

    // A greyed-out entry reads as unavailable: dimmer than the same entry enabled, not drawn
    // twice into a bold one.
    void disabled_menu_entries_are_dimmed() {
        MainWindow& w = *w_;
        QAction* redo = w.actions().action("edit.redo");
        QMenu* edit = nullptr;
        // The menu is found through the action it holds, so the test does not depend on its title
        // or place.
        for (QAction* entry : w.menuBar()->actions()) {
            if (entry->menu() && entry->menu()->actions().contains(redo)) {
                edit = entry->menu();
            }
        }
        QVERIFY(edit);
        // The menu has to be on screen before it is measured, since the entry's rectangle comes
        // from its layout.
        edit->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(edit));
        QVERIFY(!redo->isEnabled()); // nothing to redo
        // Counted before the action is enabled. Both counts are of the same entry with the same
        // text, so only its state can make the difference.
        const int greyed = bright_pixels(*edit, redo);
        redo->setEnabled(true);
        const int enabled = bright_pixels(*edit, redo);
        edit->close();
        // The greyed entry must have less than a quarter of the bright pixels: with 40 when
        // enabled, 9 pass (36 < 40) and 10 do not.
        QVERIFY2(enabled > 0 && greyed * 4 < enabled,
                 qPrintable(QString("greyed %1, enabled %2").arg(greyed).arg(enabled)));
    }

    void background_pick() {
        MainWindow& w = *w_;
        fill(w);
        w.library_panel().tree()->expandAll();
        // Kept to compare addresses later: the same pointer means that the tree was not rebuilt.
        const LibraryTreeModel* model = w.library_panel().model();

        // Cancelled: nothing changes.
        QTest::mouseClick(w.theme().bg_button(), Qt::LeftButton);
        QCOMPARE(prompts_->of_kind("color").size(), 1);
        QCOMPARE(prompts_->records.last().title, QString("Background Color"));
        // The dialog is given a QColor, whose name is in lower case, while the setting keeps the
        // spelling it had.
        QCOMPARE(prompts_->records.last().text, QString("#1e2228"));
        QCOMPARE(w.ctx().settings->text("bg_color"), QString("#1E2228"));

        prompts_->colors.push_back(QColor("#A0B0C0"));
        QTest::mouseClick(w.theme().bg_button(), Qt::LeftButton);
        // A picked colour is stored under its QColor name, so it comes out in lower case, unlike
        // the default it replaces.
        QCOMPARE(w.ctx().settings->text("bg_color"), QString("#a0b0c0"));
        QVERIFY(saved_settings(w).contains("\"bg_color\": \"#a0b0c0\""));
        QVERIFY(saved_settings(w).contains("\"genre_color\": \"#7FB3FF\""));
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#a0b0c0"));
        QCOMPARE(QApplication::palette().color(QPalette::Base), QColor("#a0b0c0").darker(105));
        // #A0B0C0 has a brightness of 47.84 + 103.312 + 21.888 = 173.04, above 140, so the text
        // turns from white to black.
        QCOMPARE(w.theme().bg_button()->styleSheet(),
                 QString("background-color:#a0b0c0; color:#000;"));
        // The tree is not rebuilt: its expansion stays.
        QCOMPARE(w.library_panel().model(), model);
        QVERIFY(
            w.library_panel().tree()->isExpanded(w.library_panel().tree()->model()->index(0, 0)));
    }

    // The first column picks the button in the test; the second is the settings key that button
    // has to change.
    void level_pick_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("key");
        QTest::newRow("genre") << "btn_col_genre"
                               << "genre_color";
        QTest::newRow("artist") << "btn_col_artist"
                                << "artist_color";
        QTest::newRow("album") << "btn_col_album"
                               << "album_color";
    }
    void level_pick() {
        QFETCH(QString, button);
        QFETCH(QString, key);
        MainWindow& w = *w_;
        fill(w);
        QPushButton* chip = button == "btn_col_genre"    ? w.theme().genre_button()
                            : button == "btn_col_artist" ? w.theme().artist_button()
                                                         : w.theme().album_button();
        // Read before the first click, so that a cancelled dialog can be shown to leave it alone.
        const QString before = w.ctx().settings->text(key.toLatin1().constData());

        QTest::mouseClick(chip, Qt::LeftButton); // cancelled
        QCOMPARE(prompts_->records.last().title, QString("Pick Color"));
        QCOMPARE(prompts_->records.last().text, before.toLower());
        QCOMPARE(w.ctx().settings->text(key.toLatin1().constData()), before);

        w.library_panel().tree()->expandAll();
        // index(0, 0) is the genre row and its first child the artist row, so this variable holds
        // the artist. The row selected next is the artist's first child, which is the album.
        const QModelIndex album = w.library_panel().tree()->model()->index(
            0, 0, w.library_panel().tree()->model()->index(0, 0).siblingAtColumn(0));
        w.library_panel().tree()->selectionModel()->select(album.model()->index(0, 0, album),
                                                           QItemSelectionModel::Select |
                                                               QItemSelectionModel::Rows);
        const LibraryTreeModel* model = w.library_panel().model();
        prompts_->colors.push_back(QColor("#102030"));
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(w.ctx().settings->text(key.toLatin1().constData()), QString("#102030"));
        QVERIFY(saved_settings(w).contains("\"" + key + "\": \"#102030\""));
        // #102030 has a brightness of about 29, so the text on it is white.
        QCOMPARE(chip->styleSheet(), QString("background-color:#102030; color:#fff;"));
        // Rebuilt with the new colour, the view kept.
        QVERIFY(w.library_panel().model() != model);
        // Retried while the event loop runs, as the expansion may return a little after the new
        // model is set.
        QTRY_VERIFY(
            w.library_panel().tree()->isExpanded(w.library_panel().tree()->model()->index(0, 0)));
        QCOMPARE(w.library_panel().tree()->selectionModel()->selectedRows().size(), 1);
        const QHash<QString, QString> colours = w.theme().color_dict();
        // The dictionary uses the part of the key before the underscore: "genre_color" becomes
        // "genre".
        QCOMPARE(colours.value(key.section('_', 0, 0)), QString("#102030"));
        // The rows of that level take it: genre, artist and album rows lie one level apart.
        const int depth = key == "genre_color" ? 0 : key == "artist_color" ? 1 : 2;
        // Goes down through first children, depth times: 0 stays on the genre, 1 reaches the
        // artist and 2 the album.
        QModelIndex row = w.library_panel().tree()->model()->index(0, 0);
        for (int d = 0; d < depth; ++d) {
            row = w.library_panel().tree()->model()->index(0, 0, row);
        }
        QCOMPARE(row.data(Qt::ForegroundRole).value<QBrush>().color(), QColor("#102030"));
        // Untouched keys keep their upper-case defaults.
        QVERIFY(saved_settings(w).contains("\"bg_color\": \"#1E2228\""));
    }

    void level_pick_without_a_setting_starts_white() {
        MainWindow& w = *w_;
        // Removed from the settings in memory, as if the key had never been there. The dialog then
        // has no colour to start from and opens on white, while the colours in use still come from
        // the default.
        w.ctx().settings->data.erase("artist_color");
        QTest::mouseClick(w.theme().artist_button(), Qt::LeftButton);
        QCOMPARE(prompts_->records.last().text, QString("#ffffff"));
        // The chip and the tree fall back to the default.
        QCOMPARE(w.theme().color_dict().value("artist"), QString("#FFB86B"));
    }
};

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
