#include "audio/tag_io.h"
#include "audio/tag_writer_client.h"
#include "support/audio_fixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/types.h>
#endif

// The tag writer process: a write on which it dies costs that file its tags, never Bramble,
// and the next write is done by a new one.
class TagWriterClientTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

    QString track(const QString& name) {
        return fixtures::make_audio(tmp_.path() + "/" + name, {"T", "Al", "Ar", "", ""});
    }

private slots:
    void a_writer_that_dies_on_a_file_leaves_it_as_it_was_data() {
        QTest::addColumn<bool>("in_memory");
        QTest::newRow("file rewritten") << false;
        QTest::newRow("bytes tagged for a copy") << true;
    }
    void a_writer_that_dies_on_a_file_leaves_it_as_it_was() {
        QFETCH(bool, in_memory);
        // The test hook aborts the writer on this title, as a fault inside TagLib would.
        TagWriterClient client(TagWriterClient::default_program(), {"--abort-on-title", "ABORT"});
        const QString first = track(QString("first-%1.mp3").arg(in_memory));
        const QString next = track(QString("next-%1.mp3").arg(in_memory));
        const QByteArray before = fixtures::read_bytes(first);
        const TagSet fatal{"ABORT", "Al", "Ar", "", ""};
        try {
            if (in_memory) {
                client.with_tags(first, before, fatal);
            } else {
                client.write_all(first, fatal);
            }
            QFAIL("the write went ahead");
        } catch (const HopelessCorrupt& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(first + " could not be tagged safely"),
                     e.what());
        }
        QCOMPARE(fixtures::read_bytes(first), before);

        const TagSet want{"Next", "Al", "Ar", "Co", "Ge"};
        if (in_memory) {
            const QByteArray tagged = client.with_tags(next, fixtures::read_bytes(next), want);
            fixtures::write_bytes(next, tagged);
        } else {
            client.write_all(next, want);
        }
        QCOMPARE(TagIO::read_basic(next), want);
        // No temporary copy left behind.
        const QStringList left = QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.filter(QRegularExpression("^(first|next)-[01]\\.mp3$")).size() == left.size(),
                 qPrintable(left.join(", ")));
    }

#if defined(Q_OS_UNIX)
    // One that ended between two writes ended on neither: the next write starts another.
    void a_writer_killed_while_idle_is_started_again() {
        TagWriterClient client;
        const QString f = track("idle.mp3");
        client.write_all(f, {"One", "", "", "", ""});
        const qint64 pid = client.process_id();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        // Gone, or a zombie that only its parent's next look at it will clear.
        QTRY_VERIFY(!QFile::exists(QString("/proc/%1").arg(pid)) ||
                    QString::fromLatin1(fixtures::read_bytes(QString("/proc/%1/stat").arg(pid)))
                        .section(") ", 1, 1)
                        .startsWith('Z'));
        client.write_all(f, {"Two", "", "", "", ""});
        QCOMPARE(TagIO::read_basic(f).title, QString("Two"));
        QVERIFY(client.process_id() != pid);
    }
#endif
};

QTEST_GUILESS_MAIN(TagWriterClientTest)
#include "tst_tag_writer_client.moc"
