/*
 * Drives the real window from start to finish over audio files made in a temporary folder, first
 * by drag and drop and the Delete key, then by adding an artist row and an album row. Files must
 * exist before open_window, because the start-up scan is what puts them in the tree; prompt
 * answers are queued before the click that asks for them. The library selection is the reference:
 * the table must list it in order, and the mirror file must hold the same paths after the removal.
 * The second test compares the table's order with track numbers that deliberately disagree with
 * titles and file names.
 */
#include "app/library_layout.h"
#include "support/audio_fixtures.h"
#include "support/scripted_prompts.h"
#include "support/window_fixture.h"
#include "ui/library_panel.h"
#include "ui/main_window.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

// Indexes of the rows without children (the tracks), in view order.
void leaf_rows(const QAbstractItemModel& m, const QModelIndex& parent, QModelIndexList& out) {
    // Goes depth first, so the tracks come out in the order they have from top to bottom in a
    // fully expanded tree. A folder or album row without children would count as a track too.
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        if (m.rowCount(i) == 0) {
            out << i;
        } else {
            leaf_rows(m, i, out);
        }
    }
}

} // namespace

// The whole road through the real window: real files found by the start-up scan, a new
// playlist, library rows dropped onto it, one removed with Delete, and a mirror file that
// another program resolves line by line.
class PlaylistEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void drop_then_delete_gives_a_mirror_other_programs_read() {
        QTemporaryDir app;
        const QString album = app.path() + "/Library/Rock/Band/Live Set";
        // The names carry spaces, an apostrophe, a non-ASCII letter and a '#', characters that
        // break when a path is quoted, encoded or read as a URL on its way to the mirror file.
        const QStringList files{album + "/01 One.mp3",
                                album + QString::fromUtf8("/02 Björk's Tune.m4a"),
                                album + "/03 Three.mp3", album + "/04 Four #4.mp3"};
        for (int i = 0; i < files.size(); ++i) {
            fixtures::AudioOptions opts;
            opts.kind = files[i].endsWith(".m4a") ? "m4a" : "mp3";
            // Long enough for the check at the end, which wants more than 0.2 seconds from each
            // file.
            opts.ms = 300;
            fixtures::make_audio(
                files[i], {QString("Track %1").arg(i + 1), "Live Set", "Band", "", "Rock"}, opts);
        }
        // The test keeps its own share of the prompts, so it can queue answers and read the
        // records while the window uses the same object.
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        w->show();
        // Keyboard focus needs an active window; the Delete key pressed later depends on it.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));

        // The prompt is answered inside the click, so the text must be waiting before the button
        // is pressed.
        prompts->texts.push_back(QString("Road Trip"));
        QTest::mouseClick(w->playlist_panel().new_button(), Qt::LeftButton);
        QCOMPARE(w->playlist_panel().list()->currentItem()->text(), QString("Road Trip"));

