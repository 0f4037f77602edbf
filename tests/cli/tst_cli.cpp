#include "audio/tag_io.h"
#include "support/audio_fixtures.h"
#include "support/damaged_audio.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// bramble-cli as a user runs it: copied alone into a portable folder that holds the library.
class CliTest : public QObject {
    Q_OBJECT

    struct Result {
        int status = -1;
        QString out;
        QString err;
    };

    QTemporaryDir tmp_;
    QString app_;

    Result run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(app_);
        p.start(app_ + "/bramble-cli", args);
        if (!p.waitForFinished(120000)) {
            return {};
        }
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    QString track(const QString& rel, const fixtures::Tags& tags, const QString& kind = "mp3") {
        fixtures::AudioOptions opts;
        opts.kind = kind;
        return fixtures::make_audio(app_ + "/" + rel, tags, opts);
    }

private slots:
    void init() {
        app_ = tmp_.path() + "/" + QString::number(QRandomGenerator::global()->generate()) + "/app";
        QVERIFY(QDir().mkpath(app_));
        QVERIFY(
            QFile::copy(QStringLiteral(BRAMBLE_BINARY_DIR "/bramble-cli"), app_ + "/bramble-cli"));
        QFile::setPermissions(app_ + "/bramble-cli",
                              QFile::permissions(app_ + "/bramble-cli") | QFileDevice::ExeOwner);
    }

    void usage_errors_give_status_2() {
        QCOMPARE(run({}).status, 2);
        QCOMPARE(run({"frobnicate"}).status, 2);
        QCOMPARE(run({"rename", "only-one"}).status, 2);
        const Result help = run({"playlist", "--help"});
        QCOMPARE(help.status, 0);
        QVERIFY(help.out.contains("remove NAME POSITION"));
        QCOMPARE(run({"tags", app_ + "/missing.mp3"}).status, 2);
    }

    // Damaged files are refused with the failure named and left byte for byte; nothing aborts.
    void tags_refuses_damaged_files() {
        for (const damaged::Case& c : damaged::cases(app_ + "/seeds")) {
            const QString f = fixtures::write_bytes(app_ + "/dmg/" + c.name + c.ext, c.bytes);
            const Result r = run({"tags", f, "--title", "New"});
            QVERIFY2(r.status == 1, c.name);
            QVERIFY2(r.err.contains("write failed (" + f + "): ") ||
                         r.err.contains("Unsupported or corrupt container for " + f),
                     qPrintable(r.err));
            QCOMPARE(fixtures::read_bytes(f), c.bytes);
        }
    }

    void tags_read_and_write_all_five() {
        const QString f = track("x/a.mp3", {"T", "Al", "Ar", "Co", "Ge"});
        Result r = run({"tags", f, "--json"});
        QCOMPARE(r.status, 0);
        QJsonObject j = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(j["title"].toString(), QString("T"));
        QCOMPARE(j["kind"].toString(), QString("mp3"));
        r = run({"tags", f, "--title", QString::fromUtf8("Ünïcode 東京"), "--genre", ""});
        QCOMPARE(r.status, 0);
        const TagSet t = TagIO::read_basic(f);
        QCOMPARE(t.title, QString::fromUtf8("Ünïcode 東京"));
        QCOMPARE(t.album, QString("Al"));
        QCOMPARE(t.genre, QString());
        const QString junk = fixtures::write_bytes(app_ + "/junk.mp3", QByteArray(4096, 'q'));
        r = run({"tags", junk, "--title", "x"});
        QCOMPARE(r.status, 1);
        QVERIFY(r.err.contains("junk.mp3"));
        QCOMPARE(fixtures::read_bytes(junk), QByteArray(4096, 'q'));
    }

