/*
 * Tests the playlist panel's buttons, menu, keys, drops, import and error handling by comparing
 * four views of one state: list and table, status bar, recorded prompts and the mirror file on
 * disk. Most tests use the Panel fixture, which opens a window on a temporary folder and puts
 * tracks straight into the window's store, so those tracks are missing on disk unless a test
 * writes them. Answers go into the scripted prompts before the action that asks, and the records
 * are cleared once setup is done, so that what is left belongs to the action under test.
 * StderrCapture serves the locked-store test, where the diagnostic text goes to standard error.
 */
#include "app/library_layout.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/scripted_prompts.h"
#include "support/temp_library.h"
#include "support/track_row.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/library_panel.h"
#include "ui/main_window.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTreeView>
#include <QtTest>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
// The Windows runtime spells these calls with a leading underscore; the macros let StderrCapture
// use one spelling on both platforms.
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    // The order matters: the file must be open before it has a handle, the flush sends text
    // already buffered to the old target, and dup keeps that target before dup2 replaces it.
    StderrCapture() {
        file_.open();
        std::fflush(stderr);
        saved_ = dup(fileno(stderr));
        dup2(file_.handle(), fileno(stderr));
    }
    // A failing QVERIFY returns from the test early; the destructor then still gives standard
    // error back.
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so buffered text reaches the file and later messages go to
    // the real standard error. Nothing written after the first call is collected.
    QString text() {
        restore();
        file_.seek(0);
        return QString::fromUtf8(file_.readAll());
    }

private:
    void restore() {
        // Runs once for each capture: text() and the destructor both come here, and -1 marks that
        // the saved descriptor was already put back and closed.
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, fileno(stderr));
            close(saved_);
            saved_ = -1;
        }
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

// A window on a temporary application folder (also the library root) with tracks in its
// store but no files on disk.
struct Panel {
    // Members are destroyed in reverse order, so the window and its store are gone before this
    // folder is deleted. Moving it below w would pull the files away from an open database.
    QTemporaryDir dir;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::unique_ptr<MainWindow> w;
    qint64 album = 0;

    // Playlists named here are written through a separate store object that is closed before the
    // window opens, so the window meets them at start-up like those of an earlier session.
    explicit Panel(LibraryDBOptions options = {}, const QStringList& playlists = {}) {
        {
            LibraryDB db(dir.path());
            for (const QString& name : playlists) {
                store_sql(db).execute("INSERT INTO playlists(name) VALUES(?)", {name});
            }
            // Without the commit the window's own connection would not see the inserted playlists.
            db.commit();
        }
        w = open_window(dir.path(), prompts, std::move(options));
        prompts->clear(); // the start-up reconcile's summary box
        // Added after start-up through the window's store; track() needs this id, and the folder
        // matches the one stored() builds.
        album = db().upsert_album("Album", "Album Artist", "Rock", "", "Library/Rock/A/Album");
    }

    LibraryDB& db() { return *w->ctx().db; }
    PlaylistPanel& panel() { return w->playlist_panel(); }
    // The path relative to the application folder, as the store keeps it. The same text identifies
    // a track for add_tracks, in the title cell's data and, made absolute, in the mirror.
    QString stored(const QString& name) const { return "Library/Rock/A/Album/" + name + ".mp3"; }

    // Writes just the database row and returns the track's id. No file appears, so the panel sees
    // such a track as missing until a test creates one.
    qint64 track(const QString& name, const QString& artist = "Track Artist") {
        return db().upsert_track(track_row(album, name, artist, "Rock", "", 1000, 10, stored(name),
                                           name + ".mp3", 1, 1));
    }
    QStringList stored_paths(const QStringList& names) const {
        QStringList out;
        for (const QString& n : names) {
            out << stored(n);
        }
        return out;
    }

    // Uses the real button, so the new playlist also becomes the current one, on which the add and
    // remove calls after it rely.
    void new_playlist(const QString& name) {
        prompts->texts.push_back(name);
        QTest::mouseClick(w->playlist_panel().new_button(), Qt::LeftButton);
    }

    QStringList list_texts() const {
        QStringList out;
        for (int i = 0; i < w->playlist_panel().list()->count(); ++i) {
            out << w->playlist_panel().list()->item(i)->text();
        }
        return out;
    }
    QString current_text() const {
        const auto* item = w->playlist_panel().list()->currentItem();
        return item ? item->text() : QString();
    }

