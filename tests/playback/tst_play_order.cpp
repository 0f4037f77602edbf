#include "playback/play_order.h"

#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

namespace {

using Reason = PlayOrder::Reason;

// The stored paths of the steps Next takes until none is left or limit steps were taken.
QStringList walk_on(PlayOrder& order, Reason reason = Reason::User, int limit = 100) {
    QStringList seen;
    for (PlayStep step = order.next(reason); step.valid() && seen.size() < limit;
         step = order.next(reason)) {
        seen << step.path;
        order.go(step);
    }
    return seen;
}

// Two albums of three tracks and one of two, each in its own folder, in album order.
const QStringList three_albums = {"R/A/x/1", "R/A/x/2", "R/A/x/3", "R/B/y/1",
                                  "R/B/y/2", "R/B/y/3", "R/C/z/1", "R/C/z/2"};

QString folder_of(const QString& path) {
    return path.section(QLatin1Char('/'), 0, -2);
}

} // namespace

class PlayOrderTest : public QObject {
    Q_OBJECT

    QSet<QString> gone_;
    QRandomGenerator random_;
    PlayOrder make() {
        return PlayOrder([this](const QString& path) { return !gone_.contains(path); },
                         [this](quint32 bound) { return random_.bounded(bound); });
    }

private slots:
    void init() {
        gone_.clear();
        random_.seed(QTest::currentDataTag() ? qHash(QByteArray(QTest::currentDataTag())) : 7);
    }

