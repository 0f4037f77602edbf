#include "audio/tag_io.h"
#include "audio/tag_write_message.h"
#include "support/audio_fixtures.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

const QString program = QStringLiteral(BRAMBLE_BINARY_DIR "/bramble-tag-writer");

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The writer fed input on its standard input, which is then closed, as Bramble's end of the
// pipe closes when Bramble goes.
Run run_writer(const QByteArray& input, const QStringList& args = {}) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) {
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

QByteArray header_claiming(quint64 size) {
    QByteArray h(tag_write_frame::HEADER, '\0');
    qToLittleEndian<quint64>(size, h.data());
    return h;
}

} // namespace

// The tag writer program on its own, as Bramble drives it over the pipe: every malformed input
// ends it with status 2 and nothing written, never a crash or a huge allocation.
class TagWriterProgramTest : public QObject {
    Q_OBJECT

private slots:
    void malformed_input_ends_it_with_nothing_written_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("closed at once") << QByteArray() << QStringList() << 0;
        QTest::newRow("started by hand") << QByteArray() << QStringList{"--help"} << 2;
        QTest::newRow("payload cut short")
            << header_claiming(100) + QByteArray(10, 'x') << QStringList() << 2;
        QTest::newRow("size past any payload")
            << header_claiming(quint64(1) << 40) << QStringList() << 2;
        QTest::newRow("garbage payload")
            << header_claiming(12) + QByteArray(12, '\xff') << QStringList() << 2;
    }
    void malformed_input_ends_it_with_nothing_written() {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        const Run r = run_writer(input, args);
        QCOMPARE(r.status, status);
        QVERIFY(r.out.isEmpty());
    }

    // One well-formed request after another on the same pipe, each answered by its own reply.
    void answers_each_request_in_turn() {
        QTemporaryDir dir;
        fixtures::Tags old;
        old.title = "Old";
        fixtures::AudioOptions m4a;
        m4a.kind = "m4a";
        const QString a = fixtures::make_audio(dir.path() + "/a.mp3", old);
        const QString b = fixtures::make_audio(dir.path() + "/b.m4a", old, m4a);
        TagWriteRequest first;
        first.path = a;
        first.values = {"New A", "Album", "Artist", "Composer", "Rock"};
        TagWriteRequest second = first;
        second.path = b;
        second.values.title = "New B";
        const Run r = run_writer(first.frame() + second.frame());
        QCOMPARE(r.status, 0);

        QByteArray rest = r.out;
        for (int i = 0; i < 2; ++i) {
            QVERIFY(rest.size() >= tag_write_frame::HEADER);
            const quint64 size = tag_write_frame::payload_size(rest.constData());
            const std::optional<TagWriteReply> reply =
                TagWriteReply::from_payload(rest.mid(tag_write_frame::HEADER, qsizetype(size)));
            QVERIFY(reply);
            QCOMPARE(reply->status, TagWriteReply::Status::Done);
            rest = rest.mid(tag_write_frame::HEADER + qsizetype(size));
        }
        QVERIFY(rest.isEmpty());
        QCOMPARE(TagIO::read_basic(a), first.values);
        QCOMPARE(TagIO::read_basic(b), second.values);
    }
};

QTEST_GUILESS_MAIN(TagWriterProgramTest)
#include "tst_tag_writer_program.moc"