    // "#|Title|Artist|Album" per row.
    QStringList rows() const {
        QStringList out;
        const QTableWidget* t = w->playlist_panel().table();
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 4; ++c) {
                cells << (t->item(r, c) ? t->item(r, c)->text() : "<none>");
            }
            out << cells.join('|');
        }
        return out;
    }
    QStringList titles() const {
        QStringList out;
        for (int r = 0; r < w->playlist_panel().table()->rowCount(); ++r) {
            out << w->playlist_panel().table()->item(r, 1)->text();
        }
        return out;
    }
    // Replaces the old selection and then adds row by row, so {3, 1} selects both rows whatever
    // their order. An empty list just clears.
    void select_rows(const QList<int>& rows) {
        QTableWidget* t = w->playlist_panel().table();
        t->clearSelection();
        for (const int r : rows) {
            t->selectionModel()->select(t->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    QByteArray mirror(const QString& file) const {
        QFile f(playlists_dir(dir.path()) + "/" + file);
        // The marker tells a file that is not there from one that is there but empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QByteArray expected_mirror(const QStringList& names) const {
        QByteArray out = "#EXTM3U\r\n";
        for (const QString& n : names) {
            out += (dir.path() + "/" + stored(n)).toUtf8() + "\r\n";
        }
        return out;
    }
    QString status() const { return w->statusBar()->currentMessage(); }

    // Drops data from elsewhere onto the list at pos (viewport coordinates).
    bool drop_at(const QPoint& pos) {
        QMimeData mime;
        // The address is foreign to the library on purpose: a drop can add something just through
        // the library selection, not through what is dragged.
        mime.setUrls({QUrl::fromLocalFile("/somewhere/else.mp3")});
        // The application takes a drop only on the widget that accepted the drag's entry.
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->playlist_panel().list()->viewport(), &enter);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->playlist_panel().list()->viewport(), &drop);
        return drop.isAccepted();
    }
};

} // namespace