        // Select the four track rows of the library tree and drop them on the playlist.
        QTreeView* tree = w->library_panel().tree();
        QVERIFY(tree->model());
        tree->expandAll();
        QModelIndexList tracks;
        // QTRY_VERIFY evaluates its expression again until it holds. The list is cleared each
        // time, or a second pass over a half-filled tree would add to the first and the size could
        // miss 4.
        QTRY_VERIFY(
            (tracks.clear(), leaf_rows(*tree->model(), QModelIndex(), tracks), tracks.size() == 4));
        // Select without Clear adds each row to those before it; ClearAndSelect here would leave
        // just the last track selected.
        for (const QModelIndex& i : tracks) {
            tree->selectionModel()->select(i,
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        const QStringList selection = w->library_panel().command_track_paths();
        QCOMPARE(selection.size(), 4);
        // The caller owns what mimeData returns, and neither drag event takes it over, so the
        // pointer must outlive both. When the model gives no data, an empty object stands in and
        // the drop still goes ahead.
        std::unique_ptr<QMimeData> dragged(tree->model()->mimeData(tracks));
        QMimeData fallback;
        const QPoint target = w->playlist_panel()
                                  .list()
                                  ->visualItemRect(w->playlist_panel().list()->item(0))
                                  .center();
        QMimeData* carried = dragged ? dragged.get() : &fallback;
        // The application takes a drop only on the widget that accepted the drag's entry.
        QDragEnterEvent enter(target, Qt::CopyAction, carried, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->playlist_panel().list()->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(target), Qt::CopyAction, carried, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->playlist_panel().list()->viewport(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(w->statusBar()->currentMessage(), QString("Added 4 track(s) to 'Road Trip'"));
        QCOMPARE(w->playlist_panel().table()->rowCount(), 4);

        // The table lists the selection in order; remove its second row with Delete.
        QStringList in_table;
        // Column 1 keeps a list under Qt::UserRole whose second element is the stored path, which
        // is compared here in place of the visible title.
        for (int r = 0; r < 4; ++r) {
            in_table << w->playlist_panel()
                            .table()
                            ->item(r, 1)
                            ->data(Qt::UserRole)
                            .toList()
                            .at(1)
                            .toString();
        }
        QCOMPARE(in_table, selection);
        w->playlist_panel().table()->setFocus();
        w->playlist_panel().table()->selectRow(1);
        QTest::keyClick(w->playlist_panel().table(), Qt::Key_Delete);
        QCOMPARE(w->playlist_panel().table()->rowCount(), 3);
        QCOMPARE(w->statusBar()->currentMessage(), QString("Removed 1 track(s) from 'Road Trip'"));
        QVERIFY(prompts->of_kind("question").isEmpty());

        QByteArray expected = "#EXTM3U\r\n";
        // Row 1 was removed, so indexes 0, 2 and 3 of the old selection remain, in that order.
        // Stored paths become absolute ones with the platform's separators, in UTF-8 with CRLF
        // ends.
        for (const int i : {0, 2, 3}) {
            expected += QDir::toNativeSeparators(w->ctx().to_abs(selection[i])).toUtf8() + "\r\n";
        }
        QFile m3u8(playlists_dir(app.path()) + "/Road Trip.m3u8");
        QVERIFY(m3u8.open(QIODevice::ReadOnly));
        const QByteArray bytes = m3u8.readAll();
        QCOMPARE(bytes, expected);

        // Another program finds every file the lines name.
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), 5); // four lines and the empty rest after the last line end
        // Element 0 is the #EXTM3U line and element 4 the empty rest, which leaves elements 1 to 3
        // as paths. Splitting at '\n' leaves the '\r' on each, and it is cut off before the path
        // is used.
        for (const QByteArray& line : lines.mid(1, 3)) {
            QVERIFY(line.endsWith('\r'));
            const QString path = QString::fromUtf8(line.chopped(1));
            QVERIFY(files.contains(path));
            QProcess probe;
            probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                    "default=nw=1:nk=1", "file:" + path});
            QVERIFY(probe.waitForFinished(30000));
            QVERIFY2(probe.exitCode() == 0, qPrintable(path));
            QVERIFY(probe.readAllStandardOutput().toDouble() > 0.2);
        }
    }

    // An artist row added to a playlist gives its albums by name, each in album order (track
    // numbers, not titles or file names); an album row alone gives that album in album order.
    void an_artist_or_album_is_added_in_album_order() {
        QTemporaryDir app;
        // Each entry is a path and a track tag. The tags run against the file names, two are
        // empty, and two have the "number/total" form.
        const QList<QStringList> files = {{"B Side/a.mp3", "2"},   {"B Side/b.mp3", "1"},
                                          {"A Side/10.mp3", ""},   {"A Side/9.mp3", ""},
                                          {"A Side/z.mp3", "1/2"}, {"A Side/y.mp3", "2/2"}};
        for (const QStringList& f : files) {
            fixtures::AudioOptions opts;
            opts.track = f[1];
            // The title repeats the path, so sorting by title would put "A Side/10.mp3" first and
            // fail the comparison below. The album tag is empty, which leaves the folder to supply
            // the album's name.
            fixtures::make_audio(app.path() + "/Library/Rock/Band/" + f[0],
                                 {"T " + f[0], "", "Band", "", "Rock"}, opts);
        }
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        prompts->texts.push_back(QString("Mix"));
        QTest::mouseClick(w->playlist_panel().new_button(), Qt::LeftButton);
        QTreeView* tree = w->library_panel().tree();
        const QAbstractItemModel& m = *tree->model();
        const QModelIndex rock = m.index(0, 0);
        QCOMPARE(rock.data().toString(), QString("Rock"));
        const QModelIndex band = m.index(0, 0, rock);
        QCOMPARE(band.data().toString(), QString("Band"));
        const auto entries = [&] {
            QStringList names;
            const QTableWidget& table = *w->playlist_panel().table();
            for (int r = 0; r < table.rowCount(); ++r) {
                // Keeps the last two parts of the stored path: "Library/Rock/Band/A Side/z.mp3"
                // becomes "A Side/z.mp3".
                const QString path = table.item(r, 1)->data(Qt::UserRole).toList().at(1).toString();
                names << path.section('/', -2);
            }
            return names;
        };

        tree->selectionModel()->select(band, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
        w->playlist_panel().add_library_selection();
        // In "A Side" the numbered tracks lead, "1/2" as 1 and "2/2" as 2. The unnumbered ones
        // follow by file name with digits compared as numbers, so 9 comes before 10. In "B Side" b
        // has number 1 and a has number 2.
        QCOMPARE(entries(), QStringList({"A Side/z.mp3", "A Side/y.mp3", "A Side/9.mp3",
                                         "A Side/10.mp3", "B Side/b.mp3", "B Side/a.mp3"}));

        // A track already in the playlist is not added again, so the table must be emptied or the
        // album alone would add nothing.
        w->playlist_panel().table()->selectAll();
        QTest::keyClick(w->playlist_panel().table(), Qt::Key_Delete);
        QCOMPARE(w->playlist_panel().table()->rowCount(), 0);
        QModelIndex b_side;
        for (int r = 0; r < m.rowCount(band); ++r) {
            if (m.index(r, 0, band).data().toString() == "B Side") {
                b_side = m.index(r, 0, band);
            }
        }
        tree->selectionModel()->select(b_side, QItemSelectionModel::ClearAndSelect |
                                                   QItemSelectionModel::Rows);
        w->playlist_panel().add_library_selection();
        QCOMPARE(entries(), QStringList({"B Side/b.mp3", "B Side/a.mp3"}));
        QVERIFY(prompts->of_kind("critical").isEmpty());
    }
};

// Provides main and runs the private slots as tests. The class with Q_OBJECT lives in a .cpp file,
// so its generated .moc has to be included below it.
QTEST_MAIN(PlaylistEndToEndTest)
#include "tst_playlist_end_to_end.moc"
