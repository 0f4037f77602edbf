/*
 * Checks the file operations of FileOps on real folders: creating the root layout, logging,
 * recycling, pruning emptied folders, moving a track after a tag change, and renaming. init() only
 * works out paths; the folders appear when a test constructs FileOps, which creates the root,
 * Playlists, and the duplicate and recycle folders beside the root. A test then puts files in
 * place, calls one operation, and compares the files left in the library and the recycle bin.
 * Content differs from file to file where a test must tell which one was kept, moved or renamed.
 * Operations that refuse do so by throwing, and failure_text() turns that into a string to
 * compare.
 */
#include "app/library_layout.h"
#include "app/stop_token.h"
#include "fileops/file_ops.h"
#include "fileops/file_transfer.h"
#include "support/audio_fixtures.h"
#include "support/file_listing.h"
#include "support/scripted_prompts.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// Returns the value of write_bytes, which the tests use as the file's path. The default content is
// no real audio; the pruning tests still expect such a file to count as a track, by its extension.
QString put(const QString& path, const QByteArray& content = "audio") {
    return fixtures::write_bytes(path, content);
}

// Every file below a folder, relative to it, sorted.
using fixtures::files_below;

// True for folders as well as files, which the pruning checks need.
bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

// A name that makes folder + "/" + name exactly total characters long.
QString name_for_length(const QString& folder, int total, const QString& ext = ".mp3") {
    // For a total of 240, a folder of 50 characters and ".mp3", this is 240 - 50 - 1 - 4 = 185
    // letters. The folder has to be short enough to leave at least one.
    const int n = total - int(folder.size()) - 1 - int(ext.size());
    return QString(n, QLatin1Char('n')) + ext;
}

