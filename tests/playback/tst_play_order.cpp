#include "playback/play_order.h"

#include <QSet>
#include <QtTest>

class PlayOrderTest : public QObject {
    Q_OBJECT

    QSet<QString> gone_;
    PlayOrder make() {
        return PlayOrder([this](const QString& path) { return !gone_.contains(path); });
    }

private slots:
    void init() { gone_.clear(); }

    // Each row: the list ("-" marks an entry whose file has gone), where play starts, and the
    // entries Next then visits until it finds none.
    void next_walks_on_past_gone_entries_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("visits");
        QTest::newRow("plain") << QStringList{"a", "b", "c"} << 0 << QList<int>{1, 2};
        QTest::newRow("gone passed over")
            << QStringList{"a", "-b", "c", "-d"} << 0 << QList<int>{2};
        QTest::newRow("a gone start still moves on")
            << QStringList{"-a", "b"} << 0 << QList<int>{1};
        QTest::newRow("end of the list stops") << QStringList{"a", "b"} << 1 << QList<int>{};
        QTest::newRow("only gone after") << QStringList{"a", "-b", "-c"} << 0 << QList<int>{};
    }
    void next_walks_on_past_gone_entries() {
        QFETCH(QStringList, list);
        QFETCH(int, start);
        QFETCH(QList<int>, visits);
        for (QString& entry : list) {
            if (entry.startsWith('-')) {
                entry.remove(0, 1);
                gone_.insert(entry);
            }
        }
        PlayOrder order = make();
        QVERIFY(order.start(list, start));
        QList<int> seen;
        for (int next = order.next_index(); next >= 0; next = order.next_index()) {
            seen << next;
            order.move_to(next);
        }
        QCOMPARE(seen, visits);
    }

    void previous_walks_back_past_gone_entries_and_stops_at_the_first() {
        gone_ = {"b"};
        PlayOrder order = make();
        QVERIFY(order.start({"a", "b", "c"}, 2, 7));
        QCOMPARE(order.playlist_id(), 7);
        QCOMPARE(order.previous_index(), 0);
        order.move_to(0);
        QCOMPARE(order.previous_index(), -1);
    }

    void a_start_outside_the_list_changes_nothing() {
        PlayOrder order = make();
        QVERIFY(order.start({"a", "b"}, 1, 3));
        QVERIFY(!order.start({"x"}, 1, 4));
        QVERIFY(!order.start({}, 0));
        QCOMPARE(order.current_path(), QStringLiteral("b"));
        QCOMPARE(order.playlist_id(), 3);
    }

    // The entry handed on to play without a break becomes the current one only when the player
    // goes on into it; a move of the user's own forgets it.
    void the_following_entry_is_taken_when_the_player_moves_on() {
        gone_ = {"b"};
        PlayOrder order = make();
        QCOMPARE(order.choose_following(), -1);
        QVERIFY(order.start({"a", "b", "c"}, 0));
        QCOMPARE(order.choose_following(), 2);
        QVERIFY(order.advance_to_following());
        QCOMPARE(order.current_path(), QStringLiteral("c"));
        QVERIFY(!order.advance_to_following());

        QVERIFY(order.start({"a", "b", "c"}, 0));
        QCOMPARE(order.choose_following(), 2);
        order.move_to(1);
        QVERIFY(!order.advance_to_following());
        QCOMPARE(order.current(), 1);
    }
};

QTEST_GUILESS_MAIN(PlayOrderTest)
#include "tst_play_order.moc"
