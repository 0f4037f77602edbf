/*
 * Checks which files scan_library lists and in what order, and what times stat_file reads, on real
 * files in temporary folders. The order of entries in a folder is up to the file system, so the
 * expected lists are not fixed: in_listing_order asks for the order on the spot and prefixed turns
 * the names into full paths. Cases that need pipes, permission bits or the touch program are
 * limited to Unix.
 */
#include "scan/library_scan.h"
#include "support/audio_fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

// One byte is enough, as the scan goes by name and kind of entry, not by content. Folders missing
// on the way to the file are made too, which the nested names below rely on.
void touch(const QString& path) {
    fixtures::write_bytes(path, "x");
}

// names ordered as the file system lists their folder.
QStringList in_listing_order(const QString& dir, const QStringList& names) {
    // Unsorted keeps the file system's own order. A name missing from this list would get index -1
    // and sort first.
    const QStringList listed =
        QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList out = names;
    std::sort(out.begin(), out.end(), [&](const QString& a, const QString& b) {
        return listed.indexOf(a) < listed.indexOf(b);
    });
    return out;
}

QStringList prefixed(const QString& dir, const QStringList& names) {
    QStringList out;
    for (const QString& n : names) {
        out << dir + "/" + n;
    }
    return out;
}

} // namespace

class LibraryScanTest : public QObject {
    Q_OBJECT

private slots:
    void lists_mp3_then_m4a_depth_first_in_listing_order() {
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/root";
        // The last suffix decides, in either case: R2.MP3 counts, while a.mp3.txt and the
        // suffixless mp3 do not. dir.mp3 is a folder, so it is entered and not listed itself.
        for (const char* name :
             {"r1.mp3", "R2.MP3", "x.m4a", "notes.txt", "a.mp3.txt", "mp3", "sub/s.mp3",
              "sub/deep/d.Mp3", "sub/s.M4A", "other/o.mp3", "other/o.m4a", "dir.mp3/in.mp3"}) {
            touch(root + "/" + name);
        }
        // Links to folders are not followed: loop leads back to the root and would never end, and
        // sub.mp3 would list the files of sub twice. A link to a file is listed like a file.
        QVERIFY(QFile::link(root, root + "/loop"));                 // a link to a folder
        QVERIFY(QFile::link(root + "/sub", root + "/sub.mp3"));     // likewise, named like audio
        QVERIFY(QFile::link(root + "/r1.mp3", root + "/link.mp3")); // a link to a file
#if defined(Q_OS_UNIX)
        QCOMPARE(QProcess::execute("mkfifo", {root + "/pipe.mp3"}), 0); // would block a reader
#endif
        QStringList mp3 = prefixed(root, in_listing_order(root, {"r1.mp3", "R2.MP3", "link.mp3"}));
        QStringList m4a = {root + "/x.m4a"};
        for (const QString& sub : in_listing_order(root, {"sub", "other", "dir.mp3"})) {
            if (sub == "sub") {
                // A folder's own files come before those of its subfolders, so s.mp3 precedes
                // deep/d.Mp3.
                mp3 << root + "/sub/s.mp3" << root + "/sub/deep/d.Mp3";
                m4a << root + "/sub/s.M4A";
            } else if (sub == "other") {
                mp3 << root + "/other/o.mp3";
                m4a << root + "/other/o.m4a";
            } else {
                mp3 << root + "/dir.mp3/in.mp3";
            }
        }
        QCOMPARE(scan_library(root), mp3 + m4a);
    }

    void a_root_that_cannot_be_listed_fails_the_listing() {
        QTemporaryDir tmp;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, scan_library(tmp.path() + "/missing"));
        touch(tmp.path() + "/file");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, scan_library(tmp.path() + "/file"));
        // The folder holds only a file without a suffix: nothing to list is an empty result, not a
        // failure.
        QCOMPARE(scan_library(tmp.path()), QStringList());
    }

    void an_unreadable_subfolder_is_skipped() {
#if defined(Q_OS_UNIX)
        // Permission bits do not stop root, so the locked folder would be listed after all.
        if (::geteuid() == 0) {
            QSKIP("every folder is readable for root");
        }
#endif
        QTemporaryDir tmp;
        touch(tmp.path() + "/a.mp3");
        touch(tmp.path() + "/locked/b.mp3");
        QVERIFY(QFile::setPermissions(tmp.path() + "/locked", QFileDevice::Permissions()));
        const QStringList listed = scan_library(tmp.path());
        // Given back before the comparison, since a failed QCOMPARE leaves the function at once
        // and the temporary folder could not be cleared away while locked.
        QFile::setPermissions(tmp.path() + "/locked", QFileDevice::ReadOwner |
                                                          QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner);
        QCOMPARE(listed, QStringList{tmp.path() + "/a.mp3"});
    }

    void stat_file_gives_whole_seconds_truncated_toward_zero_data() {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("fraction after 1970") << "@1700000000.75" << 1700000000LL;
        // -1.5 becomes -1, not -2. File systems keep such a time as second -2 plus half a second,
        // so taking the seconds part alone would give the wrong answer.
        QTest::newRow("fraction before 1970") << "@-1.5" << -1LL;
        QTest::newRow("whole second") << "@1600000000" << 1600000000LL;
    }
    void stat_file_gives_whole_seconds_truncated_toward_zero() {
#if defined(Q_OS_UNIX)
        QFETCH(QString, stamp);
        QFETCH(qint64, seconds);
        QTemporaryDir tmp;
        const QString path = tmp.filePath("t.mp3");
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        touch(path);
        QCOMPARE(QProcess::execute("touch", {"-m", "-d", stamp, path}), 0);
        const auto [mtime, ctime] = stat_file(path);
        QCOMPARE(mtime, seconds);
        // The change time cannot be set by touch; it is the moment of the change, so it must lie
        // between the start of the test and now.
        QVERIFY(ctime >= before && ctime <= QDateTime::currentSecsSinceEpoch());
        // A file that is not there gives two zeros and no exception.
        QCOMPARE(stat_file(tmp.filePath("missing.mp3")), std::make_pair(qint64(0), qint64(0)));
#else
        QSKIP("sets the time with touch");
#endif
    }
};

QTEST_GUILESS_MAIN(LibraryScanTest)
#include "tst_library_scan.moc"
