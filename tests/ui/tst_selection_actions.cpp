/*
 * Tests what the library tree's selection, context menu, keys and clicks lead to: playing,
 * revealing, adding to a playlist, deleting and renaming. For each test a new four-track library
 * is built on disk, a window opened on it and the desktop shell replaced by one that records its
 * calls. A test then selects rows or opens the menu at a row, triggers an entry or action, and
 * checks the prompts, the recorded shell calls, the play queue, the store or the files. Deletes
 * run on after the trigger, so tests wait until the window is idle before reading the store.
 */
#include "app/app_paths.h"
#include "audio/player.h"
#include "support/mirror_check.h"
#include "support/recording_desktop_shell.h"
#include "support/scripted_prompts.h"
#include "support/temp_library.h"
#include "support/tree_rows.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/library_panel.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"
#include "ui/qt_desktop_shell.h"
#include "ui/selection_actions.h"
#include "ui/transport_bar.h"
#include "ui/transport_controller.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>
#include <QtTest>
#ifdef BRAMBLE_HAVE_MPRIS
#include <QDBusConnection>
#endif

namespace {

// Keeps menu order, so comparisons pin the order as well as the entries. A plain separator would
// show up as an empty string.
QStringList texts_of(const QMenu& menu) {
    QStringList out;
    for (const QAction* action : menu.actions()) {
        out << action->text();
    }
    return out;
}

// Matches the whole text and returns the first hit, or null. The tests trigger the result
// directly, so the entry they name must be in the menu.
QAction* action_named(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// The track's entry for its place on disk, as each platform names it.
#if defined(Q_OS_WIN)
const QString REVEAL = QStringLiteral("Reveal in Explorer");
#else
// Used both as the expected menu text and to look the entry up, so the tests run unchanged on
// either platform.
const QString REVEAL = QStringLiteral("Show in File Manager");
#endif

#ifdef BRAMBLE_HAVE_MPRIS
// The desktop's file manager service as the freedesktop.org interface has it.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Collects the URIs of every call in order, so a second, unwanted call would show up as well.
    QStringList shown;

public slots:
    // The parameter types form the D-Bus signature, a string list and a string, by which the call
    // finds this slot. The second argument is the startup id, which the test has no use for.
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};
#endif

} // namespace

// The tree's selection turned into actions, on a real window over real files.
class SelectionActionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempLibrary> lib;
    // Shared with the window: the test queues answers here before an action and reads afterwards
    // what was shown.
    std::shared_ptr<ScriptedPrompts> prompts;
    // Shared with the selection actions, so the test can read the recorded calls and set paths
    // that should fail.
    std::shared_ptr<RecordingDesktopShell> shell;
    // Declared after the library it works on, so it would also be destroyed before it if cleanup
    // did not run to its end.
    std::unique_ptr<MainWindow> w;
    // Track paths in the form the store holds them, which is why they compare directly with
    // stored_tracks(). Paths on disk come from lib->abs() instead.
    QString one, two, three, four;
    // Store id of the empty playlist that init creates.
    qint64 mix = 0;

    // Labels run from the genre down, for example Jazz, Ann, Blue, One; a shorter list names an
    // album, artist or genre row.
    QModelIndex row(const QStringList& labels) const {
        return find_row(*w->library_panel().tree(), labels);
    }
    // Where the shell recorded the reveal: Windows opens the file, elsewhere the file manager
    // shows it.
    QStringList& revealed() const {
#if defined(Q_OS_WIN)
        return shell->opened;
#else
        return shell->shown;
#endif
    }
    // Gives viewport coordinates. visualRect is empty for a row under a collapsed parent, so this
    // relies on the tree having been expanded by init.
    QPoint point_of(const QStringList& labels) const {
        const QModelIndex index = row(labels);
        return w->library_panel().tree()->visualRect(index).center();
    }

