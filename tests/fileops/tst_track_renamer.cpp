/*
 * Renames tracks through TrackRenamer and checks the file on disk, its tags, its store row and its
 * playlist entry together. The typed text takes two routes: a cleaned form becomes the file name,
 * while the title keeps the text as typed apart from outer spaces. The other tests cover names
 * that must be refused with nothing changed, values filled in for missing tags, and a file whose
 * tags cannot be written but which is renamed all the same. Every test builds its own library, so
 * none depends on another.
 */
#include "app/diagnostics.h"
#include "app/library_layout.h"
#include "audio/tag_io.h"
#include "fileops/track_renamer.h"
#include "support/audio_fixtures.h"
#include "support/temp_library.h"

#include <QFileInfo>
#include <QtTest>

// Test data columns are stored by metatype, so both types are declared here, ahead of the
// addColumn and QFETCH calls that use them.
Q_DECLARE_METATYPE(fixtures::Tags)
Q_DECLARE_METATYPE(TagSet)

// Renames of real files in a real library folder with its store.
class TrackRenamerTest : public QObject {
    Q_OBJECT

private slots:
    void renames_file_title_and_row_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected_file");
        QTest::addColumn<QString>("expected_title");
        // The slash and the colon are dropped, not replaced: AC/DC: Live becomes ACDC Live for the
        // file, while the title keeps both characters.
        QTest::newRow("invalid characters leave the file name only") << "mp3"
                                                                     << "AC/DC: Live"
                                                                     << "ACDC Live.mp3"
                                                                     << "AC/DC: Live";
        QTest::newRow("m4a keeps its extension") << "m4a"
                                                 << "New Name"
                                                 << "New Name.m4a"
                                                 << "New Name";
        // Without its slashes, ../../up becomes ....up, a plain name that can't lead out of the
        // track's folder.
        QTest::newRow("separators and dots stay in the folder") << "mp3"
                                                                << "../../up"
                                                                << "....up.mp3"
                                                                << "../../up";
        // Outer spaces are the one thing removed from the title as well as from the file name.
        QTest::newRow("spaces trimmed") << "mp3"
                                        << "  Spaced  "
                                        << "Spaced.mp3"
                                        << "Spaced";
    }
    void renames_file_title_and_row() {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        QFETCH(QString, expected_file);
        QFETCH(QString, expected_title);
        TempLibrary lib;
        fixtures::AudioOptions opts;
        opts.kind = kind;
        const QString old_rel = "Library/Rock/Ann/Blue/01." + kind;
        const QString stored = lib.track(old_rel, {"Old", "Blue", "Ann", "Cy", "Rock"}, opts);
        const qint64 mix = lib.playlist("Mix", {stored});

        const auto result = TrackRenamer(*lib.ctx).rename(stored, typed);

        const QString new_abs = lib.abs("Library/Rock/Ann/Blue/" + expected_file);
        QVERIFY(QFileInfo::exists(new_abs));
        QVERIFY(!QFileInfo::exists(lib.abs(old_rel)));
        QVERIFY(result.tags_written);
        QCOMPARE(result.new_stored_path, lib.ctx->to_rel(new_abs));
        QCOMPARE(TagIO::read_basic(new_abs), (TagSet{expected_title, "Blue", "Ann", "Cy", "Rock"}));
        QCOMPARE(lib.stored_tracks(), QStringList{result.new_stored_path});
        QCOMPARE(lib.stored_title(result.new_stored_path), expected_title);
        // The playlist was made with the old path, so this holds only if its entry still points at
        // the renamed row.
        QCOMPARE(lib.playlist_paths(mix), QStringList{result.new_stored_path});
    }

    void refusals_change_nothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // The extension is added to the typed name, so 01 leads to 01.mp3, the track's own file.
        // That counts as a taken target like any other.
        QTest::newRow("unchanged name") << "01"
                                        << "Target exists: 01.mp3";
        // Dropping the question mark and then the dot and space at the end leaves 01, so this
        // meets the same refusal although the typed text differs.
        QTest::newRow("differs only in removed characters") << "01?. "
                                                            << "Target exists: 01.mp3";
        QTest::newRow("onto another file") << "02"
                                           << "Target exists: 02.mp3";
        QTest::newRow("only invalid characters")
            << "???" << QString::fromLatin1(NAME_LEAVES_NOTHING);
        // Dots at the end are removed, which leaves nothing of this name. In ....up the dots come
        // first and are kept.
        QTest::newRow("two dots") << ".." << QString::fromLatin1(NAME_LEAVES_NOTHING);
    }
    void refusals_change_nothing() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        TempLibrary lib;
        const QString one =
            lib.track("Library/Rock/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "", "Rock"});
        lib.track("Library/Rock/Ann/Blue/02.mp3", {"Two", "Blue", "Ann", "", "Rock"});
        const QByteArray bytes_one = fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/01.mp3"));
        const QByteArray bytes_two = fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/02.mp3"));

        try {
            TrackRenamer(*lib.ctx).rename(one, typed);
            // QFAIL records the failure and returns from the test without throwing, so the catch
            // below can't swallow it.
            QFAIL("the rename went ahead");
        } catch (const std::runtime_error& e) {
            // The message alone is what is compared here; the chain of calls appears only in the
            // full diagnostic text.
            QCOMPARE(failure_message(e), message);
            // The log's diagnostic says where it failed.
            QVERIFY2(full_diagnostic_text(e).endsWith(
                         "Chain of calls (outermost first):\n  Rename: renaming the file"),
                     qPrintable(full_diagnostic_text(e)));
        }

        // Both files are compared byte for byte, since a refused rename must neither touch the
        // tags of its own file nor overwrite the one in its way.
        QCOMPARE(fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/01.mp3")), bytes_one);
        QCOMPARE(fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/02.mp3")), bytes_two);
        QCOMPARE(lib.stored_title(one), "One");
    }

    void missing_tags_get_the_fallbacks_data() {
        QTest::addColumn<fixtures::Tags>("tags");
        QTest::addColumn<TagSet>("expected");
        // The title comes from the new name and the album from the folder the file lies in,
        // inbox/Gold. With no artist the third and fourth values both become NO_ARTIST; in the
        // next row the fourth takes over Ann from the third.
        QTest::newRow("no tags") << fixtures::Tags{}
                                 << TagSet{"New", "Gold", "NO_ARTIST", "NO_ARTIST", "TO_DO"};
        QTest::newRow("artist only") << fixtures::Tags{"", "", "Ann", "", ""}
                                     << TagSet{"New", "Gold", "Ann", "Ann", "TO_DO"};
    }
    void missing_tags_get_the_fallbacks() {
        QFETCH(fixtures::Tags, tags);
        QFETCH(TagSet, expected);
        TempLibrary lib;
        const QString stored = lib.file("inbox/Gold/01.mp3", tags);
        const auto result = TrackRenamer(*lib.ctx).rename(stored, "New");
        QCOMPARE(TagIO::read_basic(result.new_path), expected);
    }

    void untaggable_file_is_still_renamed() {
        TempLibrary lib;
        // One repeated byte is no audio data, so the tags cannot be written although the file
        // itself can be moved.
        const QByteArray junk(4096, '\x5a');
        fixtures::write_bytes(lib.abs("Library/Rock/Ann/Blue/bad.mp3"), junk);
        const QString junk_stored = lib.row("Library/Rock/Ann/Blue/bad.mp3");

        const auto result = TrackRenamer(*lib.ctx).rename(junk_stored, "Fine");

        QVERIFY(!result.tags_written);
        // The failed tag write must leave the content as it was.
        QCOMPARE(fixtures::read_bytes(result.new_path), junk);
        QCOMPARE(QFileInfo(result.new_path).fileName(), "Fine.mp3");
        QCOMPARE(lib.stored_tracks(), QStringList{result.new_stored_path});
        // The log entry names the new path, because the file has already moved when the tags are
        // skipped.
        QVERIFY2(lib.error_log().contains("RENAME_TAGS_SKIPPED: " + result.new_path + "\n"),
                 qPrintable(lib.error_log()));
    }
};

QTEST_GUILESS_MAIN(TrackRenamerTest)
#include "tst_track_renamer.moc"
