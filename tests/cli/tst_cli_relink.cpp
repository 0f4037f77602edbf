/*
 * Changes library files on disk as another program would, runs bramble-cli reconcile, and checks
 * that track rows survive under their first ids. Most tests start with make_library(), which
 * builds three tracks in one playlist and notes their ids in ids_; check_entries() then relies on
 * those ids, so it can only be called after it. The order A, B, C is shared by ids_, the playlist
 * and the lists of expected paths. Some tests also alter the store directly, to bring about a
 * state that an older or interrupted run would leave. Each reading of the store opens its own
 * connection and closes it again.
 */
#include "audio/tag_io.h"
#include "store/library_db.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/cli_process.h"
#include "support/mirror_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

const QString A = "Library/Rock/Band/One/01 First.mp3";
const QString B = "Library/Rock/Band/One/02 Second.m4a";
const QString C = "Library/Rock/Band/One/03 Third.mp3";

// What another program does to the library folder.
using Change = std::function<void(const QString& app)>;

// Makes the target folder but leaves the old one in place, even when it is now empty.
// QFile::rename() does not overwrite, so a taken target fails the test.
void move(const QString& app, const QString& from, const QString& to) {
    QVERIFY(QDir().mkpath(QFileInfo(app + "/" + to).path()));
    QVERIFY(QFile::rename(app + "/" + from, app + "/" + to));
}

// Writes the album tag "Album" where make_library() wrote "One", so a retagged file differs in
// more than title and genre. check_entries() is not affected, as it takes the album from the
// folder.
void retag(const QString& app, const QString& path, const QString& title, const QString& genre) {
    TagIO::write_all_in_process(app + "/" + path, title, "Album", "Band", "", genre);
}

} // namespace

// Lets a std::function travel through a test data column and QFETCH. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Change)

// Tracks that another program moved, renamed or retagged keep their rows, and with them their
// playlist entries and the lines of the playlist files.
class CliRelinkTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    QString app_;
    QList<qint64> ids_; // of A, B and C

    fixtures::CliResult run(const QStringList& args) { return fixtures::run_cli(app_, args); }

    static qint64 id_of(LibraryDB& db, const QString& stored) {
        const StoreRows rows =
            store_sql(db).execute("SELECT id FROM tracks WHERE path = ?", {stored});
        return rows.empty() ? -1 : rows.front()[0].toLongLong();
    }

    // The playlist's entries: stored path and track id, in order.
    QList<QPair<QString, qint64>> entries() {
        // Not limited to one playlist by name, because each test creates only one.
        LibraryDB db(app_);
        QList<QPair<QString, qint64>> out;
        for (const StoreRow& row :
             store_sql(db).execute("SELECT t.path, t.id FROM playlist_tracks pt JOIN tracks t"
                                   " ON t.id = pt.track_id ORDER BY pt.position")) {
            out.append({row[0].toString(), row[1].toLongLong()});
        }
        return out;
    }

    // Three tracks of distinct audio, reconciled, in one playlist.
    void make_library() {
        // The tracks differ in length, and B in format as well. Were two of them alike, a missing
        // row could match more than one file, which is the case that only the row with identical
        // copies is meant to bring about.
        fixtures::AudioOptions m4a;
        m4a.kind = "m4a";
        m4a.ms = 1100;
        fixtures::AudioOptions longer;
        longer.ms = 1200;
        fixtures::make_audio(app_ + "/" + A, {"First", "One", "Band", "", "Rock"});
        fixtures::make_audio(app_ + "/" + B, {"Second", "One", "Band", "", "Rock"}, m4a);
        fixtures::make_audio(app_ + "/" + C, {"Third", "One", "Band", "", "Rock"}, longer);
        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Mix", A, B, C}).status, 0);
        LibraryDB db(app_);
        ids_ = {id_of(db, A), id_of(db, B), id_of(db, C)};
        // An id of -1 means that a path has no row, and each later check would then compare
        // against a track that never existed.
        QVERIFY(!ids_.contains(-1));
    }

    // The playlist and its file hold `now` (A, B and C where they are now; empty: the entry
    // is missing, kept in the file under its old path), each row with its first id, the tags
    // of its file and its folder's album.
    void check_entries(const QStringList& now) {
        // With now = {"", B, C}, expected gets two pairs, B with ids_[1] and C with ids_[2], while
        // lines gets three paths, the first being A's old one. So a lost entry is missing from the
        // store but still has its place in the playlist file.
        QList<QPair<QString, qint64>> expected;
        QStringList lines;
        const QStringList before{A, B, C};
        for (int i = 0; i < now.size(); ++i) {
            if (!now[i].isEmpty()) {
                expected.append({now[i], ids_[i]});
            }
            lines << app_ + "/" + (now[i].isEmpty() ? before[i] : now[i]);
        }
        QCOMPARE(entries(), expected);
        QCOMPARE(mirror_paths(app_ + "/Playlists/Mix.m3u8"), lines);
        LibraryDB db(app_);
        // Looked up by id, not by path, so the title, genre and album found are those of the
        // original row.
        for (const auto& [path, id] : expected) {
            const StoreRows rows =
                store_sql(db).execute("SELECT t.title, t.genre, a.path FROM tracks t JOIN albums a"
                                      " ON a.id = t.album_id WHERE t.id = ?",
                                      {id});
            QCOMPARE(rows.size(), std::size_t(1));
            // Happens when a relink was refused: the row still has the old path, where there is no
            // file to read tags from.
            if (!QFileInfo::exists(app_ + "/" + path)) {
                continue; // kept for a later run: as it was
            }
            const TagSet tags = TagIO::read_basic(app_ + "/" + path);
            QCOMPARE(rows.front()[0].toString(), tags.title);
            QCOMPARE(rows.front()[1].toString(), tags.genre);
            // A track moved from One to Two must also have changed its album row, to the one with
            // the path Library/Rock/Band/Two.
            QCOMPARE(rows.front()[2].toString(), QFileInfo(path).path());
        }
    }

