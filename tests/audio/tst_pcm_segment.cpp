/*
 * Checks how a view on PCM data measures itself in milliseconds and how it is cut at a time. One
 * test runs a table of sizes and cut points, the other cuts twice in a row. Lengths follow from
 * the byte count at 44100 frames a second, so the sample values play no part.
 */
#include "audio/pcm_segment.h"

#include <QtTest>

namespace {

QByteArray frames(qint64 n, int extra_bytes = 0) {
    return QByteArray(n * PcmSegment::BYTES_PER_FRAME + extra_bytes, '\x01');
}

} // namespace

class PcmSegmentTest : public QObject {
    Q_OBJECT

private slots:
    void length_and_cut_data() {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<qint64>("cut_ms");
        QTest::addColumn<qint64>("length_ms");
        QTest::addColumn<qint64>("cut_length_ms");
        QTest::addColumn<qint64>("cut_offset_frames");

        QTest::newRow("empty") << QByteArray() << 0LL << 0LL << 0LL << 0LL;
        // A millisecond is 44.1 frames, so 44 frames fall just short of one and 45 would be the
        // first count to give 1.
        QTest::newRow("under one ms is 0 ms") << frames(44) << 0LL << 0LL << 0LL << 0LL;
        QTest::newRow("one second") << frames(44100) << 0LL << 1000LL << 1000LL << 0LL;
        // 44188 frames last just under 1002 ms, which gives 1001.
        QTest::newRow("whole ms are truncated")
            << frames(44100 + 88) << 0LL << 1001LL << 1001LL << 0LL;
        QTest::newRow("a trailing partial frame is ignored")
            << frames(44100, 3) << 0LL << 1000LL << 1000LL << 0LL;
        QTest::newRow("cut in the middle") << frames(44100) << 500LL << 1000LL << 500LL << 22050LL;
        QTest::newRow("cut at the end") << frames(44100) << 1000LL << 1000LL << 0LL << 44100LL;
        QTest::newRow("cut past the end") << frames(44100) << 5000LL << 1000LL << 0LL << 44100LL;
        QTest::newRow("cut before the start") << frames(44100) << -20LL << 1000LL << 1000LL << 0LL;
    }
    void length_and_cut() {
        QFETCH(QByteArray, pcm);
        QFETCH(qint64, cut_ms);
        QFETCH(qint64, length_ms);
        QFETCH(qint64, cut_length_ms);
        QFETCH(qint64, cut_offset_frames);
        const PcmSegment seg(pcm);
        QCOMPARE(seg.length_ms(), length_ms);
        const PcmSegment cut = seg.cut_from(cut_ms);
        QCOMPARE(cut.length_ms(), cut_length_ms);
        QCOMPARE(cut.offset_bytes(), cut_offset_frames * PcmSegment::BYTES_PER_FRAME);
        // The integer division drops a partial frame, so offset and size together cover the whole
        // frames and leave out the 3 extra bytes.
        QCOMPARE(cut.size_bytes() + cut.offset_bytes(),
                 pcm.size() / PcmSegment::BYTES_PER_FRAME * PcmSegment::BYTES_PER_FRAME);
        // A cut moves the offset over the same buffer and copies no samples.
        QVERIFY(cut.buffer().isSharedWith(seg.buffer()));
    }

    void a_cut_of_a_cut_counts_from_its_own_start() {
        const PcmSegment seg(frames(44100 * 3));
        const PcmSegment cut = seg.cut_from(1000).cut_from(500);
        QCOMPARE(cut.length_ms(), 1500LL);
        // The offset counts from the start of the shared buffer: 1000 + 500 ms are 66150 frames.
        QCOMPARE(cut.offset_bytes(), 66150LL * PcmSegment::BYTES_PER_FRAME);
    }
};

QTEST_GUILESS_MAIN(PcmSegmentTest)
#include "tst_pcm_segment.moc"
