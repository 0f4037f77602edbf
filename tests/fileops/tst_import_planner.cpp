/*
 * Checks how ImportPlanner turns folders of audio files into a plan: one item per file with its
 * album, title, artist, genre and composer, the path it would get under <root>/Library, and
 * whether that place is taken. Each test builds real files below one shared temporary folder, runs
 * plan_from_sources on them and compares the resulting items. The table-driven tests come in
 * pairs, where Qt Test calls the _data slot first and then the slot of the same name once per row.
 * Every test keeps to its own subfolder, so none depends on what another left on disk.
 */
#include "audio/tag_io.h"
#include "fileops/import_planner.h"
#include "scan/library_scan.h"
#include "support/audio_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using fixtures::Tags;

// Lets a Tags value sit in a test table, as addColumn<Tags> and QFETCH store cells by meta type.
// It stands outside the unnamed namespace because the macro specialises a Qt template at global
// scope.
Q_DECLARE_METATYPE(fixtures::Tags)

namespace {

// The album stays unset here, so a test that needs an album tag assigns it afterwards.
Tags tagged(const QString& artist, const QString& genre = {}, const QString& composer = {},
            const QString& title = {}) {
    Tags t;
    t.artist = artist;
    t.genre = genre;
    t.composer = composer;
    t.title = title;
    return t;
}

// Lists paths only, hidden entries included, so a change inside a file does not show up. The sort
// is needed because QDirIterator promises no order, and two listings of the same tree must compare
// equal.
QStringList tree(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << it.next();
    }
    out.sort();
    return out;
}

} // namespace

class ImportPlannerTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void order_album_and_title() {
        const QString src = tmp.path() + "/order/Incoming";
        const QString root = tmp.path() + "/order/Music";
        // Folder B sorts (and is made) before A, and holds the M4A.
        fixtures::make_audio(src + "/B/2.m4a", {}, {.kind = "m4a"});
        // The album is the folder directly around the file: CD1 for the nested track rather than
        // Album, and the source folder's own name, Incoming, for a.b.mp3, which lies in no
        // subfolder.
        fixtures::make_audio(src + "/A/1.mp3");
        fixtures::make_audio(src + "/Artist/Album/CD1/01.mp3");
        fixtures::make_audio(src + "/a.b.mp3", tagged({}, {}, {}, "Tag title"));
        fixtures::make_audio(src + "/Z/3.M4A", {}, {.kind = "m4a"});