// Runs op and returns the message of the std::exception it throws, or an empty string if it
// finishes. Comparing with an empty string is therefore the check for success, and exceptions of
// other types are not caught here.
QString failure_text(const std::function<void()>& op) {
    try {
        op();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

// One temporary folder serves the whole run, so tests that write directly below it, outside their
// own root, each use a different name there.
class FileOpsTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Set by init(), but not created there: the folder exists once a FileOps is constructed or
    // put() writes below it.
    QString root;
    QString lib;
    // The recycle folder is a sibling of root, not a child, so recycled files are never found by a
    // search below root.
    QString bin;

private slots:
    void init() {
        QVERIFY(tmp.isValid());
        // A test without a table has a null tag, which becomes an empty string:
        // creates_the_root_folders_/Music. The extra Music level keeps the sibling folders
        // Music_DUPLICATE and Music_RECYCLE_BIN inside this test's own folder.
        root = tmp.path() + "/" + QString::fromLatin1(QTest::currentTestFunction()) + "_" +
               QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + "/Music";
        lib = root + "/Library";
        bin = root + "_RECYCLE_BIN";
    }

    void creates_the_root_folders() {
        FileOps ops(root);
        for (const QString& dir :
             {root, root + "_DUPLICATE", root + "_RECYCLE_BIN", root + "/Playlists"}) {
            QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));
        }
        // Created again without complaint.
        FileOps again(root);
        QCOMPARE(again.root, root);
    }

    void creating_fails_when_a_file_is_in_the_way() {
        // A file occupies the name the constructor needs for a folder, so constructing FileOps has
        // to throw rather than go on without it.
        put(root + "_DUPLICATE", "not a folder");
        QVERIFY(!failure_text([&] { FileOps ops(root); }).isEmpty());
    }

    void window_creates_the_service_for_the_application_folder() {
        // Created below tmp because the service adds folders beside its root; these are then
        // removed together with tmp.
        const QTemporaryDir app(tmp.path() + "/app-XXXXXX");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        QVERIFY(window->ctx().fileops);
        QCOMPARE(window->ctx().fileops->root, app.path());
        QVERIFY(QFileInfo(app.path() + "_DUPLICATE").isDir());
        QVERIFY(QFileInfo(app.path() + "_RECYCLE_BIN").isDir());
        QVERIFY(QFileInfo(app.path() + "/Playlists").isDir());
    }

    void log_writes_the_shared_error_log() {
        FileOps ops(root, tmp.path() + "/errors.log");
        ops.log("IMPORT_SKIP", "a.mp3 kind=adts");
        // Without a log path, log() has nowhere to write. The pattern below is anchored at both
        // ends and allows a single entry, so a line from this object would make it fail.
        FileOps silent(root);
        silent.log("IMPORT", "nothing");
        const QString text = QString::fromUtf8(fixtures::read_bytes(tmp.path() + "/errors.log"));
        QVERIFY(QRegularExpression(R"(^\[\d{8}-\d{6}\] IMPORT_SKIP: a\.mp3 kind=adts\n$)")
                    .match(text)
                    .hasMatch());
    }

    void recycle_keeps_every_file() {
        FileOps ops(root);
        const QString album = lib + "/Rock/Abba/Gold";
        const QString outside = tmp.path() + "/elsewhere/loose.mp3";
        // Three recycles of one library path, two within the same second, and a file from
        // outside the root.
        for (const QByteArray& content :
             {QByteArray("first"), QByteArray("second"), QByteArray("third")}) {
            put(album + "/01.mp3", content);
            put(album + "/02.mp3"); // keeps the album alive
            // The first file keeps its name 01.mp3 in the bin. The second gets a time stamp,
            // 01_<date>-<time>.mp3, and the third, if it falls in the same second, an additional "
            // (1)".
            ops.move_to_recycle({album + "/01.mp3"});
        }
        put(outside, "loose");
        // A path that no longer exists is passed along with a real one; it must neither throw nor
        // keep the real one from being moved.
        ops.move_to_recycle({outside, root + "/gone.mp3"});

        const QString kept = bin + "/Library/Rock/Abba/Gold";
        QCOMPARE(fixtures::read_bytes(kept + "/01.mp3"), QByteArray("first"));
        const QStringList names = QDir(kept).entryList(QDir::Files, QDir::Name);
        QCOMPARE(names.size(), 3);
        QByteArrayList contents;
        for (const QString& n : names) {
            QVERIFY2(
                n == "01.mp3" ||
                    QRegularExpression(R"(^01_\d{8}-\d{6}( \(\d+\))?\.mp3$)").match(n).hasMatch(),
                qPrintable(n));
            contents << fixtures::read_bytes(kept + "/" + n);
        }
        // Which stamped name holds which content depends on the clock and the sort order, so only
        // the set of contents is compared.
        std::sort(contents.begin(), contents.end());
        QCOMPARE(contents, (QByteArrayList{"first", "second", "third"}));
        // A file from outside the root has no place in the library layout, so it lands directly in
        // the bin under its bare name.
        QCOMPARE(fixtures::read_bytes(bin + "/loose.mp3"), QByteArray("loose"));
        QVERIFY(!exists(outside));
        QVERIFY(exists(album + "/02.mp3"));
    }

    void recycle_from_another_volume() {
        // On Linux this is normally a file system in memory, separate from the one with the
        // temporary folder. A plain rename cannot cross volumes, so the file has to be copied and
        // the source deleted.
        QTemporaryDir other(QStringLiteral("/dev/shm/bramble-XXXXXX"));
        if (!other.isValid() || QStorageInfo(other.path()) == QStorageInfo(tmp.path())) {
            QSKIP("no second volume");
        }
        FileOps ops(root);
        const QString source = put(other.path() + "/far.mp3", "far away");
        QVERIFY(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner));
        // A fixed time long past, so that a copy which merely got the current time would be
        // noticed.
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1500000000);
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
        f.close();
        // Read now, because the source no longer exists after the move.
        const QFile::Permissions mode = QFileInfo(source).permissions();
        ops.move_to_recycle({source});
        const QFileInfo moved(bin + "/far.mp3");
        QCOMPARE(fixtures::read_bytes(moved.filePath()), QByteArray("far away"));
        QCOMPARE(moved.lastModified(), when);
        QCOMPARE(moved.permissions(), mode);
        QVERIFY(!exists(source));
        // Hidden files are included so that a part file left from the copy would be found.
        QCOMPARE(QDir(bin).entryList(QDir::Files | QDir::Hidden), QStringList{"far.mp3"});
    }

