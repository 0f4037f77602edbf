/*
 * Runs import plans on generated source files and checks how each item ends (copied, duplicate,
 * error or skipped), which files are written, their tags, the log entry and the waits between
 * attempts. Items come from item_for() and go to apply_import_plan() on a FileOps from make_ops(),
 * whose sleeper records the waits instead of sleeping. Several tests change their surroundings,
 * with an immutable folder, a lower process limit or another user. Those changes must be undone
 * even when a check fails, since a failed check leaves the test function at once. The retry
 * schedule is tested on its own with a function that fails a given number of times.
 */
#include "app/library_layout.h"
#include "audio/tag_io.h"
#include "audio/tag_writer_client.h"
#include "fileops/file_ops.h"
#include "fileops/file_transfer.h"
#include "fileops/import_execution.h"
#include "fileops/import_planner.h"
#include "fileops/retry.h"
#include "support/audio_fixtures.h"
#include "support/file_listing.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using Waits = std::vector<double>;

// Every file below dir, relative to it, hidden ones too, sorted.
using fixtures::files_below;

// A folder even root cannot write into, while the flag is set.
bool set_immutable(const QString& path, bool on) {
    // Uses the chattr program. The result is false when it is missing, takes over 10 seconds or
    // reports an error, for instance because the user or the file system does not allow the flag;
    // callers skip their test then.
    QProcess p;
    p.start("chattr", {on ? "+i" : "-i", path});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Keeps a folder immutable for as long as the object lives. The flag has to come off again, or the
// temporary folder could not be deleted at the end and later imports into the folder would fail.
struct Immutable {
    QString path;
    // Whether the flag was really set; the destructor clears it only then. Declared after path
    // because its initializer reads path, and members are initialized in the order of declaration.
    bool ok;
    explicit Immutable(QString p) : path(std::move(p)), ok(set_immutable(path, true)) {}
    ~Immutable() {
        if (ok) {
            set_immutable(path, false);
        }
    }
};

// A TagSet in the order title, album, artist, composer, genre.
TagSet tag_set(const QString& title, const QString& album, const QString& artist,
               const QString& composer, const QString& genre) {
    // Filled by position, and all five values are strings, so the compiler would not notice two of
    // them swapped.
    return TagSet{title, album, artist, composer, genre};
}

// An MP4 header without any movie: sniffs as "mp4", cannot be tagged.
QByteArray broken_mp4() {
    // The length is passed because the data contains zero bytes, at which a plain C string would
    // end. It is 4 + 12 + 8 = 24, the same as the box size 0x18 in the first four bytes. The
    // literal is split after \x18 because the f of "ftyp" is a hex digit and would be read as part
    // of the escape.
    QByteArray b("\x00\x00\x00\x18"
                 "ftypM4A \x00\x00\x00\x00"
                 "M4A mp42",
                 24);
    // Filler after the header, so the file has some size but still no movie box for the tags to go
    // into.
    b += QByteArray(4000, '\x5a');
    return b;
}

} // namespace

// All tests use one temporary folder; init() gives each test and each data row its own base below
// it, with the sources in src, the library in Music and the log beside them.
class ImportExecutionTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString base;
    QString root;
    QString log_path;

    // The sleeper keeps the pointer, so the Waits object has to live as long as the FileOps. The
    // tests declare it first, which makes it the last to be destroyed.
    std::unique_ptr<FileOps> make_ops(Waits* waits) {
        auto ops = std::make_unique<FileOps>(root, log_path);
        ops->set_sleeper([waits](double s) { waits->push_back(s); });
        return ops;
    }

    // An item as the dialog hands it over for a source below <base>/src.
    ImportItem item_for(const QString& source, const QString& album, const QString& artist,
                        const QString& genre, const QString& composer = {}) const {
        ImportItem item;
        item.source_path = source;
        item.album = album;
        item.artist = artist;
        item.genre = genre;
        // Empty unless a test passes one; the written copy then carries the artist as composer.
        item.composer = composer;
        item.title = QFileInfo(source).completeBaseName();
        item.target_path = ImportPlanner(root).build_target_path(genre, artist, album,
                                                                 QFileInfo(source).fileName());
        return item;
    }

    QString log_text() const { return QString::fromUtf8(fixtures::read_bytes(log_path)); }

