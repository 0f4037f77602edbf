/*
 * Puts MprisService on a session bus with fake player controls behind it and talks to it as a
 * desktop would. Requests travel from MprisClient over the bus to the service, which reads the
 * shown state, decides, and calls the controls, where each action is logged as text. Changes
 * travel the other way: the controls emit changed() or seeked(), and the client collects the
 * signals that arrive. The controls must outlive the service, so they are declared first in each
 * test. Tests that need a bus are skipped when there is none; the last one uses an address that
 * cannot connect.
 */
#include "desktop/mpris_player_adaptor.h"
#include "desktop/mpris_player_controls.h"
#include "desktop/mpris_service.h"
#include "support/mpris_client.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QtTest>
#include <functional>

namespace {

// Shows a state the test sets and records what the desktop asks for.
class FakeControls : public MprisPlayerControls {
public:
    // Left at its default this is a player with nothing loaded: the first test reads "Stopped" and
    // the NoTrack id from it.
    MprisPlayerState shown;
    // One text per action, arguments included, in the order they came. Joined with ", " it shows
    // wrong order, wrong values and surplus calls in a single comparison.
    QStringList calls;

    // Changes what it shows and says so, as the window does after an action.
    void show(const std::function<void(MprisPlayerState&)>& edit) {
        // The edit is complete before changed() goes out, so a listener that calls state() from
        // the signal sees the new values.
        edit(shown);
        emit changed();
    }

    MprisPlayerState state() const override { return shown; }
    void play() override { calls << "play"; }
    void pause() override { calls << "pause"; }
    void play_pause() override { calls << "play_pause"; }
    void stop() override { calls << "stop"; }
    void next() override { calls << "next"; }
    void previous() override { calls << "previous"; }
    // The position is absolute and in milliseconds, while the bus speaks in microseconds, so the
    // logged number also checks the conversion.
    void seek(qint64 position_ms) override { calls << QString("seek %1").arg(position_ms); }
    void set_volume(double volume) override { calls << QString("volume %1").arg(volume); }
    void set_shuffle(bool on) override { calls << QString("shuffle %1").arg(on); }
    // Logged as the enum's number: the rows below expect 1 for "Track" and 2 for "Playlist".
    void set_loop(MprisLoop loop) override { calls << QString("loop %1").arg(int(loop)); }
    void raise() override { calls << "raise"; }
    void quit() override { calls << "quit"; }
};

// The key goes into the title and sets the track apart from others; the remaining values are the
// same for every song, so a test that swaps songs changes just these two.
MprisTrack song(const QString& key) {
    MprisTrack t;
    t.key = key;
    t.title = "Song " + key;
    t.artists = {"Band"};
    t.album = "Short";
    t.genres = {"Pop"};
    t.track_number = 3;
    t.length_ms = 60000;
    return t;
}

// Playing the first of several tracks, 10 s into its 60 s.
MprisPlayerState playing() {
    MprisPlayerState s;
    s.status = MprisStatus::Playing;
    s.position_ms = 10000;
    s.volume = 0.5;
    // Everything is allowed here, so a row that expects a request to be dropped has to take the
    // permission or the state away itself.
    s.can_go_next = s.can_go_previous = s.can_play = s.can_pause = s.can_seek = true;
    s.track = song("a");
    return s;
}

bool have_bus() {
    return QDBusConnection::sessionBus().isConnected();
}

// A macro and not a function, because QSKIP returns from the function it stands in; inside a
// helper it would leave the helper and the test would run on.
#define REQUIRE_BUS()                                                                              \
    if (!have_bus()) {                                                                             \
        QSKIP("no D-Bus session bus; scripts/test starts one");                                    \
    }

// Asks the adaptor for the id, so the tests depend on ids matching and not on how a key is spelled
// in a path.
QString trackid(const QString& key) {
    return MprisPlayerAdaptor::track_id(song(key)).path();
}

} // namespace