    void reconcile_then_playlists_then_rm() {
        track("Library/Rock/Band/One/01.mp3", {"First", "One", "Band", "", "Rock"});
        track("Library/Rock/Band/One/02.m4a", {"Second", "One", "Band", "", "Rock"}, "m4a");
        Result r = run({"reconcile"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith("Reconcile complete.\n\nScanned: 2\nInserted: 2\n"),
                 qPrintable(r.out));
        QVERIFY(QFile::exists(app_ + "/library.sqlite3"));

        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 1);
        r = run({"playlist", "add", "Mix", "Library/Rock/Band/One/02.m4a",
                 app_ + "/Library/Rock/Band/One/01.mp3"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains("Added 2 track(s)"));
        const QByteArray m3u = fixtures::read_bytes(app_ + "/Playlists/Mix.m3u8");
        QCOMPARE(m3u, QByteArray("#EXTM3U\r\n") +
                          (app_ + "/Library/Rock/Band/One/02.m4a\r\n").toUtf8() +
                          (app_ + "/Library/Rock/Band/One/01.mp3\r\n").toUtf8());
        r = run({"playlist", "show", "Mix", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 2);
        QCOMPARE(run({"playlist", "remove", "Mix", "1"}).status, 0);
        r = run({"playlist", "list", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().at(0).toObject()["tracks"].toInt(),
                 1);
        QCOMPARE(run({"playlist", "delete", "Nope"}).status, 1);

        r = run({"rm", "Library/Rock/Band/One/01.mp3", "Library/none.mp3"});
        QCOMPARE(r.status, 1);
        QVERIFY(r.err.contains("none.mp3"));
        QVERIFY(QFile::exists(app_ + "_RECYCLE_BIN/Library/Rock/Band/One/01.mp3"));
        r = run({"playlist", "show", "Mix", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0);
        QCOMPARE(run({"playlist", "delete", "Mix"}).status, 0);
        QVERIFY(!QFile::exists(app_ + "/Playlists/Mix.m3u8"));
    }
    void import_ls_edit_rename() {
        const QString src =
            tmp_.path() + "/src-" + QString::number(QRandomGenerator::global()->generate());
        fixtures::make_audio(src + "/Album X/01.mp3", {"One", "Tagged Album", "Band", "", "Rock"});
        fixtures::AudioOptions m4a;
        m4a.kind = "m4a";
        fixtures::make_audio(src + "/Album X/02.m4a",
                             {"Two", "Tagged Album", "Band", "Comp", "Rock"}, m4a);

        Result r = run({"plan", src, "--json"});
        QCOMPARE(r.status, 0);
        const QJsonArray plan = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(plan.size(), 2);
        QCOMPARE(plan[0].toObject()["target"].toString(),
                 app_ + "/Library/Rock/Band/Album X/01.mp3");
        QVERIFY(plan[0].toObject()["include"].toBool());

        r = run({"import", src});
        QCOMPARE(r.status, 0);
        QVERIFY(!QDir(app_ + "/Library/Rock").exists()); // without --yes nothing changes

        r = run({"import", "--yes", src});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("Copied: 2"), qPrintable(r.out));
        const QString one = app_ + "/Library/Rock/Band/Album X/01.mp3";
        QVERIFY(QFile::exists(one));
        QCOMPARE(TagIO::read_basic(one).album, QString("Album X"));
        QVERIFY(QFile::exists(src + "/Album X/01.mp3")); // sources are only read

        r = run({"plan", src, "--json"});
        QVERIFY(!QJsonDocument::fromJson(r.out.toUtf8()).array()[0].toObject()["include"].toBool());

        r = run({"ls", "--json"});
        QCOMPARE(r.status, 0);
        const QJsonArray genres = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(genres.size(), 1);
        QCOMPARE(genres[0].toObject()["name"].toString(), QString("Rock"));
        r = run({"ls", "--search", "M4A"});
        QVERIFY2(r.out.contains("02.m4a") && !r.out.contains("01.mp3"), qPrintable(r.out));
        QCOMPARE(run({"ls", "--group", "decade"}).status, 2);

        r = run({"edit", "--genre", "Jazz", "Library/Rock/Band/Album X/01.mp3"});
        QCOMPARE(r.status, 0);
        const QString moved = app_ + "/Library/Jazz/Band/Album X/01.mp3";
        QVERIFY(QFile::exists(moved));
        QCOMPARE(TagIO::read_basic(moved).genre, QString("Jazz"));

        r = run({"rename", moved, "AC/DC: Live"});
        QCOMPARE(r.status, 0);
        const QString renamed = app_ + "/Library/Jazz/Band/Album X/ACDC Live.mp3";
        QVERIFY2(QFile::exists(renamed), qPrintable(r.out + r.err));
        QCOMPARE(TagIO::read_basic(renamed).title, QString("AC/DC: Live"));
        r = run({"ls", "--json", "--search", "live"});
        QVERIFY(r.out.contains("ACDC Live.mp3"));
        QCOMPARE(run({"rename", "Library/none.mp3", "x"}).status, 1);
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