private slots:
    void init() {
        base = tmp.path() + "/" + QTest::currentTestFunction();
        // Rows of one table would otherwise share a library and find each other's files at their
        // targets.
        if (QTest::currentDataTag()) {
            base += "/" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        }
        root = base + "/Music";
        log_path = base + "/errors.log";
    }

    // The situation is a keyword that outcomes() turns into a source file and its surroundings.
    // The waits are empty in every row: none of these endings, good or bad, may cost the user a
    // pause.
    void outcomes_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QList<int>>("counts"); // copied, duplicates, errors, skipped
        QTest::addColumn<QStringList>("files"); // below <base>, outside src
        QTest::addColumn<QString>("log");       // pattern; {src} and {root} filled in
        QTest::addColumn<Waits>("waits");
        QTest::newRow("mp3 copied")
            << "mp3" << QList<int>{1, 0, 0, 0} << QStringList{"Music/Library/Pop/Abba/Gold/t.mp3"}
            << "" << Waits{};
        QTest::newRow("m4a copied")
            << "m4a" << QList<int>{1, 0, 0, 0} << QStringList{"Music/Library/Pop/Abba/Gold/t.m4a"}
            << "" << Waits{};
        QTest::newRow("read-only source copied")
            << "read-only" << QList<int>{1, 0, 0, 0}
            << QStringList{"Music/Library/Pop/Abba/Gold/t.mp3"} << "" << Waits{};
        QTest::newRow("duplicate") << "duplicate" << QList<int>{0, 1, 0, 0}
                                   << QStringList{"Music_DUPLICATE/Gold/t.mp3"} << "" << Waits{};
        QTest::newRow("duplicate of an album that sanitizes to nothing")
            << "duplicate no album" << QList<int>{0, 1, 0, 0}
            << QStringList{"Music_DUPLICATE/t.mp3"} << "" << Waits{};
        // The file is called t.mp3 but contains ADTS audio. The kind comes from the content, and
        // this one is skipped before any target is written.
        QTest::newRow("adts") << "adts" << QList<int>{0, 0, 0, 1} << QStringList{}
                              << R"(IMPORT_SKIP: {src} kind=adts\n)" << Waits{};
        QTest::newRow("vanished source") << "vanished" << QList<int>{0, 0, 0, 1} << QStringList{}
                                         << R"(IMPORT_SKIP: {src} kind=unknown\n)" << Waits{};
        QTest::newRow("not audio") << "text" << QList<int>{0, 0, 0, 1} << QStringList{}
                                   << R"(IMPORT_SKIP: {src} kind=unknown\n)" << Waits{};
        // Recognized as MP4, so the copy is started and the failure shows up only when its tags
        // are written. It counts as skipped, not as an error, and no copy may remain.
        QTest::newRow("untaggable m4a")
            << "broken m4a" << QList<int>{0, 0, 0, 1} << QStringList{}
            << R"(IMPORT_SKIP: {src} -> {root}/Library/Pop/Abba/Gold/t\.m4a\nMP4 tag write failed \()"
            << Waits{};
        QTest::newRow("untaggable duplicate")
            << "broken duplicate" << QList<int>{0, 0, 0, 1} << QStringList{}
            << R"(IMPORT_SKIP: {src} -> {root}_DUPLICATE/Gold/t\.m4a\nMP4 tag write failed \()"
            << Waits{};
        // "long file" stands for a name that depends on the length of the temporary path;
        // outcomes() fills it in.
        QTest::newRow("target of 240 characters")
            << "240" << QList<int>{1, 0, 0, 0} << QStringList{"long file"} << "" << Waits{};
        QTest::newRow("target of 241 characters")
            << "241" << QList<int>{0, 0, 1, 0} << QStringList{}
            << R"(IMPORT: {src} -> {root}/Library/Pop/Abba/Gold/n+\.mp3\n(.|\n)*Target path too long \(241 chars\)\nChain of calls \(outermost first\):\n  Import: checking the target path)"
            << Waits{};
        // A genre of 300 letters would become a folder name of that length. The item ends as an
        // error with an entry in the log.
        QTest::newRow("hundreds of characters in a tag")
            << "hundreds" << QList<int>{0, 0, 1, 0} << QStringList{}
            << R"(IMPORT: {src} -> {root}/Library/g+/Abba/Gold/t\.mp3\n)" << Waits{};
        // The files are listed in sorted order: "t (1).mp3" comes before "t.mp3" because a space
        // sorts before a dot.
        QTest::newRow("file appeared at the target")
            << "appeared" << QList<int>{1, 0, 0, 0}
            << QStringList{"Music/Library/Pop/Abba/Gold/t (1).mp3",
                           "Music/Library/Pop/Abba/Gold/t.mp3"}
            << "" << Waits{};
        QTest::newRow("read-only library folder")
            << "immutable" << QList<int>{0, 0, 1, 0} << QStringList{}
            << R"(IMPORT: {src} -> {root}/Library/Pop/Abba/Gold/t\.mp3\nNo permission to write there: Cannot create a file in )"
            << Waits{};
    }
    void outcomes() {
        QFETCH(QString, situation);
        QFETCH(QList<int>, counts);
        QFETCH(QStringList, files);
        QFETCH(QString, log);
        QFETCH(Waits, waits);

        // The kind decides the extension of the source. "m4a" and "broken m4a" match by the first
        // test, while "broken duplicate" has to be named.
        const QString kind = situation.contains("m4a") || situation == "broken duplicate"
                                 ? QStringLiteral("m4a")
                                 : QStringLiteral("mp3");
        QString source = base + "/src/Gold/t." + kind;
        if (situation == "adts") {
            fixtures::make_adts(source);
        } else if (situation == "text") {
            fixtures::write_bytes(source, "just some words, no music at all");
        } else if (situation.startsWith("broken")) {
            fixtures::write_bytes(source, broken_mp4());
        } else {
            fixtures::make_audio(source, {}, {.kind = kind});
        }
        QString genre = "Pop";
        QString album = "Gold";
        if (situation == "hundreds") {
            genre = QString(300, 'g');
        } else if (situation == "duplicate no album") {
            album = "???";
        } else if (situation == "240" || situation == "241") {
            const QString folder = root + "/Library/Pop/Abba/Gold";
            // Makes the target path exactly 240 or 241 characters long. With a folder of 60
            // characters the stem gets 240 - 60 - 1 - 4 = 175 letters.
            const QString name =
                QString(situation.toInt() - int(folder.size()) - 1 - 4, QLatin1Char('n')) + ".mp3";
            // The import keeps the file name, so the source needs the long name. Its folder is 19
            // characters shorter than the album folder, which keeps the source path itself below
            // the limit.
            QVERIFY(QFile::rename(source, base + "/src/Gold/" + name));
            source = base + "/src/Gold/" + name;
            files.replaceInStrings("long file", "Music/Library/Pop/Abba/Gold/" + name);
        } else if (situation == "read-only") {
            QVERIFY(QFile::setPermissions(source,
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        // Taken before the import, and before the vanished case deletes the file, to show later
        // that the source was only read.
        const QByteArray source_bytes = fixtures::read_bytes(source);
        const QFile::Permissions source_mode = QFileInfo(source).permissions();

        Waits slept;
        auto ops = make_ops(&slept);
        ImportItem item = item_for(source, album, "Abba", genre);
        item.is_duplicate = situation.contains("duplicate");
        if (situation == "vanished") {
            QVERIFY(QFile::remove(source));
        } else if (situation == "appeared") {
            // Written after the target path was planned, so the plan does not know about the file
            // and the copy has to find a free name by itself.
            fixtures::write_bytes(item.target_path, "someone else's file");
        }
        std::unique_ptr<Immutable> frozen;
        if (situation == "immutable") {
            // The folder must exist before it can be frozen, as the import could not create
            // anything inside it afterwards.
            QVERIFY(QDir().mkpath(QFileInfo(item.target_path).path()));
            frozen = std::make_unique<Immutable>(QFileInfo(item.target_path).path());
            if (!frozen->ok) {
                QSKIP("chattr is not available");
            }
        }

        const ImportCounts got = ops->apply_import_plan({item});
        // Lifts the flag before the checks; for the other situations the pointer is empty and
        // nothing happens.
        frozen.reset();

        QCOMPARE((QList<int>{got.copied, got.duplicates, got.errors, got.skipped}), counts);
        QStringList written = files_below(base);
        // The sources and the log are expected. Whatever else is left must be exactly the row's
        // files, so a part file would also fail the test.
        written.removeIf(
            [](const QString& f) { return f.startsWith("src/") || f == "errors.log"; });
        if (situation == "appeared") {
            QCOMPARE(fixtures::read_bytes(item.target_path), QByteArray("someone else's file"));
        }
        QCOMPARE(written, files);
        QCOMPARE(slept, waits);
        // Paths are escaped because their dots would otherwise match any character. replace()
        // changes a string in place, so it works on a copy of log. The pattern is tied to the
        // start of the log but not to its end, which leaves room for the details after the first
        // line.
        const QString pattern =
            "^\\[\\d{8}-\\d{6}\\] " + QString(log)
                                          .replace("{src}", QRegularExpression::escape(source))
                                          .replace("{root}", QRegularExpression::escape(root));
        if (log.isEmpty()) {
            QCOMPARE(log_text(), QString());
        } else {
            QVERIFY2(QRegularExpression(pattern).match(log_text()).hasMatch(),
                     qPrintable(log_text()));
        }
        if (situation != "vanished") {
            QCOMPARE(fixtures::read_bytes(source), source_bytes);
            QCOMPARE(QFileInfo(source).permissions(), source_mode);
        }
        // Every copy carries the item's tags; the composer falls back to the artist.
        for (const QString& f : files) {
            // This is the other program's file, which is only text and has no tags to read.
            if (situation == "appeared" && f.endsWith("/t.mp3")) {
                continue;
            }
            QCOMPARE(TagIO::read_basic(base + "/" + f),
                     tag_set(item.title, album, "Abba", "Abba", genre));
            // A read-only source gives a read-only copy, even though tags had to be written into
            // that copy.
            QCOMPARE(QFileInfo(base + "/" + f).permissions(), source_mode);
        }
    }

    void same_names_never_replace_each_other() {
        Waits slept;
        auto ops = make_ops(&slept);
        const QString a = fixtures::make_audio(base + "/src/CD1/01.mp3", {}, {});
        const QString b = fixtures::make_audio(base + "/src/CD2/01.mp3", {}, {});
        ImportPlan plan;
        // Both sources are named 01.mp3 and each is imported once as a track and once as a
        // duplicate. That makes two collisions in a single plan, one in the library and one in the
        // duplicate folder, and the second file gets " (1)" each time.
        for (const QString& s : {a, b}) {
            plan.push_back(item_for(s, "Gold", "Abba", "Pop", "Benny"));
            ImportItem dup = item_for(s, "Gold", "Abba", "Pop");
            dup.is_duplicate = true;
            plan.push_back(dup);
        }
        const ImportCounts got = ops->apply_import_plan(plan);
        QCOMPARE(got.copied, 2);
        QCOMPARE(got.duplicates, 2);
        QCOMPARE(files_below(root + "/Library"),
                 (QStringList{"Pop/Abba/Gold/01 (1).mp3", "Pop/Abba/Gold/01.mp3"}));
        QCOMPARE(files_below(root + "_DUPLICATE"), (QStringList{"Gold/01 (1).mp3", "Gold/01.mp3"}));
        QCOMPARE(TagIO::read_basic(root + "/Library/Pop/Abba/Gold/01.mp3").composer,
                 QString("Benny"));
    }

    void progress_counts_included_items_only() {
        Waits slept;
        auto ops = make_ops(&slept);
        ImportPlan plan;
        for (int i = 0; i < 5; ++i) {
            const QString s =
                i == 2 ? fixtures::make_adts(base + "/src/A/2.aac.mp3")
                       : fixtures::make_audio(base + "/src/A/" + QString::number(i) + ".mp3");
            plan.push_back(item_for(s, "A", "B", "C"));
            // Items 1 and 3 are left out, so the total is 3. Item 2 is skipped as ADTS but still
            // counts as processed; 0 and 4 are copied.
            plan.back().include = i != 1 && i != 3;
        }
        QList<std::pair<int, int>> calls;
        const ImportCounts got = ops->apply_import_plan(plan, [&](int processed, int total) {
            calls.append({processed, total});
            // Thrown on every call. All three calls must still arrive and both copies must still
            // be made.
            throw std::runtime_error("a failing progress report changes nothing");
        });
        QCOMPARE(calls, (QList<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
        QCOMPARE(got.copied, 2);
        QCOMPARE(got.skipped, 1);

        for (ImportItem& item : plan) {
            item.include = false;
        }
        calls.clear();
        const ImportCounts none = ops->apply_import_plan(plan, [&](int p, int t) {
            calls.append({p, t});
        });
        QCOMPARE((QList<int>{none.copied, none.duplicates, none.errors, none.skipped}),
                 (QList<int>{0, 0, 0, 0}));
        // With nothing included there is no progress to report, not even a call with 0 of 0.
        QVERIFY(calls.isEmpty());
    }

    void a_large_import_keeps_few_files_open() {
#if defined(RLIMIT_NOFILE)
        Waits slept;
        auto ops = make_ops(&slept);
        const QString first = fixtures::make_audio(base + "/src/A0/00.mp3");
        ImportPlan plan;
        constexpr int COUNT = 150;
        for (int i = 0; i < COUNT; ++i) {
            // Twenty tracks to an album: 0 to 19 go to A0, and 140 to 149 to A7, the eighth and
            // last.
            const QString album = "A" + QString::number(i / 20);
            const QString s = base + "/src/" + album + "/" + QString::number(i) + ".mp3";
            // Only the first track is generated; the others are copies of that file under their
            // own names.
            if (i > 0) {
                QDir().mkpath(QFileInfo(s).path());
                QVERIFY(QFile::copy(first, s));
            }
            plan.push_back(item_for(i > 0 ? s : first, album, "B", "C"));
        }
        // Room for the readers and their writers, far less than a handle per copy.
        TagWriterClient::for_this_thread().stop();
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit few = old;
        // Allows about 100 handles more than are open now. That is fewer than the 150 copies, so
        // an import holding one handle per copy until the end would run out.
        few.rlim_cur = static_cast<rlim_t>(QDir("/proc/self/fd").count() + 100);
        // If the limit in force is already this low, the test would not be lowering anything and
        // could not show what it claims.
        QVERIFY(few.rlim_cur < old.rlim_cur);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &few), 0);
        // Two readers: a few batches of copies ahead, whatever the number of cores.
        const ImportCounts got = ImportExecution(*ops, 2).run(plan, {});
        // Restored before the checks, because a failed one returns at once and the following tests
        // would run under the low limit.
        setrlimit(RLIMIT_NOFILE, &old);
        QCOMPARE((QList<int>{got.copied, got.errors, got.skipped}), (QList<int>{COUNT, 0, 0}));
        QCOMPARE(files_below(root + "/Library").size(), COUNT);
#else
        QSKIP("needs a limit on open files");
#endif
    }

    // The wait starts at 0.5 s, doubles after each failure and stays at 8 s once it gets there. It
    // comes only between attempts, so 6 failed attempts have 5 waits: 0.5, 1, 2, 4 and 8.
    void retry_schedule_data() {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("failures"); // before the first success
        QTest::addColumn<bool>("hopeless");
        QTest::addColumn<int>("calls");
        QTest::addColumn<Waits>("waits");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("copy always failing")
            << 6 << 99 << false << 6 << Waits{0.5, 1, 2, 4, 8} << false;
        QTest::newRow("tag write always failing")
            << 3 << 99 << false << 3 << Waits{0.5, 1} << false;
        QTest::newRow("fails twice then succeeds") << 6 << 2 << false << 3 << Waits{0.5, 1} << true;
        QTest::newRow("ten attempts stay at 8 s")
            << 10 << 99 << false << 10 << Waits{0.5, 1, 2, 4, 8, 8, 8, 8, 8} << false;
        // The kind of exception decides: HopelessCorrupt ends the series after the first call,
        // however many attempts are allowed.
        QTest::newRow("untaggable is never retried") << 6 << 99 << true << 1 << Waits{} << false;
    }
    void retry_schedule() {
        QFETCH(int, attempts);
        QFETCH(int, failures);
        QFETCH(bool, hopeless);
        QFETCH(int, calls);
        QFETCH(Waits, waits);
        QFETCH(bool, succeeds);
        Waits slept;
        int made = 0;
        bool ok = false;
        try {
            ok = retry(
                [&] {
                    // With 2 failures, calls 1 and 2 throw and call 3 returns true. With 99 there
                    // are more failures than attempts, so no call succeeds.
                    if (++made <= failures) {
                        if (hopeless) {
                            throw HopelessCorrupt("no");
                        }
                        throw std::runtime_error("busy");
                    }
                    return true;
                },
                [&](double s) { slept.push_back(s); }, attempts);
        } catch (const std::exception&) {
        }
        QCOMPARE(made, calls);
        QCOMPARE(slept, waits);
        QCOMPARE(ok, succeeds);
    }

    // A refusal to write is not waited out; the same item goes through once it is lifted.
    void refused_write_fails_at_once_and_goes_through_later() {
        const QString source = fixtures::make_audio(base + "/src/Gold/t.mp3");
        Waits slept;
        auto ops = make_ops(&slept);
        const ImportItem item = item_for(source, "Gold", "Abba", "Pop");
        const QString folder = QFileInfo(item.target_path).path();
        QVERIFY(QDir().mkpath(folder));
        {
            // Lives only inside this block, so the flag is lifted at the closing brace, before the
            // same item is imported again.
            Immutable frozen(folder);
            if (!frozen.ok) {
                QSKIP("chattr is not available");
            }
            QCOMPARE(ops->apply_import_plan({item}).errors, 1);
            QCOMPARE(slept, Waits{});
            QVERIFY2(log_text().contains("No permission to write there: "), qPrintable(log_text()));
        }
        QCOMPARE(ops->apply_import_plan({item}).copied, 1);
        // The file has its plain name, which shows that the refused attempt left nothing behind at
        // the target that would have forced a " (1)".
        QCOMPARE(files_below(folder), QStringList{"t.mp3"});
    }

    void copy_keeps_content_mode_and_times() {
        const QString source = fixtures::make_audio(base + "/src/t.mp3");
        // An unusual mode, 0641, which a newly created file would hardly get by default, so it
        // must have been carried over from the source.
        QVERIFY(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ExeOther));
        // Both times have a fraction of a second, 123 and 456 ms, so a copy that keeps whole
        // seconds only would fail.
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1400000000123);
        const QDateTime accessed = QDateTime::fromMSecsSinceEpoch(1500000000456);
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
        QVERIFY(f.setFileTime(accessed, QFileDevice::FileAccessTime));
        // Closed before copying, so the times just set are final when the copy reads them.
        f.close();
        FileOps ops(root);
        const QString copy = ops.copy_retry(source, root + "/copy.mp3");
        QCOMPARE(copy, root + "/copy.mp3");
        // Times first: reading the copy may change its access time.
        const QFileInfo c(copy);
        QCOMPARE(c.fileTime(QFileDevice::FileModificationTime), modified);
        QCOMPARE(c.fileTime(QFileDevice::FileAccessTime), accessed);
        QCOMPARE(c.permissions(), QFileInfo(source).permissions());
        QCOMPARE(fixtures::read_bytes(copy), fixtures::read_bytes(source));
        // The name is taken by the first copy now. The returned path is the one really used, so
        // callers must go by it and not by the one they asked for.
        QCOMPARE(ops.copy_retry(source, root + "/copy.mp3"), root + "/copy (1).mp3");
    }

    void failed_copy_leaves_nothing_behind() {
#if defined(Q_OS_UNIX)
        const QString source = fixtures::make_audio(base + "/src/Gold/t.mp3", {}, {.ms = 3000});
        Waits slept;
        auto ops = make_ops(&slept);
        const ImportItem item = item_for(source, "Gold", "Abba", "Pop");
        // A size limit below the file's size makes every write past it fail, as a full
        // disk would.
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error that the import can handle.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
        // set again without special rights.
        rlimit small = old;
        // Half the file fits, so the copy gets started and fails on the way, with a part of it
        // already written.
        small.rlim_cur = static_cast<rlim_t>(QFileInfo(source).size() / 2);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The tag writer writes the copies: one started before would not be under the limit.
        TagWriterClient::for_this_thread().stop();
        const ImportCounts got = ops->apply_import_plan({item});
        // This writer was started under the small limit and would keep it, so it must not be left
        // for the next test.
        TagWriterClient::for_this_thread().stop();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        // A file too large for the drive is not retried.
        QCOMPARE(got.errors, 1);
        QCOMPARE(slept.size(), size_t(0));
        // Neither the target nor a part file remains; the line after this one shows that the album
        // folder itself stays.
        QCOMPARE(files_below(root), QStringList{});
        QVERIFY(QFileInfo(QFileInfo(item.target_path).path()).isDir());
#else
        QSKIP("needs a file size limit");
#endif
    }

    void read_only_source_as_a_plain_user() {
#if defined(Q_OS_UNIX)
        // Root writes into read-only files anyway; a plain user is what shows the difference.
        const uid_t nobody = 65534;
        const QString source = fixtures::make_audio(base + "/src/Gold/t.mp3");
        QVERIFY(
            QFile::setPermissions(source, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Constructed before the user changes, so the root folders are still created with the
        // rights of the user who started the test.
        auto ops = std::make_unique<FileOps>(root, log_path);
        const ImportItem item = item_for(source, "Gold", "Abba", "Pop");
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // Climbs from the library root to the temporary folder and opens each level to everyone.
        // The plain user must be able to pass through all of them and to create folders in the
        // root.
        for (QString dir = root; dir.startsWith(tmp.path()); dir = QFileInfo(dir).path()) {
            QFile::setPermissions(dir, open);
        }
        QFile::setPermissions(tmp.path(), open);
        // Real and effective user both, with root kept as the saved user to come back to.
        const bool switched = geteuid() == 0 && setresuid(nobody, nobody, 0) == 0;
        if (geteuid() == 0) {
            QSKIP("cannot act as a plain user");
        }
        const ImportCounts got = ops->apply_import_plan({item});
        if (switched) {
            // Possible because the saved user is still root. It comes before the checks, since a
            // failed one would leave the remaining tests running as the plain user.
            QVERIFY(setresuid(0, 0, 0) == 0);
        }
        QVERIFY2(got.copied == 1, qPrintable(log_text()));
        QCOMPARE(TagIO::read_basic(item.target_path).artist, QString("Abba"));
        // The copy ends up read-only like its source, although a user without root's rights had to
        // write the tags into it first.
        QCOMPARE(QFileInfo(item.target_path).permissions(), QFileInfo(source).permissions());
#else
        QSKIP("POSIX users only");
#endif
    }
};

QTEST_MAIN(ImportExecutionTest)
#include "tst_import_execution.moc"
