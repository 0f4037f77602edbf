/*
 * Runs PlaylistOps on a real store in a temporary folder and checks the rows, the mirror files and
 * that no transaction is left open. The Library fixture makes the store, one shared album and
 * tracks whose files need not exist. Adding tracks changes the store alone, so tests export
 * afterwards, while removing tracks and deleting a playlist bring the mirrors up to date
 * themselves. The later tests make an operation fail through a trigger, a second connection
 * holding the write lock or a file size limit, and expect the earlier state back.
 */
#include "app/library_layout.h"
#include "playlists/mirror_names.h"
#include "playlists/playlist_name_error.h"
#include "playlists/playlist_ops.h"
#include "store/library_db.h"
#include "store/store_sql.h"
#include "support/track_row.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// An application folder that is also the library root, with a store of tracks.
struct Library {
    // Declared first because db and ops are built from its path. It is also destroyed last, so the
    // folder is removed after the store has been closed.
    QTemporaryDir dir;
    LibraryDB db;
    PlaylistOps ops;
    qint64 album = 0;

    explicit Library(LibraryDBOptions options = {})
        : db(dir.path(), std::move(options)), ops(db, StoredPaths(dir.path()), dir.path()) {
        // The album's path is the folder that stored() puts in front of each name, so the two have
        // to be changed together.
        album = db.upsert_album("Album", "Album Artist", "Rock", "", "Library/Rock/A/Album");
    }

    QString stored(const QString& name) const { return "Library/Rock/A/Album/" + name + ".mp3"; }
    QString absolute(const QString& name) const { return dir.path() + "/" + stored(name); }

    // Leaving the title out gives a null string and the name is used instead. An explicit empty
    // string is not null and would be stored as an empty title.
    qint64 track(const QString& name, const QString& title = QString()) {
        return db.upsert_track(track_row(album, title.isNull() ? name : title, "Track Artist",
                                         "Rock", "", 1000, 10, stored(name), name + ".mp3", 1, 1));
    }

    // Exports straight away, so a test starts with a mirror that holds the header line alone. The
    // export is given the name as typed, not as stored, and both have to lead to the same file.
    qint64 playlist(const QString& name) {
        const qint64 pid = ops.create_playlist(name);
        ops.export_playlist_m3u8(pid, name);
        return pid;
    }

    QStringList stored_paths(const QStringList& names) const {
        QStringList out;
        for (const QString& n : names) {
            out << stored(n);
        }
        return out;
    }

    // Track names of the playlist in position order, with their positions.
    QStringList contents(qint64 pid) {
        QStringList out;
        for (const PlaylistEntry& e : ops.playlist_entries(pid)) {
            out << QStringLiteral("%1:%2").arg(e.position).arg(e.title);
        }
        return out;
    }

    // The marker for an unreadable file keeps a missing mirror apart from an empty one, and shows
    // up in the message of a failed comparison.
    QByteArray mirror_bytes(const QString& file_name) const {
        QFile f(playlists_dir(dir.path()) + "/" + file_name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Paths are absolute here although the store keeps relative ones, and the last line ends in CR
    // LF like the others.
    QByteArray expected_mirror(const QStringList& names) const {
        QByteArray out = "#EXTM3U\r\n";
        for (const QString& n : names) {
            out += absolute(n).toUtf8() + "\r\n";
        }
        return out;
    }

    // Every file below the folder, relative to it, besides the store's own.
    QStringList files() const {
        QStringList out;
        // Hidden files are listed too, so a temporary file left behind by a write would show up in
        // the comparison.
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Matching by prefix also covers the files that SQLite keeps beside a database, such
            // as library.sqlite3-wal.
            const QString rel = QDir(dir.path()).relativeFilePath(it.next());
            // The store, its backups and the undo history are not the playlists' files.
            if (!rel.startsWith("library.sqlite3") && !rel.startsWith("backups/") &&
                !rel.startsWith("history.sqlite3")) {
                out << rel;
            }
        }
        // The iterator promises no order. Sorting goes by character code, which puts "Rock
        // (3).m3u8" before "Rock.m3u8", as a space comes before a dot, and capitals before small
        // letters.
        out.sort();
        return out;
    }

    qint64 count(const QString& sql) { return store_sql(db).execute(sql).front()[0].toLongLong(); }
};

} // namespace