// Each test builds its own store, so none depends on another. QTest pairs a slot with the slot of
// the same name ending in "_data" and runs it once for each row there; the two names must change
// together.
class PlaylistPanelTest : public QObject {
    Q_OBJECT

private slots:
    // The panel stands on its own: a store, prompts, a status bar and the action registry,
    // no window. Playing and marking what plays go through its signal and slot.
    void the_panel_works_without_a_window() {
        TempLibrary lib;
        const QString one =
            lib.track("Library/Jazz/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "", "Jazz"});
        const QString two =
            lib.track("Library/Jazz/Ann/Blue/02.mp3", {"Two", "Blue", "Ann", "", "Jazz"});
        const qint64 mix = lib.playlist("Mix", {one, two});
        ScriptedPrompts prompts;
        QStatusBar status;
        ActionRegistry actions;
        // The panel is declared after the objects it is given, so it is destroyed before them.
        PlaylistPanel panel(*lib.ctx, prompts, status, actions);

        QCOMPARE(panel.list()->count(), 1);
        QVERIFY(!panel.list()->currentItem()); // nothing shown at the start
        panel.list()->setCurrentRow(0);
        QCOMPARE(panel.table()->rowCount(), 2);
        QCOMPARE(panel.table()->item(1, 1)->text(), QString("Two"));

        QSignalSpy play(&panel, &PlaylistPanel::play_requested);
        panel.table()->selectRow(1);
        // The action is found in the registry the test handed over, so the panel itself must have
        // registered it.
        actions.action("playlist.play")->trigger();
        QCOMPARE(play.count(), 1);
        // The signal carries the whole playlist, the row to start at and the playlist's id. The
        // player can therefore go on after the chosen track, and mark_playing gets the same id and
        // row back.
        QCOMPARE(play[0][0].toStringList(), (QStringList{one, two}));
        QCOMPARE(play[0][1].toInt(), 1);
        QCOMPARE(play[0][2].toLongLong(), mix);
        panel.mark_playing(mix, 1, two);
        QVERIFY(panel.table()->item(1, 1)->font().bold());
        QVERIFY(!panel.table()->item(0, 1)->font().bold());

        prompts.texts.push_back(QString("Road"));
        QTest::mouseClick(panel.new_button(), Qt::LeftButton);
        QCOMPARE(panel.list()->currentItem()->text(), QString("Road"));
        panel.add_tracks({one});
        QCOMPARE(panel.table()->rowCount(), 1);
        QCOMPARE(status.currentMessage(), QString("Added 1 track(s) to 'Road'"));
    }

    void startup_lists_by_code_point_order_and_shows_no_playlist() {
        Panel p({}, {"b", "B", "a"});
        // 'B' is 66, 'a' 97 and 'b' 98, so capitals lead. A comparison that ignores case would put
        // "a" first.
        QCOMPARE(p.list_texts(), (QStringList{"B", "a", "b"}));
        // Each list item carries its playlist's id under Qt::UserRole; the names are just for
        // display.
        QVERIFY(p.w->playlist_panel().list()->item(0)->data(Qt::UserRole).toLongLong() > 0);
        QCOMPARE(p.current_text(), QString());
        QCOMPARE(p.w->playlist_panel().table()->rowCount(), 0);
    }

    void new_playlist_boxes_data() {
        // An optional without a value is a cancelled prompt, while a string of spaces is an answer
        // that must be refused with a warning.
        QTest::addColumn<std::optional<QString>>("typed");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("file");
        QTest::newRow("cancelled") << std::optional<QString>() << "" << QStringList{"Mix"} << "";
        QTest::newRow("empty") << std::optional<QString>("   ") << "Name cannot be empty."
                               << QStringList{"Mix"} << "";
        QTest::newRow("taken") << std::optional<QString>(" Mix ")
                               << "A playlist with that name already exists." << QStringList{"Mix"}
                               << "";
        // Names differing in letter case are two playlists, but their files would clash where the
        // file system ignores case. The second file therefore gets " (2)", while the list keeps
        // "mix" as typed.
        QTest::newRow("letter case differs")
            << std::optional<QString>("mix") << "" << QStringList{"Mix", "mix"} << "mix (2).m3u8";
        // The outer spaces go from the name itself; the ':' is dropped from the file name alone,
        // so the list still shows "My:List".
        QTest::newRow("invalid characters") << std::optional<QString>(" My:List ") << ""
                                            << QStringList{"Mix", "My:List"} << "MyList.m3u8";
    }
    void new_playlist_boxes() {
        QFETCH(std::optional<QString>, typed);
        QFETCH(QString, box);
        QFETCH(QStringList, list);
        QFETCH(QString, file);
        Panel p;
        p.new_playlist("Mix");
        // Drops the record of creating "Mix", so that record 0 is the prompt for the second name.
        p.prompts->clear();
        p.prompts->texts.push_back(typed);
        QTest::mouseClick(p.w->playlist_panel().new_button(), Qt::LeftButton);

        // The name prompt is one record; a refusal adds a warning as the second. A third would
        // mean the name was asked for again.
        QCOMPARE(p.prompts->records.size(), box.isEmpty() ? 1 : 2);
        QCOMPARE(p.prompts->records[0].kind, QString("text"));
        QCOMPARE(p.prompts->records[0].title, QString("New Playlist"));
        QCOMPARE(p.prompts->records[0].text, QString("Playlist name:"));
        if (!box.isEmpty()) {
            QCOMPARE(p.prompts->records[1].kind, QString("warning"));
            QCOMPARE(p.prompts->records[1].title, QString("New Playlist"));
            QCOMPARE(p.prompts->records[1].text, box);
        }
        QCOMPARE(p.list_texts(), list);
        // Holds for refused names as well: a transaction left open would keep other connections
        // from writing.
        QVERIFY(!p.db().in_transaction());
        if (!file.isEmpty()) {
            // The new playlist is current, its table empty, its mirror the first line alone.
            QCOMPARE(p.current_text(), typed->trimmed());
            QCOMPARE(p.w->playlist_panel().table()->rowCount(), 0);
            QCOMPARE(p.mirror(file), QByteArray("#EXTM3U\r\n"));
        }
    }

    void delete_playlist_asks_then_removes_data() {
        QTest::addColumn<bool>("current");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("gone");
        // A Yes is queued here too, so the playlist survives because nothing was asked, not
        // because of the answer.
        QTest::newRow("nothing current") << false << int(QMessageBox::Yes) << false;
        QTest::newRow("answered No") << true << int(QMessageBox::No) << false;
        QTest::newRow("answered Yes") << true << int(QMessageBox::Yes) << true;
    }
    void delete_playlist_asks_then_removes() {
        QFETCH(bool, current);
        QFETCH(int, answer);
        QFETCH(bool, gone);
        Panel p;
        p.track("a");
        p.new_playlist("Keep");
        // The apostrophe has to come through the question's text, the SQL and the file name
        // unchanged.
        p.new_playlist("Old's");
        p.panel().add_tracks(p.stored_paths({"a"}));
        QCOMPARE(p.w->playlist_panel().table()->rowCount(), 1);
        if (!current) {
            // New playlists become current, so having none current must be brought about by hand.
            p.w->playlist_panel().list()->setCurrentItem(nullptr);
        }
        p.prompts->clear();
        p.prompts->questions.push_back(QMessageBox::StandardButton(answer));
        QTest::mouseClick(p.w->playlist_panel().delete_button(), Qt::LeftButton);

        QCOMPARE(p.prompts->records.size(), 1);
        const auto& box = p.prompts->records[0];
        if (!current) {
            QCOMPARE(box.kind, QString("information"));
            QCOMPARE(box.title, QString("Delete Playlist"));
            QCOMPARE(box.text, QString("Select a playlist to delete."));
        } else {
            QCOMPARE(box.kind, QString("question"));
            QCOMPARE(box.title, QString("Delete Playlist"));
            QCOMPARE(box.text, QString("Delete playlist 'Old's'?"));
            // NoButton means the caller names no default, which leaves the choice of button to the
            // message box.
            QCOMPARE(box.default_button, QMessageBox::NoButton);
        }
        QCOMPARE(p.list_texts(), gone ? QStringList{"Keep"} : (QStringList{"Keep", "Old's"}));
        QCOMPARE(p.mirror("Old's.m3u8") == "<missing>", gone);
        if (gone) {
            QCOMPARE(p.current_text(), QString());
            QCOMPARE(p.w->playlist_panel().table()->rowCount(), 0);
            // "Keep" has no tracks, so the whole table must be empty: deleting a playlist takes
            // its entries along.
            QCOMPARE(store_sql(p.db())
                         .execute("SELECT COUNT(*) FROM playlist_tracks")
                         .front()[0]
                         .toInt(),
                     0);
        }
    }

    void add_paths_fills_table_mirror_and_status() {
        Panel p;
        for (const char* n : {"a", "b", "c"}) {
            p.track(n);
        }
        // There is no playlist yet, so the add must stop at the information box.
        p.panel().add_tracks(p.stored_paths({"a"}));
        QCOMPARE(p.prompts->records.size(), 1);
        QCOMPARE(p.prompts->records[0].kind, QString("information"));
        QCOMPARE(p.prompts->records[0].title, QString("Add to Playlist"));
        QCOMPARE(p.prompts->records[0].text, QString("Select a playlist on the right first."));

        p.new_playlist("Mix");
        // "gone" was never stored and is skipped without an error, so the count is 2. The rest
        // keep the order given, b before a, and are numbered without a gap.
        p.panel().add_tracks(p.stored_paths({"b", "gone", "a"}));
        QCOMPARE(p.status(), QString("Added 2 track(s) to 'Mix'"));
        QCOMPARE(p.rows(), (QStringList{"1|b|Track Artist|Album", "2|a|Track Artist|Album"}));
        QCOMPARE(p.mirror("Mix.m3u8"), p.expected_mirror({"b", "a"}));

        // Nothing new: still reported and the mirror still rewritten.
        QVERIFY(QFile::remove(playlists_dir(p.dir.path()) + "/Mix.m3u8"));
        // Of the three only c is new, so the status says 1 and c goes to the end, behind b and a.
        // The file was just deleted, so the mirror must be written whole, not appended to.
        p.panel().add_tracks(p.stored_paths({"a", "c", "b"}));
        QCOMPARE(p.status(), QString("Added 1 track(s) to 'Mix'"));
        // Even an add that changes nothing reports a count of 0.
        p.panel().add_tracks(p.stored_paths({"a"}));
        QCOMPARE(p.status(), QString("Added 0 track(s) to 'Mix'"));
        QCOMPARE(p.mirror("Mix.m3u8"), p.expected_mirror({"b", "a", "c"}));

        // Without a library selection the add from the selection asks for one.
        p.prompts->clear();
        p.panel().add_library_selection();
        QCOMPARE(p.prompts->records.size(), 1);
        QCOMPARE(p.prompts->records[0].title, QString("Add to Playlist"));
        QCOMPARE(p.prompts->records[0].text, QString("Select one or more tracks in the library."));
    }

    void table_rows_equal_positions_in_title_order_with_pair_on_title() {
        Panel p;
        const qint64 z = p.track("Zulu", "Own Artist");
        const qint64 a = p.track("Alpha");
        const qint64 m = p.track("Mike");
        p.new_playlist("P");
        p.panel().add_tracks(p.stored_paths({"Zulu", "Alpha", "Mike"}));
        // Zulu keeps position 1 from being added first, Mike is moved to 1 and Alpha to 3. That
        // makes a tie and a gap, which adding through the panel would not produce.
        for (const auto& [track, position] : {std::pair{m, 1}, {a, 3}}) {
            store_sql(p.db()).execute("UPDATE playlist_tracks SET position = ? WHERE track_id = ?",
                                      {position, track});
        }
        p.db().commit();
        // The SQL above bypasses the panel, so the table has to be refilled before it is compared.
        p.panel().refresh_view();
        // The first column shows the stored position, not the row number: 1, 1, 3. The tie at 1 is
        // settled by title, Mike before Zulu.
        QCOMPARE(p.rows(), (QStringList{"1|Mike|Track Artist|Album", "1|Zulu|Own Artist|Album",
                                        "3|Alpha|Track Artist|Album"}));
        // The title cell holds the track's id and its stored path together. Other tests read the
        // path as element 1, so the order within the pair matters.
        const QVariantList pair =
            p.w->playlist_panel().table()->item(1, 1)->data(Qt::UserRole).toList();
        QCOMPARE(pair, (QVariantList{z, p.stored("Zulu")}));
        QVERIFY(!(p.w->playlist_panel().table()->item(0, 0)->flags() & Qt::ItemIsEditable));
    }

    void remove_keys_in_table_never_reach_recycle_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Modifiers make a different key sequence for shortcut matching, so each combination is
        // tried. One the table did not take itself could reach the window's delete action.
        QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier);
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier);
        QTest::newRow("keypad Delete") << int(Qt::Key_Delete) << int(Qt::KeypadModifier);
        QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier);
        QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete) << int(Qt::ControlModifier);
        QTest::newRow("Shift+keypad Delete")
            << int(Qt::Key_Delete) << int(Qt::ShiftModifier | Qt::KeypadModifier);
        QTest::newRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << int(Qt::ControlModifier);
        QTest::newRow("Alt+Backspace") << int(Qt::Key_Backspace) << int(Qt::AltModifier);
    }
    void remove_keys_in_table_never_reach_recycle() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const auto mods = Qt::KeyboardModifiers(modifiers);
        Panel p;
        const QStringList names{"a", "b", "c", "d", "e"};
        for (const QString& n : names) {
            p.track(n);
        }
        p.new_playlist("Five");
        p.panel().add_tracks(p.stored_paths(names));
        // Counts how often the window's own delete action fires, the one that acts on library
        // tracks and not on playlist entries.
        QSignalSpy recycle(p.w->actions().action("edit.delete"), &QAction::triggered);
        p.w->show();
        QVERIFY(QTest::qWaitForWindowActive(p.w.get()));

        // The window's Delete shortcut does act from the tree.
        p.w->library_panel().tree()->setFocus();
        // Proves that the shortcut is live in this window. Without it, a count that stays at 1
        // below would also fit a shortcut that never works.
        QTest::keyClick(p.w->library_panel().tree(), Qt::Key_Delete);
        QCOMPARE(recycle.count(), 1);

        p.w->playlist_panel().table()->setFocus();
        // Selected out of order, rows 1 and 3 are b and d. Removing one must not shift the other:
        // a, c and e remain, renumbered 1 to 3.
        p.select_rows({3, 1});
        QTest::keyClick(p.w->playlist_panel().table(), Qt::Key(key), mods);
        QCOMPARE(recycle.count(), 1);
        QCOMPARE(p.rows(), (QStringList{"1|a|Track Artist|Album", "2|c|Track Artist|Album",
                                        "3|e|Track Artist|Album"}));
        QCOMPARE(p.status(), QString("Removed 2 track(s) from 'Five'"));
        QCOMPARE(p.mirror("Five.m3u8"), p.expected_mirror({"a", "c", "e"}));
        QVERIFY(p.prompts->of_kind("question").isEmpty());

        // No selection: nothing happens.
        p.w->playlist_panel().table()->clearSelection();
        // Row count 3 shows that the key does not fall back to the current row when nothing is
        // selected.
        QTest::keyClick(p.w->playlist_panel().table(), Qt::Key(key), mods);
        QCOMPARE(p.w->playlist_panel().table()->rowCount(), 3);
    }

    void table_menu_only_with_a_current_playlist() {
        Panel p;
        p.track("a");
        p.track("b");
        QVERIFY(!p.panel().playlist_menu());
        // With nothing current no menu opens (an open menu would wait here until closed).
        QTimer::singleShot(2000, [] {
            // Runs in the event loop of an open menu and closes it, so a failure shows up as a
            // failed check and not as a test that hangs.
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
        });
        QElapsedTimer waited;
        waited.start();
        p.panel().open_playlist_menu(QPoint(5, 5));
        // Less than the timer's 2000 ms, so a menu that opened and was closed by the timer is told
        // apart from one that never opened.
        QVERIFY(waited.elapsed() < 1500);

        p.new_playlist("Mix");
        p.panel().add_tracks(p.stored_paths({"a", "b"}));
        // The caller owns the menu, so it has to be held while its actions are used.
        const std::unique_ptr<QMenu> menu = p.panel().playlist_menu();
        QVERIFY(menu);
        QStringList entries;
        for (const QAction* a : menu->actions()) {
            entries << a->text();
        }
        QCOMPARE(entries, (QStringList{"Play", "Remove from Playlist", "Remove Missing Entries"}));
        // Selected after the menu was built, so the action must read the selection when it is
        // triggered.
        p.select_rows({1});
        menu->actions().at(1)->trigger();
        QCOMPARE(p.titles(), QStringList{"a"});
        QCOMPARE(p.status(), QString("Removed 1 track(s) from 'Mix'"));
    }

    // A track that left the library stays in the playlist, greyed, with what was known of it,
    // the user's selection kept; only "Remove Missing Entries" takes it away (the entries of
    // tracks whose files are not there go with it).
    void missing_entries_are_shown_until_the_user_removes_them() {
        Panel p;
        p.track("a");
        p.track("b");
        p.track("c");
        // Gives c alone a file. a is then in the library without a file, and b, removed below, is
        // in neither place.
        fixtures::write_bytes(p.dir.path() + "/" + p.stored("c"), "present");
        p.new_playlist("Mix");
        p.panel().add_tracks(p.stored_paths({"a", "b", "c"}));
        p.select_rows({2});
        // Takes b out of the library but not out of the playlist; the entry must keep its title,
        // artist and album without the track's row.
        p.db().remove_track_by_path(p.stored("b"));
        p.panel().refresh_view();
        QCOMPARE(p.rows(), (QStringList{"1|a|Track Artist|Album", "2|b|Track Artist|Album",
                                        "3|c|Track Artist|Album"}));
        QVERIFY(p.panel().is_missing_row(0)); // no file, row still there
        QVERIFY(p.panel().is_missing_row(1));
        QVERIFY(!p.panel().is_missing_row(2));
        QVERIFY(p.panel().table()->item(1, 1)->toolTip().contains("Remove Missing Entries"));
        QCOMPARE(p.panel().table()->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(p.panel().table()->selectionModel()->selectedRows().front().row(), 2);
        // A refresh must not drop missing entries from the file either, so all three lines are
        // still there.
        QCOMPARE(p.mirror("Mix.m3u8"), p.expected_mirror({"a", "b", "c"}));

        // Works on the missing rows and not on the selection: c is selected, yet a and b go, which
        // gives the 2 in the status text.
        p.w->actions().action("playlist.remove_missing")->trigger();
        QCOMPARE(p.titles(), QStringList{"c"});
        QCOMPARE(p.status(), QString("Removed 2 missing entries from 'Mix'"));
        QCOMPARE(p.mirror("Mix.m3u8"), p.expected_mirror({"c"}));
    }

    // File, "Import Playlist...": the file, then its name (the file's own offered); a name
    // that is taken is refused as for a new playlist and asked again; what is not in the
    // library is listed.
    void import_playlist_asks_file_and_name_and_lists_what_is_missing() {
        Panel p({}, {"Taken"});
        p.track("a");
        p.track("b");
        const QString file = p.dir.path() + "/lists/Party.m3u8";
        // The lines cover three cases: a path relative to the list's own folder, an absolute path
        // outside the library and an absolute one inside it. They end in LF, while the panel's own
        // files use CRLF.
        fixtures::write_bytes(file, "#EXTM3U\n../" + p.stored("b").toUtf8() + "\n/gone/x.mp3\n" +
                                        (p.dir.path() + "/" + p.stored("a")).toUtf8() + "\n");
        bool in_menu = false;
        for (QAction* menu : p.w->menuBar()->actions()) {
            if (menu->text() == "&File") {
                for (const QAction* a : menu->menu()->actions()) {
                    in_menu = in_menu || a->text() == "Import Playlist...";
                }
            }
        }
        QVERIFY(in_menu);

        p.prompts->files.push_back(file);
        // Trimmed to "Taken", the first answer clashes and brings the warning; the second prompt
        // then takes "Party". Both must be queued now, because the action runs through to its end.
        p.prompts->texts.push_back(" Taken ");
        p.prompts->texts.push_back("Party");
        p.w->actions().action("file.import_playlist")->trigger();
        const auto texts = p.prompts->of_kind("text");
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.front().title, QString("Import Playlist"));
        QCOMPARE(p.prompts->of_kind("warning").front().text,
                 QString("A playlist with that name already exists."));
        const auto info = p.prompts->of_kind("information");
        QCOMPARE(info.size(), 1);
        // Two of the three lines are found. The third is listed as it stands in the file, so the
        // user can recognise it.
        QCOMPARE(info.front().text, QString("Imported playlist 'Party' with 2 track(s).\n\n"
                                            "Not in the library (1):\n/gone/x.mp3"));
        QCOMPARE(p.list_texts(), (QStringList{"Party", "Taken"}));
        QCOMPARE(p.current_text(), QString("Party"));
        // The tracks keep the file's order, b before a, and not the order of their titles.
        QCOMPARE(p.titles(), (QStringList{"b", "a"}));
        // The new mirror is written in the panel's own form, with absolute paths, even for the
        // line that was relative.
        QCOMPARE(p.mirror("Party.m3u8"), p.expected_mirror({"b", "a"}));

        // Cancelling the file or the name changes nothing.
        p.prompts->clear();
        // With no file queued the first run ends at the file prompt. The second gets its file but
        // finds no name queued and ends there, which makes two file prompts and no new playlist.
        p.w->actions().action("file.import_playlist")->trigger();
        p.prompts->files.push_back(file);
        p.w->actions().action("file.import_playlist")->trigger();
        QCOMPARE(p.prompts->of_kind("file").size(), 2);
        QCOMPARE(p.list_texts(), (QStringList{"Party", "Taken"}));
    }

    // The tracks have no files, so each play ends in the player's error entry naming the path.
    void play_takes_the_topmost_selected_row() {
        Panel p;
        for (const char* n : {"a", "b", "c"}) {
            p.track(n);
        }
        // Files that are there but cannot be decoded: each play shows in the error log.
        for (const char* n : {"a", "b", "c"}) {
            QDir().mkpath(QFileInfo(p.w->ctx().to_abs(p.stored(n))).path());
            QFile file(p.w->ctx().to_abs(p.stored(n)));
            // Opening for writing creates an empty file, enough for the entry not to count as
            // missing and for the play to reach the player.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        p.new_playlist("Mix");
        p.panel().add_tracks(p.stored_paths({"a", "b", "c"}));
        p.prompts->clear();
        // Reads the log afresh on each call. The log grows, so the result covers every play so
        // far, listed as a, b, c and not in the order played.
        const auto played = [&] {
            QFile log(p.w->ctx().error_log_path);
            const QString text =
                log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
            QStringList paths;
            for (const char* n : {"a", "b", "c"}) {
                if (text.contains("PLAYBACK: " + p.stored(n))) {
                    paths << n;
                }
            }
            return paths;
        };

        p.w->playlist_panel().table()->clearSelection();
        // With nothing selected Play must do nothing, neither start a track nor show a box.
        p.panel().playlist_menu()->actions().at(0)->trigger();
        QVERIFY(p.prompts->records.isEmpty());

        // Row 2 is selected first and row 1 second, so playing b shows that the position in the
        // table counts, not the order of selecting.
        p.select_rows({2, 1});
        p.panel().playlist_menu()->actions().at(0)->trigger();
        QCOMPARE(played(), QStringList{"b"});
        QCOMPARE(p.prompts->of_kind("critical").size(), 1);
        QCOMPARE(p.prompts->records[0].title, QString("Playback Error"));

        p.w->show();
        // The cell's rectangle is needed for real mouse clicks, so the window must be laid out and
        // on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(p.w.get()));
        QTableWidget* t = p.w->playlist_panel().table();
        const QPoint row_c = t->visualItemRect(t->item(2, 1)).center();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, row_c);
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, row_c);
        // b is still in the log from the menu's play, so only c is new from the double-click.
        QCOMPARE(played(), (QStringList{"b", "c"}));
    }

    void drop_refused_without_target_or_selection() {
        Panel p;
        p.track("a");
        // The list is empty here, so there is neither an item under the pointer nor a current
        // playlist to take the drop.
        QVERIFY(!p.drop_at(QPoint(5, 5)));
        p.new_playlist("Mix");
        p.w->playlist_panel().list()->setCurrentItem(nullptr);
        p.prompts->clear();
        // Below the last item with nothing current: refused.
        QVERIFY(!p.drop_at(QPoint(5, p.w->playlist_panel().list()->viewport()->height() - 2)));
        // On an item, but the library selection is empty: refused, nothing added.
        const QRect on_item =
            p.w->playlist_panel().list()->visualItemRect(p.w->playlist_panel().list()->item(0));
        // Here the target is valid and just the selection is missing, which separates this refusal
        // from the two before it.
        QVERIFY(!p.drop_at(on_item.center()));
        QCOMPARE(
            store_sql(p.db()).execute("SELECT COUNT(*) FROM playlist_tracks").front()[0].toInt(),
            0);
        // A refused drop must stay silent; a message box would open in the middle of the drag.
        QVERIFY(p.prompts->records.isEmpty());
    }

    // A reconcile holding the store: the busy timeout, then the store named in the status
    // bar, the full diagnostic text on standard error and no transaction left open.
    void store_held_elsewhere_fails_cleanly_data() {
        QTest::addColumn<int>("operation");
        // The numbers choose the branch in the switch of the test below; the last row falls to its
        // default.
        QTest::newRow("new playlist") << 0;
        QTest::newRow("add") << 1;
        QTest::newRow("remove") << 2;
        QTest::newRow("delete") << 3;
    }
    void store_held_elsewhere_fails_cleanly() {
        QFETCH(int, operation);
        LibraryDBOptions quick;
        // A short wait for the lock lets each operation give up after about a tenth of a second.
        quick.busy_timeout_ms = 100;
        Panel p(quick);
        p.track("a");
        p.track("b");
        p.new_playlist("Mix");
        p.panel().add_tracks(p.stored_paths({"a"}));
        // Kept from before the failure, because the file must come out unchanged byte for byte.
        const QByteArray mirror = p.mirror("Mix.m3u8");
        // Clears the message of the add above, so the text checked later must come from the failed
        // operation.
        p.w->statusBar()->clearMessage();
        p.prompts->clear();

        LibraryDB holder(p.dir.path());
        // A second connection to the same database takes the write lock and keeps it until
        // end_bulk, so the panel's write runs into its timeout.
        holder.begin_bulk();
        StderrCapture err;
        switch (operation) {
        case 0:
            p.new_playlist("Other");
            break;
        case 1:
            p.panel().add_tracks(p.stored_paths({"b"}));
            break;
        case 2:
            p.select_rows({0});
            // Sends the table's signal directly, since the window is not shown and a key press
            // would need focus.
            emit p.w->playlist_panel().table()->remove_requested();
            break;
        default:
            p.prompts->questions.push_back(QMessageBox::Yes);
            QTest::mouseClick(p.w->playlist_panel().delete_button(), Qt::LeftButton);
            break;
        }
        // Read before any check, so standard error is restored and the messages of a failing check
        // are not swallowed by the capture.
        const QString text = err.text();
        holder.end_bulk();

        QVERIFY2(text.contains("SqliteError: database is locked"), qPrintable(text));
        // The failed write must be rolled back; otherwise the window would keep its transaction
        // and block its own later changes.
        QVERIFY(!p.db().in_transaction());
        // Creating asks for a name and deleting asks for a confirmation; adding and removing ask
        // nothing, so the loop may see no record. A warning or critical box would fail the
        // comparison.
        for (const auto& r : p.prompts->records) {
            QCOMPARE(r.kind, QString(operation == 0 ? "text" : "question"));
        }
        // The status bar names the store and what to do.
        QVERIFY2(p.status().startsWith("The library database is in use by another program (") &&
                     p.status().endsWith("and stayed locked. Close the other program (or the "
                                         "other Bramble) and try again."),
                 qPrintable(p.status()));
        // The same three results hold for all four operations: no "Other" in the list, no b added,
        // a not removed and "Mix" not deleted. The table and the file must not run ahead of the
        // store.
        QCOMPARE(p.list_texts(), QStringList{"Mix"});
        QCOMPARE(p.titles(), QStringList{"a"});
        QCOMPARE(p.mirror("Mix.m3u8"), mirror);
    }
};

QTEST_MAIN(PlaylistPanelTest)
#include "tst_playlist_panel.moc"
