/*
 * Drives playback through the transport controls and checks the slider, the status bar, the error
 * log and which tracks were started. Most tests build a Rig or BarRig, whose decoder, sound output
 * and clock are fakes: a test moves the clock by hand and calls tick() to let the player notice.
 * Others open the whole window, and those that need sound are skipped unless a test sink is named
 * in the environment. Tracks are given by stored paths relative to the application folder; the
 * decoder gets absolute ones.
 */
#include "app/settings.h"
#include "audio/player.h"
#include "context/app_context.h"
#include "support/audio_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_decoder.h"
#include "support/fake_pcm_output.h"
#include "support/scripted_prompts.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/library_panel.h"
#include "ui/main_window.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"
#include "ui/transport_bar.h"
#include "ui/transport_controller.h"

#include <QAudio>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

// The environment variable is the sign that a test sound server is running. Empty counts the same
// as not set.
bool sound_sink() {
    return !qEnvironmentVariableIsEmpty("BRAMBLE_TEST_PULSE_SINK");
}

// Indexes of the rows without children (the tracks), in view order.
void leaf_rows(const QAbstractItemModel& m, const QModelIndex& parent, QModelIndexList& out) {
    // Goes depth first, so tracks come out from top to bottom as an expanded tree shows them. A
    // row counts as a track when it has no children, whatever its level.
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        if (m.rowCount(i) == 0) {
            out << i;
        } else {
            leaf_rows(m, i, out);
        }
    }
}

// Gives an empty string when the file cannot be opened, so a search for an expected entry then
// fails in the test itself.
QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The transport row's real widgets around a player on fakes.
struct Rig {
    // The order of the members matters: the folder comes before the context that uses its path,
    // and the player and slider come before the controller that refers to them. Destruction runs
    // the other way, so the controller goes before the player.
    QTemporaryDir dir;
    AppContext ctx{dir.path()};
    ScriptedPrompts prompts;
    QMainWindow host;
    // The host window is the parent and deletes the slider.
    QSlider* slider = new QSlider(Qt::Horizontal, &host);
    // The player takes ownership of the decoder, output and clock. These plain pointers stay for
    // the tests to steer the fakes and must not be deleted or used after the player is gone.
    FakeDecoder* decoder = new FakeDecoder;
    FakePcmOutput* output = new FakePcmOutput;
    FakeClock* clock = new FakeClock;
    Player player{std::unique_ptr<AudioDecoder>(decoder), std::unique_ptr<PcmOutput>(output),
                  std::unique_ptr<Clock>(clock)};
    TransportController transport{player, *slider, *host.statusBar(), prompts, ctx, &host};

    Rig() {
        // Slider values are thousandths of the track, so 250 means a quarter of the way whatever
        // the length.
        slider->setRange(0, 1000);
        host.setCentralWidget(slider);
    }

    // A track of that length at a stored path, known to the decoder under its absolute path.
    void add_track(const QString& stored, qint64 ms) {
        decoder->lengths_ms[ctx.to_abs(stored)] = ms;
        // The file is there too: playing on passes over entries whose file has gone.
        if (!QFile::exists(ctx.to_abs(stored))) {
            // An empty file is enough, since the fake decoder takes the length from lengths_ms. An
            // existing file is not touched, so a test can put a tagged one there first.
            fixtures::write_bytes(ctx.to_abs(stored), QByteArray());
        }
    }

    QString status() const { return host.statusBar()->currentMessage(); }

    // The files the decoder was asked for, by name, in order.
    QString decoded() const {
        QStringList names;
        for (const auto& o : decoder->opened) {
            names << QFileInfo(o.path).completeBaseName();
        }
        return names.join(' ');
    }

    // The playing track reaches its end and the player notices.
    void end_track() {
        // Ending the output does not move the player by itself; it finds out at its next tick and
        // goes on to the following entry or stops.
        output->finish_current();
        player.tick();
    }

    // What the user does with the mouse: take hold, move, let go.
    void drag_slider_to(int value) {
        // setSliderDown emits the pressed and released signals a real mouse would cause. The seek
        // belongs to the release, so the value has to be set before it.
        slider->setSliderDown(true);
        slider->setValue(value);
        slider->setSliderDown(false);
    }
};

// The whole transport row, its buttons and sliders and their actions, around a player on
// fakes.
struct BarRig {
    // The registry comes before the bar, which is handed a reference to it. The bar becomes the
    // host's central widget, and the host then owns it.
    QTemporaryDir dir;
    AppContext ctx{dir.path()};
    ScriptedPrompts prompts;
    QMainWindow host;
    ActionRegistry actions;
    FakeDecoder* decoder = new FakeDecoder;
    FakePcmOutput* output = new FakePcmOutput;
    FakeClock* clock = new FakeClock;
    Player player{std::unique_ptr<AudioDecoder>(decoder), std::unique_ptr<PcmOutput>(output),
                  std::unique_ptr<Clock>(clock)};
    TransportBar* bar = new TransportBar(player, ctx, prompts, *host.statusBar(), actions);

    BarRig() {
        host.setCentralWidget(bar);
        // A fixed size and a shown window give the slider and buttons a real layout, which the
        // tests that click on them need.
        host.resize(700, 160);
        host.show();
        // A constructor cannot make a Qt Test check that ends the test, so the result is kept for
        // the test to verify.
        exposed = QTest::qWaitForWindowExposed(&host);
    }
    // This initial value is set before the constructor's body runs, so it does not overwrite the
    // answer stored there.
    bool exposed = false;

    void add_track(const QString& stored, qint64 ms) {
        decoder->lengths_ms[ctx.to_abs(stored)] = ms;
        // Next is offered only while a later entry's file is there.
        if (!QFile::exists(ctx.to_abs(stored))) {
            // The folder is made first, as opening a file for writing does not create the folders
            // above it.
            QDir().mkpath(QFileInfo(ctx.to_abs(stored)).absolutePath());
            fixtures::write_bytes(ctx.to_abs(stored), QByteArray());
        }
    }
    QString status() const { return host.statusBar()->currentMessage(); }
};

} // namespace