class PlaylistOpsTest : public QObject {
    Q_OBJECT

private slots:
    void add_appends_after_highest_position_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty playlist")
            << QStringList() << QStringList{"c", "a", "b"} << 3 << QStringList{"1:c", "2:a", "3:b"};
        // a and b hold positions 1 and 2 and are passed over. d and c get 3 and 4 in the order
        // they were selected, so the count is 2 for four paths given.
        QTest::newRow("some present, selection order kept")
            << QStringList{"a", "b"} << QStringList{"d", "a", "c", "b"} << 2
            << QStringList{"1:a", "2:b", "3:d", "4:c"};
        QTest::newRow("all present")
            << QStringList{"a", "b"} << QStringList{"b", "a"} << 0 << QStringList{"1:a", "2:b"};
        // gone and missing have no track, the second b repeats the first within the same call, and
        // a is already present. One path of five is added.
        QTest::newRow("unknown paths and repeats skipped")
            << QStringList{"a"} << QStringList{"gone", "b", "b", "a", "missing"} << 1
            << QStringList{"1:a", "2:b"};
    }
    void add_appends_after_highest_position() {
        QFETCH(QStringList, present);
        QFETCH(QStringList, added);
        QFETCH(int, count);
        QFETCH(QStringList, expected);
        Library lib;
        for (const char* n : {"a", "b", "c", "d"}) {
            lib.track(n);
        }
        const qint64 pid = lib.playlist("Mix");
        // The same call sets up the playlist, so this also checks that an empty list of paths adds
        // nothing and returns 0.
        QCOMPARE(lib.ops.add_paths_to_playlist(pid, lib.stored_paths(present)), present.size());
        QCOMPARE(lib.ops.add_paths_to_playlist(pid, lib.stored_paths(added)), count);
        // A transaction left open would keep the change uncommitted and other writers locked out.
        QVERIFY(!lib.db.in_transaction());
        QCOMPARE(lib.contents(pid), expected);
    }

    void remove_renumbers_and_rewrites_mirror() {
        Library lib;
        const QStringList names{"a", "b", "c", "d", "e"};
        QList<qint64> ids;
        for (const QString& n : names) {
            ids << lib.track(n);
        }
        const qint64 pid = lib.playlist("Five");
        lib.ops.add_paths_to_playlist(pid, lib.stored_paths(names));
        lib.ops.export_playlist_m3u8(pid, "Five");
        QCOMPARE(lib.mirror_bytes("Five.m3u8"), lib.expected_mirror(names));

        // Positions count from 1 while ids counts from 0, so positions 2 and 4 are b and d at
        // ids[1] and ids[3].
        const QList<qint64> at_2_and_4 = lib.ops.track_ids_at_positions(pid, {2, 4});
        QCOMPARE(at_2_and_4, (QList<qint64>{ids[1], ids[3]}));
        // Taking out 2 and 4 leaves 1, 3 and 5, which are closed up to 1, 2 and 3. No export
        // follows, because the removal has to rewrite the mirror itself.
        QCOMPARE(lib.ops.remove_selected_from_playlist(pid, "Five", at_2_and_4), 2);
        QVERIFY(!lib.db.in_transaction());
        QCOMPARE(lib.contents(pid), (QStringList{"1:a", "2:c", "3:e"}));
        QCOMPARE(lib.mirror_bytes("Five.m3u8"), lib.expected_mirror({"a", "c", "e"}));
    }

    void mirror_bytes_exact() {
        Library lib;
        // Letters outside ASCII and a # inside the name have to reach the mirror as plain UTF-8,
        // without any escaping.
        const QString odd = QString::fromUtf8("Björk – 東京 #1");
        lib.track("x");
        lib.track(odd);
        const qint64 pid = lib.playlist("Mix");
        QCOMPARE(lib.mirror_bytes("Mix.m3u8"), QByteArray("#EXTM3U\r\n"));

        lib.ops.add_paths_to_playlist(pid, lib.stored_paths({odd, "x"}));
        lib.ops.export_playlist_m3u8(pid, "Mix");
        const QByteArray bytes = lib.mirror_bytes("Mix.m3u8");
        QCOMPARE(bytes, "#EXTM3U\r\n" + lib.absolute(odd).toUtf8() + "\r\n" +
                            lib.absolute("x").toUtf8() + "\r\n");
        // The mirror carries no byte order mark, as the first line has to start with #EXTM3U
        // itself.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(QDir::isAbsolutePath(lib.absolute("x")));

        // A track that left the store stays in the file under the path it had.
        lib.db.remove_track_by_path(lib.stored(odd));
        lib.ops.export_playlist_m3u8(pid, "Mix");
        QCOMPARE(lib.mirror_bytes("Mix.m3u8"), bytes);
        // The entry outlives its track: it keeps its position and title, and x is not moved up to
        // 1.
        QCOMPARE(lib.contents(pid), (QStringList{"1:" + odd, "2:x"}));
    }

    void names_keep_full_text_and_mirror_stays_in_folder_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("file");
        QTest::newRow("colon") << "My:List"
                               << "My:List"
                               << "MyList.m3u8";
        QTest::newRow("trimmed") << "  Road Trip  "
                                 << "Road Trip"
                                 << "Road Trip.m3u8";
        // Dropping the slashes from ../../outside leaves ....outside, a single name that cannot
        // lead out of the folder. The full text stays in the store.
        QTest::newRow("slashes climb") << "../../outside"
                                       << "../../outside"
                                       << "....outside.m3u8";
        QTest::newRow("backslashes climb") << "..\\..\\evil"
                                           << "..\\..\\evil"
                                           << "....evil.m3u8";
        // Two dots would name the parent folder, so the file falls back to Playlist, just as it
        // does when no valid character is left.
        QTest::newRow("dots alone") << ".."
                                    << ".."
                                    << "Playlist.m3u8";
        QTest::newRow("only invalid characters") << "<>:|?*"
                                                 << "<>:|?*"
                                                 << "Playlist.m3u8";
        QTest::newRow("absolute path") << "/etc/passwd"
                                       << "/etc/passwd"
                                       << "etcpasswd.m3u8";
    }
    void names_keep_full_text_and_mirror_stays_in_folder() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, file);
        Library lib;
        const qint64 pid = lib.playlist(typed);
        QCOMPARE(store_sql(lib.db)
                     .execute("SELECT name FROM playlists WHERE id = ?", {pid})
                     .front()[0]
                     .toString(),
                 stored);
        // The whole application folder is compared, so a mirror written to another place would be
        // noticed as missing from Playlists, and a second file as one too many.
        QCOMPARE(lib.files(), QStringList{"Playlists/" + file});
        QCOMPARE(lib.ops.mirror_path(pid, stored), playlists_dir(lib.dir.path()) + "/" + file);
        QCOMPARE(lib.mirror_bytes(file), QByteArray("#EXTM3U\r\n"));
    }

    void create_refuses_empty_and_taken_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        // The kind travels as an int, which a test column takes as it is and a failed comparison
        // can print.
        QTest::newRow("empty") << "" << int(PlaylistNameError::Kind::Empty);
        QTest::newRow("blanks") << " \t " << int(PlaylistNameError::Kind::Empty);
        QTest::newRow("taken") << "Mix" << int(PlaylistNameError::Kind::Duplicate);
        QTest::newRow("taken after trimming") << " Mix " << int(PlaylistNameError::Kind::Duplicate);
    }
    void create_refuses_empty_and_taken_names() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        Library lib;
        lib.ops.create_playlist("Mix");
        try {
            lib.ops.create_playlist(name);
            QFAIL("expected a refusal");
        } catch (const PlaylistNameError& e) {
            QCOMPARE(int(e.kind()), kind);
        }
        QVERIFY(!lib.db.in_transaction());
        // The one row is the Mix made above, so the refused name left nothing behind.
        QCOMPARE(lib.count("SELECT COUNT(*) FROM playlists"), 1);
    }

    void list_in_code_point_order_case_counts() {
        Library lib;
        for (const char* n : {"b", "B", "a", "Zed"}) {
            lib.ops.create_playlist(n);
        }
        QStringList names;
        for (const PlaylistInfo& p : lib.ops.list_playlists()) {
            names << p.name;
        }
        // Capitals come before small letters in code point order, so Zed stands before a. That b
        // and B can both be created shows that names differing in case are not duplicates.
        QCOMPARE(names, (QStringList{"B", "Zed", "a", "b"}));
    }

    void entries_equal_positions_in_title_order_with_album_and_own_artist() {
        Library lib;
        const qint64 t1 = lib.track("1", "Zulu");
        const qint64 t2 = lib.track("2", "Alpha");
        const qint64 t3 = lib.track("3", "Mike");
        const qint64 pid = lib.ops.create_playlist("P");
        // The rows are inserted directly because two of them have to share position 1, whereas
        // adding through ops numbers the entries one after another.
        for (const auto& [t, pos] : {std::pair{t1, 1}, {t2, 2}, {t3, 1}}) {
            store_sql(lib.db).execute("INSERT INTO playlist_tracks(playlist_id, track_id, position)"
                                      " VALUES(?, ?, ?)",
                                      {pid, t, pos});
        }
        lib.db.commit();
        // Within position 1 the title decides, so Mike comes before Zulu although Zulu was
        // inserted first.
        QCOMPARE(lib.contents(pid), (QStringList{"1:Mike", "1:Zulu", "2:Alpha"}));
        const PlaylistEntry first = lib.ops.playlist_entries(pid).front();
        QCOMPARE(first.track_id, t3);
        // The artist comes from the track and not from the album, whose artist is "Album Artist".
        QCOMPARE(first.artist, QString("Track Artist"));
        QCOMPARE(first.album, QString("Album"));
        QCOMPARE(first.path, lib.stored("3"));

        lib.ops.resequence_playlist_positions(pid);
        QCOMPARE(lib.contents(pid).size(), 3);
        // Alpha moves from 2 to 3 because two entries stand before it.
        QCOMPARE(lib.contents(pid).last(), QString("3:Alpha"));
    }

    void delete_removes_row_memberships_and_mirror_data() {
        QTest::addColumn<bool>("mirror_present");
        QTest::newRow("mirror present") << true;
        QTest::newRow("mirror missing") << false;
    }
    void delete_removes_row_memberships_and_mirror() {
        QFETCH(bool, mirror_present);
        Library lib;
        lib.track("a");
        const qint64 keep = lib.playlist("Keep");
        const qint64 pid = lib.playlist("Gone");
        lib.ops.add_paths_to_playlist(pid, lib.stored_paths({"a"}));
        lib.ops.add_paths_to_playlist(keep, lib.stored_paths({"a"}));
        if (!mirror_present) {
            // A mirror that is already gone must not stop the deletion of its playlist.
            QVERIFY(QFile::remove(lib.ops.mirror_path(pid, "Gone")));
        }
        lib.ops.delete_playlist(pid);
        QVERIFY(!lib.db.in_transaction());
        QCOMPARE(lib.count("SELECT COUNT(*) FROM playlists"), 1);
        // The track was in both playlists, so the one membership left is the one of Keep.
        QCOMPARE(lib.count("SELECT COUNT(*) FROM playlist_tracks"), 1);
        QCOMPARE(lib.files(), QStringList{"Playlists/Keep.m3u8"});
    }

    void colliding_names_kept_apart() {
        // Ids in creation order; the older playlist keeps the plain file name.
        const auto names = MirrorNames::assign(
            {{4, "Rock (2)"}, {1, "Rock"}, {2, "rock"}, {3, "Ro:ck"}, {5, ""}, {6, "playlist"}});
        // Names are handed out by id and compared without regard to case. Rock takes the plain
        // name, rock gets (2), and Ro:ck cleans up to Rock and finds (2) taken, so it gets (3).
        // "Rock (2)" then clashes with "rock (2)" and receives a second number, while the empty
        // name falls back to Playlist and playlist has to follow it.
        const std::map<qint64, QString> expected{{1, "Rock.m3u8"},     {2, "rock (2).m3u8"},
                                                 {3, "Rock (3).m3u8"}, {4, "Rock (2) (2).m3u8"},
                                                 {5, "Playlist.m3u8"}, {6, "playlist (2).m3u8"}};
        QCOMPARE(names, expected);
    }

    void deleting_the_owner_moves_the_others_files() {
        Library lib;
        lib.track("a");
        lib.track("b");
        const qint64 first = lib.playlist("Rock");
        const qint64 second = lib.playlist("rock");
        const qint64 third = lib.playlist("Ro:ck");
        lib.ops.add_paths_to_playlist(second, lib.stored_paths({"a"}));
        lib.ops.export_playlist_m3u8(second, "rock");
        lib.ops.add_paths_to_playlist(third, lib.stored_paths({"b"}));
        lib.ops.export_playlist_m3u8(third, "Ro:ck");
        QCOMPARE(lib.files(), (QStringList{"Playlists/Rock (3).m3u8", "Playlists/Rock.m3u8",
                                           "Playlists/rock (2).m3u8"}));

        lib.ops.delete_playlist(first);
        // With id 1 gone, rock is the oldest and takes the plain name, and Ro:ck moves from (3) to
        // (2).
        QCOMPARE(lib.files(), (QStringList{"Playlists/Rock (2).m3u8", "Playlists/rock.m3u8"}));
        // The new name of one file is, apart from case, the old name of the other. Comparing the
        // contents shows that neither move overwrote a playlist.
        QCOMPARE(lib.mirror_bytes("rock.m3u8"), lib.expected_mirror({"a"}));
        QCOMPARE(lib.mirror_bytes("Rock (2).m3u8"), lib.expected_mirror({"b"}));
    }

    // A failure part-way through each writing operation: a trigger refuses one statement.
    void failure_part_way_rolls_back_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("operation");
        // P holds a and b, so c goes in at 3 and d is refused at 4. The row of c has to disappear
        // again with it.
        QTest::newRow("second insert of an add")
            << "BEFORE INSERT ON playlist_tracks WHEN NEW.position = 4" << 0;
        QTest::newRow("second delete of a removal")
            << "BEFORE DELETE ON playlist_tracks WHEN OLD.position = 3" << 1;
        // The four entries already stand at 1 to 4, so this case counts on a renumbering that
        // updates a row even when its position stays the same.
        QTest::newRow("second update of a renumbering")
            << "BEFORE UPDATE ON playlist_tracks WHEN NEW.position = 2" << 2;
        QTest::newRow("insert of a new playlist") << "BEFORE INSERT ON playlists" << 3;
        QTest::newRow("delete of a playlist") << "BEFORE DELETE ON playlists" << 4;
    }
    void failure_part_way_rolls_back() {
        QFETCH(QString, trigger);
        QFETCH(int, operation);
        Library lib;
        const QStringList names{"a", "b", "c", "d"};
        QList<qint64> ids;
        for (const QString& n : names) {
            ids << lib.track(n);
        }
        const qint64 pid = lib.playlist("P");
        lib.ops.add_paths_to_playlist(pid, lib.stored_paths({"a", "b"}));
        // Removing and renumbering need four entries, so that position 3 exists. The add case must
        // leave c and d out, or there would be nothing to insert.
        if (operation == 1 || operation == 2) {
            lib.ops.add_paths_to_playlist(pid, lib.stored_paths({"c", "d"}));
        }
        const QStringList before = lib.contents(pid);
        // Created after the setup, which it would otherwise refuse. A TEMP trigger belongs to this
        // connection, so it works only because the operations run on the same one.
        store_sql(lib.db).execute("CREATE TEMP TRIGGER refuse " + trigger +
                                  " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // RAISE(ABORT) undoes the failing statement but leaves the transaction and its earlier
        // statements in place, so the operation itself has to roll back. The lambda is called at
        // once to turn the switch into one expression for the macro.
        QVERIFY_THROWS_EXCEPTION(SqliteError, [&] {
            switch (operation) {
            case 0:
                lib.ops.add_paths_to_playlist(pid, lib.stored_paths({"c", "d"}));
                break;
            case 1:
                lib.ops.remove_selected_from_playlist(pid, "P", {ids[0], ids[2], ids[3]});
                break;
            case 2:
                lib.ops.resequence_playlist_positions(pid);
                break;
            case 3:
                lib.ops.create_playlist("Q");
                break;
            default:
                lib.ops.delete_playlist(pid);
                break;
            }
        }());
        QVERIFY(!lib.db.in_transaction());
        QCOMPARE(lib.contents(pid), before);
        QCOMPARE(lib.count("SELECT COUNT(*) FROM playlists"), 1);
    }

    // A reconcile holding the write lock: the busy timeout, then a clean failure.
    void store_held_by_another_writer_data() {
        QTest::addColumn<int>("operation");
        QTest::newRow("create") << 0;
        QTest::newRow("add") << 1;
        QTest::newRow("remove") << 2;
        QTest::newRow("delete") << 3;
    }
    void store_held_by_another_writer() {
        QFETCH(int, operation);
        LibraryDBOptions quick;
        // A short wait keeps the test quick, as each case sits through the whole timeout.
        quick.busy_timeout_ms = 100;
        Library lib(quick);
        const qint64 a = lib.track("a");
        lib.track("b");
        const qint64 pid = lib.playlist("P");
        lib.ops.add_paths_to_playlist(pid, lib.stored_paths({"a"}));
        const QStringList before = lib.contents(pid);

        // A second connection to the same store. begin_bulk takes the write lock, so the
        // operations on lib.db can only wait and then fail.
        LibraryDB holder(lib.dir.path());
        holder.begin_bulk();
        try {
            switch (operation) {
            case 0:
                lib.ops.create_playlist("Q");
                break;
            case 1:
                lib.ops.add_paths_to_playlist(pid, lib.stored_paths({"b"}));
                break;
            case 2:
                lib.ops.remove_selected_from_playlist(pid, "P", {a});
                break;
            default:
                lib.ops.delete_playlist(pid);
                break;
            }
            QFAIL("expected the busy timeout to end the operation");
        } catch (const SqliteError& e) {
            // The primary code is compared because SQLite can add detail to a code in its higher
            // bits.
            QCOMPARE(e.primary_code(), SQLITE_BUSY);
        }
        QVERIFY(!lib.db.in_transaction());
        holder.end_bulk();
        QCOMPARE(lib.contents(pid), before);
        QCOMPARE(lib.count("SELECT COUNT(*) FROM playlists"), 1);
    }

    void failed_write_keeps_the_previous_mirror() {
#if defined(Q_OS_UNIX)
        Library lib;
        // A name of 200 characters makes a single path longer than the 100 byte limit, wherever
        // the temporary folder lies.
        lib.track(QString(200, 'x'));
        const qint64 pid = lib.playlist("P");
        QCOMPARE(lib.mirror_bytes("P.m3u8"), QByteArray("#EXTM3U\r\n"));
        // There is no export after this add, so the mirror on disk is still the 9 byte header that
        // the failed write must leave alone.
        lib.ops.add_paths_to_playlist(pid, lib.stored_paths({QString(200, 'x')}));

        // Files may not grow past 100 bytes while the export runs (works even for root).
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        // With the signal ignored, a write past the limit returns an error instead of ending the
        // process.
        rlimit old_limit{};
        getrlimit(RLIMIT_FSIZE, &old_limit);
        // Only the soft limit is lowered. An ordinary process may not raise its hard limit again,
        // so the old value could not be restored.
        rlimit small = old_limit;
        small.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &small);
        // The outcome is noted and checked later: a failing check here would return before the
        // limit and the signal handler are put back, and would affect the tests that follow.
        bool threw = false;
        try {
            lib.ops.export_playlist_m3u8(pid, "P");
        } catch (const std::runtime_error&) {
            threw = true;
        }
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY(threw);
        QCOMPARE(lib.mirror_bytes("P.m3u8"), QByteArray("#EXTM3U\r\n"));
        // The complete listing also shows that the failed write left no temporary file beside the
        // mirror.
        QCOMPARE(lib.files(), QStringList{"Playlists/P.m3u8"});
#else
        QSKIP("needs a file size limit");
#endif
    }
};

QTEST_GUILESS_MAIN(PlaylistOpsTest)
#include "tst_playlist_ops.moc"
