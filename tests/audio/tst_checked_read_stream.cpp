/*
 * Drives CheckedReadStream and TagLib's own FileStream through the same series of random seeks and
 * reads on one file, and expects equal data and an equal position after each step. Fixed seeds
 * make every run repeat the same steps. Two more tests cover the failed flag, which has to be set
 * for a file that is missing and for one that shrinks while open.
 */
#include "audio/checked_read_stream.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <taglib/tfilestream.h>

namespace {

QString write_random(const QString& path, int size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (char& b : bytes) {
        b = static_cast<char>(gen.bounded(256));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size) {
        // The caller sees a failed write as an empty path.
        return QString();
    }
    return path;
}

} // namespace

// The scan's stream answers every read, seek and position question as TagLib's own file
// stream does, and notices a file that shrinks under it.
class CheckedReadStreamTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void reads_as_the_file_stream_does_data() {
        QTest::addColumn<int>("size");
        // Empty, smaller than a block, a few blocks, and larger than both blocks together.
        for (const int size : {0, 100, 40000, 300000}) {
            QTest::addRow("%d bytes", size) << size;
        }
    }
    void reads_as_the_file_stream_does() {
        QFETCH(int, size);
        const QString path = write_random(tmp_.filePath(QString("r%1").arg(size)), size, 7);
        QVERIFY(!path.isEmpty());
        const QByteArray name = QFile::encodeName(path);
        TagLib::FileStream plain(name.constData(), true);
        CheckedReadStream checked(name.constData());
        QVERIFY(checked.isOpen());
        QCOMPARE(checked.length(), plain.length());
        QRandomGenerator gen(size + 1);
        const long len = plain.length();
        for (int step = 0; step < 3000; ++step) {
            switch (gen.bounded(4)) {
            case 0: { // a parser's way: from the start, from here, from the end
                // Runs from -100 to the length plus 99, so seeks before the start and past the end
                // are tried too.
                const long offset = long(gen.bounded(int(len) + 200)) - 100;
                const auto where = static_cast<TagLib::IOStream::Position>(gen.bounded(3));
                plain.seek(offset, where);
                checked.seek(offset, where);
                break;
            }
            default: {
                // About one read in ten may ask for up to 69999 bytes, the others for less than
                // 3000; a count of 0 can occur as well.
                const unsigned long count =
                    gen.bounded(10) == 0 ? gen.bounded(70000) : gen.bounded(3000);
                QCOMPARE(checked.readBlock(count), plain.readBlock(count));
                break;
            }
            }
            QCOMPARE(checked.tell(), plain.tell());
        }
        // Many steps have read at or past the end by now, which is no failure as long as the file
        // keeps its size.
        QVERIFY(!checked.failed());
    }

    void missing_file_fails() {
        CheckedReadStream stream(QFile::encodeName(tmp_.filePath("absent")).constData());
        QVERIFY(!stream.isOpen());
        QVERIFY(stream.failed());
        QVERIFY(stream.readBlock(10).isEmpty());
    }

    void a_file_that_shrinks_while_read_fails() {
        const QString path = write_random(tmp_.filePath("shrinks"), 100000, 3);
        QVERIFY(!path.isEmpty());
        CheckedReadStream stream(QFile::encodeName(path).constData());
        QCOMPARE(stream.readBlock(100).size(), 100u);
        QVERIFY(QFile::resize(path, 20000));
        // 60000 lies within the 100000 bytes the file had on opening but beyond the 20000 left, so
        // the empty read means lost data and not an ordinary end of file.
        stream.seek(60000);
        QVERIFY(stream.readBlock(1000).isEmpty());
        QVERIFY(stream.failed());
    }
};

QTEST_GUILESS_MAIN(CheckedReadStreamTest)
#include "tst_checked_read_stream.moc"
