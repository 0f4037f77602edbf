/*
 * Imports small generated tracks through FileOps::apply_import_plan and checks which pictures end
 * up in the new album folder. init() gives each test, and each row of a data table, its own base
 * folder with a library root and an error log below it. item_for() turns a source track into a
 * plan item, put() writes "name=content" strings as files, and pictures_in() reads a folder back
 * in the same form, so one comparison shows both which file arrived and whose content it holds.
 */
#include "app/library_layout.h"
#include "fileops/file_ops.h"
#include "fileops/import_planner.h"
#include "support/audio_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The import brings the source folder's cover image along into the new album folder.
class CoverCopierTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString base;
    QString root;
    QString log_path;

    ImportItem item_for(const QString& source, const QString& album) const {
        ImportItem item;
        item.source_path = source;
        item.album = album;
        item.artist = "Abba";
        item.genre = "Pop";
        item.title = QFileInfo(source).completeBaseName();
        // The planner works out the folders below root, which is why the tests can expect a track
        // of album Gold in Library/Pop/Abba/Gold.
        item.target_path = ImportPlanner(root).build_target_path(item.genre, item.artist, album,
                                                                 QFileInfo(source).fileName());
        return item;
    }

    // "name=content" for every file but the audio in a folder, sorted.
    static QStringList pictures_in(const QString& folder) {
        QStringList out;
        // Hidden files are listed too, so a leftover with a dot name would show up. A folder that
        // does not exist gives an empty list, the same as one without pictures.
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (f.suffix() != "mp3") {
                out << f.fileName() + "=" + QString::fromUtf8(fixtures::read_bytes(f.filePath()));
            }
        }
        out.sort();
        return out;
    }

    static void put(const QString& folder, const QStringList& files) {
        for (const QString& f : files) {
            // Only the first '=' separates: "cover.jpg=src" has it at index 9, so left(9) is the
            // name and mid(10) the content.
            const qsizetype eq = f.indexOf('=');
            fixtures::write_bytes(folder + "/" + f.left(eq), f.mid(eq + 1).toUtf8());
        }
    }

private slots:
    void init() {
        base = tmp.path() + "/" + QTest::currentTestFunction();
        // The tag is null for a test without a data table. All tests share one temporary folder,
        // so rows need a level of their own to start without files from the row before.
        if (QTest::currentDataTag()) {
            base += "/" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        }
        root = base + "/Music";
        log_path = base + "/errors.log";
    }

    void the_cover_comes_along_data() {
        QTest::addColumn<QStringList>("source_files"); // beside the two tracks
        QTest::addColumn<QStringList>("album_before"); // already in the album folder
        QTest::addColumn<bool>("two_albums");          // the second track goes elsewhere
        QTest::addColumn<QStringList>("album_after");

        QTest::newRow("cover.jpg copied") << QStringList{"cover.jpg=src", "rip.log=log"}
                                          << QStringList{} << false << QStringList{"cover.jpg=src"};
        QTest::newRow("name and case kept") << QStringList{"Folder.PNG=src"} << QStringList{}
                                            << false << QStringList{"Folder.PNG=src"};
        // Both names are accepted as covers, but only one file may arrive, and cover.jpeg wins
        // over front.jpg although it is listed second.
        QTest::newRow("only the best cover")
            << QStringList{"front.jpg=front", "cover.jpeg=cover"} << QStringList{} << false
            << QStringList{"cover.jpeg=cover"};
        QTest::newRow("an existing cover is never replaced")
            << QStringList{"cover.jpg=src"} << QStringList{"cover.jpg=mine"} << false
            << QStringList{"cover.jpg=mine"};
        QTest::newRow("a cover of another name counts as one")
            << QStringList{"cover.jpg=src"} << QStringList{"front.png=mine"} << false
            << QStringList{"front.png=mine"};
        QTest::newRow("no cover in the source")
            << QStringList{"back.jpg=back"} << QStringList{} << false << QStringList{};
        // Both tracks come from src/Gold but go to Gold and Blue, so the picture cannot be
        // assigned to either album.
        QTest::newRow("a folder of mixed albums gives none")
            << QStringList{"cover.jpg=src"} << QStringList{} << true << QStringList{};
    }

    void the_cover_comes_along() {
        QFETCH(QStringList, source_files);
        QFETCH(QStringList, album_before);
        QFETCH(bool, two_albums);
        QFETCH(QStringList, album_after);

        const QString src = base + "/src/Gold";
        const QString a = fixtures::make_audio(src + "/01.mp3");
        const QString b = fixtures::make_audio(src + "/02.mp3");
        put(src, source_files);
        const QString album = root + "/Library/Pop/Abba/Gold";
        // Written before the import runs, so the copier finds these pictures already in the album
        // folder.
        put(album, album_before);

        FileOps ops(root, log_path);
        const ImportCounts counts =
            ops.apply_import_plan({item_for(a, "Gold"), item_for(b, two_albums ? "Blue" : "Gold")});
        QCOMPARE(counts.copied, 2);
        QCOMPARE(counts.errors, 0);
        QCOMPARE(pictures_in(album), album_after);
        if (two_albums) {
            QCOMPARE(pictures_in(root + "/Library/Pop/Abba/Blue"), QStringList{});
        }
        // The sources are only read.
        source_files.sort();
        QCOMPARE(pictures_in(src), source_files);
        QVERIFY(!QFileInfo::exists(log_path));
    }

    void a_failed_cover_copy_does_not_fail_the_import() {
        // The album folder leaves room for the track's name, not for the cover's.
        const QString album_name(240 - int((root + "/Library/Pop/Abba/").size()) - 8, 'g');
        const QString src = base + "/src";
        const QString track = fixtures::make_audio(src + "/t.mp3");
        put(src, {"folder.jpeg=src"});
        const ImportItem item = item_for(track, album_name);
        QVERIFY(!path_too_long(item.target_path));

        FileOps ops(root, log_path);
        const ImportCounts counts = ops.apply_import_plan({item});
        QCOMPARE(counts.copied, 1);
        // The cover's failure appears only in the log, not in the counts.
        QCOMPARE(counts.errors, 0);
        QVERIFY(QFileInfo::exists(item.target_path));
        QCOMPARE(pictures_in(QFileInfo(item.target_path).path()), QStringList{});
        const QString log = QString::fromUtf8(fixtures::read_bytes(log_path));
        QVERIFY2(log.contains("IMPORT_COVER: " + src + "/folder.jpeg -> ") &&
                     log.contains("Target path too long (244 chars)"),
                 qPrintable(log));
    }

    void duplicates_bring_no_cover() {
        const QString src = base + "/src/Gold";
        const QString track = fixtures::make_audio(src + "/t.mp3");
        put(src, {"cover.jpg=src"});
        ImportItem item = item_for(track, "Gold");
        // item_for() has filled in a library target, but this flag sends the copy to the duplicate
        // folder instead.
        item.is_duplicate = true;
        FileOps ops(root, log_path);
        QCOMPARE(ops.apply_import_plan({item}).duplicates, 1);
        QCOMPARE(pictures_in(duplicate_dir(root) + "/Gold"), QStringList{});
    }
};

QTEST_GUILESS_MAIN(CoverCopierTest)
#include "tst_cover_copier.moc"
