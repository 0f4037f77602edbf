/*
 * Runs BatchEditor on audio files in a temporary library and checks the result on disk, in the
 * stored rows and playlists, and in the error log. A test writes its files first, hands the stored
 * paths they return to sample_values() or apply(), then looks at the folders afterwards. The edits
 * decide the tags, and genre, artist and album decide the folder, as Library/genre/artist/album.
 * BatchFields lists album, genre, artist, composer, while both tag types list title, album,
 * artist, composer, genre, so the brace lists read differently.
 */
#include "audio/tag_io.h"
#include "fileops/batch_editor.h"
#include "support/audio_fixtures.h"
#include "support/temp_library.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

// Test columns and QFETCH carry values in a QVariant, which needs these types declared.
Q_DECLARE_METATYPE(fixtures::Tags)
Q_DECLARE_METATYPE(BatchFields)
Q_DECLARE_METATYPE(TagSet)

namespace {

// Stands for a field without a sample, so that "no shared value" and an empty text stay different
// in a comparison.
const QString ABSENT = QStringLiteral("<absent>");

// Any name but the first three reads the composer, and with_field() below follows the same rule,
// so the two agree for every column value.
std::optional<QString> field_of(const BatchFields& f, const QString& name) {
    if (name == "album") {
        return f.album;
    }
    if (name == "genre") {
        return f.genre;
    }
    if (name == "artist") {
        return f.artist;
    }
    return f.composer;
}

// The chain of conditions yields the member itself, not a copy, so the assignment fills the chosen
// field and leaves the others empty.
fixtures::Tags with_field(const QString& name, const QString& value) {
    fixtures::Tags t;
    (name == "album"    ? t.album
     : name == "genre"  ? t.genre
     : name == "artist" ? t.artist
                        : t.composer) = value;
    return t;
}

} // namespace

