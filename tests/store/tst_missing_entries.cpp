#include "playlists/playlist_ops.h"
#include "store/library_db.h"
#include "store/missing_entries.h"
#include "store/playlist_positions.h"
#include "store/row_snapshot.h"
#include "store/store_sql.h"
#include "support/track_row.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// "position:title[ (missing)]" of each entry, in order.
QStringList shown(PlaylistOps& ops, qint64 pid) {
    QStringList out;
    for (const PlaylistEntry& e : ops.playlist_entries(pid)) {
        out << QStringLiteral("%1:%2%3")
                   .arg(e.position)
                   .arg(e.title)
                   .arg(e.missing ? QStringLiteral(" (missing)") : QString());
    }
    return out;
}

qint64 add(LibraryDB& db, const QString& title) {
    const qint64 album = db.upsert_album("One", "Band", "Rock", "", "A");
    return db.upsert_track(track_row(album, title, "Band", "Rock", "", 1000, 10,
                                     "A/" + title + ".mp3", title + ".mp3", 1, 1));
}

// The identities' table as the reconcile makes it.
void keep_identity(LibraryDB& db, qint64 track, qint64 bytes, qint64 hash) {
    store_sql(db).execute(
        "CREATE TABLE IF NOT EXISTS track_identities (track_id INTEGER PRIMARY KEY"
        " REFERENCES tracks(id) ON DELETE CASCADE, audio_bytes INTEGER NOT NULL,"
        " hash INTEGER NOT NULL)");
    store_sql(db).execute("INSERT INTO track_identities VALUES(?, ?, ?)", {track, bytes, hash});
}

} // namespace

class MissingEntriesTest : public QObject {
    Q_OBJECT

private slots:
    // A store of the release before: read as it is where it is read-only, upgraded in place
    // with every entry kept; after that a track row that goes leaves its entry behind.
    void a_version_2_store_keeps_its_entries_and_then_keeps_missing_ones() {
        QTemporaryDir dir;
        const QString file = dir.filePath("library.sqlite3");
        QVERIFY(QFile::copy(BRAMBLE_FIXTURES_DIR "/store_v2/library.sqlite3", file));
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const StoredPaths paths(dir.path());
        {
            LibraryDBOptions read_only;
            read_only.read_only = true;
            LibraryDB db(dir.path(), read_only);
            QCOMPARE(db.schema_version(), 2);
            PlaylistOps ops(db, paths, dir.path());
            QCOMPARE(shown(ops, 1), (QStringList{"1:Alpha", "2:Gamma"}));
            QCOMPARE(ops.mirror_lines(1).size(), 2);
        }
        LibraryDB db(dir.path());
        QCOMPARE(db.schema_version(), 3);
        PlaylistOps ops(db, paths, dir.path());
        QCOMPARE(shown(ops, 1), (QStringList{"1:Alpha", "2:Gamma"}));
        QCOMPARE(store_sql(db).execute("SELECT COUNT(*) FROM playlists").front()[0].toInt(), 2);
        // Two playlists may hold the same track; one holds it once.
        QVERIFY_THROWS_EXCEPTION(
            SqliteError,
            store_sql(db).execute(
                "INSERT INTO playlist_tracks(playlist_id, track_id, position) VALUES(1, 1, 9)"));

        db.remove_track_by_path("Library/Rock/Band/One/02.mp3");
        QCOMPARE(shown(ops, 1), (QStringList{"1:Alpha (missing)", "2:Gamma"}));
        const PlaylistEntry gone = ops.playlist_entries(1).front();
        QCOMPARE(gone.path, QString("Library/Rock/Band/One/02.mp3"));
        QCOMPARE(gone.artist, QString("Band"));
        QCOMPARE(gone.album, QString("One"));
        QCOMPARE(ops.mirror_lines(1), (QStringList{paths.to_abs("Library/Rock/Band/One/02.mp3"),
                                                   paths.to_abs("Library/Rock/Band/One/01.mp3")}));

        // The file stored again under its path: the entry is back, in its place.
        const qint64 again =
            db.upsert_track(track_row(1, "Alpha again", "Band", "Rock", "", 1000, 10,
                                      "Library/Rock/Band/One/02.mp3", "02.mp3", 2, 2));
        QCOMPARE(shown(ops, 1), (QStringList{"1:Alpha again", "2:Gamma"}));
        QCOMPARE(ops.playlist_entries(1).front().track_id, again);

        // Opening again applies nothing twice.
        LibraryDB reopened(dir.path());
        QCOMPARE(
            store_sql(reopened).execute("SELECT COUNT(*) FROM playlist_tracks").front()[0].toInt(),
            2);
    }