        const ImportPlan plan = ImportPlanner(root).plan_from_sources({src});
        QCOMPARE(int(plan.size()), 5);
        QStringList kinds;
        QMap<QString, ImportItem> by_name;
        // The list keeps the plan's order while the map gives it up for lookup by name. The map
        // works because the five file names differ even though their folders do too.
        for (const ImportItem& item : plan) {
            kinds << QFileInfo(item.source_path).suffix().toLower();
            by_name[QFileInfo(item.source_path).fileName()] = item;
            QVERIFY(item.include);
        }
        // MP3 files come before M4A files whatever their folders are called. The order within one
        // kind is not pinned down here.
        QCOMPARE(kinds, (QStringList{"mp3", "mp3", "mp3", "m4a", "m4a"}));
        QCOMPARE(by_name["01.mp3"].album, QString("CD1"));
        QCOMPARE(by_name["1.mp3"].album, QString("A"));
        QCOMPARE(by_name["a.b.mp3"].album, QString("Incoming"));
        // Only the last suffix is cut, so a.b.mp3 becomes "a.b", and the title tag it carries
        // loses to the file name.
        QCOMPARE(by_name["a.b.mp3"].title, QString("a.b"));
        QCOMPARE(by_name["3.M4A"].title, QString("3"));
        // With no tags at all, the genre folder is TO_DO and the artist folder NO_ARTIST.
        QCOMPARE(by_name["2.m4a"].target_path, root + "/Library/TO_DO/NO_ARTIST/B/2.m4a");
    }

    // The artist, genre and composer columns hold what the item reports, and target_dir holds what
    // the path makes of them. They differ on purpose: cleaning for the file system touches the
    // path and leaves the reported artist and genre as they were tagged.
    void tags_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("album_dir");
        QTest::addColumn<Tags>("tags");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("genre");
        QTest::addColumn<QString>("composer");
        QTest::addColumn<QString>("target_dir"); // below <root>/Library
        const QString hundreds(300, QLatin1Char('g'));
        // The placeholders fill artist and genre, but the composer stays empty instead of
        // inheriting NO_ARTIST.
        QTest::newRow("no tags") << "mp3"
                                 << "Gold" << Tags{} << "NO_ARTIST"
                                 << "TO_DO"
                                 << ""
                                 << "TO_DO/NO_ARTIST/Gold";
        QTest::newRow("composer from artist") << "mp3"
                                              << "Gold" << tagged("Abba", "Pop") << "Abba"
                                              << "Pop"
                                              << "Abba"
                                              << "Pop/Abba/Gold";
        QTest::newRow("blanks: composer trimmed, artist and genre kept")
            << "m4a"
            << "Gold" << tagged(" Abba ", " Pop ", "  Benny  ") << " Abba "
            << " Pop "
            << "Benny"
            << "Pop/Abba/Gold";
        // Separators are dropped, so the genre AC/DC\x becomes the folder ACDCx. Nothing usable is
        // left of the artist "../..", so its folder falls back to NO_ARTIST.
        QTest::newRow("separators and dots cannot climb")
            << "mp3"
            << "Gold" << tagged("../..", "AC/DC\\x") << "../.."
            << "AC/DC\\x"
            << "../.."
            << "ACDCx/NO_ARTIST/Gold";
        QTest::newRow("only invalid characters") << "mp3"
                                                 << "Gold" << tagged("A", "???") << "A"
                                                 << "???"
                                                 << "A"
                                                 << "TO_DO/A/Gold";
        // The 300 characters reach the path uncut. That works here because planning creates no
        // folder of that name.
        QTest::newRow("hundreds of characters")
            << "m4a"
            << "Gold" << tagged("A", hundreds) << "A" << hundreds << "A" << hundreds + "/A/Gold";
    }
    void tags() {
        QFETCH(QString, kind);
        QFETCH(QString, album_dir);
        QFETCH(Tags, tags);
        QFETCH(QString, artist);
        QFETCH(QString, genre);
        QFETCH(QString, composer);
        QFETCH(QString, target_dir);
        // The row name becomes a folder, which keeps the rows apart, so each plan holds exactly
        // one file.
        const QString base = tmp.path() + "/tags/" + QTest::currentDataTag();
        const QString file =
            fixtures::make_audio(base + "/src/" + album_dir + "/t." + kind, tags, {.kind = kind});
        const ImportPlan plan = ImportPlanner(base + "/Music").plan_from_sources({base + "/src"});
        // QCOMPARE leaves the test when it fails, so front() is never called on an empty plan.
        QCOMPARE(int(plan.size()), 1);
        const ImportItem& item = plan.front();
        QCOMPARE(item.source_path, file);
        QCOMPARE(item.album, album_dir);
        QCOMPARE(item.artist, artist);
        QCOMPARE(item.genre, genre);
        QCOMPARE(item.composer, composer);
        QCOMPARE(item.title, QString("t"));
        QCOMPARE(item.target_path, base + "/Music/Library/" + target_dir + "/t." + kind);
        QVERIFY(!item.is_duplicate);
    }

    // Titles and albums from the names (the default) or from the tags, a name standing in
    // for an empty tag; the file's own values are kept with the item either way.
    void titles_and_albums_from_names_or_tags_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tag_title");
        QTest::addColumn<QString>("tag_album");
        QTest::addColumn<bool>("keep_tags");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("album");
        // The tags are filled in here and still lose, and the leading "03" stays part of the
        // title.
        QTest::newRow("names by default") << "mp3"
                                          << "Song"
                                          << "Best Of" << false << "03 song"
                                          << "Folder";
        QTest::newRow("tags kept (mp3)") << "mp3"
                                         << "Song"
                                         << "Best Of" << true << "Song"
                                         << "Best Of";
        QTest::newRow("tags kept (m4a)") << "m4a"
                                         << "Song"
                                         << "Best Of" << true << "Song"
                                         << "Best Of";
        QTest::newRow("empty title tag: the file name") << "mp3"
                                                        << ""
                                                        << "Best Of" << true << "03 song"
                                                        << "Best Of";
        // Two spaces count as an empty tag, so the folder name steps in.
        QTest::newRow("blank album tag: the folder name") << "mp3"
                                                          << "Song"
                                                          << "  " << true << "Song"
                                                          << "Folder";
        // The item keeps "../../x" as its album; only the folder built from it is cleaned.
        QTest::newRow("an album tag cannot climb out") << "mp3"
                                                       << "Song"
                                                       << "../../x" << true << "Song"
                                                       << "../../x";
    }
    void titles_and_albums_from_names_or_tags() {
        QFETCH(QString, kind);
        QFETCH(QString, tag_title);
        QFETCH(QString, tag_album);
        QFETCH(bool, keep_tags);
        QFETCH(QString, title);
        QFETCH(QString, album);
        const QString base = tmp.path() + "/keep/" + QTest::currentDataTag();
        Tags tags = tagged("Abba", "Pop");
        tags.title = tag_title;
        tags.album = tag_album;
        fixtures::make_audio(base + "/src/Folder/03 song." + kind, tags, {.kind = kind});
        ImportPlanner planner(base + "/Music");
        // Has to be set before planning, since the choice between names and tags shapes the items
        // as they are made.
        planner.keep_tags = keep_tags;
        const ImportPlan plan = planner.plan_from_sources({base + "/src"});
        QCOMPARE(int(plan.size()), 1);
        const ImportItem& item = plan.front();
        QCOMPARE(item.title, title);
        QCOMPARE(item.album, album);
        // Held trimmed and regardless of keep_tags, so the blank album tag is expected as an empty
        // string.
        QCOMPARE(item.tag_title, tag_title.trimmed());
        QCOMPARE(item.tag_album, tag_album.trimmed());
        // The target follows the album taken, inside the library whatever the tag says.
        const QString target_dir = QFileInfo(item.target_path).path();
        // Builds the expected folder from the album the item reports, with "x" as a throwaway
        // title; section() then drops that last path component.
        QCOMPARE(target_dir,
                 planner.build_target_path("Pop", "Abba", album, "x").section('/', 0, -2));
        // An independent check on the line above: cleanPath resolves any ".." left in the path, so
        // Pop/Abba/../../x would shrink to Library/x and miss the prefix. The closing slash
        // demands an album folder below the artist.
        QVERIFY2(QDir::cleanPath(target_dir).startsWith(base + "/Music/Library/Pop/Abba/"),
                 qPrintable(target_dir));
    }

    void duplicates_data() {
        QTest::addColumn<QString>("existing"); // below the album's target folder
        QTest::addColumn<bool>("is_dir");
        QTest::addColumn<bool>("duplicate");
        QTest::newRow("missing folder") << "" << false << false;
        QTest::newRow("other name") << "other.mp3" << false << false;
        // Names are matched without regard to case, so SONG.MP3 takes the place of song.mp3.
        QTest::newRow("upper-case file") << "SONG.MP3" << false << true;
        // Anything of that name blocks the target, a folder as much as a file.
        QTest::newRow("folder of that name") << "Song.mp3" << true << true;
    }
    void duplicates() {
        QFETCH(QString, existing);
        QFETCH(bool, is_dir);
        QFETCH(bool, duplicate);
        const QString base = tmp.path() + "/dup/" + QTest::currentDataTag();
        const QString root = base + "/Music";
        const QString target_dir = root + "/Library/Rock/Abba/Gold";
        // An empty cell means that not even the target folder is created.
        if (!existing.isEmpty()) {
            if (is_dir) {
                QVERIFY(QDir().mkpath(target_dir + "/" + existing));
            } else {
                fixtures::write_bytes(target_dir + "/" + existing, "x");
            }
        }
        fixtures::make_audio(base + "/src/Gold/song.mp3", tagged("Abba", "Rock"));
        const ImportPlan plan = ImportPlanner(root).plan_from_sources({base + "/src"});
        QCOMPARE(int(plan.size()), 1);
        QCOMPARE(plan.front().is_duplicate, duplicate);
        // A duplicate is only flagged; its target path is not altered to avoid the clash.
        QCOMPARE(plan.front().target_path, target_dir + "/song.mp3");
    }

    void plans_without_touching_the_disk() {
        const QString base = tmp.path() + "/quiet";
        const QString root = base + "/Music";
        QVERIFY(QDir().mkpath(base + "/empty"));
        fixtures::make_audio(base + "/src/Gold/a.mp3", tagged("Abba"));
        fixtures::write_bytes(base + "/src/Gold/notes.txt", "not audio");
        // Taken after the last fixture is written and before the first plan, so any new entry,
        // such as the Music folder itself, would show as a difference.
        const QStringList before = tree(base);
        const QByteArray bytes = fixtures::read_bytes(base + "/src/Gold/a.mp3");

        QCOMPARE(int(ImportPlanner(root).plan_from_sources({base + "/empty"}).size()), 0);
        // A source that does not exist yields an empty plan, just as an empty one does.
        QCOMPARE(int(ImportPlanner(root).plan_from_sources({base + "/missing"}).size()), 0);
        // Only a.mp3 is planned; notes.txt is passed over.
        QCOMPARE(int(ImportPlanner(root).plan_from_sources({base + "/src"}).size()), 1);

        QCOMPARE(tree(base), before);
        // The listing cannot reveal a rewritten tag, so the bytes are compared as well.
        QCOMPARE(fixtures::read_bytes(base + "/src/Gold/a.mp3"), bytes);
    }

    // Tags read on a pool of threads give the plan that reading them one by one gives: the
    // same items, field by field, in the listing's order.
    void a_pool_of_readers_plans_what_one_reader_plans() {
        const QString base = tmp.path() + "/pool";
        const QString root = base + "/Music";
        // Both seeds lie outside src and so stay out of the plans.
        const QString mp3 = fixtures::make_audio(base + "/seed.mp3");
        const QString m4a = fixtures::make_audio(base + "/seed.m4a", {}, {.kind = "m4a"});
        for (int i = 0; i < 48; ++i) {
            const QString path =
                QString("%1/src/D%2/%3.%4").arg(base).arg(i % 5).arg(i).arg(i % 3 ? "mp3" : "m4a");
            // QFile::copy does not create missing folders.
            QDir().mkpath(QFileInfo(path).path());
            QVERIFY(QFile::copy(i % 3 ? mp3 : m4a, path));
            // The differing divisors mix filled and empty tags: the artist is empty for multiples
            // of 4, the composer for even numbers and the genre for multiples of 5, so file 20
            // lacks all three.
            TagIO::write_all(path, "T", "Alb", i % 4 ? QString("A%1").arg(i % 6) : QString(),
                             i % 2 ? " C " : "", i % 5 ? QString("G%1").arg(i % 2) : QString());
        }
        // A target folder that already holds some of the names.
        fixtures::write_bytes(root + "/Library/G1/A1/D1/1.MP3", "taken");
        fixtures::write_bytes(root + "/Library/G1/A1/D1/21.mp3", "taken");

        // Flattens each item to one line, so a mismatch points at a single item. A field added to
        // ImportItem is compared only once it is listed here.
        const auto fields = [](const ImportPlan& plan) {
            QStringList out;
            for (const ImportItem& it : plan) {
                out << QStringList{it.source_path, it.album,
                                   it.artist,      it.genre,
                                   it.composer,    it.title,
                                   it.target_path, it.is_duplicate ? "dup" : "new"}
                           .join(" | ");
            }
            return out;
        };
        const ImportPlan one = ImportPlanner(root, 1).plan_from_sources({base + "/src"});
        const ImportPlan pool = ImportPlanner(root, 4).plan_from_sources({base + "/src"});
        QCOMPARE(fields(pool), fields(one));
        // Keeps the comparison above from passing on two empty plans.
        QCOMPARE(int(one.size()), 48);
        QStringList sources;
        for (const ImportItem& it : one) {
            sources << it.source_path;
        }
        // Checking the order for one reader is enough, since the pool's plan has already been
        // found equal to it.
        QCOMPARE(sources, scan_library(base + "/src"));
        // Makes sure the duplicate flag was really set somewhere, so that comparing it between the
        // plans means something.
        QVERIFY(std::count_if(one.begin(), one.end(),
                              [](const ImportItem& it) { return it.is_duplicate; }) >= 1);
    }
};

// Supplies main(). The moc output is included after it because the Q_OBJECT class is defined in a
// .cpp file, and the generated code needs the full class above it.
QTEST_MAIN(ImportPlannerTest)
#include "tst_import_planner.moc"
