/*
 * Checks the player's states, positions and failures without sound hardware or real time. Most
 * tests build a rig whose decoder, output and clock are fakes, drive it with a script of steps and
 * compare the log of signals with the expected one. Time moves when a test changes the fake clock,
 * and the player notices it at its next tick, called directly or by its timer. One test uses the
 * real decoder on generated files to follow a stream across the join of two tracks.
 */
#include "app/ffmpeg_locator.h"
#include "audio/player.h"
#include "sound/player_decoder.h"
#include "support/audio_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_decoder.h"
#include "support/fake_pcm_output.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A player on fakes, with every signal written into one log in the order it came.
struct Rig {
    // The player owns the fakes through the unique_ptrs made below; these raw pointers stay valid
    // as long as it lives. They must be declared before the player, since members are initialised
    // in the order of their declaration.
    FakeDecoder* decoder = new FakeDecoder;
    FakePcmOutput* output = new FakePcmOutput;
    FakeClock* clock = new FakeClock;
    Player player{std::unique_ptr<AudioDecoder>(decoder), std::unique_ptr<PcmOutput>(output),
                  std::unique_ptr<Clock>(clock)};
    QStringList events;

    Rig() {
        QObject::connect(&player, &Player::state_changed,
                         [this](const QString& s) { events << s; });
        QObject::connect(&player, &Player::position_ms,
                         [this](qint64 ms) { events << QString::number(ms); });
        QObject::connect(&player, &Player::track_finished, [this] { events << "finished"; });
        // The failure comes as an exception_ptr, so it is rethrown here to get at its text.
        QObject::connect(&player, &Player::playback_failed, [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                events << QString("failed(%1)").arg(ex.what());
            }
        });
    }

    // Steps: "load:<ms>" (a track of that length; "load:fail" cannot be decoded), "play",
    // "pause", "stop", "seek:<ms>", "advance:<ms>" (the clock), "end" (the output finishes),
    // "tick", "failout" (the next output start fails), "faildecode" (the running decoder
    // fails). A failure is logged as "error".
    void run(const QString& script) {
        for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
            // This is the text after the first colon, and is empty for a step without one.
            const QString arg = step.section(':', 1);
            try {
                if (step.startsWith("load:")) {
                    const QString path = "/music/" + arg + ".mp3";
                    // The length is registered under the path the player will ask for. For "fail"
                    // no length is registered, which is what makes the load throw.
                    if (arg != "fail") {
                        decoder->lengths_ms[path] = arg.toLongLong();
                    }
                    player.load(path);
                } else if (step == "play") {
                    player.play();
                } else if (step == "pause") {
                    player.pause();
                } else if (step == "stop") {
                    player.stop();
                } else if (step.startsWith("seek:")) {
                    player.seek(arg.toLongLong());
                } else if (step.startsWith("advance:")) {
                    // This moves the time alone; no position is logged until a tick.
                    clock->now += arg.toLongLong();
                } else if (step == "end") {
                    output->finish_current();
                } else if (step == "tick") {
                    player.tick();
                } else if (step == "failout") {
                    output->fail_next = true;
                } else if (step == "faildecode") {
                    decoder->fail_current("the codec broke");
                } else {
                    QTest::qFail(qPrintable("unknown step " + step), __FILE__, __LINE__);
                }
            } catch (const std::exception&) {
                // A step that throws is logged and the script goes on, so a row can show what the
                // player does after a failure.
                events << "error";
            }
        }
    }

    // The start positions in the order of the playbacks. An output start that failed is not among
    // them, as the "failout" row expects an empty list.
    QString starts() const {
        QStringList out;
        for (const auto& p : output->plays) {
            out << QString::number(p->start_ms);
        }
        return out.join(' ');
    }
};

} // namespace

class PlayerTest : public QObject {
    Q_OBJECT

private slots:
    void transitions_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("events");
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<QString>("starts"); // where each playback started, in ms
        QTest::addColumn<bool>("sounding");  // a playback is running and the timer ticks