#if !defined(_WIN32)
    // A long copy goes in pieces and stops between two of them once asked, leaving no part
    // file. The source is a pipe whose second piece is written only after the stop was asked,
    // so the copy cannot reach the end without having seen it.
    void a_copy_stops_between_its_pieces() {
        std::signal(SIGPIPE, SIG_IGN); // the writer's last piece may find the pipe closed
        const QString dir = tmp.path() + "/pieces";
        QVERIFY(QDir().mkpath(dir));
        const QString pipe = dir + "/long.mp3";
        // Opening a pipe for writing blocks until someone opens it for reading, so the writer
        // needs a thread of its own while this one runs the copy.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        StopSource asked;
        std::thread writer([&] {
            QFile out(pipe);
            // Unbuffered, so each write goes to the pipe itself. With QFile's buffer in between,
            // the stop could be asked before the first piece had been handed over.
            if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                asked.request_stop();
                return;
            }
            out.write(QByteArray(1 << 20, 'a'));
            asked.request_stop();
            out.write(QByteArray(1 << 20, 'b'));
        });
        QVERIFY_THROWS_EXCEPTION(StoppedMidFile,
                                 copy_file_no_replace(pipe, dir + "/copy.mp3", asked.token()));
        // The thread uses pipe and asked by reference, so it has to end before they go out of
        // scope.
        writer.join();
        // QDir lists a pipe only with the System flag; without it long.mp3 itself would be missing
        // from the list.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                     QDir::NoDotAndDotDot),
                 QStringList{"long.mp3"});
    }
