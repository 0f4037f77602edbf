#include "app/stop_token.h"
#include "audio/tag_io.h"
#include "audio/tag_writer_client.h"
#include "audio/tag_writer_failure.h"
#include "support/audio_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <functional>
#include <thread>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/stat.h>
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
    void a_writer_that_dies_on_a_file_leaves_it_as_it_was() {
        // The test hook aborts the writer on this title, as a fault inside TagLib would.
        TagWriterClient client(TagWriterClient::default_program(), {"--abort-on-title", "ABORT"});
        const QString first = track("first.mp3");
        const QString next = track("next.mp3");
        const QByteArray before = fixtures::read_bytes(first);
        const TagSet fatal{"ABORT", "Al", "Ar", "", ""};
        try {
            client.write_all(first, fatal);
            QFAIL("the write went ahead");
        } catch (const HopelessCorrupt& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(first + " could not be tagged safely"),
                     e.what());
        }
        QCOMPARE(fixtures::read_bytes(first), before);

        const TagSet want{"Next", "Al", "Ar", "Co", "Ge"};
        client.write_all(next, want);
        QCOMPARE(TagIO::read_basic(next), want);
        // No temporary copy left behind.
        const QStringList left = QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList({"first.mp3", "next.mp3"}));
    }

    // Copies go in batches: the one the writer dies on is refused, the others in the same
    // batch are made, and the sources are only read.
    void a_writer_that_dies_in_a_batch_of_copies_refuses_only_that_copy() {
        TagWriterClient client(TagWriterClient::default_program(), {"--abort-on-title", "ABORT"});
        QDir(tmp_.path()).mkdir("src");
        QDir(tmp_.path()).mkdir("out");
        const QList<TagSet> values{{"One", "Al", "Ar", "Co", "Ge"},
                                   {"ABORT", "Al", "Ar", "", ""},
                                   {"Three", "Al", "Ar", "", ""}};
        QList<TagWriteRequest::Copy> copies;
        QList<QByteArray> sources;
        for (int i = 0; i < values.size(); ++i) {
            const QString source = track(QString("src/%1.mp3").arg(i));
            sources << fixtures::read_bytes(source);
            const QString part = tmp_.path() + QString("/out/part-%1").arg(i);
            fixtures::write_bytes(part, QByteArray());
            copies.append({source, part, values[i]});
        }
        const QList<TagWriteReply::Outcome> got = client.copy_tagged(copies);
        QCOMPARE(got.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(fixtures::read_bytes(copies[i].source), sources[i]);
            if (i == 1) {
                QCOMPARE(got[i].status, TagWriteReply::Status::WriterDied);
                QVERIFY2(
                    got[i].message.startsWith(copies[i].source + " could not be tagged safely"),
                    qPrintable(got[i].message));
                continue;
            }
            QCOMPARE(got[i].status, TagWriteReply::Status::Done);
            QCOMPARE(got[i].size, QFileInfo(copies[i].part).size());
            QCOMPARE(TagIO::read_basic(copies[i].part), values[i]);
        }
        // A part file that is gone is not made again by the writer.
        const QString gone = tmp_.path() + "/out/gone";
        const QList<TagWriteReply::Outcome> missing =
            client.copy_tagged({{copies[0].source, gone, values[0]}});
        QCOMPARE(missing.front().status, TagWriteReply::Status::WriteFailed);
        QVERIFY(!QFileInfo::exists(gone));
    }

    // A writer that cannot be started fails every write as such, never as a file that cannot
    // be tagged, and leaves the file as it was.
#if defined(Q_OS_UNIX)
    // A job's stop ends a write under way at once, with the process doing it: here the source
    // is a pipe no one writes, which the writer would wait on for ever. Once the stop is taken
    // back, the next write is done by a new process.
    void a_stop_ends_a_write_under_way() {
        TagWriterClient client;
        const QString pipe = tmp_.path() + "/endless.mp3";
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const QString part = tmp_.path() + "/endless.part";
        QVERIFY(QFile(part).open(QIODevice::WriteOnly));
        StopSource asked;
        client.set_stop(asked.token());
        // Asked while the writer waits, or before it was sent: stopped either way.
        std::thread asker([&asked] {
            QThread::msleep(300);
            asked.request_stop();
        });
        QVERIFY_THROWS_EXCEPTION(StoppedMidFile,
                                 client.copy_tagged({{pipe, part, {"T", "A", "B", "", ""}}}));
        asker.join();
        QCOMPARE(client.process_id(), 0);

        client.set_stop({});
        const QString next = track("after-stop.mp3");
        const TagSet want{"After", "Al", "Ar", "Co", "Ge"};
        client.write_all(next, want);
        QCOMPARE(TagIO::read_basic(next), want);
        QVERIFY(QFile::remove(pipe));
        QVERIFY(QFile::remove(part));
    }
#endif

    void a_writer_that_cannot_start_fails_every_write() {
        const QString program = tmp_.path() + "/no-such-dir/bramble-tag-writer";
        TagWriterClient client(program);
        const QString path = track("unstarted.mp3");
        const QByteArray before = fixtures::read_bytes(path);
        const auto check = [&](const std::function<void()>& write) {
            try {
                write();
                QFAIL("no failure");
            } catch (const TagWriterUnavailable& e) {
                const QString what = QString::fromUtf8(e.what());
                QVERIFY2(what.startsWith("Bramble's tag writer cannot be started: ") &&
                             what.contains(program),
                         e.what());
            }
        };
        check([&] { client.write_all(path, {"T", "A", "B", "C", "G"}); });
        check([&] {
            client.copy_tagged({{path, tmp_.path() + "/part", {"T", "A", "B", "", ""}}});
        });
        QVERIFY_THROWS_EXCEPTION(TagWriterUnavailable, client.ensure_started());
        QCOMPARE(fixtures::read_bytes(path), before);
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