        // Loading reports "stopped" and position 0. Play first reports "stopped" again, because it
        // ends whatever ran before, and then "playing".
        QTest::newRow("load then play") << "load:10000 play"
                                        << "stopped 0 stopped playing" << 0LL << "0" << true;
        // The second pause, 500 ms later, changes nothing: the position stays 1000 and no signal
        // comes.
        QTest::newRow("pause twice keeps the position")
            << "load:10000 play advance:1000 pause advance:500 pause"
            << "stopped 0 stopped playing paused" << 1000LL << "0" << false;
        QTest::newRow("play after pause resumes")
            << "load:10000 play advance:1000 pause play"
            << "stopped 0 stopped playing paused stopped playing" << 1000LL << "0 1000" << true;
        QTest::newRow("a new load after pause starts from 0")
            << "load:10000 play advance:1000 pause load:10000 play"
            << "stopped 0 stopped playing paused stopped stopped 0 stopped playing" << 0LL << "0 0"
            << true;
        // A seek while paused starts playback at the new place, whereas after a stop, or before
        // the first play, it just moves the position.
        QTest::newRow("seek while paused resumes there")
            << "load:10000 play advance:1000 pause seek:5000"
            << "stopped 0 stopped playing paused stopped playing" << 5000LL << "0 5000" << true;
        // The tick reports 4000 + 300 = 4300, while the resume position stays at 4000, where this
        // playback began.
        QTest::newRow("seek while playing restarts there")
            << "load:10000 play advance:1000 seek:4000 advance:300 tick"
            << "stopped 0 stopped playing stopped playing 4300" << 4000LL << "0 4000" << true;
        QTest::newRow("seek after stop only moves")
            << "load:10000 play advance:1000 stop seek:5000"
            << "stopped 0 stopped playing stopped" << 5000LL << "0" << false;
        // The position is held at the duration, 10000, and no signal is sent because nothing
        // plays.
        QTest::newRow("seek is clamped to the track") << "load:10000 seek:20000"
                                                      << "stopped 0" << 10000LL << "" << false;
        QTest::newRow("seek below 0 is clamped") << "load:10000 seek:-50"
                                                 << "stopped 0" << 0LL << "" << false;
        // The second load first stops the loaded track, hence one "stopped" more than in a first
        // load.
        QTest::newRow("load while loaded") << "load:10000 load:20000"
                                           << "stopped 0 stopped stopped 0" << 0LL << "" << false;
        QTest::newRow("ticks report the clock position")
            << "load:10000 play advance:200 tick advance:210 tick"
            << "stopped 0 stopped playing 200 410" << 0LL << "0" << true;
        // The clock stands at 3100 when the end is noticed, but the reported position is held at
        // the length, 3000. The finish is signalled last, after the state and the position have
        // been reset, so a listener can load the next track from it.
        QTest::newRow("end of track")
            << "load:3000 play advance:2900 tick advance:200 end tick"
            << "stopped 0 stopped playing 2900 3000 stopped 0 finished" << 0LL << "0" << false;
        // The failure is found at the tick and reported after the reset, in place of "finished".
        QTest::newRow("a decoder failure while playing ends it and says why")
            << "load:3000 play advance:200 faildecode tick"
            << "stopped 0 stopped playing 200 stopped 0 failed(the codec broke)" << 0LL << "0"
            << false;
        // The clock says 5000, but a resume position may not lie past the 3000 ms of the track.
        QTest::newRow("pause past the end stops at the duration")
            << "load:3000 play advance:5000 pause"
            << "stopped 0 stopped playing paused" << 3000LL << "0" << false;
        QTest::newRow("a track of length 0 is nothing to play")
            << "load:0 play stop"
            << "stopped 0" << 0LL << "" << false;
        QTest::newRow("stop on an empty player says nothing") << "stop pause play seek:10 tick"
                                                              << "" << 0LL << "" << false;
        // The failed load ends the pause, so "stopped" is logged before the error. Track and
        // position survive it, and play resumes at 1000.
        QTest::newRow("failed load keeps the previous track")
            << "load:10000 play advance:1000 pause load:fail play"
            << "stopped 0 stopped playing paused stopped error stopped playing" << 1000LL
            << "0 1000" << true;
        // "playing" is announced after the output has started, so a failed start leaves "stopped"
        // as the last state.
        QTest::newRow("output failure leaves it stopped")
            << "load:10000 failout play"
            << "stopped 0 stopped error" << 0LL << "" << false;
    }
    void transitions() {
        QFETCH(QString, script);
        QFETCH(QString, events);
        QFETCH(qint64, pos);
        QFETCH(QString, starts);
        QFETCH(bool, sounding);
        Rig rig;
        rig.run(script);
        QCOMPARE(rig.events.join(' '), events);
        // This is where a play would begin, not the running position: after ticks at 200 and 410
        // it is still 0.
        QCOMPARE(rig.player.resume_position_ms(), pos);
        QCOMPARE(rig.starts(), starts);
        // The check for an empty list guards last(), which must not be called when nothing was
        // started.
        const bool running = !rig.output->plays.isEmpty() && rig.output->plays.last()->playing;
        QCOMPARE(running && rig.player.has_playback(), sounding);
        // The timer must run exactly while something sounds; left on after a pause or an end it
        // would go on ticking for nothing.
        QCOMPARE(rig.player.timer_active(), sounding);
    }

    // Every playback decodes from its own position, and a stopped one lets go of its stream so
    // that its decoder ends.
    void each_play_decodes_from_its_position_and_lets_go_of_the_last() {
        Rig rig;
        rig.run("load:10000 play advance:100 seek:2500 advance:100 pause play");
        QCOMPARE(rig.decoder->opened.size(), 3);
        QStringList from;
        for (const auto& o : rig.decoder->opened) {
            QCOMPARE(o.path, QString("/music/10000.mp3"));
            from << QString::number(o.stream->start_ms());
        }
        // The seek starts at 2500, and the pause 100 ms later gives 2600 for the last play.
        QCOMPARE(from.join(' '), QString("0 2500 2600"));
        QCOMPARE(rig.starts(), QString("0 2500 2600"));
        // The fake decoder's list holds the streams too. It has to be cleared first, or the weak
        // pointers below would not expire whatever the player did.
        rig.decoder->opened.clear();
        QVERIFY(rig.output->plays[0]->stream.expired());
        QVERIFY(rig.output->plays[1]->stream.expired());
        QVERIFY(!rig.output->plays[2]->stream.expired());
        // The last stream belongs to the running playback, so it has to survive until this stop.
        rig.run("stop");
        QVERIFY(rig.output->plays[2]->stream.expired());
    }

    void volume_holds_for_the_playing_and_later_tracks() {
        Rig rig;
        rig.run("load:10000 play");
        QCOMPARE(rig.output->plays.last()->volume, 1.0);
        rig.player.set_volume(0.25);
        QCOMPARE(rig.output->plays.last()->volume, 0.25);
        // A new playback starts at the volume set before it, not at the default of 1.0.
        rig.run("load:20000 play");
        QCOMPARE(rig.output->plays.last()->volume, 0.25);
        // Values above the range are held at 1.0.
        rig.player.set_volume(7);
        QCOMPARE(rig.player.volume(), 1.0);
    }

    void asks_the_ffmpeg_location_once_and_hands_it_to_the_decoder() {
        Rig rig;
        // Nothing has been loaded or played here, so the location is known without a track.
        QCOMPARE(rig.player.ffmpeg_path(), ffmpeg_guess_path());
        QCOMPARE(rig.decoder->executable, ffmpeg_guess_path());
    }

    void timer_drives_the_ticks() {
        Rig rig;
        rig.run("load:10000 play");
        QSignalSpy positions(&rig.player, &Player::position_ms);
        // The clock moves before the event loop runs, so the first timer tick already sees 700.
        rig.clock->now += 700;
        QVERIFY(positions.wait(2000));
        QCOMPARE(positions.takeFirst().at(0).toLongLong(), 700LL);
        // No step ticks the player here; its own timer has to notice the end, and the wait lets
        // the event loop run for it.
        rig.output->finish_current();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.player.timer_active(), 2000);
        QCOMPARE(rig.events.mid(rig.events.size() - 3).join(' '), QString("stopped 0 finished"));
    }

    // With a next track set, the real decoder plays on into it in the same playback; the
    // player makes it the loaded track once the clock reaches the join, and ends after it.
    void plays_on_into_the_next_track_in_one_playback() {
        QTemporaryDir dir;
        // The tracks have 44100 and 22050 frames, so the join lies at 1000 ms and the end at 1500
        // ms.
        const QStringList tracks = fixtures::make_split_tone(dir.path(), "mp3", 44100, 22050);
        auto* output = new FakePcmOutput;
        auto* clock = new FakeClock;
        Player player(make_player_decoder(), std::unique_ptr<PcmOutput>(output),
                      std::unique_ptr<Clock>(clock));
        QStringList events;
        connect(&player, &Player::state_changed, [&](const QString& s) { events << s; });
        connect(&player, &Player::track_finished, [&] { events << "finished"; });
        connect(&player, &Player::moved_to_next,
                [&](const QString& path) { events << "moved to " + QFileInfo(path).fileName(); });

        player.load(tracks[0]);
        // The next track is set after the load, because a load drops the one that was queued.
        player.set_next(tracks[1]);
        player.play();
        QCOMPARE(player.next_path(), tracks[1]);
        const std::shared_ptr<PcmStream> stream = output->plays.last()->stream.lock();
        QVERIFY(stream);
        // The output takes the first track and the start of the next.
        QByteArray chunk(4096, Qt::Uninitialized);
        // 45000 frames lie 900 past the join, so the stream has crossed into the second track
        // before the clock does. Reading ahead must not change the loaded track.
        while (stream->bytes_read() < 45000 * PcmStream::BYTES_PER_FRAME &&
               stream->wait_readable(60000) && !stream->at_end()) {
            stream->read(chunk.data(), chunk.size());
        }
        // At 990 ms the first track still sounds, although samples of the second have been read.
        // At 1010 the join is passed, and the position counts from it: 10 ms.
        clock->now += 990;
        player.tick();
        QCOMPARE(player.loaded_path(), tracks[0]);
        clock->now += 20;
        player.tick();
        QCOMPARE(player.loaded_path(), tracks[1]);
        QCOMPARE(player.position_ms_now(), 10LL);
        QCOMPARE(player.duration_ms(), make_player_decoder()->length_ms(tracks[1]));
        QVERIFY(player.next_path().isEmpty());
        QVERIFY(player.is_playing());

        while (stream->wait_readable(60000) && !stream->at_end()) {
            stream->read(chunk.data(), chunk.size());
        }
        // The whole sum of frames comes through, so no sample is lost or added at the join.
        QCOMPARE(stream->bytes_read(), qint64(44100 + 22050) * PcmStream::BYTES_PER_FRAME);
        output->finish_current();
        // The clock reaches 1610, past the 1500 ms of both tracks, and the output has finished, so
        // this tick ends playback.
        clock->now += 600;
        player.tick();
        // A single playback and no "stopped" at the join show that the output was not restarted.
        QCOMPARE(output->plays.size(), 1);
        QCOMPARE(events.join(", "), QString("stopped, stopped, playing, moved to mp3 2.mp3, "
                                            "stopped, finished"));
    }

    // A next track whose length cannot be read is not queued; setting none withdraws one.
    void a_next_track_that_cannot_be_read_is_not_queued() {
        Rig rig;
        rig.decoder->lengths_ms["/music/b.mp3"] = 3000;
        rig.run("load:10000 play");
        rig.player.set_next("/music/b.mp3");
        QCOMPARE(rig.player.next_path(), QString("/music/b.mp3"));
        // No length is registered for this path. The failed attempt also removes the track queued
        // before it.
        rig.player.set_next("/music/gone.mp3");
        QVERIFY(rig.player.next_path().isEmpty());
        rig.player.set_next("/music/b.mp3");
        // Loading another track empties the queue as well.
        rig.run("load:20000");
        QVERIFY(rig.player.next_path().isEmpty());
    }
};

QTEST_GUILESS_MAIN(PlayerTest)
#include "tst_player.moc"