#endif

    // A recycle to another volume is a copy: stopped, the file stays where it was.
    void a_stopped_recycle_to_another_volume_keeps_the_file() {
        QTemporaryDir other(QStringLiteral("/dev/shm/bramble-XXXXXX"));
        if (!other.isValid() || QStorageInfo(other.path()) == QStorageInfo(tmp.path())) {
            QSKIP("no second volume");
        }
        FileOps ops(root);
        const QString source = put(other.path() + "/far.mp3", QByteArray(3 << 20, 'x'));
        StopSource asked;
        // Asked before the call, so the copy must notice it at its first check.
        asked.request_stop();
        QVERIFY_THROWS_EXCEPTION(StoppedMidFile, ops.recycle_file(source, asked.token()));
        QCOMPARE(QFileInfo(source).size(), qint64(3 << 20));
        // Searches the whole bin with its subfolders and hidden files, since a part file could be
        // in any of them.
        QDirIterator left(bin, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY(!left.hasNext());
    }

    void recycling_the_last_track_prunes_the_album() {
        FileOps ops(root);
        const QString album = lib + "/Rock/Abba/Gold";
        put(album + "/01.mp3");
        put(album + "/cover.jpg", "jpeg");
        put(album + "/scans/back.png", "png");
        QVERIFY(QDir().mkpath(album + "/empty"));
        // Lies a level above the album. Once Gold and Abba are gone, Rock has no audio left
        // either, so this file has to move to the bin as well.
        put(lib + "/Rock/notes.txt", "notes");
        put(lib + "/Pop/Other/x.MP3"); // another genre keeps Library alive
        put(root + "/Playlists/mix.m3u8", "list");

        // Recycling also prunes. From Gold upward each folder without audio below it goes, and its
        // other files move to the same relative place in the bin. The climb ends at Library, where
        // Pop still has a track.
        ops.move_to_recycle({album + "/01.mp3"});

        QVERIFY(!exists(lib + "/Rock"));
        QVERIFY(exists(lib + "/Pop/Other/x.MP3"));
        QVERIFY(exists(root + "/Playlists/mix.m3u8"));
        QCOMPARE(files_below(bin),
                 (QStringList{"Library/Rock/Abba/Gold/01.mp3", "Library/Rock/Abba/Gold/cover.jpg",
                              "Library/Rock/Abba/Gold/scans/back.png", "Library/Rock/notes.txt"}));
        QCOMPARE(fixtures::read_bytes(bin + "/Library/Rock/Abba/Gold/cover.jpg"),
                 QByteArray("jpeg"));

        // The last audio of the whole library: Library goes too, the root stays.
        ops.move_to_recycle({lib + "/Pop/Other/x.MP3"});
        // With its last track gone Library is removed, but never the root, because the climb stops
        // below it.
        QVERIFY(!exists(lib));
        QVERIFY(QFileInfo(root).isDir());
        QVERIFY(exists(root + "/Playlists/mix.m3u8"));
    }

    // Each row creates files and folders, prunes from start, and lists what must be gone and what
    // must remain. Outside Library only an empty folder may go; inside it, a folder goes when no
    // audio is left anywhere below.
    void pruning_outside_library_removes_only_empty_folders_data() {
        QTest::addColumn<QStringList>("files");   // below the root
        QTest::addColumn<QStringList>("folders"); // below the root
        QTest::addColumn<QString>("start");       // below the root
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<QStringList>("kept");
        // Other/a/b is empty and goes, which empties Other/a and then Other, so the whole chain
        // disappears up to the root.
        QTest::newRow("empty chain")
            << QStringList{} << QStringList{"Other/a/b"} << "Other/a/b"
            << QStringList{"Other/a/b", "Other/a", "Other"} << QStringList{};
        QTest::newRow("document stays") << QStringList{"Docs/letter.txt"} << QStringList{} << "Docs"
                                        << QStringList{} << QStringList{"Docs/letter.txt"};
        QTest::newRow("stops below a non-empty parent")
            << QStringList{"Docs/letter.txt"} << QStringList{"Docs/empty"} << "Docs/empty"
            << QStringList{"Docs/empty"} << QStringList{"Docs/letter.txt"};
        // Pruning works upward from start and does not look for empty folders below it. Docs
        // contains a folder, so it is not empty and both stay.
        QTest::newRow("empty subfolder keeps its parent")
            << QStringList{} << QStringList{"Docs/empty"} << "Docs" << QStringList{}
            << QStringList{"Docs/empty"};
        // An empty start becomes the root path with a slash at the end, and the root must survive
        // even when named directly.
        QTest::newRow("root itself")
            << QStringList{} << QStringList{} << "" << QStringList{} << QStringList{""};
        // The track is three levels below the start folder, and its extension is in mixed case;
        // both must be recognized to keep G and its picture.
        QTest::newRow("library folder with audio deep down")
            << QStringList{"Library/G/A/B/C/x.Mp3", "Library/G/cover.jpg"} << QStringList{}
            << "Library/G" << QStringList{}
            << QStringList{"Library/G/cover.jpg", "Library/G/A/B/C/x.Mp3"};
        QTest::newRow("library folder with an m4a")
            << QStringList{"Library/G/A/x.M4A"} << QStringList{"Library/G/A/empty"}
            << "Library/G/A/empty" << QStringList{"Library/G/A/empty"}
            << QStringList{"Library/G/A/x.M4A"};
        // An image is not audio, so nothing keeps the folders up to and including Library.
        // Playlists, created by the FileOps constructor, shows that the rest of the root is
        // untouched.
        QTest::newRow("image and empty subfolder in the library")
            << QStringList{"Library/G/A/B/front.jpg"} << QStringList{"Library/G/A/B/sub"}
            << "Library/G/A/B" << QStringList{"Library"} << QStringList{"Playlists"};
    }
    void pruning_outside_library_removes_only_empty_folders() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QString, start);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, kept);
        FileOps ops(root);
        for (const QString& f : files) {
            put(root + "/" + f);
        }
        for (const QString& d : folders) {
            QVERIFY(QDir().mkpath(root + "/" + d));
        }
        // Comes after the files and folders are in place, and after the constructor has added
        // Playlists to the root.
        ops.prune_empty_music_dirs({root + "/" + start});
        for (const QString& g : gone) {
            QVERIFY2(!exists(root + "/" + g), qPrintable(g));
        }
        for (const QString& k : kept) {
            QVERIFY2(exists(root + "/" + k), qPrintable(k));
        }
        QVERIFY(QFileInfo(root).isDir());
    }

    void pruning_ignores_folders_outside_the_root() {
        FileOps ops(root);
        const QString outside = tmp.path() + "/outside_prune/empty";
        QVERIFY(QDir().mkpath(outside));
        // An existing folder outside the root, a missing one inside it and an empty path are all
        // passed over without an exception.
        ops.prune_empty_music_dirs({outside, root + "/missing", QString()});
        QVERIFY(QFileInfo(outside).isDir());
    }

    void ancestors_within_root() {
        FileOps ops(root);
        const QString album = lib + "/Rock/Abba/Gold";
        QVERIFY(QDir().mkpath(album));
        // The method returns canonical paths, which differ from tmp.path() where the temporary
        // folder is reached through a symbolic link. The canonical path of a missing folder is
        // empty, so the album has to be created first.
        const QString real_lib = QFileInfo(lib).canonicalFilePath();
        // The detour through ".." is resolved first. The list then runs from the deepest folder up
        // to Library and leaves out the root.
        QCOMPARE(ops.ancestors_within_root(album + "/../Gold"),
                 (QStringList{real_lib + "/Rock/Abba/Gold", real_lib + "/Rock/Abba",
                              real_lib + "/Rock", real_lib}));
        QCOMPARE(ops.ancestors_within_root(root), QStringList{});
        QCOMPARE(ops.ancestors_within_root(tmp.path()), QStringList{});
        // The track was never created: the relative path is found for a file that does not exist,
        // too.
        QCOMPARE(ops.relative_to_root_layout(album + "/01.mp3"),
                 std::optional<QString>("Library/Rock/Abba/Gold/01.mp3"));
        QCOMPARE(ops.relative_to_root_layout(tmp.path() + "/x.mp3"), std::nullopt);
    }

    void unique_with_suffix_data() {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << "01.mp3"
                              << "01.mp3";
        QTest::newRow("one taken") << QStringList{"01.mp3"} << "01.mp3"
                                   << "01 (1).mp3";
        QTest::newRow("two taken") << QStringList{"01.mp3", "01 (1).mp3"} << "01.mp3"
                                   << "01 (2).mp3";
        // Only the part after the last dot counts as the extension, so the number goes after
        // "a.b".
        QTest::newRow("last extension only") << QStringList{"a.b.m4a"} << "a.b.m4a"
                                             << "a.b (1).m4a";
        // The whole name is taken as the extension and the stem is empty, which puts the number
        // first, after a space.
        QTest::newRow("name only an extension") << QStringList{".mp3"} << ".mp3"
                                                << " (1).mp3";
        QTest::newRow("no extension") << QStringList{"notes"} << "notes"
                                      << "notes (1)";
    }
    void unique_with_suffix() {
        QFETCH(QStringList, taken);
        QFETCH(QString, asked);
        QFETCH(QString, expected);
        for (const QString& t : taken) {
            put(root + "/" + t);
        }
        // A static method, so no FileOps is constructed and the root folder exists only if a row's
        // taken names have created it.
        QCOMPARE(FileOps::unique_with_suffix(root + "/" + asked), root + "/" + expected);
    }

    void layout_move() {
        FileOps ops(root, tmp.path() + "/layout.log");
        const QString old_album = lib + "/Rock/Abba/Gold";
        const QString track = put(old_album + "/01.mp3", "track");
        put(old_album + "/cover.jpg", "jpeg");
        // Takes the name the moved track would get, so the move has to choose another one instead
        // of replacing this file.
        put(lib + "/Pop/Abba/Gold/01.mp3", "other");

        // Unchanged values: the same file, nothing moves.
        QCOMPARE(ops.move_track_for_layout_change(track, "Rock", "Abba", "Gold"), track);
        QVERIFY(exists(track));

        // The track was the last audio below Rock, so the move also prunes: Rock disappears and
        // the cover goes to the bin instead of following the track.
        const QString moved = ops.move_track_for_layout_change(track, "Pop", "Abba", "Gold");
        QCOMPARE(moved, lib + "/Pop/Abba/Gold/01 (1).mp3");
        QCOMPARE(fixtures::read_bytes(moved), QByteArray("track"));
        QCOMPARE(fixtures::read_bytes(lib + "/Pop/Abba/Gold/01.mp3"), QByteArray("other"));
        QVERIFY(!exists(lib + "/Rock"));
        QCOMPARE(fixtures::read_bytes(bin + "/Library/Rock/Abba/Gold/cover.jpg"),
                 QByteArray("jpeg"));

        // Empty values take the placeholders; an empty album adds no level.
        QCOMPARE(ops.move_track_for_layout_change(moved, "", "", ""),
                 lib + "/TO_DO/NO_ARTIST/01 (1).mp3");
    }

    void path_length_limit_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("ok");
        QTest::newRow("240") << 240 << true;
        QTest::newRow("241") << 241 << false;
    }
    void path_length_limit() {
        QFETCH(int, length);
        QFETCH(bool, ok);
        FileOps ops(root);
        // The name is fitted to this target folder. The source folder Old is two characters
        // shorter than G/A/B, so the track itself has a path of 238 or 239 characters and can be
        // created in both rows.
        const QString album = lib + "/G/A/B";
        const QString name = name_for_length(album, length);
        const QString track = put(lib + "/Old/" + name);
        const QString too_long = QStringLiteral("Target path too long (%1 chars)").arg(length);
        const QString moved_error =
            failure_text([&] { ops.move_track_for_layout_change(track, "G", "A", "B"); });
        QCOMPARE(moved_error, ok ? QString() : too_long);
        QCOMPARE(exists(album + "/" + name), ok);
        QVERIFY(QFileInfo(album).isDir()); // created before the check, and it stays

        // A rename to a name of the same full length.
        const QString current = ok ? album + "/" + name : track;
        const QString folder = QFileInfo(current).path();
        // rename_track() takes the name without its extension, so ".mp3" is chopped off. The other
        // letter keeps the new name from being the file's own, which would be refused as already
        // existing before the length is tested.
        const QString stem = name_for_length(folder, length).chopped(4).replace('n', 'r');
        QCOMPARE(failure_text([&] { ops.rename_track(current, stem); }), ok ? QString() : too_long);
    }

    void rename_data() {
        QTest::addColumn<QString>("new_name");
        QTest::addColumn<QString>("expected_name");
        QTest::addColumn<QString>("error");
        QTest::newRow("plain") << "Song Two"
                               << "Song Two.mp3" << QString();
        // The slash, colon and question mark are dropped, not replaced: "AC/DC: Live?" becomes
        // "ACDC Live".
        QTest::newRow("invalid characters removed") << "AC/DC: Live?"
                                                    << "ACDC Live.mp3" << QString();
        // Without its slashes "../../x" is just an odd file name, "....x", and the track stays in
        // its album folder.
        QTest::newRow("no climbing out") << "../../x"
                                         << "....x.mp3" << QString();
        QTest::newRow("sanitizes to nothing: refused, never a hidden .mp3")
            << "???"
            << "" << QString::fromLatin1(NAME_LEAVES_NOTHING);
        QTest::newRow("two dots") << ".."
                                  << "" << QString::fromLatin1(NAME_LEAVES_NOTHING);
        // The file itself occupies the target name, so renaming to the same name is reported as a
        // conflict and not treated as a success.
        QTest::newRow("unchanged name") << "01"
                                        << "01.mp3"
                                        << "Target exists: 01.mp3";
        QTest::newRow("taken name") << "02"
                                    << "02.mp3"
                                    << "Target exists: 02.mp3";
    }
    void rename() {
        QFETCH(QString, new_name);
        QFETCH(QString, expected_name);
        QFETCH(QString, error);
        FileOps ops(root);
        const QString album = lib + "/Rock/Abba/Gold";
        const QString track = put(album + "/01.mp3", "one");
        put(album + "/02.mp3", "two");
        QString result;
        // If rename_track() throws, result stays empty and the message is compared with the row's
        // error.
        QCOMPARE(failure_text([&] { result = ops.rename_track(track, new_name); }), error);
        if (error.isEmpty()) {
            QCOMPARE(result, album + "/" + expected_name);
            QCOMPARE(fixtures::read_bytes(result), QByteArray("one"));
            QVERIFY(!exists(track));
        } else {
            // After a refusal both files must still have their own content, the track as well as
            // the one whose name was asked for.
            QCOMPARE(fixtures::read_bytes(track), QByteArray("one"));
            QCOMPARE(fixtures::read_bytes(album + "/02.mp3"), QByteArray("two"));
        }
    }
};

// Creates an application object with GUI support, which the test that opens a window needs.
QTEST_MAIN(FileOpsTest)
#include "tst_file_ops.moc"
