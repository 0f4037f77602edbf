#include "app/app_context.h"
#include "audio/player.h"
#include "support/audio_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_decoder.h"
#include "support/fake_pcm_output.h"
#include "support/scripted_prompts.h"
#include "support/window_fixture.h"
#include "ui/main_window.h"
#include "ui/transport_controller.h"

#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The transport row's real widgets around a player on fakes.
struct Rig {
    QTemporaryDir dir;
    AppContext ctx{dir.path()};
    ScriptedPrompts prompts;
    QMainWindow host;
    QSlider* slider = new QSlider(Qt::Horizontal, &host);
    FakeDecoder* decoder = new FakeDecoder;
    FakePcmOutput* output = new FakePcmOutput;
    FakeClock* clock = new FakeClock;
    Player player{std::unique_ptr<AudioDecoder>(decoder), std::unique_ptr<PcmOutput>(output),
                  std::unique_ptr<Clock>(clock)};
    TransportController transport{player, *slider, *host.statusBar(), prompts, ctx, &host};

    Rig() {
        slider->setRange(0, 1000);
        host.setCentralWidget(slider);
    }

    // A track of that length at a stored path, known to the decoder under its absolute path.
    void add_track(const QString& stored, qint64 ms) {
        decoder->lengths_ms[ctx._to_abs(stored)] = ms;
    }

    QString status() const { return host.statusBar()->currentMessage(); }

    // What the user does with the mouse: take hold, move, let go.
    void drag_slider_to(int value) {
        slider->setSliderDown(true);
        slider->setValue(value);
        slider->setSliderDown(false);
    }
};

} // namespace

class TransportTest : public QObject {
    Q_OBJECT

private slots:
    void slider_release_seeks_data() {
        QTest::addColumn<qint64>("track_ms"); // 0: nothing loaded
        QTest::addColumn<QString>("before");  // "stopped", "playing" or "paused"
        QTest::addColumn<int>("value");
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("starts"); // where each playback started, in ms

        QTest::newRow("half of three minutes while playing")
            << 180000LL << "playing" << 500 << 90000LL << "Player: playing"
            << "0 90000";
        QTest::newRow("paused resumes at the release")
            << 180000LL << "paused" << 250 << 45000LL << "Player: playing"
            << "0 45000";
        QTest::newRow("stopped only moves")
            << 180000LL << "stopped" << 500 << 90000LL << "Player: stopped"
            << "0";
        QTest::newRow("the end of the slider is the end of the track")
            << 10001LL << "stopped" << 1000 << 10001LL << "Player: stopped"
            << "0";
        QTest::newRow("the position is truncated")
            << 10001LL << "stopped" << 333 << 3330LL << "Player: stopped"
            << "0";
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
            rig.transport._play_path("Music/a.mp3");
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
        for (const auto& p : rig.output->plays) {
            played << QString::number(p->start_ms);
        }
        QCOMPARE(played.join(' '), starts);
    }

    void positions_move_the_slider_unless_it_is_held() {
        Rig rig;
        rig.add_track("a.mp3", 10000);
        rig.transport._play_path("a.mp3");
        QCOMPARE(rig.status(), QString("Player: playing"));
        QSignalSpy moved(rig.slider, &QSlider::valueChanged);
        QSignalSpy released(rig.slider, &QSlider::sliderReleased);

        rig.clock->now += 2500;
        rig.player._tick();
        QCOMPARE(rig.slider->value(), 250);
        // Set with the slider's signals blocked: it does not count as the user's move.
        QCOMPARE(moved.count(), 0);
        QCOMPARE(released.count(), 0);

        rig.slider->setSliderDown(true);
        rig.slider->setValue(800);
        rig.clock->now += 1000;
        rig.player._tick();
        QCOMPARE(rig.slider->value(), 800);
        QCOMPARE(rig.output->plays.size(), 1);
    }