class MprisServiceTest : public QObject {
    Q_OBJECT

private slots:
    // The player's name, a second instance's name, what the root interface says, and the name
    // given back when the service goes.
    void offers_the_player_under_its_name() {
        REQUIRE_BUS();
        const QString name = MprisService::SERVICE;
        MprisClient client(name);
        // A bus name has one owner at a time. With a player already running, the service would get
        // its instance name and the checks below would fail for no fault of the code.
        if (client.bus().interface()->isServiceRegistered(name).value()) {
            QSKIP("a running Bramble owns the player's name on this bus");
        }
        FakeControls controls;
        // Held by pointer so that the test can destroy the service midway and then see its name
        // released.
        auto service = std::make_unique<MprisService>(controls);
        QCOMPARE(service->service_name(), name);
        QVERIFY(client.bus().interface()->isServiceRegistered(name).value());

        // The second service needs a connection of its own: on the shared one the bus would see
        // the same owner asking again, not a rival. This name is Qt's local label for the
        // connection, not a bus name.
        const QString other = QStringLiteral("mpris-second-instance");
        {
            FakeControls second_controls;
            MprisService second(second_controls, nullptr,
                                QDBusConnection::connectToBus(QDBusConnection::SessionBus, other));
            // The fallback adds the process id, so process 4321 would get the name followed by
            // ".instance4321".
            QCOMPARE(second.service_name(),
                     name + ".instance" + QString::number(QCoreApplication::applicationPid()));
        }
        // Dropped after the inner scope has ended, when the service using the connection is gone.
        QDBusConnection::disconnectFromBus(other);

        QCOMPARE(client.get(MprisClient::ROOT, "Identity").toString(), QString("Bramble"));
        QCOMPARE(client.get(MprisClient::ROOT, "DesktopEntry").toString(), QString("bramble"));
        QCOMPARE(client.get(MprisClient::ROOT, "CanRaise").toBool(), true);
        QCOMPARE(client.get(MprisClient::ROOT, "CanQuit").toBool(), true);
        QCOMPARE(client.get(MprisClient::ROOT, "HasTrackList").toBool(), false);
        QCOMPARE(client.get(MprisClient::PLAYER, "CanControl").toBool(), true);
        // Nothing loaded: the metadata holds the "no track" id alone.
        const QVariantMap none = client.get(MprisClient::PLAYER, "Metadata").toMap();
        // Comparing the whole key list shows that empty fields such as title or album are left
        // out, not sent blank.
        QCOMPARE(none.keys(), QStringList{"mpris:trackid"});
        QCOMPARE(none.value("mpris:trackid").value<QDBusObjectPath>().path(),
                 QString("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
        QCOMPARE(client.get(MprisClient::PLAYER, "PlaybackStatus").toString(), QString("Stopped"));

        client.call(MprisClient::ROOT, "Raise");
        client.call(MprisClient::ROOT, "Quit");
        client.sync();
        QCOMPARE(controls.calls.join(", "), QString("raise, quit"));

        service.reset();
        QVERIFY(!client.bus().interface()->isServiceRegistered(name).value());
    }

    // Each call reaches the controls as the MPRIS rules say, or not at all.
    void calls_reach_the_controls_data() {
        QTest::addColumn<QString>("setup"); // how the state differs from playing()
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("calls");

        const QVariantList none;
        // MPRIS counts in microseconds: us(5000) is 5000000. The 64-bit type matters too, since
        // the variant's type decides the D-Bus signature of the argument.
        const auto us = [](qlonglong ms) { return QVariant(ms * 1000); };
        // Wrapped as an object path, because a plain string would go out with another D-Bus type
        // than SetPosition takes.
        const auto id = [](const QString& key) {
            return QVariant::fromValue(QDBusObjectPath(trackid(key)));
        };
        QTest::newRow("play/pause") << ""
                                    << "PlayPause" << none << "play_pause";
        QTest::newRow("play while paused") << "paused"
                                           << "Play" << none << "play";
        QTest::newRow("play while playing does nothing") << ""
                                                         << "Play" << none << "";
        QTest::newRow("pause") << ""
                               << "Pause" << none << "pause";
        QTest::newRow("pause while stopped does nothing") << "stopped"
                                                          << "Pause" << none << "";
        QTest::newRow("stop") << "paused"
                              << "Stop" << none << "stop";
        QTest::newRow("next") << ""
                              << "Next" << none << "next";
        QTest::newRow("next after the last does nothing") << "last"
                                                          << "Next" << none << "";
        QTest::newRow("previous") << ""
                                  << "Previous" << none << "previous";
        // Seek is relative on the bus but absolute at the controls: 10000 + 5000 = 15000 ms.
        QTest::newRow("seek ahead") << ""
                                    << "Seek" << QVariantList{us(5000)} << "seek 15000";
        // 10000 - 20000 is -10000, which is raised to 0.
        QTest::newRow("seek back before the start goes to 0")
            << ""
            << "Seek" << QVariantList{us(-20000)} << "seek 0";
        // 10000 + 51000 = 61000 ms lies beyond the 60000 ms track, so the request becomes a skip.
        QTest::newRow("seek past the end goes to the next")
            << ""
            << "Seek" << QVariantList{us(51000)} << "next";
        // The same 61000 ms, but can_go_next is false, so neither a skip nor a seek comes through.
        QTest::newRow("seek past the end of the last does nothing")
            << "last"
            << "Seek" << QVariantList{us(51000)} << "";
        QTest::newRow("seek without a track does nothing")
            << "no track"
            << "Seek" << QVariantList{us(5000)} << "";
        QTest::newRow("set position")
            << ""
            << "SetPosition" << QVariantList{id("a"), us(30000)} << "seek 30000";
        // The song shown is "a". A client that still names another track acted on old information,
        // and its position must not be applied to this one.
        QTest::newRow("set position of another track is stale")
            << ""
            << "SetPosition" << QVariantList{id("b"), us(30000)} << "";
        // Unlike Seek, SetPosition does not turn 61000 of 60000 ms into a skip.
        QTest::newRow("set position past the end does nothing")
            << ""
            << "SetPosition" << QVariantList{id("a"), us(61000)} << "";
        // One millisecond before the start is ignored here, where Seek would go to 0.
        QTest::newRow("set position before the start does nothing")
            << ""
            << "SetPosition" << QVariantList{id("a"), us(-1)} << "";
        QTest::newRow("open a URI does nothing")
            << ""
            << "OpenUri" << QVariantList{QString("file:///tmp/x.mp3")} << "";
        QTest::newRow("volume") << ""
                                << "Volume" << QVariantList{0.25} << "volume 0.25";
        QTest::newRow("volume above 1 is 1") << ""
                                             << "Volume" << QVariantList{1.7} << "volume 1";
        QTest::newRow("volume below 0 is 0") << ""
                                             << "Volume" << QVariantList{-0.5} << "volume 0";
        QTest::newRow("shuffle") << ""
                                 << "Shuffle" << QVariantList{true} << "shuffle 1";
        QTest::newRow("loop track") << ""
                                    << "LoopStatus" << QVariantList{QString("Track")} << "loop 1";
        QTest::newRow("loop playlist")
            << ""
            << "LoopStatus" << QVariantList{QString("Playlist")} << "loop 2";
        QTest::newRow("unknown loop status does nothing")
            << ""
            << "LoopStatus" << QVariantList{QString("Forever")} << "";
    }
    void calls_reach_the_controls() {
        QFETCH(QString, setup);
        QFETCH(QString, method);
        QFETCH(QVariantList, args);
        QFETCH(QString, calls);
        REQUIRE_BUS();
        FakeControls controls;
        controls.shown = playing();
        if (setup == "paused") {
            controls.shown.status = MprisStatus::Paused;
        } else if (setup == "stopped") {
            controls.shown.status = MprisStatus::Stopped;
        } else if (setup == "last") {
            controls.shown.can_go_next = false;
        } else if (setup == "no track") {
            // Replaces the whole state, so the permissions set by playing() go back to their
            // defaults along with the track.
            controls.shown = MprisPlayerState();
        }
        MprisService service(controls);
        // Uses the name the service really got, so this works beside a running player that owns
        // the main one.
        MprisClient client(service.service_name());
        // In these three rows the "method" column holds a property name, which is written with
        // set() and takes the single value in args.
        const bool property = method == "Volume" || method == "Shuffle" || method == "LoopStatus";
        const QDBusMessage reply = property ? client.set(MprisClient::PLAYER, method, args.first())
                                            : client.call(MprisClient::PLAYER, method, args);
        // A request that is ignored must still get a normal reply, not an error; this holds for
        // every row, including OpenUri and the unknown loop status.
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        client.sync();
        QCOMPARE(controls.calls.join(", "), calls);
    }

    // Every change but the moving position goes out in one PropertiesChanged per action, with
    // the changed values only; jumps go out as Seeked.
    void changes_are_announced() {
        REQUIRE_BUS();
        FakeControls controls;
        controls.shown = playing();
        MprisService service(controls);
        MprisClient client(service.service_name());
        QCOMPARE(client.get(MprisClient::PLAYER, "Position").toLongLong(), 10000000LL);

        controls.show([](MprisPlayerState& s) { s.status = MprisStatus::Paused; });
        // Signals arrive through the event loop, so the count is polled until it matches. It
        // leaves the test on failure, so the entry read next exists.
        QTRY_COMPARE(client.changes.size(), 1);
        QCOMPARE(client.changes[0], (QVariantMap{{"PlaybackStatus", "Paused"}}));

        // A new track and its place in the list, told in two steps, go out together.
        controls.show([](MprisPlayerState& s) { s.track = song("b"); });
        // No event loop runs between this call and the one before it, so both edits are in place
        // before the client can receive anything.
        controls.show([](MprisPlayerState& s) {
            s.track.cover_path = "/music/Pop/Band/Short #1/cover.jpg";
            s.can_go_next = false;
        });
        QTRY_COMPARE(client.changes.size(), 2);
        // A QVariantMap keeps its keys sorted, so this list does not depend on which value changed
        // first.
        QCOMPARE(client.changes[1].keys(), (QStringList{"CanGoNext", "Metadata"}));
        QCOMPARE(client.changes[1].value("CanGoNext").toBool(), false);
        const QVariantMap m = client.changes[1].value("Metadata").toMap();
        QCOMPARE(m.value("mpris:trackid").value<QDBusObjectPath>().path(), trackid("b"));
        QVERIFY(trackid("b") != trackid("a"));
        // MPRIS reserves paths under /org/mpris, such as NoTrack, so a real track must not use
        // one.
        QVERIFY(!trackid("b").startsWith("/org/mpris"));
        QCOMPARE(m.value("mpris:length").toLongLong(), 60000000LL);
        QCOMPARE(m.value("xesam:title").toString(), QString("Song b"));
        QCOMPARE(m.value("xesam:artist").toStringList(), QStringList{"Band"});
        QCOMPARE(m.value("xesam:album").toString(), QString("Short"));
        QCOMPARE(m.value("xesam:genre").toStringList(), QStringList{"Pop"});
        QCOMPARE(m.value("xesam:trackNumber").toInt(), 3);
        // The path has to be encoded: a bare # would begin a URL fragment and cut the file name
        // short.
        QCOMPARE(m.value("mpris:artUrl").toString(),
                 QString("file:///music/Pop/Band/Short%20%231/cover.jpg"));
        QCOMPARE(client.get(MprisClient::PLAYER, "Metadata").toMap(), m);

        // Nothing that announces itself changed: nothing is sent.
        controls.show([](MprisPlayerState& s) { s.position_ms = 40000; });
        // A signal that should not come cannot be waited for, so the client syncs with the service
        // and the count must still be 2.
        client.sync();
        QCOMPARE(client.changes.size(), 2);
        QCOMPARE(client.get(MprisClient::PLAYER, "Position").toLongLong(), 40000000LL);

        controls.show([](MprisPlayerState& s) { s.volume = 0.75; });
        QTRY_COMPARE(client.changes.size(), 3);
        QCOMPARE(client.changes[2], (QVariantMap{{"Volume", 0.75}}));

        // A jump has its own signal, and 1500 ms arrives as 1500000 microseconds.
        emit controls.seeked(1500);
        QTRY_COMPARE(client.seeks, QList<qlonglong>{1500000});
    }

    // Without a bus the service offers nothing, and the player's changes go nowhere.
    void without_a_bus_nothing_is_offered() {
        const QString name = QStringLiteral("mpris-no-bus");
        {
            FakeControls controls;
            MprisService service(
                controls, nullptr,
                QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name));
            // An empty name is how the service says that it registered nothing.
            QCOMPARE(service.service_name(), QString());
            controls.show([](MprisPlayerState& s) { s.status = MprisStatus::Playing; });
            emit controls.seeked(10);
            // Lets anything the two signals queued run while the service still exists; getting
            // past this point is the check.
            QTest::qWait(0);
        }
        QDBusConnection::disconnectFromBus(name);
    }
};

QTEST_MAIN(MprisServiceTest)
#include "tst_mpris_service.moc"