    // Each row: the list ("-" marks an entry whose file has gone), where play starts, and the
    // entries Next then visits until it finds none.
    void next_walks_on_past_gone_entries_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<int>("start");
        QTest::addColumn<QStringList>("visits");
        QTest::newRow("plain") << QStringList{"a", "b", "c"} << 0 << QStringList{"b", "c"};
        QTest::newRow("gone passed over")
            << QStringList{"a", "-b", "c", "-d"} << 0 << QStringList{"c"};
        QTest::newRow("a gone start still moves on")
            << QStringList{"-a", "b"} << 0 << QStringList{"b"};
        QTest::newRow("end of the list stops") << QStringList{"a", "b"} << 1 << QStringList{};
        QTest::newRow("only gone after") << QStringList{"a", "-b", "-c"} << 0 << QStringList{};
    }
    void next_walks_on_past_gone_entries() {
        QFETCH(QStringList, list);
        QFETCH(int, start);
        QFETCH(QStringList, visits);
        for (QString& entry : list) {
            if (entry.startsWith('-')) {
                entry.remove(0, 1);
                gone_.insert(entry);
            }
        }
        PlayOrder order = make();
        QVERIFY(order.start(list, start));
        QCOMPARE(walk_on(order), visits);
    }

    // Previous walks back through what was played, passing over gone files; with nothing played
    // before, it takes the entry before in the list, and stops at the first.
    void previous_walks_back_through_what_played() {
        PlayOrder order = make();
        QVERIFY(order.start({"a", "b", "c", "d"}, 2, 7));
        QCOMPARE(order.playlist_id(), 7);
        QCOMPARE(order.previous().path, QStringLiteral("b"));
        order.go(order.previous());
        QCOMPARE(order.previous().path, QStringLiteral("a"));

        QVERIFY(order.start({"a", "b", "c", "d"}, 0));
        order.add_to_queue({"q"});
        QCOMPARE(walk_on(order, Reason::User, 3), (QStringList{"q", "b", "c"}));
        gone_ = {"b"};
        order.go(order.previous());
        QCOMPARE(order.current_path(), QStringLiteral("q"));
        QCOMPARE(order.current(), -1);
        order.go(order.previous());
        QCOMPARE(order.current_path(), QStringLiteral("a"));
        QCOMPARE(order.current(), 0);
        QVERIFY(!order.previous().valid());
        // Back at the start of the list, Next goes on from there.
        QCOMPARE(order.next(Reason::User).path, QStringLiteral("c"));
    }

    void a_start_outside_the_list_changes_nothing() {
        PlayOrder order = make();
        QVERIFY(order.start({"a", "b"}, 1, 3));
        QVERIFY(!order.start({"x"}, 1, 4));
        QVERIFY(!order.start({}, 0));
        QCOMPARE(order.current_path(), QStringLiteral("b"));
        QCOMPARE(order.playlist_id(), 3);
    }

    // Queued tracks play before the list goes on, Play Next ones first; the list then goes on
    // after the last entry it played; a queued track whose file went is passed over.
    void the_queue_plays_before_the_list_goes_on() {
        PlayOrder order = make();
        QVERIFY(order.start({"a", "b", "c"}, 0));
        order.add_to_queue({"q1", "q2"});
        order.play_next({"n1", "n2"});
        order.add_to_queue({"q3"});
        order.move_in_queue(4, 2);
        order.remove_from_queue(1);
        QCOMPARE(order.queue(), (QStringList{"n1", "q3", "q1", "q2"}));
        gone_ = {"q1"};
        QCOMPARE(walk_on(order), (QStringList{"n1", "q3", "q2", "b", "c"}));
        QVERIFY(order.queue().isEmpty());

        QVERIFY(order.start({"a", "b"}, 0));
        order.set_queue({"k"});
        order.clear_queue();
        QCOMPARE(walk_on(order), QStringList{"b"});
    }

    // Shuffle plays every entry once before any repeats, the started one first; Albums keeps
    // each album whole and in its order; Repeat All starts a new round in a new order.
    void shuffle_plays_each_entry_once_per_round_data() {
        QTest::addColumn<ShuffleMode>("mode");
        for (int seed = 0; seed < 5; ++seed) {
            QTest::addRow("tracks %d", seed) << ShuffleMode::Tracks;
            QTest::addRow("albums %d", seed) << ShuffleMode::Albums;
        }
    }
    void shuffle_plays_each_entry_once_per_round() {
        QFETCH(ShuffleMode, mode);
        PlayOrder order = make();
        order.set_shuffle(mode);
        order.set_repeat(RepeatMode::All);
        QVERIFY(order.start(three_albums, 4));
        // Albums: the started album from its entry on, so its first track waits for round two.
        const int first_round_size = mode == ShuffleMode::Tracks ? 8 : 7;
        QStringList seen{order.current_path()};
        seen += walk_on(order, Reason::TrackEnded, first_round_size + 7);
        QCOMPARE(seen.size(), first_round_size + 8);
        const QStringList first_round = seen.mid(0, first_round_size);
        const QStringList second_round = seen.mid(first_round_size);
        QCOMPARE(first_round.first(), three_albums.at(4));
        QCOMPARE(QSet<QString>(first_round.begin(), first_round.end()).size(), first_round_size);
        QCOMPARE(QSet<QString>(second_round.begin(), second_round.end()).size(), 8);
        if (mode == ShuffleMode::Tracks) {
            return;
        }
        QCOMPARE(first_round.mid(0, 2), (QStringList{"R/B/y/2", "R/B/y/3"}));
        for (const QStringList& round : {first_round, second_round}) {
            // Each album in one run, its tracks in order.
            QStringList runs;
            for (int i = 0; i < round.size(); ++i) {
                if (i == 0 || folder_of(round.at(i)) != folder_of(round.at(i - 1))) {
                    QVERIFY(!runs.contains(folder_of(round.at(i))));
                    runs << folder_of(round.at(i));
                } else {
                    QVERIFY(round.at(i) > round.at(i - 1));
                }
            }
            QCOMPARE(runs.size(), 3);
        }
    }

    // Repeat One plays the track again when it ends; Next moves on. Repeat All without shuffle
    // starts the list again; Off stops.
    void repeat_data() {
        QTest::addColumn<RepeatMode>("mode");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QStringList>("visits");
        QTest::newRow("one, track ended")
            << RepeatMode::One << int(Reason::TrackEnded) << QStringList{"b", "b", "b"};
        QTest::newRow("one, next") << RepeatMode::One << int(Reason::User) << QStringList{"c"};
        QTest::newRow("all") << RepeatMode::All << int(Reason::TrackEnded)
                             << QStringList{"c", "a", "b"};
        QTest::newRow("off") << RepeatMode::Off << int(Reason::TrackEnded) << QStringList{"c"};
    }
    void repeat() {
        QFETCH(RepeatMode, mode);
        QFETCH(int, reason);
        QFETCH(QStringList, visits);
        PlayOrder order = make();
        order.set_repeat(mode);
        QVERIFY(order.start({"a", "b", "c"}, 1));
        QCOMPARE(walk_on(order, Reason(reason), 3), visits);
    }

    // A list whose every file has gone never loops, even with Repeat All.
    void repeat_all_over_gone_files_stops() {
        PlayOrder order = make();
        order.set_repeat(RepeatMode::All);
        order.set_shuffle(ShuffleMode::Tracks);
        QVERIFY(order.start({"a", "b"}, 0));
        gone_ = {"a", "b"};
        QVERIFY(!order.next(Reason::TrackEnded).valid());
    }

    // The track handed on to play without a break becomes the current one only when the player
    // goes on into it; a move of the user's own, or a change of the queue, forgets it.
    void the_following_step_is_taken_when_the_player_moves_on() {
        gone_ = {"b"};
        PlayOrder order = make();
        QVERIFY(!order.choose_following().valid());
        QVERIFY(order.start({"a", "b", "c"}, 0));
        QCOMPARE(order.choose_following().path, QStringLiteral("c"));
        QVERIFY(order.advance_to_following());
        QCOMPARE(order.current_path(), QStringLiteral("c"));
        QVERIFY(!order.advance_to_following());

        QVERIFY(order.start({"a", "b", "c"}, 0));
        QCOMPARE(order.choose_following().index, 2);
        order.go(order.next(Reason::User));
        QVERIFY(!order.advance_to_following());
        QCOMPARE(order.current(), 2);

        QVERIFY(order.start({"a", "b", "c"}, 0));
        QVERIFY(order.choose_following().valid());
        order.add_to_queue({"q"});
        QVERIFY(!order.advance_to_following());
    }
};

QTEST_GUILESS_MAIN(PlayOrderTest)
#include "tst_play_order.moc"