    void a_value_change_without_a_press_does_not_seek() {
        Rig rig;
        rig.add_track("a.mp3", 10000);
        rig.transport._play_path("a.mp3");
        rig.slider->setValue(900);
        QCOMPARE(rig.output->plays.size(), 1);
        rig.clock->now += 1000;
        rig.player._tick();
        QCOMPARE(rig.slider->value(), 100);
    }

    void end_of_track_returns_the_slider_to_0() {
        Rig rig;
        rig.add_track("a.mp3", 3000);
        rig.transport._play_path("a.mp3");
        rig.clock->now += 2400;
        rig.player._tick();
        QCOMPARE(rig.slider->value(), 800);
        rig.clock->now += 700;
        rig.output->finish_current();
        rig.player._tick();
        QCOMPARE(rig.slider->value(), 0);
        QCOMPARE(rig.status(), QString("Player: stopped"));
    }

    void a_failed_play_is_logged_and_shown() {
        Rig rig;
        rig.add_track("Music/good.mp3", 10000);
        rig.transport._play_path("Music/good.mp3");
        rig.transport._play_path("Music/bad.mp3");

        // The earlier track was stopped before the new one failed.
        QCOMPARE(rig.status(), QString("Player: stopped"));
        QVERIFY(!rig.player.has_playback());
        const auto boxes = rig.prompts.of_kind("critical");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QString("Playback Error"));
        QCOMPARE(boxes[0].text, "cannot decode " + rig.ctx._to_abs("Music/bad.mp3"));
        const QString log = read_text(rig.ctx._error_log_path);
        QVERIFY2(log.contains(QRegularExpression("\\] PLAYBACK: Music/bad.mp3\r?\n")),
                 qPrintable(log));
        QVERIFY2(log.contains("std::runtime_error: cannot decode "), qPrintable(log));
    }

    // The window wires the real player: a missing file fails clearly.
    void window_reports_a_missing_file() {
        QTemporaryDir app;
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        QVERIFY(window->player != nullptr && window->transport != nullptr);
        prompts->clear(); // the start-up reconcile's report
        window->_play_path("Music/none.mp3");
        const auto boxes = prompts->of_kind("critical");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QString("Playback Error"));
        QCOMPARE(boxes[0].text,
                 "File not found: " + QDir::toNativeSeparators(window->_to_abs("Music/none.mp3")));
        QVERIFY(read_text(window->ctx()._error_log_path).contains("] PLAYBACK: Music/none.mp3"));
    }

    // Through the window's buttons to the sound device, where the test sound server runs.
    void window_plays_pauses_and_stops_a_real_track() {
        if (qEnvironmentVariableIsEmpty("BRAMBLE_TEST_PULSE_SINK")) {
            QSKIP("no PulseAudio test sink; scripts/test starts one");
        }
        QTemporaryDir app;
        fixtures::AudioOptions opts;
        opts.ms = 3000;
        fixtures::make_audio(app.path() + "/Music/a.mp3", {}, opts);
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        window->show();

        prompts->clear(); // the start-up reconcile's report
        window->_play_path("Music/a.mp3");
        QVERIFY2(prompts->records.isEmpty(), qPrintable(prompts->records.value(0).text));
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: playing"));
        QCOMPARE(window->player->duration_ms(), 3000LL);
        QTRY_VERIFY_WITH_TIMEOUT(window->slider->value() > 0, 3000);

        QTest::mouseClick(window->btn_pause, Qt::LeftButton);
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: paused"));
        const qint64 paused_at = window->player->resume_position_ms();
        QVERIFY(paused_at > 0);

        QTest::mouseClick(window->btn_stop, Qt::LeftButton);
        QCOMPARE(window->statusBar()->currentMessage(), QString("Player: stopped"));
        QVERIFY(!window->player->has_playback());
        QCOMPARE(window->player->resume_position_ms(), paused_at);
    }
};

QTEST_MAIN(TransportTest)
#include "tst_transport.moc"