    // Removing entries and renumbering take the missing ones along in their places; only the
    // user's removal takes a missing entry away.
    void missing_entries_keep_their_places_until_removed() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        PlaylistOps ops(db, StoredPaths(dir.path()), dir.path());
        for (const char* t : {"a", "b", "c", "d"}) {
            add(db, t);
        }
        const qint64 pid = ops.create_playlist("Mix");
        QCOMPARE(ops.add_paths(pid, {"A/a.mp3", "A/b.mp3", "A/c.mp3", "A/d.mp3"}).added, 4);
        db.remove_track_by_path("A/b.mp3");
        QCOMPARE(shown(ops, pid), (QStringList{"1:a", "2:b (missing)", "3:c", "4:d"}));

        ops.remove_entries(pid, "Mix", ops.entry_ids_at_positions(pid, {3}));
        QCOMPARE(shown(ops, pid), (QStringList{"1:a", "2:b (missing)", "3:d"}));
        // The files of a and d are not there either (no file of this library exists).
        QCOMPARE(ops.missing_entry_ids(pid).size(), 3);
        QFile f(dir.filePath("A/a.mp3"));
        QVERIFY(QDir().mkpath(dir.filePath("A")) && f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(ops.remove_missing_entries(pid, "Mix"), 2);
        QCOMPARE(shown(ops, pid), (QStringList{"1:a"}));
        QCOMPARE(PlaylistOps::missing_removed_text(1, "Mix"),
                 QString("Removed 1 missing entry from 'Mix'"));
        QCOMPARE(PlaylistOps::missing_removed_text(0, "Mix"),
                 QString("No missing entries in 'Mix'"));
    }

    // Putting back a state without a row takes its entries too (as the delete that made it
    // did); the row put back brings them back once, where they were. A row gone behind the
    // program's back leaves a missing entry, and a playlist state holding one is put back as
    // it was.
    void an_undone_deletion_brings_the_entries_back_once() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        PlaylistOps ops(db, StoredPaths(dir.path()), dir.path());
        for (const char* t : {"a", "b", "c"}) {
            add(db, t);
        }
        const qint64 pid = ops.create_playlist("Mix");
        ops.add_paths(pid, {"A/a.mp3", "A/b.mp3", "A/c.mp3"});
        const QCborMap before = ops.state(pid);
        const RowSnapshot row = RowSnapshot::of_path(db, "A/b.mp3");
        RowSnapshot().apply(db, row.id(), "A/b.mp3");
        // As an undo or redo does once all its rows are in place.
        PlaylistPositions::renumber_gapped(db);
        QCOMPARE(shown(ops, pid), (QStringList{"1:a", "2:c"}));

        row.apply(db, 0, QString());
        QCOMPARE(shown(ops, pid), (QStringList{"1:a", "2:b", "3:c"}));
        QCOMPARE(ops.state(pid), before);

        db.remove_track_by_path("A/b.mp3");
        QCOMPARE(shown(ops, pid), (QStringList{"1:a", "2:b (missing)", "3:c"}));
        const QCborMap missing_state = ops.state(pid);
        QVERIFY(missing_state != before);
        ops.restore_state(pid, QCborMap());
        ops.restore_state(pid, missing_state);
        QCOMPARE(ops.state(pid), missing_state);
    }

    // A file back under another name is known by its audio, when only one new file has it.
    void entries_come_back_by_path_or_by_identity() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        PlaylistOps ops(db, StoredPaths(dir.path()), dir.path());
        const qint64 a = add(db, "a");
        const qint64 b = add(db, "b");
        keep_identity(db, a, 100, 1);
        keep_identity(db, b, 200, 2);
        const qint64 pid = ops.create_playlist("Mix");
        ops.add_paths(pid, {"A/a.mp3", "A/b.mp3"});
        MissingEntries::remember_identities(db, {"A/a.mp3", "A/b.mp3"});
        db.remove_track_by_path("A/a.mp3");
        db.remove_track_by_path("A/b.mp3");
        QCOMPARE(shown(ops, pid), (QStringList{"1:a (missing)", "2:b (missing)"}));

        const qint64 moved = add(db, "a-moved");
        const qint64 copy1 = add(db, "b1");
        const qint64 copy2 = add(db, "b2");
        const int back = MissingEntries::relink_by_identity(
            db, {{moved, 100, 1}, {copy1, 200, 2}, {copy2, 200, 2}});
        QCOMPARE(back, 1);
        QCOMPARE(shown(ops, pid), (QStringList{"1:a-moved", "2:b (missing)"}));

        // A row renamed onto the missing entry's path takes it.
        store_sql(db).execute("UPDATE tracks SET path = 'A/b.mp3' WHERE id = ?", {copy2});
        QCOMPARE(MissingEntries::relink_by_path(db), 1);
        QCOMPARE(shown(ops, pid), (QStringList{"1:a-moved", "2:b2"}));
    }
};

QTEST_GUILESS_MAIN(MissingEntriesTest)
#include "tst_missing_entries.moc"
