/*
 * Runs the bramble-cli program as a separate process and checks what a user would see of it: exit
 * status, output, files on disk, tags and the error log. Before each test, and before each data
 * row, init() builds a new application folder with the program and its tag writer and stores its
 * path in app_, on which the helpers and tests build their paths. Tests lay out audio files with
 * track() or the fixtures, call run(), and then compare the returned status, out and err with the
 * disk. What the program has stored is looked at through its own commands, mostly "ls --json" and
 * "playlist show --json". Status 0 stands for success, 1 for a command that failed in whole or
 * part, and 2 for wrong usage.
 */
#include "audio/tag_io.h"
#include "support/audio_fixtures.h"
#include "support/cli_process.h"
#include "support/damaged_audio.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <nlohmann/json.hpp>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/types.h>
#endif

namespace {

// JSON printed a piece at a time reads, and is laid out, as the whole document printed at once.
void check_json_layout(const QString& out) {
    // accept() goes first because parse() throws on bad input, and an exception would hide the
    // output. ordered_json keeps the keys in the order they were printed, so dump(2) gives back
    // the same text only if the program indents by two blanks and ends with one newline. A failing
    // check returns from this helper only; the calling test goes on to its next line, though it is
    // already marked as failed.
    const std::string text = out.toStdString();
    QVERIFY2(nlohmann::ordered_json::accept(text), qPrintable(out));
    QCOMPARE(out, QString::fromStdString(nlohmann::ordered_json::parse(text).dump(2) + "\n"));
}

} // namespace

// bramble-cli as a user runs it: copied alone into a portable folder that holds the library.
class CliTest : public QObject {
    Q_OBJECT

    using Result = fixtures::CliResult;

    // One folder for the whole run, shared by all tests and removed with the test object. Tests
    // keep apart by using random names below it.
    QTemporaryDir tmp_;
    // Has no trailing slash, so app_ + "/x" is inside the folder, while app_ + "_RECYCLE_BIN"
    // names a folder beside it.
    QString app_;

    Result run(const QStringList& args) { return fixtures::run_cli(app_, args); }

    // The first "path" anywhere in a JSON tree.
    static QString first_path(const QJsonValue& v) {
        // Searches depth first. An object's own "path" wins over those of its children, and an
        // empty string means that nothing was found, so an empty "path" in a child counts as none
        // and the search goes on to the next child.
        if (v.isObject()) {
            const QJsonObject o = v.toObject();
            if (o.contains("path")) {
                return o["path"].toString();
            }
            // Iterating a QJsonObject gives the values sorted by key, not in printed order. With
            // several tracks the result therefore need not be the first one printed; the caller
            // here has just one.
            for (const QJsonValue& child : o) {
                if (const QString p = first_path(child); !p.isEmpty()) {
                    return p;
                }
            }
        } else if (v.isArray()) {
            for (const QJsonValue& child : v.toArray()) {
                if (const QString p = first_path(child); !p.isEmpty()) {
                    return p;
                }
            }
        }
        return QString();
    }

    // bramble-cli as an ordinary user: root without the right to pass over file permissions.
    // Status -1 when this system cannot drop that right.
    Result run_unprivileged(const QStringList& args) {
        // The leading minus signs take the two capabilities out of the bounding set. A program
        // that root then starts cannot get them back, so file modes bind it as they bind other
        // users.
        static const QStringList drop = {"--bounding-set=-dac_override,-dac_read_search"};
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        // The trial run of "true" tells a setpriv that is not allowed to do this from a
        // bramble-cli that fails: without it, setpriv's own error status would look like the
        // result of the command under test.
        if (setpriv.isEmpty() || QProcess::execute(setpriv, drop + QStringList{"true"}) != 0) {
            return {};
        }
        // The third argument is a command line put in front of bramble-cli, so setpriv drops the
        // rights and then starts the program with them gone.
        return fixtures::run_cli(app_, args, QStringList{setpriv} + drop);
    }

    // Replaces the whole settings file, so "last_root" is the only setting afterwards. Call it
    // before the run that should use the other root; without it the tests find the library in app_
    // itself.
    void set_root(const QString& root) {
        QFile f(app_ + "/settings.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is flushed and closed when f goes out of scope, which is before the next run()
        // can read it.
        f.write(QJsonDocument(QJsonObject{{"last_root", root}}).toJson());
    }

    // Reads the file anew at each call and returns all of it, including entries from earlier runs
    // in the same test. The log stays in app_ even when set_root() has put the library somewhere
    // else.
    QString error_log() {
        return QString::fromUtf8(fixtures::read_bytes(app_ + "/bramble_errors.log"));
    }

    // Puts a file straight into place, bypassing the import, so the program's store knows nothing
    // of it until a reconcile. The path is relative to app_, and the result is the full path. The
    // tags are given as title, album, artist, a fourth value and genre. The kind has to be passed
    // along with the extension: "02.m4a" needs "m4a", as the default makes an MP3.
    QString track(const QString& rel, const fixtures::Tags& tags, const QString& kind = "mp3") {
        fixtures::AudioOptions opts;
        opts.kind = kind;
        return fixtures::make_audio(app_ + "/" + rel, tags, opts);
    }

private slots:
    void init() {
        // The random level above "app" gives each test a parent folder of its own. Tests put their
        // sources there, and the recycle bin and duplicate folders appear there too, without
        // meeting those of another test.
        app_ = tmp_.path() + "/" + QString::number(QRandomGenerator::global()->generate()) + "/app";
        QVERIFY(QDir().mkpath(app_));
        QVERIFY(fixtures::install_cli(app_));
        // The tag writer beside it, as in the portable folder.
        QVERIFY(QFile::copy(QStringLiteral(BRAMBLE_BINARY_DIR "/bramble-tag-writer"),
                            app_ + "/bramble-tag-writer"));
        // Adds the owner's execute bit to whatever the copy already has, as the program must be
        // able to start it. Some tests later take this bit away or replace the file, which is
        // harmless to others since each has its own copy.
        QFile::setPermissions(app_ + "/bramble-tag-writer",
                              QFile::permissions(app_ + "/bramble-tag-writer") |
                                  QFileDevice::ExeOwner);
    }

    // No command, an unknown command and a missing argument are all usage errors.
    void usage_errors_give_status_2() {
        QCOMPARE(run({}).status, 2);
        QCOMPARE(run({"frobnicate"}).status, 2);
        QCOMPARE(run({"rename", "only-one"}).status, 2);
        // Help that was asked for is a success and goes to standard output, unlike the usage
        // errors above.
        const Result help = run({"playlist", "--help"});
        QCOMPARE(help.status, 0);
        QVERIFY(help.out.contains("remove NAME POSITION"));
        // A file that does not exist counts as wrong usage here (2), while a file that exists but
        // is damaged gives 1, as the next test shows.
        QCOMPARE(run({"tags", app_ + "/missing.mp3"}).status, 2);
    }

    // Damaged files are refused with the failure named and left byte for byte; nothing aborts.
    void tags_refuses_damaged_files() {
        for (const damaged::Case& c : damaged::cases(app_ + "/seeds")) {
            const QString f = fixtures::write_bytes(app_ + "/dmg/" + c.name + c.ext, c.bytes);
            const Result r = run({"tags", f, "--title", "New"});
            // Exactly 1 is asked for, not just any failure, so that a crash or a usage error does
            // not pass as a refusal.
            QVERIFY2(r.status == 1, c.name);
            // The damage may be noticed when the file is opened or when it is written, so either
            // message will do, but both must name the file.
            QVERIFY2(r.err.contains("write failed (" + f + "): ") ||
                         r.err.contains("Unsupported or corrupt container for " + f),
                     qPrintable(r.err));
            // The command was asked to write a title, so unchanged bytes show that the refusal
            // came before anything in the file was touched.
            QCOMPARE(fixtures::read_bytes(f), c.bytes);
        }
    }

    // An MP3 whose end tags start inside its ID3v2 tag, overlap or reach past the file, beside
    // a healthy one: the healthy one is imported, the damaged one refused by the guard (not
    // by a dying tag writer) and left as it was; its tags can still be read.
    void damaged_mp3_beside_a_healthy_one_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The rows are built before init() has run for this test, so app_ does not yet hold its
        // folder; tmp_ is used instead.
        for (const damaged::Case& c : damaged::cases(tmp_.path() + "/seeds")) {
            if (c.ext == ".mp3" && c.bytes.size() > 10) {
                QTest::newRow(c.name) << c.bytes;
            }
        }
    }
    void damaged_mp3_beside_a_healthy_one() {
        QFETCH(QByteArray, bytes);
        // Beside the application folder, not in it, so the search below app_ further down cannot
        // find the source file itself.
        const QString src = QFileInfo(app_).path() + "/src";
        // The album tag is empty; the folder "Alb" supplies the album. Genre and artist come from
        // the tags, which gives Library/Rock/Band/Alb.
        fixtures::make_audio(src + "/Alb/healthy.mp3", {"H", "", "Band", "", "Rock"});
        const QString bad = fixtures::write_bytes(src + "/Alb/damaged.mp3", bytes);

        const Result r = run({"import", "--yes", src});
        // One refused file is enough for status 1, although the import carried on and copied the
        // other.
        QVERIFY2(r.status == 1, qPrintable(QString::number(r.status) + r.err));
        QVERIFY2(r.out.contains("Copied: 1") && r.out.contains("Skipped: 1"), qPrintable(r.out));
        QVERIFY(QFile::exists(app_ + "/Library/Rock/Band/Alb/healthy.mp3"));
        QCOMPARE(fixtures::read_bytes(bad), bytes);
        // Looks through the whole application folder, hidden files included, so that a copy, a
        // set-aside file or a leftover with this name would be found wherever it lay.
        QDirIterator it(app_, {"damaged*"}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.next()));
        // The log must name the file, but not with the message used when the tag writer dies. That
        // is how the test tells a refusal by the guard from a crash that was caught.
        QVERIFY2(error_log().contains(bad) && !error_log().contains("could not be tagged safely"),
                 qPrintable(error_log()));

