/*
 * Checks the order in which an album's tracks are listened to and the number read from the start
 * of a tag text. Both tests are data-driven: Qt Test calls the function ending in _data first,
 * then runs the test once for each row, with QFETCH reading that row's columns.
 */
#include "app/album_order.h"
#include "app/track_numbers.h"

#include <QtTest>
#include <algorithm>

class AlbumOrderTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: places as "disc:track:name", given in a shuffled order, and the names in the
    // order they are listened to.
    void places_sort_in_listening_order_data() {
        QTest::addColumn<QStringList>("places");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("track numbers over names")
            << QStringList{"0:3:a", "0:1:c", "0:2:b"} << QStringList{"c", "b", "a"};
        // y has no disc and so shares disc 1 with z, where track 1 precedes track 2; x comes last
        // although it is track 1 of its disc.
        QTest::newRow("discs first; no disc is disc 1")
            << QStringList{"2:1:x", "0:2:y", "1:1:z"} << QStringList{"z", "y", "x"};
        // Track 0 means unnumbered: a follows b, track 5 of the same disc, but still precedes w on
        // disc 2.
        QTest::newRow("unnumbered after the numbered tracks of their disc")
            << QStringList{"2:1:w", "1:0:a", "1:5:b"} << QStringList{"b", "a", "w"};
        QTest::newRow("names in natural order")
            << QStringList{"0:0:10 ten.mp3", "0:0:2 two.mp3", "0:0:1 one.mp3"}
            << QStringList{"1 one.mp3", "2 two.mp3", "10 ten.mp3"};
        // Digits compare by value, so 9 precedes 010, which counts as 10.
        QTest::newRow("letter case ignored, leading zeros equal")
            << QStringList{"0:0:b.mp3", "0:0:A.mp3", "0:0:track 010.mp3", "0:0:Track 9.mp3"}
            << QStringList{"A.mp3", "b.mp3", "Track 9.mp3", "track 010.mp3"};
        // Both values exceed a signed 64-bit integer, and a plain text comparison would put the
        // second one first.
        QTest::newRow("a long run of digits")
            << QStringList{"0:0:99999999999999999999", "0:0:100000000000000000000"}
            << QStringList{"99999999999999999999", "100000000000000000000"};
    }
    void places_sort_in_listening_order() {
        QFETCH(QStringList, places);
        QFETCH(QStringList, names);
        std::vector<AlbumOrder::Place> sorted;
        for (const QString& p : places) {
            // The last section runs to the end of the string, so a name may itself contain a
            // colon.
            sorted.push_back(
                {p.section(':', 0, 0).toInt(), p.section(':', 1, 1).toInt(), p.section(':', 2)});
        }
        std::sort(sorted.begin(), sorted.end(), AlbumOrder::before);
        QStringList got;
        for (const auto& place : sorted) {
            got << place.file_name;
        }
        QCOMPARE(got, names);
        // Two different names never tie, so the order does not depend on where rows start.
        QVERIFY(AlbumOrder::compare_names(u"01", u"1") != 0);
        QCOMPARE(AlbumOrder::compare_names(u"a", u"a"), 0);
    }

    void tag_texts_give_their_leading_number_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("n/total") << "3/12" << 3;
        QTest::newRow("leading zero") << "07" << 7;
        // Reading stops at the first character that is not a digit, which leaves the year.
        QTest::newRow("date") << "2001-05-17" << 2001;
        QTest::newRow("spaces") << " 4 " << 4;
        // Digits further on are not searched for.
        QTest::newRow("no digit first") << "A1" << 0;
        QTest::newRow("empty") << "" << 0;
        // The value does not fit a 32-bit int and gives 0, the same as no number at all.
        QTest::newRow("too large") << "123456789012" << 0;
    }
    void tag_texts_give_their_leading_number() {
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(TrackNumbers::leading_number(text), number);
    }
};

QTEST_MAIN(AlbumOrderTest)
#include "tst_album_order.moc"