// Batch edits on real files in a real library folder with its store.
class BatchEditorTest : public QObject {
    Q_OBJECT

private slots:
    void sample_is_the_one_shared_non_empty_value_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty values set aside")
            << "album" << QStringList{"Blue", "", "Blue"} << "Blue";
        // With nothing left after the empty values are set aside, the field has no sample, rather
        // than an empty one.
        QTest::newRow("empty everywhere") << "genre" << QStringList{"", ""} << ABSENT;
        QTest::newRow("letter case counts") << "artist" << QStringList{"Ann", "ann"} << ABSENT;
        QTest::newRow("spaces count") << "composer" << QStringList{"Bach", "Bach "} << ABSENT;
        QTest::newRow("one file") << "composer" << QStringList{"Bach"} << "Bach";
    }
    void sample_is_the_one_shared_non_empty_value() {
        QFETCH(QString, field);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        TempLibrary lib;
        QStringList paths;
        // Each value gets a file of its own, named by its index: in/0.mp3, in/1.mp3 and so on.
        for (int i = 0; i < values.size(); ++i) {
            paths << lib.file(QStringLiteral("in/%1.mp3").arg(i), with_field(field, values[i]));
        }
        const BatchFields samples = BatchEditor(*lib.ctx).sample_values(paths).value();
        const auto got = field_of(samples, field);
        QCOMPARE(got.value_or(ABSENT), expected);
        // The files leave these fields blank, so a value here would mean that a tag was read into
        // the wrong field.
        for (const QString other : {"album", "genre", "artist", "composer"}) {
            if (other != field) {
                QCOMPARE(field_of(samples, other).value_or(ABSENT), ABSENT);
            }
        }
    }

    void edits_tags_and_moves_by_tag_values_data() {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<fixtures::Tags>("tags");
        QTest::addColumn<BatchFields>("edits");
        QTest::addColumn<QString>("expected_rel");
        QTest::addColumn<TagSet>("expected");
        QTest::addColumn<int>("moved");

        // The composer is blank on purpose, so the rows using these tags show what fills it.
        const fixtures::Tags jazz{"Song", "Blue", "Ann", "", "Jazz"};
        // The genre folder changes from Jazz to Rock, and the blank composer is written as "Ann",
        // the artist.
        QTest::newRow("new genre moves, composer falls back to artist")
            << "Library/Jazz/Ann/Blue/01.mp3" << jazz << BatchFields{{}, "Rock", {}, {}}
            << "Library/Rock/Ann/Blue/01.mp3" << TagSet{"Song", "Blue", "Ann", "Ann", "Rock"} << 1;
        // The file does not sit where its tags would put it, yet it stays: an edit that changes no
        // tag is no reason to move.
        QTest::newRow("cleared fields keep the file's values; matching tags never move")
            << "loose/01.mp3" << fixtures::Tags{"Song", "Blue", "Ann", "Bach", "Jazz"}
            << BatchFields{} << "loose/01.mp3" << TagSet{"Song", "Blue", "Ann", "Bach", "Jazz"}
            << 0;
        // The composer is no part of the folder path, so the tag is written and the moved count
        // stays 0.
        QTest::newRow("composer alone moves nothing")
            << "Library/Jazz/Ann/Blue/01.mp3" << jazz << BatchFields{{}, {}, {}, "Bach"}
            << "Library/Jazz/Ann/Blue/01.mp3" << TagSet{"Song", "Blue", "Ann", "Bach", "Jazz"} << 0;
        // The folder name Blue fills the empty album. That makes the target the path the file
        // already has, and it still counts as 1.
        QTest::newRow("empty album tag counts as moved though already in place")
            << "Library/Jazz/Ann/Blue/01.mp3" << fixtures::Tags{"Song", "", "Ann", "", "Jazz"}
            << BatchFields{} << "Library/Jazz/Ann/Blue/01.mp3"
            << TagSet{"Song", "Blue", "Ann", "Ann", "Jazz"} << 1;
        // Each gap has its own source: album from the folder Odd, title from the stem 04, genre
        // and artist from placeholders, and composer from the artist's placeholder.
        QTest::newRow("no tags: folder name and placeholders, stem as title")
            << "inbox/Odd/04.mp3" << fixtures::Tags{} << BatchFields{}
            << "Library/TO_DO/NO_ARTIST/Odd/04.mp3"
            << TagSet{"04", "Odd", "NO_ARTIST", "NO_ARTIST", "TO_DO"} << 1;
        // "Cy" is already there, so the fallback to the artist does not apply and the new artist
        // shows in one tag and the folder.
        QTest::newRow("m4a artist edit keeps the composer")
            << "Library/Pop/Ann/Hits/05.m4a" << fixtures::Tags{"T", "Hits", "Ann", "Cy", "Pop"}
            << BatchFields{{}, {}, "Bob", {}} << "Library/Pop/Bob/Hits/05.m4a"
            << TagSet{"T", "Hits", "Bob", "Cy", "Pop"} << 1;
        // The slash would split the folder in two. It and the colon are dropped from the path,
        // while the album tag keeps them.
        QTest::newRow("folder names sanitized, tags as typed")
            << "Library/Jazz/Ann/Blue/01.mp3" << jazz << BatchFields{"AC/DC: Live", {}, {}, {}}
            << "Library/Jazz/Ann/ACDC Live/01.mp3"
            << TagSet{"Song", "AC/DC: Live", "Ann", "Ann", "Jazz"} << 1;
        // Used as a folder name, ".." would lead to the parent. The level is left out instead, so
        // the file lands directly in Ann, and the tag still says "..".
        QTest::newRow("an album of dots adds no level and climbs nowhere")
            << "Library/Jazz/Ann/Blue/01.mp3" << jazz << BatchFields{"..", {}, {}, {}}
            << "Library/Jazz/Ann/01.mp3" << TagSet{"Song", "..", "Ann", "Ann", "Jazz"} << 1;
        // Typed decomposed: folder, tag and row in the composed form, one node with "Café".
        const QString cafe = QString::fromUtf8("Caf\u00e9");
        // The edit has five characters, with e followed by a combining accent; the expected folder
        // and tag have four.
        QTest::newRow("decomposed text is stored composed")
            << "Library/Jazz/Ann/Blue/01.mp3" << jazz
            << BatchFields{{}, cafe.normalized(QString::NormalizationForm_D), {}, {}}
            << "Library/" + cafe + "/Ann/Blue/01.mp3" << TagSet{"Song", "Blue", "Ann", "Ann", cafe}
            << 1;
    }
    void edits_tags_and_moves_by_tag_values() {
        QFETCH(QString, rel);
        QFETCH(fixtures::Tags, tags);
        QFETCH(BatchFields, edits);
        QFETCH(QString, expected_rel);
        QFETCH(TagSet, expected);
        QFETCH(int, moved);
        TempLibrary lib;
        fixtures::AudioOptions opts;
        // The extension picks the format, so the m4a row gets a real m4a file.
        opts.kind = QFileInfo(rel).suffix();
        const QString stored = lib.file(rel, tags, opts);

        const BatchEditor::Counts counts = BatchEditor(*lib.ctx).apply({stored}, edits);

        // Besides the moved count, the three counts for errors and skipped files must be 0.
        QCOMPARE(counts, (BatchEditor::Counts{moved, 0, 0, 0}));
        QVERIFY(QFileInfo::exists(lib.abs(expected_rel)));
        // A move must not leave a copy behind. Rows that stay in place are exempt, since old and
        // new path are the same file.
        if (expected_rel != rel) {
            QVERIFY(!QFileInfo::exists(lib.abs(rel)));
        }
        QCOMPARE(TagIO::read_basic(lib.abs(expected_rel)), expected);
        QCOMPARE(lib.error_log(), QString());
    }

    void moved_tracks_keep_their_rows_and_playlists() {
        TempLibrary lib;
        const fixtures::Tags tags{"", "Blue", "Ann", "", "Jazz"};
        const QString a = lib.track("Library/Jazz/Ann/Blue/01.mp3", tags);
        const QString b = lib.track("Library/Jazz/Ann/Blue/02.mp3", tags);
        // The playlist runs against path order, so a rebuilt or sorted list would show up below as
        // a, b.
        const qint64 mix = lib.playlist("Mix", {b, a});

        const auto counts = BatchEditor(*lib.ctx).apply({a, b}, {{}, "Rock", {}, {}});

        QCOMPARE(counts.moved, 2);
        const QString new_a = lib.ctx->to_rel(lib.abs("Library/Rock/Ann/Blue/01.mp3"));
        const QString new_b = lib.ctx->to_rel(lib.abs("Library/Rock/Ann/Blue/02.mp3"));
        // The complete list is compared, so a leftover row for an old path or a duplicate would
        // fail here.
        QCOMPARE(lib.stored_tracks(), (QStringList{new_a, new_b}));
        QCOMPARE(lib.playlist_paths(mix), (QStringList{new_b, new_a}));
        // The old genre folder held nothing else and is gone.
        QVERIFY(!QFileInfo::exists(lib.abs("Library/Jazz")));
    }

    void other_files_follow_an_album_moved_whole_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("edited"); // the first files
        QTest::addColumn<QStringList>("expected");
        const QString old = "Library/Jazz/Ann/Blue/";
        // The recycle folder lies beside the library's root, not in it, and keeps the path the
        // files had below that root.
        const QString bin = "../app_RECYCLE_BIN/Library/Jazz/Ann/Blue/";
        // The new folder already has a cover.jpg, so the arriving one becomes "cover (1).jpg";
        // Scans keeps its level.
        QTest::newRow("all audio to one folder: the rest follows, never replacing")
            << QStringList{"01.mp3", "02.mp3"} << 2
            << QStringList{"Library/Rock/Ann/Blue/cover.jpg", "Library/Rock/Ann/Blue/cover (1).jpg",
                           "Library/Rock/Ann/Blue/rip.log", "Library/Rock/Ann/Blue/Scans/back.png"};
        // 03.mp3 goes to Bob's folder and the other two to Ann's, so there is no single place for
        // the remaining files to follow to.
        QTest::newRow("audio scattered to two folders: the rest goes to the recycle folder")
            << QStringList{"01.mp3", "02.mp3", "03.mp3"} << 3
            << QStringList{"Library/Rock/Ann/Blue/cover.jpg", bin + "cover.jpg", bin + "rip.log",
                           bin + "Scans/back.png"};
        // 02.mp3 is not edited and stays, so the old folder is still an album and keeps its cover,
        // log and scans.
        QTest::newRow("audio left behind: the rest stays")
            << QStringList{"01.mp3", "02.mp3"} << 1
            << QStringList{"Library/Rock/Ann/Blue/cover.jpg", old + "cover.jpg", old + "rip.log",
                           old + "Scans/back.png"};
    }
    void other_files_follow_an_album_moved_whole() {
        QFETCH(QStringList, files);
        QFETCH(int, edited);
        QFETCH(QStringList, expected);
        TempLibrary lib;
        const QString old = "Library/Jazz/Ann/Blue/";
        QStringList paths;
        for (const QString& name : files) {
            // 03 has another artist, so it goes to a folder of its own.
            const fixtures::Tags tags{"", "Blue", name == "03.mp3" ? "Bob" : "Ann", "", "Jazz"};
            paths << lib.file(old + name, tags);
        }
        // All the tracks are on disk by now, but the editor is told of the first ones alone; the
        // others are what is left behind.
        paths = paths.mid(0, edited);
        fixtures::write_bytes(lib.abs(old + "cover.jpg"), "old cover");
        fixtures::write_bytes(lib.abs(old + "rip.log"), "log");
        fixtures::write_bytes(lib.abs(old + "Scans/back.png"), "png");
        // The new album folder already has a cover of its own.
        fixtures::write_bytes(lib.abs("Library/Rock/Ann/Blue/cover.jpg"), "new cover");

        const auto counts = BatchEditor(*lib.ctx).apply(paths, {{}, "Rock", {}, {}});

        QCOMPARE(counts.moved, edited);
        for (const QString& rel : expected) {
            QVERIFY2(QFileInfo::exists(lib.abs(rel)), qPrintable(rel));
        }
        // The name exists in every row, so its content must show that the cover was not replaced.
        QCOMPARE(fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/cover.jpg")), "new cover");
        // The old folder may remain just when a track was left in it: 1 of 2 keeps it, 2 of 2 and
        // 3 of 3 remove it.
        QCOMPARE(QFileInfo::exists(lib.abs(old)), edited < files.size());
        QCOMPARE(lib.error_log(), QString());
    }

    void shared_sample_saved_unchanged_completes_the_album() {
        TempLibrary lib;
        const fixtures::Tags blue{"", "Blue", "Ann", "", "Jazz"};
        QStringList paths;
        for (const char* name : {"01", "02", "03"}) {
            paths << lib.file(QStringLiteral("Library/Jazz/Ann/Blue/%1.mp3").arg(name), blue);
        }
        // The odd one out: it shares artist and genre with the others but has no album and lies
        // outside the album folder.
        paths << lib.file("inbox/x/04.mp3", {"", "", "Ann", "", "Jazz"});
        BatchEditor editor(*lib.ctx);
        const BatchFields samples = editor.sample_values(paths).value();
        // The missing album is set aside, so the three others agree on "Blue". The composer is
        // blank in all four files and so has no sample.
        QCOMPARE(samples, (BatchFields{"Blue", "Jazz", "Ann", {}}));

        const auto counts = editor.apply(paths, samples);

        // Saving the samples as they are changes nothing for 01 to 03; for 04 the album goes from
        // empty to "Blue", which moves that file alone.
        QCOMPARE(counts, (BatchEditor::Counts{1, 0, 0, 0}));
        QCOMPARE(TagIO::read_basic(lib.abs("Library/Jazz/Ann/Blue/04.mp3")).album, "Blue");
        // Emptying inbox/x also clears away its parent, which held nothing else.
        QVERIFY(!QFileInfo::exists(lib.abs("inbox")));
    }

    // A name clash adds a suffix to the stem. A file without a title tag takes the final stem as
    // its title, suffix included; a title that exists is kept.
    void collision_suffix_is_the_title_only_without_one_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected_title");
        QTest::newRow("no title tag") << ""
                                      << "01 (1)";
        QTest::newRow("title tag kept") << "Song"
                                        << "Song";
    }
    void collision_suffix_is_the_title_only_without_one() {
        QFETCH(QString, title);
        QFETCH(QString, expected_title);
        TempLibrary lib;
        // Takes the very path that the edit below leads to, with a different title to tell the two
        // files apart.
        lib.file("Library/Rock/Ann/Blue/01.mp3", {"Other", "Blue", "Ann", "", "Rock"});
        const QByteArray before = fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/01.mp3"));
        const QString stored = lib.file("inbox/01.mp3", {title, "Blue", "Ann", "", "Jazz"});

        const auto counts = BatchEditor(*lib.ctx).apply({stored}, {{}, "Rock", {}, {}});

        QCOMPARE(counts.moved, 1);
        // The file that was there first must stay as it was, byte for byte.
        QCOMPARE(fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/01.mp3")), before);
        QCOMPARE(TagIO::read_basic(lib.abs("Library/Rock/Ann/Blue/01 (1).mp3")).title,
                 expected_title);
    }

    void too_long_target_leaves_the_file_untouched() {
        TempLibrary lib;
        const QString stored =
            lib.file("Library/Jazz/Ann/Blue/01.mp3", {"", "Blue", "Ann", "", "Jazz"});
        const QByteArray before = fixtures::read_bytes(lib.abs("Library/Jazz/Ann/Blue/01.mp3"));
        // One folder name of 240 characters, which makes the target path too long.
        const QString album(240, QLatin1Char('A'));

        const auto counts = BatchEditor(*lib.ctx).apply({stored}, {album, {}, {}, {}});

        QCOMPARE(counts, (BatchEditor::Counts{0, 0, 0, 1}));
        // Equal bytes show that the tags were not written either: the path is judged before the
        // file is touched.
        QCOMPARE(fixtures::read_bytes(lib.abs("Library/Jazz/Ann/Blue/01.mp3")), before);
        QVERIFY(!QFileInfo::exists(lib.abs("Library/Jazz/Ann/" + album)));
        // The log names the path the file would have had, not the one it still has.
        const QString candidate = lib.app + "/Library/Jazz/Ann/" + album + "/01.mp3";
        QVERIFY2(lib.error_log().contains("BATCH_EDIT_PATH_TOO_LONG: " + candidate),
                 qPrintable(lib.error_log()));
        QCOMPARE(BatchEditor::summary_text(counts),
                 "Moved: 0\nErrors: 0\nSkipped (corrupt/unsupported): 0\n"
                 "Skipped (path too long): 1");
    }

    void failures_stay_with_their_file() {
        TempLibrary lib;
        // The path is well formed, but no file is ever written there.
        const QString missing = lib.ctx->to_rel(lib.abs("inbox/Gone/missing.mp3"));
        // 4096 equal bytes hold neither a tag nor audio, so the name ends in .mp3 but tags cannot
        // be written.
        const QString junk = lib.ctx->to_rel(
            fixtures::write_bytes(lib.abs("inbox/Junk/bad.mp3"), QByteArray(4096, '\x5a')));
        const QString good = lib.file("inbox/Good/ok.mp3", {"Ok", "Good", "Ann", "", "Pop"});

        // The good file comes last, so it is handled just if the two failures before it do not end
        // the batch.
        const auto counts =
            BatchEditor(*lib.ctx).apply({missing, junk, good}, {{}, "Rock", {}, {}});

        // The counts add up to 4 for three files, because the untaggable one is both moved and
        // skipped.
        QCOMPARE(counts, (BatchEditor::Counts{2, 1, 1, 0}));
        const QString log = lib.error_log();
        QVERIFY2(log.contains("BATCH_EDIT: " + missing + "\n"), qPrintable(log));
        // Nothing was made for the file that is gone.
        QVERIFY(!QFileInfo::exists(lib.abs("Library/Rock/NO_ARTIST/Gone")));
        // The untaggable file moved unchanged and is reported with its new path.
        const QString moved_junk = lib.abs("Library/Rock/NO_ARTIST/Junk/bad.mp3");
        QCOMPARE(fixtures::read_bytes(moved_junk), QByteArray(4096, '\x5a'));
        QVERIFY2(
            log.contains("BATCH_EDIT_TAGS_SKIPPED: " + QFileInfo(moved_junk).canonicalFilePath()),
            qPrintable(log));
        QCOMPARE(TagIO::read_basic(lib.abs("Library/Rock/Ann/Good/ok.mp3")).genre, "Rock");
        // The line for paths that are too long is left out when its count is 0.
        QCOMPARE(BatchEditor::summary_text(counts),
                 "Moved: 2\nErrors: 1\nSkipped (corrupt/unsupported): 1");
    }
};

QTEST_GUILESS_MAIN(BatchEditorTest)
#include "tst_batch_editor.moc"