// Each test builds its own rig or window, so no playback or settings carry over from one to the
// next.
class TransportTest : public QObject {
    Q_OBJECT

private slots:
    // The expected position is value * track_ms / 1000 in whole milliseconds. The last column
    // lists the playbacks by their starting point: a second number means that the release started
    // sound again.
    void slider_release_seeks_data() {
        QTest::addColumn<qint64>("track_ms"); // 0: nothing loaded
        QTest::addColumn<QString>("before");  // "stopped", "playing" or "paused"
        QTest::addColumn<int>("value");
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("starts"); // where each playback started, in ms

        // 500 * 180000 / 1000 = 90000. The first start at 0 comes from play_path and the second
        // from the release.
        QTest::newRow("half of three minutes while playing")
            << 180000LL << "playing" << 500 << 90000LL << "Player: playing"
            << "0 90000";
        QTest::newRow("paused resumes at the release")
            << 180000LL << "paused" << 250 << 45000LL << "Player: playing"
            << "0 45000";
        // A stopped track takes the new position but makes no sound, so the start at 0 stays the
        // only one.
        QTest::newRow("stopped only moves")
            << 180000LL << "stopped" << 500 << 90000LL << "Player: stopped"
            << "0";
        QTest::newRow("the end of the slider is the end of the track")
            << 10001LL << "stopped" << 1000 << 10001LL << "Player: stopped"
            << "0";
        // 333 * 10001 / 1000 is 3330.333, and the fraction is dropped.
        QTest::newRow("the position is truncated")
            << 10001LL << "stopped" << 333 << 3330LL << "Player: stopped"
            << "0";
        // "empty" matches no state the test sets up, and a length of 0 skips loading a track, so
        // the slider is dragged with the player idle.
        QTest::newRow("nothing loaded does nothing") << 0LL << "empty" << 700 << 0LL << ""
                                                     << "";
    }
    void slider_release_seeks() {
        QFETCH(qint64, track_ms);
        QFETCH(QString, before);
        QFETCH(int, value);
        QFETCH(qint64, pos);
        QFETCH(QString, status);
        QFETCH(QString, starts);
        Rig rig;
        if (track_ms > 0) {
            rig.add_track("Music/a.mp3", track_ms);
            rig.transport.play_path("Music/a.mp3");
            // One second of play puts the track somewhere other than 0 before the drag, so the
            // position checked afterwards must come from the release.
            rig.clock->now += 1000;
            if (before == "paused") {
                rig.player.pause();
            } else if (before == "stopped") {
                rig.player.stop();
            }
        }
        rig.drag_slider_to(value);
        QVERIFY(!rig.transport.slider_user_drag());
        QCOMPARE(rig.player.resume_position_ms(), pos);
        QCOMPARE(rig.status(), status);
        QStringList played;
        // The output keeps one record per playback, in order, so the joined numbers show both how
        // often and from where sound started.
        for (const auto& p : rig.output->plays) {
            played << QString::number(p->start_ms);
        }
        QCOMPARE(played.join(' '), starts);
    }

    void positions_move_the_slider_unless_it_is_held() {
        Rig rig;
        rig.add_track("a.mp3", 10000);
        rig.transport.play_path("a.mp3");
        QCOMPARE(rig.status(), QString("Player: playing"));
        QSignalSpy moved(rig.slider, &QSlider::valueChanged);
        QSignalSpy released(rig.slider, &QSlider::sliderReleased);

        // 2.5 s of 10 s is a quarter, hence 250 of 1000. The clock alone changes nothing; the tick
        // passes the position on.
        rig.clock->now += 2500;
        rig.player.tick();
        QCOMPARE(rig.slider->value(), 250);
        // Set with the slider's signals blocked: it does not count as the user's move.
        QCOMPARE(moved.count(), 0);
        QCOMPARE(released.count(), 0);

        // At 3.5 s the slider would be moved to 350. While it is held it must stay at 800, and
        // with no release yet there is no second playback.
        rig.slider->setSliderDown(true);
        rig.slider->setValue(800);
        rig.clock->now += 1000;
        rig.player.tick();
        QCOMPARE(rig.slider->value(), 800);
        QCOMPARE(rig.output->plays.size(), 1);
    }

    void a_value_change_without_a_press_does_not_seek() {
        Rig rig;
        rig.add_track("a.mp3", 10000);
        rig.transport.play_path("a.mp3");
        // Without a press this is not a drag, so no seek follows, and the next tick puts the
        // slider back where the track is: 1 s of 10 s is 100.
        rig.slider->setValue(900);
        QCOMPARE(rig.output->plays.size(), 1);
        rig.clock->now += 1000;
        rig.player.tick();
        QCOMPARE(rig.slider->value(), 100);
    }

    void end_of_track_returns_the_slider_to_0() {
        Rig rig;
        rig.add_track("a.mp3", 3000);
        rig.transport.play_path("a.mp3");
        // 2.4 s of 3 s gives 800, so the slider is far from 0 before the track ends.
        rig.clock->now += 2400;
        rig.player.tick();
        QCOMPARE(rig.slider->value(), 800);
        // The clock passes the end, at 3.1 s, and the output reports that it is done. The tick
        // then stops the player, as no entry follows.
        rig.clock->now += 700;
        rig.output->finish_current();
        rig.player.tick();
        QCOMPARE(rig.slider->value(), 0);
        QCOMPARE(rig.status(), QString("Player: stopped"));
    }

