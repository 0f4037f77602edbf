/*
 * Makes one small MP3 and one M4A with make_audio() and lets ffprobe, a reader independent of the
 * fixture code, say what they are. Each data row runs the whole path once: generate, probe, search
 * the printed text.
 */
#include "support/audio_fixtures.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The generated files are what other programs read as real MP3 and M4A files with tags.
class FixturesTest : public QObject {
    Q_OBJECT

private slots:
    void made_files_probe_as_audio_with_tags_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("format");
        QTest::newRow("mp3") << "mp3"
                             << "mp3";
        // ffprobe names its demuxer, not the extension, so an M4A answers with this whole list.
        QTest::newRow("m4a") << "m4a"
                             << "mov,mp4,m4a,3gp,3g2,mj2";
    }
    void made_files_probe_as_audio_with_tags() {
        QFETCH(QString, kind);
        QFETCH(QString, format);
        QTemporaryDir dir;
        fixtures::AudioOptions opts;
        opts.kind = kind;
        // The blank and the leading dash try awkward names, and the folder "a b" does not exist
        // before this call.
        const QString path =
            fixtures::make_audio(dir.path() + "/a b/-x." + kind,
                                 {QString::fromUtf8("Tïtle"), "Al", "Ar", "Co", "Ge"}, opts);
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-show_entries",
                                "format=format_name:format_tags=title,composer", "-of",
                                "default=nw=1", "file:" + path});
        // A missing or hanging ffprobe fails the test here.
        QVERIFY(probe.waitForFinished(30000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        QVERIFY2(out.contains("format_name=" + format), qPrintable(out));
        QVERIFY2(out.contains(QString::fromUtf8("TAG:title=Tïtle")), qPrintable(out));
        QVERIFY2(out.contains("TAG:composer=Co"), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(FixturesTest)
#include "tst_fixtures.moc"