        // Only writing is refused: showing the tags succeeds, and it leaves the bytes alone as
        // well.
        QCOMPARE(run({"tags", bad}).status, 0);
        QCOMPARE(fixtures::read_bytes(bad), bytes);
    }

    // A name part that sanitizes to nothing takes its level's placeholder (import, edit) or
    // is refused (rename); it never drops a level or makes a hidden ".mp3".
    void name_parts_that_sanitize_to_nothing_data() {
        QTest::addColumn<QString>("name");
        // These rows are left with nothing once forbidden characters, dots and blanks at the end
        // are taken away, each for a different reason.
        QTest::newRow("dot") << ".";
        QTest::newRow("two dots") << "..";
        QTest::newRow("blanks") << "   ";
        QTest::newRow("only invalid characters") << "<>:\"|?*";
    }
    void name_parts_that_sanitize_to_nothing() {
        QFETCH(QString, name);
        const QString src = QFileInfo(app_).path() + "/src";
        // The bad name is the genre of one file and the artist of the other, so each level of
        // Library/genre/artist/album is tried with the rest of the path in order.
        fixtures::make_audio(src + "/Alb/g.mp3", {"G", "", "Band", "", name});
        fixtures::make_audio(src + "/Alb/a.mp3", {"A", "", name, "", "Rock"});
        Result r = run({"import", "--yes", src});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QVERIFY(QFile::exists(app_ + "/Library/TO_DO/Band/Alb/g.mp3"));
        QVERIFY(QFile::exists(app_ + "/Library/Rock/NO_ARTIST/Alb/a.mp3"));

        // The edit replaces a good genre by the bad one, so the file has to move from Rock to
        // TO_DO. The artist level keeps its NO_ARTIST folder.
        r = run({"edit", "--genre", name, "Library/Rock/NO_ARTIST/Alb/a.mp3"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QString edited = app_ + "/Library/TO_DO/NO_ARTIST/Alb/a.mp3";
        QVERIFY(QFile::exists(edited));
        // Only the folder gets the placeholder.
        QCOMPARE(TagIO::read_basic(edited).genre, name); // the tag as typed

        // Taken after the edit, which has rewritten the file, so that the comparison at the end
        // covers the rename alone.
        const QByteArray before = fixtures::read_bytes(edited);
        r = run({"rename", edited, name});
        QCOMPARE(r.status, 1);
        // Blanks alone are an empty name.
        QVERIFY2(r.err.contains("Name cannot be used as a file name") ||
                     (name.trimmed().isEmpty() && r.err.contains("Name cannot be empty.")),
                 qPrintable(r.err));
        // Hidden files are listed too, since a file named just ".mp3" would otherwise go unseen.
        QCOMPARE(QDir(app_ + "/Library/TO_DO/NO_ARTIST/Alb").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"a.mp3"});
        QCOMPARE(fixtures::read_bytes(edited), before);
    }

    // Imported file names follow the folder names' rules, and a name in either Unicode form
    // is one folder and one node.
    void imported_names_follow_the_rules_of_folder_names() {
        const QString src = QFileInfo(app_).path() + "/src";
        // The same word in two encodings: composed, the last letter is one code point and the word
        // has four; decomposed, it is an "e" followed by a combining accent and the word has five.
        // They look alike but differ as strings and as bytes.
        const QString nfc = QString::fromUtf8("Caf\xc3\xa9");
        const QString nfd = nfc.normalized(QString::NormalizationForm_D);
        // Guards the test itself: if both forms were equal, the checks below would prove nothing.
        QVERIFY(nfc != nfd);
        // The titles are empty here and the names carry the trouble: blanks before the extension,
        // then every one of the characters < > : " | ? * between letters. They come out as
        // "trail.mp3" and "abcdefgh.mp3".
        fixtures::make_audio(src + "/Alb/trail   .mp3", {"", "", "Band", "", "Rock"});
        fixtures::make_audio(src + "/Alb/a<b>c:d\"e|f?g*h.mp3", {"", "", "Band", "", "Rock"});
        // Each form is used for both the album folder and the artist tag. The two albums have
        // separate parents, "one" and "two", so the source folders cannot collide.
        fixtures::make_audio(src + "/one/" + nfc + "/1.mp3", {"", "", nfc, "", "Rock"});
        fixtures::make_audio(src + "/two/" + nfd + "/2.mp3", {"", "", nfd, "", "Rock"});
        Result r = run({"import", "--yes", src});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        // Directory listings come in an order that is not fixed by this test, so they are sorted
        // before being compared.
        QStringList names = QDir(app_ + "/Library/Rock/Band/Alb").entryList(QDir::Files);
        names.sort();
        QCOMPARE(names, (QStringList{"abcdefgh.mp3", "trail.mp3"}));
        QStringList folders =
            QDir(app_ + "/Library/Rock").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        folders.sort();
        // One folder in the composed form stands for both spellings; a second one would show up
        // here as a third entry.
        QCOMPARE(folders, (QStringList{"Band", nfc}));
        // Artist and album have the same name, hence the name twice in the path. Both files must
        // have ended up in this one folder.
        names = QDir(app_ + "/Library/Rock/" + nfc + "/" + nfc).entryList(QDir::Files);
        names.sort();
        QCOMPARE(names, (QStringList{"1.mp3", "2.mp3"}));

        // The folders could be right while the store still held two artists, so the listing is
        // checked as well: grouped by artist, it has one top-level node for each.
        r = run({"ls", "--json", "--group", "artist"});
        QCOMPARE(r.status, 0);
        QStringList artists;
        for (const QJsonValue& v : QJsonDocument::fromJson(r.out.toUtf8()).array()) {
            artists << v.toObject()["name"].toString();
        }
        artists.sort();
        QCOMPARE(artists, (QStringList{"Band", nfc}));
    }

    // The plan and the listing carry track, disc and year (null where the tags have none),
    // and the listing gives an album's tracks in album order, not by name (the import takes
    // the titles from the names).
    void plan_and_listing_carry_track_numbers_in_album_order() {
        const QString src = QFileInfo(app_).path() + "/src";
        // Each row is file name, title, track, disc and date. The values are chosen so that the
        // sort orders differ: track 10 comes before 2 as text, and disc 2 holds track 1. The last
        // file has no numbers at all.
        const QList<QStringList> files = {{"a.mp3", "Zed", "2", "1/2", "2003-04-05"},
                                          {"b.mp3", "Abc", "10", "1/2", ""},
                                          {"c.mp3", "Mid", "1", "2/2", "2003"},
                                          {"d.mp3", "Kay", "", "", ""}};
        for (const QStringList& f : files) {
            fixtures::AudioOptions opts;
            opts.track = f[2];
            opts.disc = f[3];
            opts.date = f[4];
            fixtures::make_audio(src + "/Alb/" + f[0], {f[1], "Alb", "Band", "", "Rock"}, opts);
        }
        Result r = run({"plan", src, "--json"});
        QCOMPARE(r.status, 0);
        QJsonObject planned;
        for (const QJsonValue& v : QJsonDocument::fromJson(r.out.toUtf8()).array()) {
            // The plan prints the source with the platform's own separators, so the expected path
            // is converted. Looking the row up by its source keeps the test independent of the
            // plan's order.
            if (v.toObject()["source"].toString() == QDir::toNativeSeparators(src + "/Alb/a.mp3")) {
                planned = v.toObject();
            }
        }
        // Only the leading number counts: disc "1/2" gives 1, and the date "2003-04-05" gives the
        // year 2003.
        QCOMPARE(planned["track"].toInt(), 2);
        QCOMPARE(planned["disc"].toInt(), 1);
        QCOMPARE(planned["year"].toInt(), 2003);
        r = run({"import", "--yes", src});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));

        r = run({"ls", "--json", "--group", "album"});
        QCOMPARE(r.status, 0);
        check_json_layout(r.out);
        const QJsonArray albums = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(albums.size(), 1);
        QStringList got;
        for (const QJsonValue& v : albums[0].toObject()["children"].toArray()) {
            const QJsonObject t = v.toObject();
            // Null is written as "-" because toInt() turns null into 0, which would hide the
            // difference between a missing number and a zero.
            const auto number = [&](const char* key) {
                return t[key].isNull() ? QString("-") : QString::number(t[key].toInt());
            };
            got << QString("%1 %2/%3 %4")
                       .arg(t["title"].toString(), number("track"), number("disc"), number("year"));
        }
        // Disc 1 comes first with track 2 before track 10, so numbers are compared as numbers. The
        // track without any goes after the numbered ones of disc 1 and still before disc 2. The
        // titles are the file names, not the tags Zed, Abc, Mid and Kay.
        QCOMPARE(got, QStringList({"a 2/1 2003", "b 10/1 -", "d -/- -", "c 1/2 2003"}));
    }

    void tags_read_and_write_all_five() {
        // The file lies outside Library and was never reconciled: the tags command works on a file
        // by its path alone.
        const QString f = track("x/a.mp3", {"T", "Al", "Ar", "Co", "Ge"});
        Result r = run({"tags", f, "--json"});
        QCOMPARE(r.status, 0);
        QJsonObject j = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(j["title"].toString(), QString("T"));
        QCOMPARE(j["kind"].toString(), QString("mp3"));
        // An option given with an empty value clears that tag, while a tag whose option is left
        // out keeps its value. The genre is therefore empty afterwards, and the album is still
        // "Al".
        r = run({"tags", f, "--title", QString::fromUtf8("Ünïcode 東京"), "--genre", ""});
        QCOMPARE(r.status, 0);
        const TagSet t = TagIO::read_basic(f);
        QCOMPARE(t.title, QString::fromUtf8("Ünïcode 東京"));
        QCOMPARE(t.album, QString("Al"));
        QCOMPARE(t.genre, QString());
        // The extension says MP3 but the content is no audio at all. The write must fail, name the
        // file and leave its 4096 bytes as they were.
        const QString junk = fixtures::write_bytes(app_ + "/junk.mp3", QByteArray(4096, 'q'));
        r = run({"tags", junk, "--title", "x"});
        QCOMPARE(r.status, 1);
        QVERIFY(r.err.contains("junk.mp3"));
        QCOMPARE(fixtures::read_bytes(junk), QByteArray(4096, 'q'));
    }

    void reconcile_then_playlists_then_rm() {
        // The two files are of different kinds, so the steps below do not depend on the library
        // being all MP3.
        track("Library/Rock/Band/One/01.mp3", {"First", "One", "Band", "", "Rock"});
        track("Library/Rock/Band/One/02.m4a", {"Second", "One", "Band", "", "Rock"}, "m4a");
        Result r = run({"reconcile"});
        QCOMPARE(r.status, 0);
        // The test pins the start of the report, so a change of wording or of the order of these
        // lines shows up here.
        QVERIFY2(r.out.startsWith("Reconcile complete.\n\nScanned: 2\nInserted: 2\n"),
                 qPrintable(r.out));
        QVERIFY(QFile::exists(app_ + "/library.sqlite3"));

        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        // The name is taken by the line before, so creating it again is refused.
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 1);
        // A path may be relative or absolute. The second track is named first on purpose: the
        // order of the arguments, not of the names, becomes the order of the playlist.
        r = run({"playlist", "add", "Mix", "Library/Rock/Band/One/02.m4a",
                 app_ + "/Library/Rock/Band/One/01.mp3"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains("Added 2 track(s)"));
        const QByteArray m3u = fixtures::read_bytes(app_ + "/Playlists/Mix.m3u8");
        // The playlist's file has full paths, one per line, each ended by CR LF, and no other
        // lines than the header. The relative path given above has been made absolute.
        QCOMPARE(m3u, QByteArray("#EXTM3U\r\n") +
                          (app_ + "/Library/Rock/Band/One/02.m4a\r\n").toUtf8() +
                          (app_ + "/Library/Rock/Band/One/01.mp3\r\n").toUtf8());
        r = run({"playlist", "show", "Mix", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 2);
        // Positions count from 1, so this takes out 02.m4a and leaves 01.mp3. The deletion below
        // relies on it: removing 01.mp3 must then empty the playlist.
        QCOMPARE(run({"playlist", "remove", "Mix", "1"}).status, 0);
        r = run({"playlist", "list", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().at(0).toObject()["tracks"].toInt(),
                 1);
        QCOMPARE(run({"playlist", "delete", "Nope"}).status, 1);

        // One good path and one unknown one. The good one is still carried out, and the unknown
        // one is reported and makes the status 1.
        r = run({"rm", "Library/Rock/Band/One/01.mp3", "Library/none.mp3"});
        QCOMPARE(r.status, 1);
        QVERIFY(r.err.contains("none.mp3"));
        // The bin is a folder beside the application folder and keeps the path the file had below
        // it, here from Library on.
        QVERIFY(QFile::exists(app_ + "_RECYCLE_BIN/Library/Rock/Band/One/01.mp3"));
        // A track the user deletes leaves the playlist with it.
        r = run({"playlist", "show", "Mix", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0);
        // One whose file went behind the program's back stays, missing, until the user
        // removes it.
        QCOMPARE(run({"playlist", "add", "Mix", "Library/Rock/Band/One/02.m4a"}).status, 0);
        // Deleted directly on disk, not through "rm", so the program can learn of it only from the
        // next reconcile.
        QVERIFY(QFile::remove(app_ + "/Library/Rock/Band/One/02.m4a"));
        // Not the whole library at once, which a reconcile keeps unless told.
        track("Library/Rock/Band/One/03.mp3", {"Third", "One", "Band", "", "Rock"});
        QCOMPARE(run({"reconcile"}).status, 0);
        r = run({"playlist", "show", "Mix", "--json"});
        const QJsonArray left = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(left.size(), 1);
        // The entry is flagged, not dropped, and still shows its title, which can only come from
        // the store because the file is gone.
        QCOMPARE(left.at(0).toObject()["missing"].toBool(), true);
        QCOMPARE(left.at(0).toObject()["title"].toString(), QString("Second"));
        r = run({"playlist", "remove-missing", "Mix"});
        QCOMPARE(r.status, 0);
        // The whole line is compared, so the singular "entry" for a count of one is covered too.
        QCOMPARE(r.out.trimmed(), QString("Removed 1 missing entry from 'Mix'"));
        r = run({"playlist", "show", "Mix", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0);
        // Deleting the playlist has to take its file along, or a stale list would stay in the
        // Playlists folder.
        QCOMPARE(run({"playlist", "delete", "Mix"}).status, 0);
        QVERIFY(!QFile::exists(app_ + "/Playlists/Mix.m3u8"));
    }
    // Another player's playlist: a byte-order mark, CR LF, #EXTINF lines, relative paths with
    // backslashes, absolute ones and a web address. The tracks of the library go in, in order;
    // the rest are listed. A name that is taken is refused as for a new playlist.
    void playlist_import_reads_other_players_files() {
        track("Library/Rock/Band/One/01.mp3", {"First", "One", "Band", "", "Rock"});
        track("Library/Rock/Band/One/02.mp3", {"Second", "One", "Band", "", "Rock"});
        QCOMPARE(run({"reconcile"}).status, 0);
        // The list lies in Library, so its relative paths, such as Rock/Band/One/02.mp3, are to be
        // read from that folder and not from app_.
        const QString list = app_ + "/Library/other.m3u";
        // Five entries after the header and comments: 02 with backslashes, a file that does not
        // exist, a web address, 01 as a full path, and 02 a second time.
        fixtures::write_bytes(list, "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:3,Band - Second\r\n"
                                    "Rock\\Band\\One\\02.mp3\r\n#EXTINF:1,Gone\r\n"
                                    "Rock/Band/One/gone.mp3\r\nhttp://radio.example/live\r\n" +
                                        (app_ + "/Library/Rock/Band/One/01.mp3\r\n").toUtf8() +
                                        "Rock/Band/One/02.mp3\r\n");
        Result r = run({"playlist", "import", list});
        QCOMPARE(r.status, 0);
        // Of the five entries, two tracks go in and two are listed as not in the library. The
        // repeated 02 is neither added again nor reported. Without a name argument, the playlist
        // is called after the file, "other".
        QCOMPARE(r.out, "Imported playlist 'other' with 2 track(s).\nNot in the library (2):\n  " +
                            app_ +
                            "/Library/Rock/Band/One/gone.mp3\n  http://radio.example/live\n");
        r = run({"playlist", "show", "other", "--json"});
        const QJsonArray entries = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).toObject()["title"].toString(), QString("Second"));
        QCOMPARE(entries.at(1).toObject()["title"].toString(), QString("First"));
        QCOMPARE(fixtures::read_bytes(app_ + "/Playlists/other.m3u8"),
                 QByteArray("#EXTM3U\r\n") + (app_ + "/Library/Rock/Band/One/02.mp3\r\n").toUtf8() +
                     (app_ + "/Library/Rock/Band/One/01.mp3\r\n").toUtf8());

        // Blanks around a name do not make it a new one: " other " is the same as the "other" just
        // imported.
        r = run({"playlist", "import", list, " other "});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("A playlist with that name already exists."), qPrintable(r.err));
        r = run({"playlist", "import", app_ + "/none.m3u8", "X"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("Cannot read " + app_ + "/none.m3u8"), qPrintable(r.err));
        // Still one playlist, so neither of the two refused imports left an empty one behind.
        r = run({"playlist", "list", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 1);
    }

    // A command that may change the library first makes the playlists' files agree with the
    // store, as a process stopped between the two left them, and removes its temporary file.
    void a_command_puts_stale_playlist_files_right() {
        track("Library/Rock/Band/One/01.mp3", {"First", "One", "Band", "", "Rock"});
        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Mix", "Library/Rock/Band/One/01.mp3"}).status, 0);
        // The file under Playlists that repeats, as text, what the store holds for "Mix".
        const QString mirror = app_ + "/Playlists/Mix.m3u8";
        const QByteArray right = fixtures::read_bytes(mirror);
        // Imitates an interrupted change: the playlist's file lacks its track, and a half-written
        // temporary file lies beside it under the same name with a dot and six characters added.
        fixtures::write_bytes(mirror, "#EXTM3U\r\n");
        fixtures::write_bytes(mirror + ".x1Y2z3", "#EXTM3U\r\n/half");
        // The command concerns another playlist altogether. That "Mix" is put right anyway shows
        // that the repair covers all playlists and not just the one being changed.
        QCOMPARE(run({"playlist", "create", "Other"}).status, 0);
        QCOMPARE(fixtures::read_bytes(mirror), right);
        QVERIFY(!QFile::exists(mirror + ".x1Y2z3"));
    }

    void import_ls_edit_rename() {
        // A random name directly below tmp_ keeps the source apart from those of other tests.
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
        check_json_layout(r.out);
        // The album in the path is the source folder "Album X", not the tag "Tagged Album",
        // because --keep-tags is not given.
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
        // The copy's album tag is changed to match the folder it now lies in.
        QCOMPARE(TagIO::read_basic(one).album, QString("Album X"));
        QVERIFY(QFile::exists(src + "/Album X/01.mp3")); // sources are only read

        // Planning the same source again leaves the file out by default, as it is now in the
        // library. This keeps a repeated import from copying everything twice.
        r = run({"plan", src, "--json"});
        QVERIFY(!QJsonDocument::fromJson(r.out.toUtf8()).array()[0].toObject()["include"].toBool());

        r = run({"ls", "--json"});
        QCOMPARE(r.status, 0);
        const QJsonArray genres = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(genres.size(), 1);
        QCOMPARE(genres[0].toObject()["name"].toString(), QString("Rock"));
        check_json_layout(r.out);
        // A search without a hit is a success and prints an empty array, so a script can parse the
        // output in either case.
        QCOMPARE(run({"ls", "--json", "--search", "matches nothing"}).out, QString("[]\n"));
        // Every write to /dev/full fails as if the disk were full; the check skips systems that
        // have no such device. The shell gets the program's path as $0 and its arguments as "$@",
        // and exec makes the program take the shell's place, so the status is its own.
        if (QFile::exists("/dev/full")) {
            // Output lost to a full disk is a failure, not a success.
            const Result lost = fixtures::run_cli(app_, {"ls", "--json"},
                                                  {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
            QCOMPARE(lost.status, 1);
            QVERIFY2(lost.err.contains("bramble-cli ls: its output could not be written"),
                     qPrintable(lost.err));
        }
        // The search ignores case and looks at more than titles: "M4A" finds 02.m4a, whose title
        // does not contain it.
        r = run({"ls", "--search", "M4A"});
        QVERIFY2(r.out.contains("02.m4a") && !r.out.contains("01.mp3"), qPrintable(r.out));
        QCOMPARE(run({"ls", "--group", "decade"}).status, 2);

        // Genre is a level of the folder path, so changing the tag also moves the file, here from
        // Rock to Jazz.
        r = run({"edit", "--genre", "Jazz", "Library/Rock/Band/Album X/01.mp3"});
        QCOMPARE(r.status, 0);
        const QString moved = app_ + "/Library/Jazz/Band/Album X/01.mp3";
        QVERIFY(QFile::exists(moved));
        QCOMPARE(TagIO::read_basic(moved).genre, QString("Jazz"));

        // The slash and the colon cannot stay in the file name and are dropped, giving "ACDC
        // Live.mp3", while the title tag keeps the name exactly as typed.
        r = run({"rename", moved, "AC/DC: Live"});
        QCOMPARE(r.status, 0);
        const QString renamed = app_ + "/Library/Jazz/Band/Album X/ACDC Live.mp3";
        QVERIFY2(QFile::exists(renamed), qPrintable(r.out + r.err));
        QCOMPARE(TagIO::read_basic(renamed).title, QString("AC/DC: Live"));
        r = run({"ls", "--json", "--search", "live"});
        QVERIFY(r.out.contains("ACDC Live.mp3"));
        // A track the library does not have makes the command fail with 1; the arguments
        // themselves are well formed, so it is not a usage error.
        QCOMPARE(run({"rename", "Library/none.mp3", "x"}).status, 1);
    }

    // Hostile names through every command that makes a name: the folders, files and mirror
    // files stay inside the root, the mirror file has one line per entry and each resolves.
    // --keep-tags takes titles and albums from the files' tags, names where a tag is empty.
    void import_keep_tags() {
        const QString src =
            tmp_.path() + "/src-" + QString::number(QRandomGenerator::global()->generate());
        // The first file has a title and an album that differ from its names; the second has
        // neither, so it must fall back on them.
        fixtures::make_audio(src + "/Album X/01.mp3", {"One", "Tagged Album", "Band", "", "Rock"});
        fixtures::make_audio(src + "/Album X/02.mp3", {"", "", "Band", "", "Rock"});

        Result r = run({"plan", src, "--json", "--keep-tags"});
        QCOMPARE(r.status, 0);
        // Rows are found by file name, so the order of the plan does not matter. The size check
        // below also makes sure that no two rows fell on the same key.
        QMap<QString, QJsonObject> by_name;
        for (const QJsonValue& row : QJsonDocument::fromJson(r.out.toUtf8()).array()) {
            by_name[QFileInfo(row.toObject()["source"].toString()).fileName()] = row.toObject();
        }
        QCOMPARE(by_name.size(), 2);
        QCOMPARE(by_name["01.mp3"]["title"].toString(), "One");
        QCOMPARE(by_name["01.mp3"]["album"].toString(), "Tagged Album");
        QCOMPARE(by_name["02.mp3"]["title"].toString(), "02");
        QCOMPARE(by_name["02.mp3"]["album"].toString(), "Album X");

        r = run({"import", "--yes", "--keep-tags", src});
        QCOMPARE(r.status, 0);
        // The fourth tag was empty in the source and comes out filled with the artist, "Band". The
        // folder follows the kept album tag, not "Album X".
        QCOMPARE(TagIO::read_basic(app_ + "/Library/Rock/Band/Tagged Album/01.mp3"),
                 (TagSet{"One", "Tagged Album", "Band", "Band", "Rock"}));
        QCOMPARE(TagIO::read_basic(app_ + "/Library/Rock/Band/Album X/02.mp3").title, "02");
    }

    void hostile_names_stay_one_line_and_inside_the_root_data() {
        QTest::addColumn<QString>("name");
        // Tells whether "playlist create" must refuse the name. That holds for the rows with
        // control characters; the others are awkward as file names but fine as playlist names.
        QTest::addColumn<bool>("refused_as_playlist");
        QTest::newRow("line break") << "Side A\nSide B" << true;
        QTest::newRow("tab and carriage return") << "a\tb\rc" << true;
        QTest::newRow("C0 control and DEL")
            << QString("x") + QChar(0x01) + "y" + QChar(0x7f) << true;
        QTest::newRow("climbing") << "../../escape" << false;
        QTest::newRow("device name") << "CON" << false;
        QTest::newRow("trailing dot and blank") << "Vol. 2. " << false;
    }
    void hostile_names_stay_one_line_and_inside_the_root() {
        QFETCH(QString, name);
        QFETCH(bool, refused_as_playlist);
        // Only this row's folders are in here, which is what lets the last check list all of it.
        const QString home = QFileInfo(app_).path();
        // A file system name cannot hold a slash; everything else of the name can.
        QString on_disk = name;
        // "../../escape" becomes "....escape" on disk. The full name with its slashes still goes
        // into the tags, where it can try to climb.
        on_disk.remove('/');
        const QString src = home + "/src";
        // The name is used in every place that shapes a path: album folder, file name, artist and
        // genre.
        fixtures::make_audio(src + "/Album " + on_disk + "/" + on_disk + ".mp3",
                             {"T", "Tagged", name, "", name});

        Result r = run({"plan", src, "--json"});
        QCOMPARE(r.status, 0);
        const QJsonObject planned = QJsonDocument::fromJson(r.out.toUtf8()).array()[0].toObject();
        const QString target = planned["target"].toString();
        // The path must start in Library and contain no step upwards. It must also have no line
        // break or tab, since it is later written as a single line of a playlist file.
        QVERIFY2(target.startsWith(app_ + "/Library/") && !target.contains("/../") &&
                     !target.contains('\n') && !target.contains('\t') && !target.contains('\r'),
                 qPrintable(target));
        QCOMPARE(run({"import", "--yes", src}).status, 0);
        // The plan is a promise: the import must put the file at exactly the path that was shown.
        QVERIFY2(QFile::exists(target), qPrintable(target));

        r = run({"edit", "--album", name, target});
        QCOMPARE(r.status, 0);
        r = run({"ls", "--json"});
        QCOMPARE(r.status, 0);
        // The edit may have moved the file, so its path is taken from the listing. There is just
        // one track, so the first path is the right one.
        const QString stored = first_path(QJsonDocument::fromJson(r.out.toUtf8()).array());
        QVERIFY2(!stored.isEmpty(), qPrintable(r.out));
        // A new name with the hostile part inside it (the file already bears the name itself).
        r = run({"rename", stored, "Re " + name});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // On success, rename prints the new path, and the rest of the test goes by that path.
        const QString renamed = r.out.trimmed();
        QVERIFY2(QFile::exists(renamed) && renamed.startsWith(app_ + "/Library/"),
                 qPrintable(renamed + r.err));

        QString playlist = "  " + name + "  ";
        r = run({"playlist", "create", playlist});
        // A refused name is replaced by a plain one with blanks around it, so that the remaining
        // steps run for every row.
        if (refused_as_playlist) {
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains("control characters"), qPrintable(r.err));
            playlist = "  Mix  ";
            QCOMPARE(run({"playlist", "create", playlist}).status, 0);
        } else {
            QCOMPARE(r.status, 0);
        }
        // The same name with blanks around finds the playlist in every command.
        QCOMPARE(run({"playlist", "add", playlist + " ", renamed}).status, 0);
        QCOMPARE(run({"playlist", "show", " " + playlist}).status, 0);
        // Export prints the path of the file it has written.
        r = run({"playlist", "export", playlist});
        QCOMPARE(r.status, 0);
        const QString mirror = r.out.trimmed();
        // Comparing the parent folder for equality, not just the start of the path, also rules out
        // a subfolder made from a slash in the name.
        QVERIFY2(QFileInfo(mirror).path() == app_ + "/Playlists", qPrintable(mirror));
        // A good file is the header, the path and two CR LF, which splits at LF into three pieces,
        // the last one empty. A line break inside the path would give more.
        const QList<QByteArray> lines = fixtures::read_bytes(mirror).split('\n');
        QCOMPARE(lines.size(), 3); // "#EXTM3U", the entry, and nothing after the last CR LF
        QCOMPARE(lines[0], QByteArray("#EXTM3U\r"));
        // The split leaves the CR at the end of the piece; chopped(1) takes it off before the
        // comparison.
        QCOMPARE(QString::fromUtf8(lines[1].chopped(1)), renamed);
        QVERIFY(lines[2].isEmpty());

        // Nothing was written beside the application folder but its own sibling folders.
        QStringList beside = QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        beside.sort();
        // The application folder, its two companions and the source: anything that had climbed out
        // of the root to this level would be a fifth entry.
        QCOMPARE(beside, (QStringList{"app", "app_DUPLICATE", "app_RECYCLE_BIN", "src"}));
    }

    // A name whose bytes are not UTF-8 cannot be stored or listed by its text: the plan and
    // the reconcile name the problem instead of passing the file over as unknown audio.
    void names_that_are_not_text_are_reported() {
        const QString home = QFileInfo(app_).path();
        // The file is first made under an ordinary name and then copied, because the fixture takes
        // its path as a QString, which is text.
        const QString made = fixtures::make_audio(home + "/made.mp3", {"T", "A", "B", "", "Rock"});
        // The byte E9 opens a sequence of three bytes in UTF-8, but an ordinary "n" follows, so
        // the name is not valid UTF-8.
        const std::string bad_name = "bad\xe9name.mp3";
        namespace fs = std::filesystem;
        const QString src = home + "/src/Album";
        QVERIFY(QDir().mkpath(src));
        // std::filesystem passes the bytes on as they are. The same file is put both in a source
        // folder and in the library, for the plan and the reconcile.
        fs::copy_file(made.toStdString(), src.toStdString() + "/" + bad_name);
        QVERIFY(QDir().mkpath(app_ + "/Library/Rock/B/A"));
        fs::copy_file(made.toStdString(), app_.toStdString() + "/Library/Rock/B/A/" + bad_name);

        Result r = run({"plan", src, "--json"});
        QCOMPARE(r.status, 0);
        const QJsonObject planned = QJsonDocument::fromJson(r.out.toUtf8()).array()[0].toObject();
        QCOMPARE(planned["issue"].toString(), QString("File name is not valid text; rename it"));
        QVERIFY(!planned["include"].toBool());
        // The import says what the plan left out, and why.
        r = run({"import", "--yes", "--no-reconcile", src});
        // A file left out for its name does not make the import fail, but it has its own line with
        // the reason, apart from the count of skipped files.
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("\nCopied: 0\n") &&
                     r.out.contains("\nSkipped: 0\nLeft out: 1 (file name is not valid text; "
                                    "rename it)\n"),
                 qPrintable(r.out));

        // Only the log is checked here: the entry has to carry the reconcile's own label as well
        // as the reason.
        r = run({"reconcile"});
        const QString log = QString::fromUtf8(fixtures::read_bytes(app_ + "/bramble_errors.log"));
        QVERIFY2(log.contains("RECONCILE_FILE: ") &&
                     log.contains("File name is not valid text; rename it"),
                 qPrintable(log + r.out + r.err));
    }

    // The store equals the disk after each of these, and every failure is told as one.
    void edit_within_the_same_second_is_stored() {
        // The import and the edit run back to back, so the file's modification time may be the
        // same in whole seconds. A store that trusted the time alone could take the edited file
        // for unchanged.
        const QString src =
            tmp_.path() + "/src-" + QString::number(QRandomGenerator::global()->generate());
        fixtures::make_audio(src + "/Alb/01.mp3", {"One", "Alb", "Band", "", "Rock"});
        QCOMPARE(run({"import", "--yes", src}).status, 0);
        Result r = run({"edit", "--genre", "NewGenre", "--artist", "NewArtist",
                        "Library/Rock/Band/Alb/01.mp3"});
        QCOMPARE(r.status, 0);
        QVERIFY(QFile::exists(app_ + "/Library/NewGenre/NewArtist/Alb/01.mp3"));
        r = run({"ls", "--json"});
        // "Rock" must be gone from the whole listing, paths included, so a row left over from
        // before the edit would fail this too.
        QVERIFY2(r.out.contains("\"genre\": \"NewGenre\"") &&
                     r.out.contains("\"artist\": \"NewArtist\"") && !r.out.contains("Rock"),
                 qPrintable(r.out));
    }

    void an_unreadable_file_keeps_its_row_and_is_logged() {
        const QString f =
            track("Library/Rock/Band/One/01.mp3", {"First", "One", "Band", "", "Rock"});
        QCOMPARE(run({"reconcile"}).status, 0);
        // The tags on disk now differ from the stored ones. If the reconcile did manage to read
        // the file, the listing would say "Changed", so the check below can tell a kept row from a
        // reread one.
        TagIO::write_all(f, "Changed", "One", "Other", "", "Pop");
        QVERIFY(QFile::setPermissions(f, {}));
        const Result r = run_unprivileged({"reconcile"});
        // The permissions come back before anything is checked, as a failed check or a skip leaves
        // the test at once.
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (r.status == -1) {
            QSKIP("setpriv cannot drop the right to pass over file permissions here");
        }
        // The reconcile runs to its end and says so, yet one unreadable file makes the status 1.
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.startsWith("Reconcile complete.") &&
                     r.out.contains("Could not be read (kept as stored, see the error log): 1"),
                 qPrintable(r.out));
        // Listed by the ordinary run(), after the permissions are back; "First" and "Band" are the
        // values from the first reconcile.
        const QString ls = run({"ls", "--json"}).out;
        QVERIFY2(ls.contains("\"title\": \"First\"") && ls.contains("\"artist\": \"Band\""),
                 qPrintable(ls));
        QVERIFY2(error_log().contains("RECONCILE_FILE: " + f + "\nCannot read the file: "),
                 qPrintable(error_log()));
    }

    void a_root_that_cannot_be_listed_fails_the_reconcile() {
        // The library gets a folder of its own, as closing app_ itself would also keep the program
        // from starting.
        const QString root = app_ + "/music";
        track("music/Library/Rock/Band/One/01.mp3", {"First", "One", "Band", "", "Rock"});
        set_root(root);
        QCOMPARE(run({"reconcile"}).status, 0);
        // Without any permission the folder can be neither listed nor entered, though it is still
        // there.
        QVERIFY(QFile::setPermissions(root, {}));
        const Result r = run_unprivileged({"reconcile"});
        // A folder needs the execute bit to be entered, so it is restored along with reading and
        // writing. This comes before the checks, so the folder can be cleaned up even when one
        // fails.
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        if (r.status == -1) {
            QSKIP("setpriv cannot drop the right to pass over file permissions here");
        }
        QCOMPARE(r.status, 1);
        // Either the run fails on the listing, or the root check refuses it first.
        QVERIFY2(!r.out.contains("complete") &&
                     (r.out.startsWith("Reconcile failed: ") || !r.err.isEmpty()),
                 qPrintable(r.out + r.err));
        // The row is still stored: a root that cannot be read must not be taken for an empty
        // library, which would lose every track.
        QVERIFY(run({"ls", "--json"}).out.contains("\"title\": \"First\""));
    }

    void playlist_changes_stand_when_their_file_cannot_be_written() {
        track("Library/Rock/Band/One/01.mp3", {"First", "One", "Band", "", "Rock"});
        QCOMPARE(run({"reconcile"}).status, 0);
        // A file where the Playlists folder should be.
        fixtures::write_bytes(app_ + "/Playlists", "not a folder");
        // The status is 1 because the file is missing, but the playlist is in the store; the
        // message says both.
        Result r = run({"playlist", "create", "Mix"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("Playlist created; its file could not be written: "),
                 qPrintable(r.err));
        r = run({"playlist", "add", "Mix", "Library/Rock/Band/One/01.mp3"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("Added 1 track(s) to 'Mix'; its file could not be written: "),
                 qPrintable(r.err));
        // With the blocking file gone, the Playlists folder can be made.
        QVERIFY(QFile::remove(app_ + "/Playlists"));
        r = run({"playlist", "add", "Mix", "Library/Rock/Band/One/01.mp3"});
        QCOMPARE(r.status, 0);
        // The track is found to be there already, which proves that the earlier add was stored
        // despite its status. Though nothing is added now, the playlist's file is written after
        // all.
        QVERIFY2(r.out.contains("1 track(s) already in the playlist"), qPrintable(r.out));
        QVERIFY(QFile::exists(app_ + "/Playlists/Mix.m3u8"));

        // A name whose file path would pass the length limit is refused before it is stored.
        r = run({"playlist", "create", QString(240, 'x')});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("too long"), qPrintable(r.err));
        // Just "Mix": the name that was too long has left nothing in the store.
        r = run({"playlist", "list", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 1);
    }

    // Every file below app_/Library, relative to it.
    QStringList library_files() {
        QStringList out;
        // Hidden files are included, so a temporary copy left behind by a failed step would show
        // up in the comparisons.
        QDirIterator it(app_ + "/Library", QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Cuts off app_ and the slash after it, so the entries begin with "Library/" and can
            // be compared with the relative paths the tests pass to commands.
            out << it.next().mid(app_.size() + 1);
        }
        out.sort();
        return out;
    }

    // A tag writer that cannot be started (here: not executable) is an error for every file
    // that was to be written, and nothing is copied, moved or renamed.
    void a_tag_writer_that_cannot_start_changes_nothing() {
        const QString src =
            tmp_.path() + "/src-" + QString::number(QRandomGenerator::global()->generate());
        fixtures::make_audio(src + "/Album/01.mp3", {"One", "Album", "Band", "", "Rock"});
        fixtures::make_audio(src + "/Album/02.mp3", {"Two", "Album", "Band", "", "Rock"});
        const QString stored = "Library/Rock/Band/Album/03.mp3";
        // Made by the fixture, which writes the tags itself, so that one track is in the store
        // before the writer is disabled.
        const QString file = track(stored, {"Three", "Album", "Band", "", "Rock"});
        QCOMPARE(run({"reconcile"}).status, 0);
        const QByteArray bytes = fixtures::read_bytes(file);
        // Undoes what init() set up for this test's own copy: the file is still there but may not
        // be executed.
        QVERIFY(QFile::setPermissions(app_ + "/bramble-tag-writer",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString cannot = "Bramble's tag writer cannot be started: ";

        Result r = run({"import", "--yes", src});
        QCOMPARE(r.status, 1);
        // Both files count as errors. None is skipped, since nothing is wrong with the files
        // themselves.
        QVERIFY2(r.out.contains("Copied: 0\nDuplicates: 0\nErrors: 2\nSkipped: 0"),
                 qPrintable(r.out));
        QVERIFY2(r.err.contains("bramble-cli import: " + cannot), qPrintable(r.err));
        // Neither a copy nor a partial file has been added to the one stored track.
        QCOMPARE(library_files(), QStringList{stored});

        r = run({"edit", "--genre", "Jazz", stored});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains("Moved: 0\nErrors: 1\nSkipped (corrupt/unsupported): 0") &&
                     r.out.contains("Not changed: 03.mp3: " + cannot),
                 qPrintable(r.out));

        r = run({"rename", stored, "New name"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(cannot), qPrintable(r.err));

        // Checked again after the edit and the rename, either of which could have moved the file
        // before failing on its tags.
        QCOMPARE(library_files(), QStringList{stored});
        QCOMPARE(fixtures::read_bytes(file), bytes);
        // The store must not have run ahead of the disk: the old path is listed, and the genre
        // that could not be written is not.
        r = run({"ls", "--json"});
        QVERIFY2(r.out.contains("Band/Album/03.mp3") && !r.out.contains("Jazz"), qPrintable(r.out));
        QVERIFY2(error_log().contains(cannot), qPrintable(error_log()));
    }

    // A tag writer that dies on a file leaves the file as it was: "could not be tagged
    // safely", an error rather than a corrupt file skipped, and the file is not copied, moved
    // or renamed without its tags.
    void a_tag_writer_that_dies_on_a_file_changes_nothing() {
        const QString src =
            tmp_.path() + "/src-" + QString::number(QRandomGenerator::global()->generate());
        // The import takes the title from the file name, so the name has to be ABORT as well for
        // the writer to be given that title.
        fixtures::make_audio(src + "/Album/ABORT.mp3", {"ABORT", "Album", "Band", "", "Rock"});
        fixtures::make_audio(src + "/Album/fine.mp3", {"Fine", "Album", "Band", "", "Rock"});
        const QString stored = "Library/Rock/Band/Other/03.mp3";
        // This track already has the title ABORT, so even an edit of only its genre makes the
        // writer abort.
        const QString file = track(stored, {"ABORT", "Other", "Band", "", "Rock"});
        const QString other = "Library/Rock/Band/Other/04.mp3";
        // This one has a harmless title; it is the new name in the rename below that brings ABORT
        // in.
        const QString other_file = track(other, {"Four", "Other", "Band", "", "Rock"});
        QCOMPARE(run({"reconcile"}).status, 0);
        const QByteArray bytes = fixtures::read_bytes(file);
        const QByteArray other_bytes = fixtures::read_bytes(other_file);
        // The real writer, told to abort on the title "ABORT".
        const QString writer = app_ + "/bramble-tag-writer";
        // Removed first, so that the script is a new file in place of the copied program.
        QVERIFY(QFile::remove(writer));
        // The script hands over to the real program in the build folder through exec, so the abort
        // ends the very process that bramble-cli has started.
        fixtures::write_bytes(writer, "#!/bin/sh\nexec '" BRAMBLE_BINARY_DIR
                                      "/bramble-tag-writer' --abort-on-title ABORT\n");
        QVERIFY(QFile::setPermissions(writer, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        const QString unsafe = " could not be tagged safely: the tag writer crashed on it";

        Result r = run({"import", "--yes", src});
        QCOMPARE(r.status, 1);
        // One crash does not stop the import: the other file is copied, and the status of 1 tells
        // of the failure.
        QVERIFY2(r.out.contains("Copied: 1\nDuplicates: 0\nErrors: 1\nSkipped: 0"),
                 qPrintable(r.out));
        QVERIFY2(r.err.contains(unsafe), qPrintable(r.err));

        r = run({"edit", "--genre", "Jazz", stored});
        QCOMPARE(r.status, 1);
        // The crash is counted under errors; the count of corrupt or unsupported files stays 0, as
        // the file itself can be read.
        QVERIFY2(r.out.contains("Moved: 0\nErrors: 1\nSkipped (corrupt/unsupported): 0") &&
                     r.out.contains("Not changed: 03.mp3: " + file + unsafe),
                 qPrintable(r.out));

        r = run({"rename", other, "ABORT"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(other_file + unsafe), qPrintable(r.err));

        // The only new file is fine.mp3. There is no untagged ABORT.mp3, and both stored tracks
        // are still under their old paths.
        QCOMPARE(library_files(), (QStringList{"Library/Rock/Band/Album/fine.mp3", stored, other}));
        QCOMPARE(fixtures::read_bytes(file), bytes);
        QCOMPARE(fixtures::read_bytes(other_file), other_bytes);
        r = run({"ls", "--json"});
        QVERIFY2(r.out.contains("Band/Other/03.mp3") && r.out.contains("Band/Other/04.mp3") &&
                     !r.out.contains("Jazz"),
                 qPrintable(r.out));
    }

    void an_import_stops_when_the_disk_is_full() {
        const QString src =
            tmp_.path() + "/src-" + QString::number(QRandomGenerator::global()->generate());
        fixtures::AudioOptions big;
        // Longer audio makes the files large enough for the few spare KiB in the size below to
        // matter little.
        big.ms = 8000;
        for (int i = 1; i <= 6; ++i) {
            fixtures::make_audio(src + QString("/Alb/%1.mp3").arg(i),
                                 {QString("T%1").arg(i), "Alb", "Band", "", "Rock"}, big);
        }
        // Room for two copies and a half.
        const qint64 kib = QFileInfo(src + "/Alb/1.mp3").size() * 5 / 2 / 1024 + 8;
        const QString root =
            tmp_.path() + "/full-" + QString::number(QRandomGenerator::global()->generate());
        QVERIFY(QDir().mkpath(root));
        // A tmpfs with a size limit is a real file system that fills up, without touching the
        // machine's own disk. Mounting needs root, so elsewhere the test is skipped.
        if (QProcess::execute(
                "mount", {"-t", "tmpfs", "-o", QString("size=%1k").arg(kib), "tmpfs", root}) != 0) {
            QSKIP("cannot mount a small file system here (needs root)");
        }
        // Runs however the test ends, since a failing check returns at once. With -l the folder is
        // detached even if something still uses it; left mounted, it would be in the way when tmp_
        // is removed.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", root}); });
        // Only the library moves to the small file system. The program and its log stay in app_,
        // where there is still room to write the error.
        set_root(root);
        const Result r = run({"import", "--yes", src});
        QCOMPARE(r.status, 1);
        // The file that met the full disk is the single error; those after it are reported as not
        // done instead of failing one by one.
        QVERIFY2(r.out.contains("Errors: 1\n") && r.out.contains("Not done (the disk is full): "),
                 qPrintable(r.out));
        QVERIFY2(error_log().contains("The disk is full: "), qPrintable(error_log()));
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            // A partial copy would keep taking up the space that has just run out.
            QVERIFY2(!QFileInfo(f).fileName().startsWith(".bramble-part-"), qPrintable(f));
        }
        // Every copy that was made is whole and stored.
        const QString ls = run({"ls", "--json"}).out;
        QVERIFY2(ls.contains("\"type\": \"track\""), qPrintable(ls));
    }

    void ctrl_c_stops_an_import_between_files() {
#if !defined(Q_OS_UNIX)
        QSKIP("Sends SIGINT with kill()");
#else
        const QString src =
            tmp_.path() + "/many-" + QString::number(QRandomGenerator::global()->generate());
        // Only the first file is generated, as copying it for the others is much quicker. Its
        // title and album are empty, so those come from the names.
        const QString first =
            fixtures::make_audio(src + "/Big/000.mp3", {"", "", "Band", "", "Rock"});
        const int total = 200;
        for (int i = 1; i < total; ++i) {
            // Pads the number to three digits: 7 gives "007.mp3". Together with 000.mp3 that makes
            // 200 files, up to 199.mp3.
            QVERIFY(QFile::copy(first, src + QString("/Big/%1.mp3").arg(i, 3, 10, QChar('0'))));
        }
        const QString album = app_ + "/Library/Rock/Band/Big";

        // run() returns the finished result, but here the process has to be signalled while it
        // works, so it is started directly.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // In a build with AddressSanitizer this turns the leak check at exit off, as a leak report
        // would change the exit code being tested. Other builds ignore the variable.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p.setProcessEnvironment(env);
        p.start(app_ + "/bramble-cli", {"import", "--yes", src});
        QVERIFY(p.waitForStarted());
        // Interrupted once the first copy is there, as a user watching it would.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(album).entryList(QDir::Files).isEmpty(), 60000);
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(120000));
        // A process killed by the signal would count as a crash exit. NormalExit shows that it
        // caught SIGINT, finished its work in order and printed its report.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);

        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // The 200 in the pattern has to agree with total above.
        const QRegularExpressionMatch m =
            QRegularExpression("^Cancelled after (\\d+) of 200\nCopied: (\\d+)\n").match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        const int done = m.captured(1).toInt();
        // At least one copy was seen before the signal was sent, and fewer than all must be done,
        // or the interrupt had no effect. The large number of files gives the signal time to
        // arrive in the middle.
        QVERIFY2(done >= 1 && done < total, qPrintable(out));
        QCOMPARE(m.captured(2).toInt(), done);
        // Only whole, tagged copies: no partial or temporary file beside them.
        const QStringList copies = QDir(album).entryList(QDir::Files | QDir::Hidden);
        // The reported number must equal what lies in the folder, hidden files included, so a
        // leftover temporary file breaks the match.
        QCOMPARE(copies.size(), done);
        for (const QString& name : copies) {
            const TagSet tags = TagIO::read_basic(album + "/" + name);
            QCOMPARE(tags.artist, QString("Band"));
            // The source had no album tag; "Big" is its folder's name, written by the import.
            // Finding it shows that the copy was tagged before the import stopped.
            QCOMPARE(tags.album, QString("Big"));
        }
#endif
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc file is included below because
// the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