private slots:
    // The library comes first because the window reads it on opening. The recording shell must be
    // in place before any action runs, or a reveal would open a real file manager.
    void init() {
        lib = std::make_unique<TempLibrary>();
        one = lib->track("Library/Jazz/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "", "Jazz"});
        two = lib->track("Library/Jazz/Ann/Blue/02.mp3", {"Two", "Blue", "Ann", "", "Jazz"});
        three = lib->track("Library/Jazz/Ann/Red/03.mp3", {"Three", "Red", "Ann", "", "Jazz"});
        four = lib->track("Library/Rock/Bob/Gold/04.mp3", {"Four", "Gold", "Bob", "", "Rock"});
        mix = lib->playlist("Mix", {});
        prompts = std::make_shared<ScriptedPrompts>();
        w = open_window(lib->app, prompts);
        shell = std::make_shared<RecordingDesktopShell>();
        w->selection_actions().set_desktop_shell(shell);
        w->show();
        // Row positions and mouse events need a window that is really on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->library_panel().tree()->expandAll();
        // Drops whatever opening the window may have shown, so each test counts prompts from zero.
        prompts->clear();
    }
    // Background work has to end before the window goes, and the window before the library, since
    // it works on the files and store that the library owns.
    void cleanup() {
        QVERIFY(wait_until_idle(*w));
        w.reset();
        lib.reset();
    }

    // The depth of the row decides: four labels is a track, three an album, two an artist, one a
    // genre. The file entries belong to single tracks, and genre and artist rows get tag editing
    // alone.
    void menu_entries_follow_the_row_type_data() {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("track") << QStringList{"Jazz", "Ann", "Blue", "One"}
                               << QStringList{"Play",
                                              REVEAL,
                                              "Open File Location",
                                              "Edit Tags...",
                                              "Rename...",
                                              "Add to Current Playlist (this track)",
                                              "Add to Current Playlist (selection)",
                                              "Delete (to Recycle)"};
        QTest::newRow("album") << QStringList{"Jazz", "Ann", "Blue"}
                               << QStringList{"Edit Tags...", "Delete (to Recycle)",
                                              "Add Album to Current Playlist"};
        QTest::newRow("artist") << QStringList{"Jazz", "Ann"} << QStringList{"Edit Tags..."};
        QTest::newRow("genre") << QStringList{"Rock"} << QStringList{"Edit Tags..."};
    }
    void menu_entries_follow_the_row_type() {
        QFETCH(QStringList, labels);
        QFETCH(QStringList, entries);
        const auto menu = w->selection_actions().context_menu_at(point_of(labels));
        QVERIFY(menu);
        QCOMPARE(texts_of(*menu), entries);
    }

    void right_click_runs_the_menu_at_the_cursor() {
        QStringList shown;
        // Emitting the signal blocks while the menu is open, so the timer is set first and fires
        // inside the menu's own event loop. Capturing shown by reference is fine, as the emit
        // returns only after the menu has closed.
        QTimer::singleShot(0, this, [&shown] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                shown = texts_of(*menu);
                action_named(*menu, REVEAL)->trigger();
                // Triggering an action from code does not close the popup; without this the emit
                // below would not return.
                menu->close();
            }
        });
        emit w->library_panel().tree()->customContextMenuRequested(
            point_of({"Jazz", "Ann", "Blue", "Two"}));
        // If no popup came up, shown is empty and value(0) gives an empty string, so this fails
        // cleanly instead of indexing past the end.
        QCOMPARE(shown.value(0), "Play");
        QCOMPARE(revealed(), QStringList{lib->abs("Library/Jazz/Ann/Blue/02.mp3")});
    }

    // What plays on after the chosen track: the rest of a selection of several tracks, or the
    // track's album when it was played alone.
    void what_plays_on_data() {
        QTest::addColumn<QList<QStringList>>("selected");
        QTest::addColumn<QStringList>("menu_on"); // the track whose menu "Play" is used, if any
        QTest::addColumn<QStringList>("queue");   // one, two, three, four
        QTest::addColumn<int>("index");

        // The trailing underscore keeps these label lists apart from the members one to four,
        // which hold paths.
        const QStringList one_{"Jazz", "Ann", "Blue", "One"};
        const QStringList two_{"Jazz", "Ann", "Blue", "Two"};
        const QStringList three_{"Jazz", "Ann", "Red", "Three"};
        const QStringList four_{"Rock", "Bob", "Gold", "Four"};
        // Track two is second in the album Blue, so the queue is one, two and playing starts at
        // index 1, not at the front.
        QTest::newRow("one track: its album")
            << QList<QStringList>{two_} << QStringList() << QStringList{"one", "two"} << 1;
        QTest::newRow("an album row: the album") << QList<QStringList>{{"Jazz", "Ann", "Blue"}}
                                                 << QStringList() << QStringList{"one", "two"} << 0;
        // Four is selected before one, and the queue keeps that order although the tree shows Jazz
        // above Rock.
        QTest::newRow("several tracks: the selection")
            << QList<QStringList>{four_, one_} << QStringList() << QStringList{"four", "one"} << 0;
        // The menu's track is already selected, so the selection stays the queue and only the
        // start moves: four is entry 1 of three, four.
        QTest::newRow("menu on a track of the selection")
            << QList<QStringList>{three_, four_} << four_ << QStringList{"three", "four"} << 1;
        QTest::newRow("menu on a track alone: its album")
            << QList<QStringList>{} << two_ << QStringList{"one", "two"} << 1;
    }
    void what_plays_on() {
        QFETCH(QList<QStringList>, selected);
        QFETCH(QStringList, menu_on);
        QFETCH(QStringList, queue);
        QFETCH(int, index);
        QList<QModelIndex> rows;
        for (const QStringList& labels : selected) {
            rows << row(labels);
        }
        select_rows(*w->library_panel().tree(), rows);
        // An empty menu_on means the play button, which works from the selection alone; otherwise
        // Play is taken from the menu of the named track.
        if (menu_on.isEmpty()) {
            w->transport_bar().play_button()->click();
        } else {
            const auto menu = w->selection_actions().context_menu_at(point_of(menu_on));
            action_named(*menu, "Play")->trigger();
        }
        // Turns paths into short names for readable failures. A path that is not one of the four
        // is kept as it is, so an unexpected entry stays visible in the output.
        const QMap<QString, QString> names{
            {one, "one"}, {two, "two"}, {three, "three"}, {four, "four"}};
        QStringList got;
        for (const QString& path : w->transport_bar().controller().entries()) {
            got << names.value(path, path);
        }
        QCOMPARE(got, queue);
        QCOMPARE(w->transport_bar().controller().entry_index(), index);
        // Ends playback before cleanup waits for the window to be idle.
        w->player().stop();
    }

    // The check on indexAt guards the premise: if the tree filled the viewport, the point would
    // hit a row and the null menu would prove nothing.
    void no_menu_below_the_last_row() {
        const QPoint below(5, w->library_panel().tree()->viewport()->height() - 2);
        QVERIFY(!w->library_panel().tree()->indexAt(below).isValid());
        QVERIFY(!w->selection_actions().context_menu_at(below));
    }

    // Uses real clicks, unlike the tests that select through select_rows: a click on One and a
    // Shift-click on Two give a range of two. Opening the menu on Four must keep both, add the
    // third and make it current.
    void right_click_adds_its_row_to_a_mouse_made_selection() {
        QWidget* viewport = w->library_panel().tree()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, point_of({"Jazz", "Ann", "Blue", "One"}));
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier,
                          point_of({"Jazz", "Ann", "Blue", "Two"}));
        const auto menu =
            w->selection_actions().context_menu_at(point_of({"Rock", "Bob", "Gold", "Four"}));
        QVERIFY(menu);
        QStringList collected = w->library_panel().command_track_paths();
        // Sorted because this test is about which tracks are collected, not their order.
        collected.sort();
        QCOMPARE(collected, (QStringList{one, two, four}));
        QCOMPARE(w->library_panel().tree()->currentIndex(), row({"Rock", "Bob", "Gold", "Four"}));
    }

    // The selection holds Four while the menu is opened on One; both entries must use One, so the
    // selected track does not appear in the shell's records.
    void track_entries_act_on_the_row_under_the_cursor() {
        select_rows(*w->library_panel().tree(), {row({"Rock", "Bob", "Gold", "Four"})});
        const auto menu =
            w->selection_actions().context_menu_at(point_of({"Jazz", "Ann", "Blue", "One"}));
        action_named(*menu, REVEAL)->trigger();
        action_named(*menu, "Open File Location")->trigger();
#if defined(Q_OS_WIN)
        // Windows records both calls in the opened list, in the order triggered; elsewhere the
        // reveal and the folder land in separate lists.
        QCOMPARE(shell->opened, (QStringList{lib->abs("Library/Jazz/Ann/Blue/01.mp3"),
                                             lib->abs("Library/Jazz/Ann/Blue")}));
#else
        QCOMPARE(shell->shown, QStringList{lib->abs("Library/Jazz/Ann/Blue/01.mp3")});
        QCOMPARE(shell->opened, QStringList{lib->abs("Library/Jazz/Ann/Blue")});
#endif
    }

    void playlist_entries_add_to_the_current_playlist_data() {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("added");
        QTest::newRow("album, in store order")
            << QStringList{"Jazz", "Ann", "Blue"} << "Add Album to Current Playlist"
            << QStringList{"01.mp3", "02.mp3"};
        QTest::newRow("this track only")
            << QStringList{"Jazz", "Ann", "Blue", "One"} << "Add to Current Playlist (this track)"
            << QStringList{"01.mp3"};
        // Four was selected beforehand and One joins when its menu opens, so they are added in
        // that order: 04, then 01.
        QTest::newRow("the whole selection")
            << QStringList{"Jazz", "Ann", "Blue", "One"} << "Add to Current Playlist (selection)"
            << QStringList{"04.mp3", "01.mp3"};
    }
    void playlist_entries_add_to_the_current_playlist() {
        QFETCH(QStringList, labels);
        QFETCH(QString, entry);
        QFETCH(QStringList, added);
        // Row 0 is Mix, the one playlist in the library here. Without a current row the add
        // entries would have no named target.
        w->playlist_panel().list()->setCurrentRow(0);
        // Four is selected in every case, so the album and single-track entries also show that
        // they leave an unrelated selection out of the playlist.
        select_rows(*w->library_panel().tree(), {row({"Rock", "Bob", "Gold", "Four"})});
        const auto menu = w->selection_actions().context_menu_at(point_of(labels));
        action_named(*menu, entry)->trigger();
        QStringList names;
        for (const QString& path : lib->playlist_paths(mix)) {
            names << QFileInfo(path).fileName();
        }
        QCOMPARE(names, added);
    }

    // The failing path is given as an absolute path, while reveal takes the stored one, so the
    // match also depends on reveal resolving it. The failure must not reach the user as a prompt.
    void shell_failures_show_nothing() {
        shell->fail_for << lib->abs("Library/Jazz/Ann/Blue/01.mp3");
        w->selection_actions().reveal(one);
        QVERIFY(revealed().isEmpty());
        QVERIFY(prompts->records.isEmpty());
    }

    // Runs the real shell, not the recording one. A missing path has to throw, and does so before
    // anything is shown on the desktop running the tests.
    void desktop_shell_refuses_a_missing_path() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 QtDesktopShell().open(lib->abs("Library/nothing.mp3")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, QtDesktopShell().show_in_file_manager(
                                                         lib->abs("Library/nothing.mp3")));
    }

