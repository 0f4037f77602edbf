#include "audio/player.h"
#include "context/app_context.h"
#include "desktop/mpris_service.h"
#include "support/audio_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_decoder.h"
#include "support/fake_pcm_output.h"
#include "support/mpris_client.h"
#include "support/scripted_prompts.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/main_window.h"
#include "ui/transport_bar.h"
#include "ui/transport_controller.h"
#include "ui/transport_mpris_controls.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

bool have_bus() {
    return QDBusConnection::sessionBus().isConnected();
}

// The transport row's real widgets and actions around a player on fakes, offered on the
// session bus.
struct Rig {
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
    TransportController& transport = bar->controller();
    QSlider* slider = bar->position_slider();
    QSlider* volume = bar->volume_slider();
    TransportMprisControls controls{actions, transport, player, host, volume};
    std::unique_ptr<MprisService> service;

    Rig() {
        host.setCentralWidget(bar);
        // Quit closes it; the test's event loops run on.
        host.setAttribute(Qt::WA_QuitOnClose, false);
        // Offered once the row is set up, as the window does.
        service = std::make_unique<MprisService>(controls);
    }

    void add_track(const QString& stored, qint64 ms) {
        decoder->lengths_ms[ctx.to_abs(stored)] = ms;
        // The file is there too: playing on passes over entries whose file has gone.
        if (!QFile::exists(ctx.to_abs(stored))) {
            fixtures::write_bytes(ctx.to_abs(stored), QByteArray());
        }
    }
};

QString status(MprisClient& client) {
    return client.get(MprisClient::PLAYER, "PlaybackStatus").toString();
}

QVariantMap metadata(MprisClient& client) {
    return client.get(MprisClient::PLAYER, "Metadata").toMap();
}

} // namespace

class MprisTransportTest : public QObject {
    Q_OBJECT

private slots:
    // The desktop's calls trigger the same actions as the window's buttons and keys, and what
    // the player does comes back as properties and signals.
    void the_desktop_drives_the_transport() {
        if (!have_bus()) {
            QSKIP("no D-Bus session bus; scripts/test starts one");
        }
        Rig rig;
        rig.add_track("Music/a.mp3", 5000);
        rig.add_track("Music/b.mp3", 8000);
        // The window starts the selection on this signal, as for the key.
        int selection_started = 0;
        QObject::connect(rig.bar, &TransportBar::start_requested, [&] { ++selection_started; });
        MprisClient client(rig.service->service_name());

        // Nothing loaded: Play starts what the window has selected.
        QCOMPARE(status(client), QString("Stopped"));
        client.call(MprisClient::PLAYER, "Play");
        QTRY_COMPARE(selection_started, 1);

        rig.transport.play_list({"Music/a.mp3", "Music/b.mp3"}, 0);
        QTRY_VERIFY(!client.changes.isEmpty());
        QCOMPARE(client.changes.last().value("PlaybackStatus").toString(), QString("Playing"));
        QVariantMap m = metadata(client);
        QCOMPARE(m.value("xesam:title").toString(), QString("a"));
        QCOMPARE(m.value("mpris:length").toLongLong(), 5000000LL);
        const QString first_id = m.value("mpris:trackid").value<QDBusObjectPath>().path();
        QCOMPARE(client.get(MprisClient::PLAYER, "CanGoNext").toBool(), true);

        client.changes.clear();
        client.call(MprisClient::PLAYER, "PlayPause");
        QTRY_COMPARE(client.changes.size(), 1);
        QCOMPARE(client.changes[0], (QVariantMap{{"PlaybackStatus", "Paused"}}));
        QVERIFY(rig.player.is_paused());
        client.call(MprisClient::PLAYER, "PlayPause");
        QTRY_COMPARE(client.changes.size(), 2);
        QCOMPARE(status(client), QString("Playing"));

        client.call(MprisClient::PLAYER, "Next");
        QTRY_COMPARE(client.changes.size(), 3);
        QCOMPARE(client.changes[2].value("CanGoNext").toBool(), false);
        QVERIFY(!client.changes[2].contains("PlaybackStatus")); // it plays on
        m = client.changes[2].value("Metadata").toMap();
        QCOMPARE(m.value("xesam:title").toString(), QString("b"));
        QCOMPARE(m.value("mpris:length").toLongLong(), 8000000LL);
        QVERIFY(m.value("mpris:trackid").value<QDBusObjectPath>().path() != first_id);
        QCOMPARE(rig.decoder->opened.last().path, rig.ctx.to_abs("Music/b.mp3"));

        rig.clock->now += 1000;
        client.call(MprisClient::PLAYER, "Seek", {qlonglong(2000000)});
        QTRY_COMPARE(client.seeks, QList<qlonglong>{3000000});
        QCOMPARE(rig.player.resume_position_ms(), 3000);
        QCOMPARE(rig.slider->value(), 375);
        QCOMPARE(client.get(MprisClient::PLAYER, "Position").toLongLong(), 3000000LL);
        QCOMPARE(status(client), QString("Playing"));

        client.set(MprisClient::PLAYER, "Volume", 0.3);
        QTRY_COMPARE(rig.volume->value(), 30);
        QTRY_COMPARE(client.changes.last(), (QVariantMap{{"Volume", 0.3}}));

        client.call(MprisClient::PLAYER, "Stop");
        QTRY_COMPARE(status(client), QString("Stopped"));
        QVERIFY(!rig.player.has_playback());
        // As the Stop button does: back at the start.
        QCOMPARE(rig.slider->value(), 0);
        QCOMPARE(client.get(MprisClient::PLAYER, "Position").toLongLong(), 0LL);
        // Pause cannot act now: its action is disabled, over D-Bus as on the button.
        QVERIFY(!rig.bar->pause_button()->isEnabled());
        client.call(MprisClient::PLAYER, "Pause");
        QCOMPARE(status(client), QString("Stopped"));

        client.call(MprisClient::ROOT, "Raise");
        QTRY_VERIFY(rig.host.isVisible());
        client.call(MprisClient::ROOT, "Quit");
        QTRY_VERIFY(!rig.host.isVisible());
    }