    void a_failed_play_is_logged_and_shown() {
        Rig rig;
        // Only this track is known to the decoder. The other has no length there, so opening it
        // fails.
        rig.add_track("Music/good.mp3", 10000);
        rig.transport.play_path("Music/good.mp3");
        rig.transport.play_path("Music/bad.mp3");

        // The earlier track was stopped before the new one failed.
        QCOMPARE(rig.status(), QString("Player: stopped"));
        QVERIFY(!rig.player.has_playback());
        const auto boxes = rig.prompts.of_kind("critical");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QString("Playback Error"));
        // The box names the file by its absolute path, the log entry below by its stored path.
        QCOMPARE(boxes[0].text, "cannot decode " + rig.ctx.to_abs("Music/bad.mp3"));
        const QString log = read_text(rig.ctx.error_log_path);
        // The stored path ends the entry's first line and the details follow below it. Either kind
        // of line ending is accepted.
        QVERIFY2(log.contains(QRegularExpression("\\] PLAYBACK: Music/bad.mp3\r?\n")),
                 qPrintable(log));
        // The log also keeps the type of the exception, which the box leaves out.
        QVERIFY2(log.contains("std::runtime_error: cannot decode "), qPrintable(log));
    }

    // Entries play in turn; Next and Previous step through them and do nothing past the ends
    // (Previous on the first entry starts it again).
    void play_through_and_stepping_data() {
        // The expected "decoded" lists the tracks in the order they were opened, so a track that
        // is started again shows up twice.
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("steps"); // "end", "next", "previous"
        QTest::addColumn<QString>("gone");  // the entry whose file is deleted after the start
        QTest::addColumn<QString>("decoded");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("status");

        // Reaching the end of the list leaves the index on the last entry instead of clearing it.
        QTest::newRow("each end plays the next, the last end stops")
            << 0 << "end end end"
            << ""
            << "a b c" << 2 << "Player: stopped";
        QTest::newRow("from the middle") << 1 << "end"
                                         << ""
                                         << "b c" << 2 << "Player: playing";
        // The first Next goes from b to c. The other two find nothing after c and leave it
        // playing, without opening it again.
        QTest::newRow("next past the last does nothing") << 1 << "next next next"
                                                         << ""
                                                         << "b c" << 2 << "Player: playing";
        QTest::newRow("previous steps back") << 2 << "previous previous"
                                             << ""
                                             << "c b a" << 0 << "Player: playing";
        QTest::newRow("previous on the first starts it again") << 0 << "previous"
                                                               << ""
                                                               << "a a" << 0 << "Player: playing";
        // With b gone, the end of a leads straight to c, and the end of c stops. No entry is tried
        // and reported as an error on the way.
        QTest::newRow("the end passes over a gone file") << 0 << "end end"
                                                         << "b"
                                                         << "a c" << 2 << "Player: stopped";
        QTest::newRow("next and previous pass over a gone file")
            << 0 << "next previous"
            << "b"
            << "a c a" << 0 << "Player: playing";
        // The end of a starts b. The Next after it finds only c, whose file is gone, so b plays
        // on.
        QTest::newRow("nothing follows a gone last file") << 0 << "end next"
                                                          << "c"
                                                          << "a b" << 1 << "Player: playing";
    }
    void play_through_and_stepping() {
        QFETCH(int, start);
        QFETCH(QString, steps);
        QFETCH(QString, gone);
        QFETCH(QString, decoded);
        QFETCH(int, index);
        QFETCH(QString, status);
        Rig rig;
        for (const QString name : {"a", "b", "c"}) {
            rig.add_track("Music/" + name + ".mp3", 5000);
        }
        // Set up before the list starts, so the signal for the first entry is caught as well and
        // last() has something to return.
        QSignalSpy entries(&rig.transport, &TransportController::entry_changed);
        // The 7 identifies the list. It has to come back as the first argument of entry_changed,
        // which is checked at the end.
        rig.transport.play_list({"Music/a.mp3", "Music/b.mp3", "Music/c.mp3"}, start, 7);
        if (!gone.isEmpty()) {
            // Removed after the list was handed over, so a file's presence has to be looked up
            // when stepping and not remembered from the start.
            QVERIFY(QFile::remove(rig.ctx.to_abs("Music/" + gone + ".mp3")));
        }
        for (const QString& step : steps.split(' ')) {
            // One second into a track, Previous still goes to the entry before it and does not
            // restart the current one.
            rig.clock->now += 1000;
            if (step == "end") {
                rig.end_track();
            } else if (step == "next") {
                rig.transport.next();
            } else {
                rig.transport.previous();
            }
        }
        QCOMPARE(rig.decoded(), decoded);
        QCOMPARE(rig.transport.entry_index(), index);
        QCOMPARE(rig.status(), status);
        QCOMPARE(entries.last().at(0).toLongLong(), 7LL);
        QCOMPARE(entries.last().at(1).toInt(), index);
        // Passing over a gone file or past an end is ordinary behaviour and must not raise a box.
        QVERIFY(rig.prompts.records.isEmpty());
    }

    // Play-through hands the player the entry after the loaded one; when the player moves on
    // to it without a break, the row follows and the entry after that is handed on.
    void the_next_entry_is_queued_and_followed() {
        Rig rig;
        for (const QString name : {"a", "b", "c"}) {
            rig.add_track("Music/" + name + ".mp3", 5000);
        }
        rig.transport.play_list({"Music/a.mp3", "Music/b.mp3", "Music/c.mp3"}, 0, 7);
        // The controller turns the stored path into an absolute one before giving it to the
        // player.
        QCOMPARE(rig.player.next_path(), rig.ctx.to_abs("Music/b.mp3"));
        QSignalSpy entries(&rig.transport, &TransportController::entry_changed);
        // The signal is sent by hand in place of a player that has just gone over to b. The
        // controller must treat it as news and move its entry, without starting b itself.
        emit rig.player.moved_to_next(rig.ctx.to_abs("Music/b.mp3"));
        QCOMPARE(rig.transport.entry_index(), 1);
        QCOMPARE(entries.last().at(2).toString(), QString("Music/b.mp3"));
        // The file is empty and has no tags, so the text falls back to its base name. 5000 ms is
        // shown as 0:05.
        QCOMPARE(rig.transport.now_playing_text(), QString("b 0:00 / 0:05"));
        QCOMPARE(rig.player.next_path(), rig.ctx.to_abs("Music/c.mp3"));
        emit rig.player.moved_to_next(rig.ctx.to_abs("Music/c.mp3"));
        QCOMPARE(rig.transport.entry_index(), 2);
        // After the last entry there is nothing to hand on, so the player's next path is cleared
        // and it will stop at the end.
        QVERIFY(rig.player.next_path().isEmpty());
        // Nothing was started on its own: the player played on.
        QCOMPARE(rig.decoded(), QString("a"));
    }

    // The ReplayGain mode is chosen in the Player menu, reaches the player and is remembered
    // for the next start; without a saved choice it is off.
    void replay_gain_mode_is_chosen_and_remembered() {
        Rig rig;
        // Settings are put in place before the controller is built, because it reads the saved
        // mode as it is constructed. With nothing saved yet the result is off.
        rig.ctx.settings = std::make_unique<Settings>(rig.dir.path());
        TransportController first(rig.player, *rig.slider, *rig.host.statusBar(), rig.prompts,
                                  rig.ctx, &rig.host);
        QCOMPARE(rig.player.replay_gain(), ReplayGain::Mode::Off);
        QMenu menu;
        first.attach_replay_gain_menu(&menu);
        // The menu's actions are looked up by object name, so these names have to stay as they are
        // even if the visible texts change.
        auto* album = menu.findChild<QAction*>("replay_gain_album");
        QVERIFY(album && menu.findChild<QAction*>("replay_gain_off")->isChecked());
        album->trigger();
        QCOMPARE(rig.player.replay_gain(), ReplayGain::Mode::Album);

        // Turned off on the player directly, which leaves the saved choice alone. If the second
        // controller did nothing, the mode would stay off and the last check would fail.
        rig.player.set_replay_gain(ReplayGain::Mode::Off);
        // A new Settings object reads the folder again, so what it returns was really written to
        // disk.
        rig.ctx.settings = std::make_unique<Settings>(rig.dir.path());
        QCOMPARE(rig.ctx.settings->text(TransportController::REPLAY_GAIN_KEY), QString("album"));
        TransportController again(rig.player, *rig.slider, *rig.host.statusBar(), rig.prompts,
                                  rig.ctx, &rig.host);
        QCOMPARE(rig.player.replay_gain(), ReplayGain::Mode::Album);
    }

    // Shuffle and Repeat are chosen in the Player menu, which follows a change made elsewhere,
    // and are there again at the next start.
    void play_modes_are_chosen_and_remembered() {
        Rig rig;
        rig.ctx.settings = std::make_unique<Settings>(rig.dir.path());
        TransportController first(rig.player, *rig.slider, *rig.host.statusBar(), rig.prompts,
                                  rig.ctx, &rig.host);
        QMenu menu;
        first.attach_play_order_menus(&menu);
        QVERIFY(menu.findChild<QAction*>("shuffle_off")->isChecked());
        QVERIFY(menu.findChild<QAction*>("repeat_off")->isChecked());
        menu.findChild<QAction*>("shuffle_albums")->trigger();
        QCOMPARE(first.shuffle(), ShuffleMode::Albums);
        // Set through the controller and not the menu: the menu has to tick the new mode and
        // untick the old one.
        first.set_repeat(RepeatMode::One);
        QVERIFY(menu.findChild<QAction*>("repeat_one")->isChecked());
        QVERIFY(!menu.findChild<QAction*>("repeat_off")->isChecked());

        // Read again from the folder, so both modes can reach the second controller only through
        // the saved file.
        rig.ctx.settings = std::make_unique<Settings>(rig.dir.path());
        TransportController again(rig.player, *rig.slider, *rig.host.statusBar(), rig.prompts,
                                  rig.ctx, &rig.host);
        QCOMPARE(again.shuffle(), ShuffleMode::Albums);
        QCOMPARE(again.repeat(), RepeatMode::One);
    }

    // Play on the track that plays goes on with it (a paused one plays on) and takes the new
    // list for what follows; another track starts.
    void play_on_the_playing_track_goes_on_with_it() {
        Rig rig;
        rig.add_track("Music/a.mp3", 180000);
        rig.add_track("Music/b.mp3", 1000);
        rig.add_track("Music/c.mp3", 1000);
        rig.transport.play_list({"Music/a.mp3", "Music/b.mp3"}, 0);
        // 14 seconds in, so a restart from the beginning could not be mistaken for playing on.
        rig.clock->now += 14000;
        rig.player.tick();
        // The count of opened files is the measure here: it must not grow when the same track goes
        // on.
        const qsizetype opened = rig.decoder->opened.size();

        // The same track is now the last entry of a different list. Playback is left alone, but
        // the index becomes 1 and nothing follows any more.
        rig.transport.play_list({"Music/c.mp3", "Music/a.mp3"}, 1);
        QCOMPARE(rig.decoder->opened.size(), opened);
        QVERIFY(rig.player.is_playing());
        QCOMPARE(rig.player.position_ms_now(), 14000);
        QCOMPARE(rig.transport.entry_index(), 1);
        QVERIFY(!rig.transport.has_next());

        // A paused one plays on from where it was paused.
        rig.player.pause();
        // The list and index are the same as before, so what the call changes is that the paused
        // track runs again from 14 seconds.
        rig.transport.play_list({"Music/c.mp3", "Music/a.mp3"}, 1);
        QVERIFY(rig.player.is_playing());
        QCOMPARE(rig.player.resume_position_ms(), 14000);
        QCOMPARE(rig.decoder->opened.last().path, rig.ctx.to_abs("Music/a.mp3"));
        // Index 0 is another track, c, so this time the decoder is asked for a file.
        rig.transport.play_list({"Music/c.mp3", "Music/a.mp3"}, 0);
        QCOMPARE(rig.decoder->opened.last().path, rig.ctx.to_abs("Music/c.mp3"));
    }

    // What the transport row says about the loaded track.
    void now_playing_text() {
        Rig rig;
        fixtures::AudioOptions opts;
        opts.ms = 1000;
        // These are real audio files because the tags are read from the file, while playing still
        // goes through the fake decoder.
        fixtures::make_audio(rig.ctx.to_abs("Music/t.mp3"), {"Title", "", "Artist", "", ""}, opts);
        fixtures::make_audio(rig.ctx.to_abs("Music/untagged.mp3"), {}, opts);
        // Comes after make_audio, so add_track finds the file and leaves its tags alone. It gives
        // a length of 245 s although the file lasts 1 s, which shows that the displayed length is
        // the decoder's.
        rig.add_track("Music/t.mp3", 245000);
        rig.add_track("Music/untagged.mp3", 3723000);
        rig.transport.play_path("Music/t.mp3");
        // 83.4 s is shown as 1:23, with the part of a second dropped, and 245 s as 4:05.
        rig.clock->now += 83400;
        rig.player.tick();
        QCOMPARE(rig.transport.now_playing_text(),
                 QString::fromUtf8("Artist \u2013 Title 1:23 / 4:05"));
        rig.transport.play_path("Music/untagged.mp3");
        // 3723 s is 3600 + 120 + 3, so hours appear as 1:02:03, with minutes and seconds in two
        // digits. Without tags the file's base name takes the place of artist and title.
        QCOMPARE(rig.transport.now_playing_text(), QString("untagged 0:00 / 1:02:03"));
    }

    // A press on the position slider's groove seeks there when it is let go, as a drag does.
    void a_click_on_the_groove_seeks_there() {
        BarRig rig;
        QVERIFY(rig.exposed);
        QSlider* slider = rig.bar->position_slider();
        // The option describes the slider to its style, which then tells where the groove lies.
        // Asking the style keeps the click on the groove whatever the style draws.
        QStyleOptionSlider opt;
        opt.initFrom(slider);
        opt.orientation = Qt::Horizontal;
        opt.minimum = slider->minimum();
        opt.maximum = slider->maximum();
        const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &opt,
                                                             QStyle::SC_SliderGroove, slider);
        // Multiplied before dividing, so whole-number arithmetic does not turn 3 / 4 into 0.
        const QPoint three_quarters(groove.left() + groove.width() * 3 / 4, groove.center().y());

        // Nothing loaded: the slider moves, nothing plays.
        QTest::mouseClick(slider, Qt::LeftButton, {}, three_quarters);
        QVERIFY(rig.output->plays.isEmpty());

        rig.add_track("Music/a.mp3", 180000);
        rig.bar->controller().play_path("Music/a.mp3");
        QTest::mouseClick(slider, Qt::LeftButton, {}, three_quarters);
        // The width of the handle shifts how a point maps to a value, so 710 to 790 is accepted
        // around the ideal 750.
        QVERIFY2(std::abs(slider->value() - 750) <= 40,
                 qPrintable(QString::number(slider->value())));
        // Worked out from the value the slider really took: at 750 it would be 135000 ms.
        QCOMPARE(rig.player.resume_position_ms(), qint64(slider->value()) * 180000 / 1000);
        // One playback from play_path and one from the click; the click before loading added none.
        QCOMPARE(rig.output->plays.size(), 2);
        QCOMPARE(rig.output->plays.last()->start_ms, rig.player.resume_position_ms());
        QVERIFY(!rig.bar->controller().slider_user_drag());
    }

    // Stop goes back to the start of the track, and each button is enabled while its command
    // can act, drawn in the palette's colours and plainly dimmer when disabled.
    void stop_resets_and_the_buttons_show_what_can_act() {
        BarRig rig;
        TransportBar& bar = *rig.bar;
        // Writes the buttons' state as five digits in the order previous, play, pause, stop, next,
        // so one comparison covers the whole row.
        const auto enabled = [&bar] {
            QString out;
            for (QPushButton* b : {bar.previous_button(), bar.play_button(), bar.pause_button(),
                                   bar.stop_button(), bar.next_button()}) {
                out += b->isEnabled() ? '1' : '0';
            }
            return out;
        };
        // With nothing loaded, Play is the one button that can act.
        QCOMPARE(enabled(), QString("01000"));

        rig.add_track("Music/a.mp3", 180000);
        // A second entry whose file exists is what makes Next available.
        rig.add_track("Music/b.mp3", 1000);
        bar.controller().play_list({"Music/a.mp3", "Music/b.mp3"}, 0);
        QCOMPARE(enabled(), QString("11111"));
        rig.clock->now += 14000;
        rig.player.tick();
        QCOMPARE(bar.now_playing_label()->text(), QString("a 0:14 / 3:00"));

        QTest::mouseClick(bar.pause_button(), Qt::LeftButton);
        // While paused, Pause is off and Stop stays on.
        QCOMPARE(enabled(), QString("11011"));
        QTest::mouseClick(bar.stop_button(), Qt::LeftButton);
        QCOMPARE(rig.status(), QString("Player: stopped"));
        QCOMPARE(bar.now_playing_label()->text(), QString("a 0:00 / 3:00"));
        QCOMPARE(bar.position_slider()->value(), 0);
        // After Stop the list is still loaded, so Previous, Play and Next remain, while Pause and
        // Stop have nothing left to act on.
        QCOMPARE(enabled(), QString("11001"));
        // Play/Pause now starts the track from its beginning.
        rig.actions.action("player.play_pause")->trigger();
        // The last playback must begin at 0 and not at the 14 seconds reached before the pause.
        QCOMPARE(rig.output->plays.last()->start_ms, 0);

        // Takes the middle pixel of the 16-pixel Stop icon, which lies inside the filled shape and
        // so shows the colour it was drawn in.
        const auto centre = [&bar](QIcon::Mode mode) {
            return bar.stop_button()->icon().pixmap(16, mode).toImage().pixelColor(8, 8);
        };
        QCOMPARE(centre(QIcon::Normal), bar.palette().color(QPalette::ButtonText));
        // Lightness runs from 0 to 255, so the two states have to be more than a third of the
        // scale apart.
        QVERIFY(std::abs(centre(QIcon::Normal).lightness() - centre(QIcon::Disabled).lightness()) >
                90);
        // The icons are made from the palette, so they must be drawn again when it changes. Red
        // differs from the text colour, so an icon left over from before would be noticed.
        QPalette red = bar.palette();
        red.setColor(QPalette::ButtonText, Qt::red);
        bar.setPalette(red);
        QCOMPARE(centre(QIcon::Normal), QColor(Qt::red));
    }

    // A decoder that fails once playing is reported like a failed start, and nothing follows.
    void a_failure_while_playing_is_logged_shown_and_ends_the_list() {
        Rig rig;
        rig.add_track("Music/a.mp3", 5000);
        rig.add_track("Music/b.mp3", 5000);
        rig.transport.play_list({"Music/a.mp3", "Music/b.mp3"}, 0);
        // The failure is set on the decoder of the running track and comes to light at the next
        // tick, long after play_list has returned.
        rig.decoder->fail_current("the codec broke");
        rig.player.tick();
        // b was next in line, but a failure must not be taken for the end of a track, so it is
        // never opened.
        QCOMPARE(rig.decoded(), QString("a"));
        QCOMPARE(rig.status(), QString("Player: stopped"));
        const auto boxes = rig.prompts.of_kind("critical");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QString("Playback Error"));
        QCOMPARE(boxes[0].text, QString("the codec broke"));
        // The log names the entry that failed by its stored path, just as for a track that could
        // not be started.
        QVERIFY(read_text(rig.ctx.error_log_path).contains("] PLAYBACK: Music/a.mp3"));
    }

    // The volume is the user's choice: kept in the settings after the known keys, and found
    // again at the next start. Until it is moved the settings do not mention it.
    void volume_is_kept_in_the_settings() {
        QTemporaryDir app;
        auto prompts = std::make_shared<ScriptedPrompts>();
        {
            // The inner block closes this window before the file is read and a second window opens
            // on the same folder.
            auto window = open_window(app.path(), prompts);
            QCOMPARE(window->transport_bar().volume_slider()->value(), 100);
            QVERIFY(!read_text(app.path() + "/settings.json").contains("volume"));
            window->transport_bar().volume_slider()->setValue(40);
            // The slider follows what the ear hears, so 40 of 100 is taken as 0.4 on a logarithmic
            // scale and converted to the linear factor the player uses.
            QCOMPARE(window->player().volume(),
                     QAudio::convertVolume(0.4, QAudio::LogarithmicVolumeScale,
                                           QAudio::LinearVolumeScale));
        }
        const QString saved = read_text(app.path() + "/settings.json");
        QVERIFY2(saved.indexOf("\"library_subdir\"") < saved.indexOf("\"volume\": 40"),
                 qPrintable(saved));
        // Nothing but a line break and the closing brace may follow, so volume is the last key in
        // the file.
        QVERIFY2(QRegularExpression("\"volume\": 40\\r?\\n\\}$").match(saved).hasMatch(),
                 qPrintable(saved));
        // The same folder again: the slider can get its 40 only from the saved settings.
        auto window = open_window(app.path(), prompts);
        QCOMPARE(window->transport_bar().volume_slider()->value(), 40);
    }

    // The window wires the real player: a missing file fails clearly.
    void window_reports_a_missing_file() {
        QTemporaryDir app;
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        QVERIFY(window->player().volume() >= 0);
        prompts->clear(); // the start-up reconcile's report
        window->transport_bar().controller().play_path("Music/none.mp3");
        const auto boxes = prompts->of_kind("critical");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QString("Playback Error"));
        // The box shows the full path with the platform's separators; the log entry keeps the
        // stored path.
        QCOMPARE(boxes[0].text, "File not found: " + QDir::toNativeSeparators(
                                                         window->ctx().to_abs("Music/none.mp3")));
        QVERIFY(read_text(window->ctx().error_log_path).contains("] PLAYBACK: Music/none.mp3"));
    }

    // Through the window's buttons to the sound device, where the test sound server runs.
    void window_plays_pauses_and_stops_a_real_track() {
        if (qEnvironmentVariableIsEmpty("BRAMBLE_TEST_PULSE_SINK")) {
            QSKIP("no PulseAudio test sink; scripts/test starts one");
        }
        QTemporaryDir app;
        fixtures::AudioOptions opts;
        opts.ms = 3000;
        // The file is made before the window opens, so it is already there when the window starts.
        fixtures::make_audio(app.path() + "/Music/a.mp3", {}, opts);
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        window->show();

        prompts->clear(); // the start-up reconcile's report
        window->transport_bar().controller().play_path("Music/a.mp3");
        // On failure the text of the first box is printed; value(0) gives an empty record when
        // there is none, so building the message cannot fail.
        QVERIFY2(prompts->records.isEmpty(), qPrintable(prompts->records.value(0).text));
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: playing"));
        // The length from the tags, give or take the encoder's delay and padding.
        QVERIFY(std::abs(window->player().duration_ms() - 3000) <= 60);
        // Real time passes here, so the test waits up to 3 seconds for the slider to leave 0.
        QTRY_VERIFY_WITH_TIMEOUT(window->transport_bar().position_slider()->value() > 0, 3000);

        QTest::mouseClick(window->transport_bar().pause_button(), Qt::LeftButton);
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: paused"));
        // Must be above 0, so that the 0 found after Stop is a real return to the start.
        const qint64 paused_at = window->player().resume_position_ms();
        QVERIFY(paused_at > 0);

        QTest::mouseClick(window->transport_bar().stop_button(), Qt::LeftButton);
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: stopped"));
        QVERIFY(!window->player().has_playback());
        // Stopped is back at the start.
        QCOMPARE(window->player().resume_position_ms(), 0);
        QCOMPARE(window->transport_bar().position_slider()->value(), 0);
    }

    // Desktops send XF86AudioPlay for the Play/Pause key: it pauses and resumes, like the
    // Play/Pause key itself.
    void media_play_keys_toggle_data() {
        // The key is kept as an int, a type Qt Test can store in a column as it is, and turned
        // back into Qt::Key when the event is sent.
        QTest::addColumn<int>("key");
        QTest::newRow("XF86AudioPlay") << int(Qt::Key_MediaPlay);
        QTest::newRow("Play/Pause") << int(Qt::Key_MediaTogglePlayPause);
    }
    void media_play_keys_toggle() {
        QFETCH(int, key);
        if (!sound_sink()) {
            QSKIP("no PulseAudio test sink; scripts/test starts one");
        }
        QTemporaryDir app;
        fixtures::AudioOptions opts;
        opts.ms = 3000;
        fixtures::make_audio(app.path() + "/Music/a.mp3", {}, opts);
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        window->show();
        // Shortcuts work in the active window, so the key events would go unanswered if it were
        // not active yet.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        prompts->clear();
        window->transport_bar().controller().play_path("Music/a.mp3");
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: playing"));

        // Media keys carry no text (keyClick cannot make one of Play/Pause).
        const auto press = [&] {
            QTest::sendKeyEvent(QTest::Press, window.get(), Qt::Key(key), QString(), {});
            QTest::sendKeyEvent(QTest::Release, window.get(), Qt::Key(key), QString(), {});
        };
        // The same key is sent twice: the first press has to pause and the second to resume, which
        // shows that it toggles and does not merely play.
        press();
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: paused"));
        press();
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: playing"));
        QVERIFY(prompts->records.isEmpty());
    }

    // A long track starts while ffmpeg is still decoding it, the window's event loop turns
    // while it starts, and a seek far past what was decoded starts decoding there.
    void a_long_track_streams_and_seeks_far_ahead() {
        if (!sound_sink()) {
            QSKIP("no PulseAudio test sink; scripts/test starts one");
        }
        QTemporaryDir app;
        fixtures::AudioOptions opts;
        // Two minutes, long enough for the decoder to be still at work when the first sound goes
        // out.
        opts.ms = 120000;
        fixtures::make_audio(app.path() + "/Music/long.mp3", {}, opts);
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        prompts->clear();
        Player& player = window->player();

        bool timer_fired = false;
        bool decoding_when_fired = false;
        // A timer of 0 ms fires as soon as the event loop turns. Its flag therefore shows whether
        // play_path ran the loop itself, and its second flag whether decoding was still going on
        // at the first turn.
        QTimer::singleShot(0, [&] {
            timer_fired = true;
            // The stream is checked for null first, since the timer could fire with no track
            // loaded.
            decoding_when_fired = player.stream() && !player.stream()->at_end();
        });
        window->transport_bar().controller().play_path("Music/long.mp3");
        QVERIFY2(prompts->records.isEmpty(), qPrintable(prompts->records.value(0).text));
        QVERIFY(!timer_fired); // nothing has been decoded before the call returns...
        QVERIFY(std::abs(player.duration_ms() - 120000) <= 60); // ...yet the length is known
        QTRY_VERIFY_WITH_TIMEOUT(timer_fired, 10000);
        QVERIFY(decoding_when_fired);
        // Bytes read from the stream are what the sound output has taken, so a count above 0 means
        // that playing has begun.
        QTRY_VERIFY_WITH_TIMEOUT(player.stream()->bytes_read() > 0, 10000);
        // Sound is going out while most of the track is still to be decoded.
        QVERIFY(!player.stream()->at_end());
        // What was played plus what lies ready must be under 60 seconds of sound, half the track.
        // Starting the product with a qint64 keeps it from overflowing an int.
        QVERIFY(player.stream()->bytes_read() + player.stream()->available() <
                qint64(60) * PcmStream::SAMPLE_RATE * PcmStream::BYTES_PER_FRAME);

        // Pressed, moved and released by hand, since the seek happens on the release.
        window->transport_bar().position_slider()->setSliderDown(true);
        window->transport_bar().position_slider()->setValue(900);
        window->transport_bar().position_slider()->setSliderDown(false);
        // 900 thousandths of about 120 s is near 108 s. The stream now begins there, so the part
        // in between did not have to be decoded first.
        QCOMPARE(player.stream()->start_ms(), player.duration_ms() * 900 / 1000);
        QTRY_VERIFY_WITH_TIMEOUT(player.stream()->bytes_read() > 0, 10000);
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: playing"));
        // The slider must go on from 900 and not fall back to what was played before the seek.
        QTRY_VERIFY_WITH_TIMEOUT(window->transport_bar().position_slider()->value() >= 900, 5000);
        QVERIFY(prompts->records.isEmpty());
    }

    // Play on one track of the tree goes on through its album in album order (disc, track
    // number, then file names in natural order), whatever the names and titles say, passes
    // over a file that has gone since the tree was built, and stops after the album.
    void an_album_plays_through_in_track_order() {
        if (!sound_sink()) {
            QSKIP("no PulseAudio test sink; scripts/test starts one");
        }
        QTemporaryDir app;
        const QString album = app.path() + "/Library/Pop/Band/Short";
        // Each pair holds a file name and its "disc:track" tags. Disc 1 gives Beta (1), Gamma (2)
        // and Alpha (3); the two without tags follow in natural order, 9 before 10; Zeta on disc 2
        // comes last.
        const QList<std::pair<QString, QString>> files = {
            {"01 Alpha", "1/2:3"}, {"02 Beta", "1/2:1"}, {"03 Gamma", "1/2:2"},
            {"10 Delta", ""},      {"9 Eps", ""},        {"04 Zeta", "2/2:1"}};
        for (const auto& [name, place] : files) {
            fixtures::AudioOptions opts;
            opts.ms = 400;
            // "1/2:3" splits into disc "1/2" and track "3". An empty entry leaves both tags empty.
            opts.disc = place.section(':', 0, 0);
            opts.track = place.section(':', 1);
            // The title is the name without its leading number, so the tree shows "Beta" for "02
            // Beta".
            fixtures::make_audio(album + "/" + name + ".mp3",
                                 {name.section(' ', 1), "Short", "Band", "", "Pop"}, opts);
        }
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        w->show();
        prompts->clear();
        // Deleted once the library is loaded and before playing, so the tree still lists six
        // tracks while five can play.
        QVERIFY(QFile::remove(album + "/03 Gamma.mp3"));

        QTreeView* tree = w->library_panel().tree();
        tree->expandAll();
        QModelIndexList tracks;
        leaf_rows(*tree->model(), QModelIndex(), tracks);
        QCOMPARE(tracks.size(), 6);
        for (const QModelIndex& i : tracks) {
            // Rows show the title, so the track is picked by title. Starting from Beta, the first
            // in album order, lets the whole album follow.
            if (i.data().toString() == "Beta") {
                tree->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
            }
        }
        QStringList started;
        // Connected before the action is triggered, so the first track is recorded too.
        connect(&w->transport_bar().controller(), &TransportController::entry_changed, this,
                [&](qint64, int, const QString& stored) {
                    started << QFileInfo(stored).completeBaseName();
                });
        w->actions().action("player.play")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(started.join(", "),
                                  QString("02 Beta, 01 Alpha, 9 Eps, 10 Delta, 04 Zeta"), 20000);
        // The last track has to run out as well. Counting after that shows that nothing was
        // started once the album had ended.
        QTRY_VERIFY_WITH_TIMEOUT(!w->player().has_playback(), 20000);
        QCOMPARE(started.size(), 5);
        QVERIFY2(prompts->records.isEmpty(), qPrintable(prompts->records.value(0).text));
    }

    // Double-clicking the first entry of a playlist plays the whole playlist in order, the row
    // playing in bold, and stops after the last; Space pauses and resumes from the table.
    void a_playlist_plays_through_from_the_table() {
        if (!sound_sink()) {
            QSKIP("no PulseAudio test sink; scripts/test starts one");
        }
        QTemporaryDir app;
        const QString album = app.path() + "/Library/Pop/Band/Short";
        for (int i = 1; i <= 3; ++i) {
            fixtures::AudioOptions opts;
            opts.ms = 700;
            fixtures::make_audio(album + QString("/0%1.mp3").arg(i),
                                 {QString("Song %1").arg(i), "Short", "Band", "", "Pop"}, opts);
        }
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        w->show();
        prompts->clear();
        // The name has to be queued before the click, because the New button asks for it at once.
        prompts->texts.push_back(QString("Mix"));
        QTest::mouseClick(w->playlist_panel().new_button(), Qt::LeftButton);
        w->library_panel().tree()->expandAll();
        QModelIndexList tracks;
        leaf_rows(*w->library_panel().tree()->model(), QModelIndex(), tracks);
        QCOMPARE(tracks.size(), 3);
        // The rows are added to the selection one after another, so all three tracks go into the
        // playlist together.
        for (const QModelIndex& i : tracks) {
            w->library_panel().tree()->selectionModel()->select(i, QItemSelectionModel::Select |
                                                                       QItemSelectionModel::Rows);
        }
        w->playlist_panel().add_library_selection();
        QCOMPARE(w->playlist_panel().table()->rowCount(), 3);

        QStringList started;
        connect(&w->transport_bar().controller(), &TransportController::entry_changed, this,
                [&](qint64, int index, const QString&) {
                    // Records the row number, with a "b" if the row is bold at that moment. The
                    // table must have moved its bold row by the time this slot runs.
                    started << QString::number(index);
                    const bool bold = w->playlist_panel().table()->item(index, 1)->font().bold();
                    started.last() += bold ? "b" : "";
                });
        // Clicks go to the viewport, the part of a table that holds the cells, at a point taken
        // from the first row's title cell.
        const QRect first = w->playlist_panel().table()->visualRect(
            w->playlist_panel().table()->model()->index(0, 1));
        QTest::mouseClick(w->playlist_panel().table()->viewport(), Qt::LeftButton, {},
                          first.center());
        QTest::mouseDClick(w->playlist_panel().table()->viewport(), Qt::LeftButton, {},
                           first.center());
        QCOMPARE(w->statusBar()->currentMessage(), QString("Player: playing"));
        // The tracks last 0.7 s, which is shown as 0:00 because parts of a second are dropped. The
        // title is read from the table, as the order within the playlist is not what is being
        // tested.
        QCOMPARE(w->transport_bar().now_playing_label()->text(),
                 QString::fromUtf8("Band \u2013 ") +
                     w->playlist_panel().table()->item(0, 1)->text() + " 0:00 / 0:00");

        // Space acts on the table, so it gets the focus first. The two presses together leave the
        // track playing on.
        w->playlist_panel().table()->setFocus();
        QTest::keyClick(w->playlist_panel().table(), Qt::Key_Space);
        QCOMPARE(w->statusBar()->currentMessage(), QString("Player: paused"));
        QTest::keyClick(w->playlist_panel().table(), Qt::Key_Space);
        QCOMPARE(w->statusBar()->currentMessage(), QString("Player: playing"));

        // The pause and resume must not show up here: each row is reported once, in order, and is
        // bold when it is.
        QTRY_COMPARE_WITH_TIMEOUT(started.join(' '), QString("0b 1b 2b"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->player().has_playback(), 20000);
        QCOMPARE(w->statusBar()->currentMessage(), QString("Player: stopped"));
        // The last entry stays the current one after the list has run out, and its row stays bold.
        QCOMPARE(w->transport_bar().controller().entry_index(), 2);
        QVERIFY(w->playlist_panel().table()->item(2, 0)->font().bold());
        QVERIFY(!w->playlist_panel().table()->item(0, 0)->font().bold());
        QVERIFY(prompts->of_kind("critical").isEmpty());
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the tests; its command
// line can name a single test to run.
QTEST_MAIN(TransportTest)
#include "tst_transport.moc"