#ifdef BRAMBLE_HAVE_MPRIS
    // The file manager is asked to show the file itself, so that it is selected there.
    void the_file_manager_service_shows_the_file() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            QSKIP("no D-Bus session bus; scripts/test starts one");
        }
        const QString service = QStringLiteral("org.freedesktop.FileManager1");
        const QString object = QStringLiteral("/org/freedesktop/FileManager1");
        FakeFileManager manager;
        // The object is registered before the service name, so no caller can find the name with
        // nothing behind it. The manager is on the stack, so the object is also unregistered
        // before the function ends.
        QVERIFY(bus.registerObject(object, &manager, QDBusConnection::ExportAllSlots));
        // Fails when another process already owns the name, for example a running desktop. The
        // object is taken back first, because QSKIP returns from the function.
        if (!bus.registerService(service)) {
            bus.unregisterObject(object);
            QSKIP("a file manager owns the service on this bus");
        }
        const QString file = lib->abs("Library/Jazz/Ann/Blue/01.mp3");
        QtDesktopShell().show_in_file_manager(file);
        bus.unregisterService(service);
        bus.unregisterObject(object);
        // The test runs no event loop between the call and this check, so the call must have
        // arrived by the time show_in_file_manager returns. The file is expected as a file URL,
        // not as a plain path.
        QCOMPARE(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
    }