    // Shuffle and LoopStatus follow the window both ways: set from the desktop they change the
    // Player menu's modes, changed in the window they are announced.
    void shuffle_and_loop_follow_the_window_both_ways() {
        if (!have_bus()) {
            QSKIP("no D-Bus session bus; scripts/test starts one");
        }
        Rig rig;
        MprisClient client(rig.service->service_name());
        QCOMPARE(client.get(MprisClient::PLAYER, "Shuffle").toBool(), false);
        QCOMPARE(client.get(MprisClient::PLAYER, "LoopStatus").toString(), QString("None"));

        client.set(MprisClient::PLAYER, "Shuffle", true);
        QTRY_COMPARE(rig.transport.shuffle(), ShuffleMode::Tracks);
        client.set(MprisClient::PLAYER, "LoopStatus", QString("Track"));
        QTRY_COMPARE(rig.transport.repeat(), RepeatMode::One);
        client.set(MprisClient::PLAYER, "LoopStatus", QString("Playlist"));
        QTRY_COMPARE(rig.transport.repeat(), RepeatMode::All);
        // The desktop hears of its own changes too.
        QTRY_VERIFY(!client.changes.isEmpty() &&
                    client.changes.last().value("LoopStatus").toString() == "Playlist");

        client.changes.clear();
        rig.transport.set_shuffle(ShuffleMode::Albums);
        // Still shuffled for the desktop: nothing to announce; turning it on again keeps Albums.
        client.set(MprisClient::PLAYER, "Shuffle", true);
        rig.transport.set_repeat(RepeatMode::Off);
        QTRY_COMPARE(client.changes.size(), 1);
        QCOMPARE(client.changes[0], (QVariantMap{{"LoopStatus", "None"}}));
        QCOMPARE(rig.transport.shuffle(), ShuffleMode::Albums);
        client.set(MprisClient::PLAYER, "Shuffle", false);
        QTRY_COMPARE(rig.transport.shuffle(), ShuffleMode::Off);
        QTRY_COMPARE(client.changes.last(), (QVariantMap{{"Shuffle", false}}));
    }

    // The window offers its player while it is open; with a sound server, the desktop's
    // Play/Pause reaches the real player.
    void the_window_offers_its_player() {
        if (!have_bus()) {
            QSKIP("no D-Bus session bus; scripts/test starts one");
        }
        QTemporaryDir app;
        fixtures::AudioOptions opts;
        opts.ms = 3000;
        opts.track = "4/9";
        fixtures::make_audio(app.path() + "/Music/a.mp3", {"Tone", "", "Band", "", ""}, opts);
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        const auto* service = window->findChild<MprisService*>();
        QVERIFY(service != nullptr);
        const QString name = service->service_name();
        QVERIFY(name.startsWith(MprisService::SERVICE));
        MprisClient client(name);
        QCOMPARE(client.get(MprisClient::ROOT, "Identity").toString(), QString("Bramble"));

        if (!qEnvironmentVariableIsEmpty("BRAMBLE_TEST_PULSE_SINK")) {
            prompts->clear();
            window->transport_bar().controller().play_path("Music/a.mp3");
            QCOMPARE(window->statusBar()->currentMessage(), QString("Player: playing"));
            QCOMPARE(metadata(client).value("xesam:artist").toStringList(), QStringList{"Band"});
            // The track number as the store keeps it.
            QCOMPARE(metadata(client).value("xesam:trackNumber").toInt(), 4);
            client.call(MprisClient::PLAYER, "PlayPause");
            QTRY_COMPARE(window->statusBar()->currentMessage(), QString("Player: paused"));
            QVERIFY(prompts->records.isEmpty());
        }

        window.reset();
        QVERIFY(!client.bus().interface()->isServiceRegistered(name).value());
    }
};

QTEST_MAIN(MprisTransportTest)
#include "tst_mpris_transport.moc"