private slots:
    void init() {
        app_ = tmp_.path() + "/" + QString::number(QRandomGenerator::global()->generate()) + "/app";
        QVERIFY(QDir().mkpath(app_));
        QVERIFY(fixtures::install_cli(app_));
    }

    void outside_changes_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("now"); // A, B, C afterwards; empty: entry gone
        QTest::addColumn<QString>("counts");  // summary lines that must be there
        QTest::addColumn<int>("relinked");
        QTest::addColumn<bool>("ambiguous");

        const QString two = "Library/Rock/Band/Two/01 First.mp3";
        // A relinked track appears in none of the three usual counts: its new path is not an
        // insertion, its old one is not a removal, and its row is not counted as updated.
        QTest::newRow("move within a genre")
            << Change([two](const QString& app) { move(app, A, two); }) << QStringList{two, B, C}
            << "Inserted: 0\nUpdated: 0\nRemoved (stale): 0" << 1 << false;
        const QString jazz = "Library/Jazz/Other/Set/02 Second.m4a";
        // The move leaves the genre tag at Rock although the folder is now Jazz. The row's genre
        // is held to the tag, its album to the folder.
        QTest::newRow("move across genres")
            << Change([jazz](const QString& app) { move(app, B, jazz); }) << QStringList{A, jazz, C}
            << "Inserted: 0\nUpdated: 0\nRemoved (stale): 0" << 1 << false;
        const QString renamed = "Library/Rock/Band/One/Third, renamed.mp3";
        QTest::newRow("rename") << Change([renamed](const QString& app) { move(app, C, renamed); })
                                << QStringList{A, B, renamed}
                                << "Inserted: 0\nUpdated: 0\nRemoved (stale): 0" << 1 << false;
        const QString pop = "Library/Pop/Band/Hits/02 Second.m4a";
        const QString pop_mp3 = "Library/Pop/Band/Hits/First again.mp3";
        // For A the folder, file name, title, album and genre all change between two runs, so none
        // of them can lead back to its row. The new tags must be taken over in the same run, yet
        // each track counts as relinked only and not as updated.
        QTest::newRow("move and retag") << Change([pop, pop_mp3](const QString& app) {
            move(app, B, pop);
            retag(app, pop, "Second, retitled", "Pop");
            move(app, A, pop_mp3);
            retag(app, pop_mp3, "First, retitled", "Pop");
        }) << QStringList{pop_mp3, pop, C}
                                        << "Inserted: 0\nUpdated: 0\nRemoved (stale): 0" << 2
                                        << false;
        // The path is unchanged, so this is an ordinary update and must not be reported as a
        // relink.
        QTest::newRow("retag in place")
            << Change([](const QString& app) { retag(app, A, "First, retitled", "Rock"); })
            << QStringList{A, B, C} << "Inserted: 0\nUpdated: 1\nRemoved (stale): 0" << 0 << false;
        // The copy is made before the move, so A is gone and two files with the same bytes could
        // each be its successor. Neither is chosen: both get new rows and A's row is removed,
        // hence 2, 0 and 1.
        QTest::newRow("two identical copies") << Change([](const QString& app) {
            QVERIFY(QDir().mkpath(app + "/Library/Rock/Band/Copies"));
            QVERIFY(QFile::copy(app + "/" + A, app + "/Library/Rock/Band/Copies/a.mp3"));
            move(app, A, "Library/Rock/Band/Copies/b.mp3");
        }) << QStringList{QString(), B, C} << "Inserted: 2\nUpdated: 0\nRemoved (stale): 1"
                                              << 0 << true;
    }
    void outside_changes() {
        QFETCH(Change, change);
        QFETCH(QStringList, now);
        QFETCH(QString, counts);
        QFETCH(int, relinked);
        QFETCH(bool, ambiguous);
        make_library();
        // Checks the starting state, so that a failure further down comes from the change and not
        // from the setup.
        check_entries({A, B, C});
        change(app_);

        fixtures::CliResult r = run({"reconcile"});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(counts), qPrintable(r.out));
        // The line must be absent, not show zero, when nothing was relinked.
        QVERIFY2(r.out.contains("Relinked: ") == (relinked > 0), qPrintable(r.out));
        if (relinked > 0) {
            QVERIFY2(r.out.contains(QString("Relinked: %1").arg(relinked)), qPrintable(r.out));
        }
        check_entries(now);
        const QString log = QString::fromUtf8(fixtures::read_bytes(app_ + "/bramble_errors.log"));
        // Only a choice that could not be made is logged; a successful relink leaves no such
        // entry.
        QCOMPARE(log.contains("RECONCILE_RELINK"), ambiguous);
        if (ambiguous) {
            // The entry has to name the lost path and both candidates, so that a user can settle
            // it by hand.
            QVERIFY2(log.contains("Missing: " + app_ + "/" + A) &&
                         log.contains("Found: " + app_ + "/Library/Rock/Band/Copies/a.mp3") &&
                         log.contains("Found: " + app_ + "/Library/Rock/Band/Copies/b.mp3"),
                     qPrintable(log));
        }

        // The rows stand as the files are: the next run finds nothing to do.
        r = run({"reconcile"});
        QVERIFY2(r.out.contains("Inserted: 0\nUpdated: 0\nRemoved (stale): 0") &&
                     !r.out.contains("Relinked"),
                 qPrintable(r.out));
        // For the identical copies this also shows that the old path is still in the playlist file
        // after another run.
        check_entries(now);
    }

    // Two recordings as long as each other that start with the same audio (eight seconds of
    // silence) are told apart by the audio further on: renamed in place, both keep their
    // rows; one moved and the other deleted, the moved one keeps its row.
    void recordings_that_start_alike_data() {
        QTest::addColumn<bool>("delete_second");
        QTest::newRow("both renamed in place") << false;
        QTest::newRow("one moved, the other deleted") << true;
    }
    void recordings_that_start_alike() {
        QFETCH(bool, delete_second);
        const QString first = "Library/Rock/Band/Quiet/01 Dawn.mp3";
        const QString second = "Library/Rock/Band/Quiet/02 Dusk.mp3";
        fixtures::make_late_tone(app_ + "/" + first, 440, {"Dawn", "Quiet", "Band", "", "Rock"});
        fixtures::make_late_tone(app_ + "/" + second, 660, {"Dusk", "Quiet", "Band", "", "Rock"});
        const QByteArray a = fixtures::read_bytes(app_ + "/" + first);
        const QByteArray b = fixtures::read_bytes(app_ + "/" + second);
        // The tag stands at the start of an MP3 and its size depends on its contents, so the audio
        // is measured and compared from the end of the tag.
        const qsizetype a_tag = fixtures::id3v2_tag_bytes(a).size();
        const qsizetype b_tag = fixtures::id3v2_tag_bytes(b).size();
        // These two checks guard the premise of the test. If the audio differed in size or within
        // its first 64 KiB, the files could be told apart without looking further on, and the test
        // would prove nothing.
        QCOMPARE(a.size() - a_tag, b.size() - b_tag);
        QCOMPARE(a.mid(a_tag, 64 * 1024), b.mid(b_tag, 64 * 1024));

        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Quiet"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Quiet", first, second}).status, 0);
        // Noted before the files move, to show afterwards which row went to which file.
        qint64 first_id = 0;
        qint64 second_id = 0;
        {
            LibraryDB db(app_);
            first_id = id_of(db, first);
            second_id = id_of(db, second);
        }
        QList<QPair<QString, qint64>> expected;
        // Two rows lose their files but only one new file appears, so the match must pick the
        // right row: giving the file second_id would be wrong.
        if (delete_second) {
            const QString moved = "Library/Rock/Band/Elsewhere/01 Dawn.mp3";
            move(app_, first, moved);
            QVERIFY(QFile::remove(app_ + "/" + second));
            expected = {{moved, first_id}};
        } else {
            const QString first_renamed = "Library/Rock/Band/Quiet/Dawn, renamed.mp3";
            const QString second_renamed = "Library/Rock/Band/Quiet/Dusk, renamed.mp3";
            move(app_, first, first_renamed);
            move(app_, second, second_renamed);
            // Two rows and two new files could also be paired crosswise. Each pair holds path and
            // id together, so swapped rows fail even though both paths are present.
            expected = {{first_renamed, first_id}, {second_renamed, second_id}};
        }

        const fixtures::CliResult r = run({"reconcile"});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QString("Relinked: %1").arg(delete_second ? 1 : 2)),
                 qPrintable(r.out));
        // The deleted file's entry is another matter: only the moved one is looked at.
        const QList<QPair<QString, qint64>> now = entries();
        const QStringList mirror = mirror_paths(app_ + "/Playlists/Quiet.m3u8");
        // Searches for each pair instead of comparing whole lists, since the deleted track may
        // leave something behind in either place.
        for (const auto& entry : expected) {
            QVERIFY2(now.contains(entry), qPrintable(entry.first));
            QVERIFY2(mirror.contains(app_ + "/" + entry.first), qPrintable(mirror.join('\n')));
        }
        if (!delete_second) {
            QCOMPARE(now, expected);
            QCOMPARE(mirror.size(), 2);
        }
    }

    // Rows stored before identities were kept are matched by size, length and name.
    void rows_stored_before_identities() {
        make_library();
        {
            LibraryDB db(app_);
            // Leaves the track rows in place but takes away what was kept about their audio, as in
            // a store that never had that table.
            store_sql(db).execute("DROP TABLE track_identities");
        }
        const QString two = "Library/Rock/Band/Two/01 First.mp3";
        // Only the folder changes. The file name stays 01 First.mp3, because the name is one of
        // the things the match has to go by here.
        move(app_, A, two);
        const fixtures::CliResult r = run({"reconcile"});
        QVERIFY2(r.out.contains("Relinked: 1"), qPrintable(r.out));
        check_entries({two, B, C});
    }

    // A relink whose write is refused loses nothing: the row and its entry wait for the next
    // run, which relinks them.
    void a_refused_relink_is_done_by_the_next_run() {
        make_library();
        {
            LibraryDB db(app_);
            // Refuses just the statement that would give a row its new path. As part of the
            // database, the trigger acts on the command's connection as well.
            store_sql(db).execute("CREATE TRIGGER refuse BEFORE UPDATE OF path ON tracks"
                                  " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        const QString two = "Library/Rock/Band/Two/01 First.mp3";
        move(app_, A, two);
        fixtures::CliResult r = run({"reconcile"});
        // The moved file must not be inserted as a new track either: with a row of its own, it
        // would no longer be free for the old row to claim in the next run.
        QVERIFY2(r.out.contains("Inserted: 0\nUpdated: 0\nRemoved (stale): 0"), qPrintable(r.out));
        // A is expected at its old path although the file has gone from there; check_entries()
        // skips the tags of such a track.
        check_entries({A, B, C});
        {
            LibraryDB db(app_);
            store_sql(db).execute("DROP TRIGGER refuse");
        }
        r = run({"reconcile"});
        QVERIFY2(r.out.contains("Relinked: 1"), qPrintable(r.out));
        check_entries({two, B, C});
    }

    // A run that died after relinking rows, before it wrote the playlist files: the next run
    // writes them.
    void playlist_files_left_unwritten_are_written_by_the_next_run() {
        make_library();
        {
            LibraryDB db(app_);
            // Sets by hand what the interrupted run would have left: the row already has its new
            // path and the mark is set, while Mix.m3u8 still lists the old path.
            store_sql(db).execute("UPDATE tracks SET path = ? WHERE id = ?",
                                  {"Library/Rock/Band/Two/01 First.mp3", ids_[0]});
            db.set_meta("relinked_mirrors_pending", "1");
        }
        // Now row and file agree, so the next run finds nothing to relink. Only the mark can tell
        // it that the playlist file is out of date.
        move(app_, A, "Library/Rock/Band/Two/01 First.mp3");
        QVERIFY(run({"reconcile"}).out.contains("Removed (stale): 0"));
        QCOMPARE(mirror_paths(app_ + "/Playlists/Mix.m3u8"),
                 (QStringList{app_ + "/Library/Rock/Band/Two/01 First.mp3", app_ + "/" + B,
                              app_ + "/" + C}));
        LibraryDB db(app_);
        // The mark must be gone once the files are written, or each later run would take them as
        // still pending.
        QVERIFY(!db.get_meta("relinked_mirrors_pending").isValid());
    }
};

QTEST_GUILESS_MAIN(CliRelinkTest)
#include "tst_cli_relink.moc"