#endif

    void delete_moves_files_to_the_recycle_folder_data() {
        QTest::addColumn<QList<QStringList>>("selected");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("remaining");
        // The album stands for 01 and 02, and the track row is 01 again: three mentions, two
        // files, hence 2 item(s) in the question.
        const QList<QStringList> album_and_own_track = {{"Jazz", "Ann", "Blue"},
                                                        {"Jazz", "Ann", "Blue", "One"}};
        QTest::newRow("album with its own track counts each file once")
            << album_and_own_track << QMessageBox::Yes << "Move 2 item(s) to app_RECYCLE_BIN?"
            << QStringList{"Library/Jazz/Ann/Red/03.mp3", "Library/Rock/Bob/Gold/04.mp3"};
        QTest::newRow("No keeps everything")
            << album_and_own_track << QMessageBox::No << "Move 2 item(s) to app_RECYCLE_BIN?"
            << QStringList{"Library/Jazz/Ann/Blue/01.mp3", "Library/Jazz/Ann/Blue/02.mp3",
                           "Library/Jazz/Ann/Red/03.mp3", "Library/Rock/Bob/Gold/04.mp3"};
    }
    void delete_moves_files_to_the_recycle_folder() {
        QFETCH(QList<QStringList>, selected);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, remaining);
        // Holds one deleted and one kept track, so after Yes its exported file must shrink from
        // two paths to the one for Three.
        lib->playlist("Both", {one, three});
        QList<QModelIndex> rows;
        for (const QStringList& labels : selected) {
            rows << row(labels);
        }
        select_rows(*w->library_panel().tree(), rows);
        // Queued before the trigger, because the delete command asks while it runs.
        prompts->questions.push_back(answer);

        w->actions().action("edit.delete")->trigger();
        QVERIFY(wait_until_idle(*w));

        const auto asked = prompts->of_kind("question");
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].title, "Delete");
        QCOMPARE(asked[0].text, question);
        // The preselected button is No, so pressing Enter by habit deletes nothing.
        QCOMPARE(asked[0].default_button, QMessageBox::No);
        QStringList stored;
        for (const QString& rel : remaining) {
            QVERIFY(QFileInfo::exists(lib->abs(rel)));
            // Converts to the store's form of the path. The remaining lists are written in path
            // order to match what stored_tracks() returns.
            stored << lib->ctx->to_rel(lib->abs(rel));
        }
        QCOMPARE(lib->stored_tracks(), stored);
        if (answer == QMessageBox::Yes) {
            for (const char* rel :
                 {"Library/Jazz/Ann/Blue/01.mp3", "Library/Jazz/Ann/Blue/02.mp3"}) {
                // The recycle folder sits beside the app folder, named after it, and keeps the
                // path below it: Library/Jazz/Ann/Blue/01.mp3 stays the same inside.
                QVERIFY(QFileInfo::exists(lib->app + "_RECYCLE_BIN/" + rel));
            }
            // The playlist's file no longer names the deleted track.
            QCOMPARE(
                mirror_paths(lib->abs("Playlists/Both.m3u8")),
                QStringList{QDir::toNativeSeparators(lib->abs("Library/Jazz/Ann/Red/03.mp3"))});
            // The store is brought in line with the disk, with its result box.
            QVERIFY(wait_until_idle(*w));
            // The result box can appear a little after the window turns idle, so its count is
            // polled.
            QTRY_COMPARE(prompts->of_kind("information").size(), 1);
            QCOMPARE(prompts->of_kind("information")[0].title, "Reconcile");
        }
    }

    // The file is removed behind the window's back, so the tree still shows the row. The question
    // still counts it as 1 item, and after Yes the row goes although there was nothing to move.
    void deleting_a_track_whose_file_is_gone_removes_its_row() {
        QVERIFY(QFile::remove(lib->abs("Library/Rock/Bob/Gold/04.mp3")));
        select_rows(*w->library_panel().tree(), {row({"Rock", "Bob", "Gold", "Four"})});
        prompts->questions.push_back(QMessageBox::Yes);
        w->actions().action("edit.delete")->trigger();
        QCOMPARE(prompts->of_kind("question")[0].text, "Move 1 item(s) to app_RECYCLE_BIN?");
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(lib->stored_tracks(), (QStringList{one, two, three}));
    }

    void delete_key_asks_about_the_tree_selection() {
        select_rows(*w->library_panel().tree(), {row({"Jazz", "Ann", "Red", "Three"})});
        // The key reaches the tree only in an active window with the focus on it, so both are set
        // up before the key press.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->library_panel().tree()->setFocus();
        QTest::keyClick(w->library_panel().tree(), Qt::Key_Delete);
        QCOMPARE(prompts->of_kind("question").size(), 1);
        QCOMPARE(prompts->of_kind("question")[0].text, "Move 1 item(s) to app_RECYCLE_BIN?");
        // No Yes was queued, so all four tracks must still be stored.
        QCOMPARE(lib->stored_tracks().size(), 4);
    }

    // Delete and play give just a status message here, without a box; batch edit shows an
    // information box instead, so the prompts are counted before and after it.
    void genre_and_artist_rows_select_no_tracks() {
        select_rows(*w->library_panel().tree(), {row({"Jazz"}), row({"Rock", "Bob"})});
        w->actions().action("edit.delete")->trigger();
        w->transport_bar().play_button()->click();
        QVERIFY(prompts->records.isEmpty());
        QCOMPARE(w->statusBar()->currentMessage(), QString(NO_TRACKS_SELECTED));
        w->actions().action("edit.batch_edit")->trigger();
        QCOMPARE(prompts->records.size(), 1);
        QCOMPARE(prompts->records[0].kind, "information");
        QCOMPARE(prompts->records[0].title, "Batch Edit");
        QCOMPARE(prompts->records[0].text, "Select one or more tracks or an album.");
    }

    // Select All on a collapsed tree selects only genre rows: every command says why it
    // does nothing.
    void commands_on_an_empty_collection_say_so() {
        w->library_panel().tree()->collapseAll();
        w->actions().action("edit.select_all")->trigger();
        // Guards the premise that rows are selected: the refusals below must come from the kind of
        // row, not from an empty selection.
        QVERIFY(!w->library_panel().tree()->selectionModel()->selectedRows().isEmpty());
        // With a current playlist set, adding the selection can fail for no other reason than the
        // lack of tracks.
        w->playlist_panel().list()->setCurrentRow(0);
        const QList<std::function<void()>> commands{
            [this] { w->actions().action("edit.delete")->trigger(); },
            [this] { w->transport_bar().play_button()->click(); },
            [this] { w->actions().action("edit.batch_edit")->trigger(); },
            [this] { w->playlist_panel().add_library_selection(); },
        };
        for (const auto& command : commands) {
            // Cleared before each command, or the message left by the previous one would let a
            // silent command pass.
            w->statusBar()->clearMessage();
            command();
            // Spelled out instead of using NO_TRACKS_SELECTED, so a change of the wording shows up
            // here.
            QCOMPARE(w->statusBar()->currentMessage(),
                     QString("No tracks selected: select tracks or albums (genre and artist "
                             "rows are not used)"));
        }
        // Looks at questions alone, because batch edit also shows an information box.
        QVERIFY(prompts->of_kind("question").isEmpty());
        QCOMPARE(lib->stored_tracks().size(), 4);
    }

    void double_click_renames_tracks_only_data() {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("track") << QStringList{"Jazz", "Ann", "Blue", "One"} << 1;
        QTest::newRow("album") << QStringList{"Jazz", "Ann", "Blue"} << 0;
    }
    void double_click_renames_tracks_only() {
        QFETCH(QStringList, labels);
        QFETCH(int, dialogs);
        // Taken once before the clicks, because a double click on an album may collapse it; both
        // clicks should land on the same spot.
        const QPoint at = point_of(labels);
        QTest::mouseClick(w->library_panel().tree()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w->library_panel().tree()->viewport(), Qt::LeftButton, {}, at);
        const auto shown = prompts->of_kind("dialog");
        QCOMPARE(shown.size(), dialogs);
        // For the album the list is empty, so its first element may be read only when a dialog is
        // expected.
        if (dialogs) {
            QCOMPARE(shown[0].title, "Rename Track");
        }
    }
};

// Creates the QApplication that the widgets need. The moc file included below serves both the test
// class and, where MPRIS is built in, the fake file manager.
QTEST_MAIN(SelectionActionsTest)
#include "tst_selection_actions.moc"
