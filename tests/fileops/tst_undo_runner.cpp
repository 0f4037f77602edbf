/*
 * Changes a temporary music library through batch edits, a consolidation and playlist calls, then
 * checks that undo and redo bring back files, rows and playlist entries. The slots follow one
 * pattern: build a library, note its state, make a change, run UndoRunner, compare with what was
 * noted. State passes between the objects through the library's files and its undo history, so a
 * fresh UndoRunner or UndoHistory sees what an earlier one left. Two kinds of trouble are staged
 * on the way: a process that ends in the middle of a step, and a second connection that locks the
 * history.
 */
#include "app/file_status.h"
#include "fileops/batch_editor.h"
#include "fileops/content_patch.h"
#include "fileops/library_consolidator.h"
#include "fileops/store_write_lock.h"
#include "fileops/undo_runner.h"
#include "playlists/playlist_ops.h"
#include "store/undo_history.h"
#include "support/audio_fixtures.h"
#include "support/temp_library.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads through the device instead of loading the file, which suits the 64 MiB track below. A file
// that can't be opened or read gives an empty array.
QByteArray hash_of(const QString& path) {
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result() : QByteArray();
}

// Flips the byte at `at`, keeping the file's size and time.
void flip_byte(const QString& path, qint64 at) {
    // The time must be read before the write, which changes it.
    const FileStatus st = file_status(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(at));
    char c = 0;
    // Reading the byte moved the position on by one, so a second seek is needed to write over it.
    // The complement is its own inverse: 0x41 becomes 0xBE, and a second call makes it 0x41 again.
    QVERIFY(f.getChar(&c) && f.seek(at) && f.putChar(char(~c)));
    // Closing writes out the buffered byte. Were the time set first, that late write would change
    // it again.
    f.close();
    QVERIFY(set_file_mtime(path, st.mtime));
}

// Another program's connection holding the history's write lock.
class HistoryHolder {
public:
    explicit HistoryHolder(const QString& app) {
        sqlite3_open(QFile::encodeName(UndoHistory::file_path(app)).constData(), &db_);
        // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first read or
        // write. It can fail, so a test must check ok() before it relies on the lock.
        ok_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~HistoryHolder() {
        // Ends the transaction with nothing written, which frees the history for the next user.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    // A copy would close the same connection a second time.
    HistoryHolder(const HistoryHolder&) = delete;
    HistoryHolder& operator=(const HistoryHolder&) = delete;
    bool ok() const { return ok_; }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
};

} // namespace

// An undo or redo whose process is killed half-way is finished by the next start; a long
// history keeps its steps.
class UndoRunnerTest : public QObject {
    Q_OBJECT

    struct Track {
        QString stored;
        QByteArray bytes;
    };

private slots:
    void killed_half_way_is_finished_at_the_next_start_data() {
        QTest::addColumn<bool>("undo");
        QTest::newRow("undo") << true;
        QTest::newRow("redo") << false;
    }
    void killed_half_way_is_finished_at_the_next_start() {
        QFETCH(bool, undo);
        TempLibrary lib;
        QStringList stored;
        for (const QString n : {"01", "02", "03"}) {
            stored << lib.track("Library/Rock/Ann/Blue/" + n + ".mp3",
                                {n, "Blue", "Ann", "Cy", "Rock"});
        }
        // The playlist order 03, 01, 02 differs from the path order, so entries put back merely
        // sorted would be noticed.
        const qint64 road = lib.playlist("Road", {stored[2], stored[0], stored[1]});
        QMap<QString, QByteArray> before;
        for (const QString& s : stored) {
            before[s] = fixtures::read_bytes(lib.abs(s));
        }
        const QStringList rows_before = lib.stored_tracks();

        // Only the genre is given. It moves the three files from Library/Rock to Library/Jazz,
        // while artist and album keep their folders.
        BatchEditor(*lib.ctx).apply(stored,
                                    {std::nullopt, QString("Jazz"), std::nullopt, std::nullopt});
        const QStringList rows_after = lib.stored_tracks();
        QCOMPARE(rows_after.filter("Library/Jazz/Ann/Blue/").size(), 3);
        // A redo needs an undone change to work on, so that row first takes the edit back
        // completely and starts from the old state.
        if (!undo) {
            QVERIFY(UndoRunner(*lib.ctx).undo()->complete());
            QCOMPARE(lib.stored_tracks(), rows_before);
        }

        // The child dies after the first file is done, before the store follows.
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                UndoRunner runner(*lib.ctx);
                // _exit runs no destructors and no exit handlers, so the runner gets no chance to
                // tidy up, much as if it had been killed. Status 0 therefore means that the hook
                // was reached; 3 means that the runner returned or threw before it.
                runner.after_item = [] { ::_exit(0); };
                undo ? runner.undo() : runner.redo();
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // The dead child's step must be found in the history itself, as the parent's objects know
        // nothing of it.
        QCOMPARE(UndoHistory(lib.app).interrupted().size(), std::size_t(1));

        // Recovery goes on in the direction the step had: an interrupted undo ends undone and an
        // interrupted redo ends redone, which the two branches below check.
        QCOMPARE(UndoRunner(*lib.ctx).recover(), 1);
        QVERIFY(UndoHistory(lib.app).interrupted().empty());
        if (undo) {
            for (const QString& s : stored) {
                QCOMPARE(fixtures::read_bytes(lib.abs(s)), before[s]);
            }
            QCOMPARE(lib.stored_tracks(), rows_before);
            QCOMPARE(lib.playlist_paths(road), (QStringList{stored[2], stored[0], stored[1]}));
            // A finished undo can be redone; after a finished redo nothing is left to redo.
            QVERIFY(UndoHistory(lib.app).next_redo().has_value());
        } else {
            QCOMPARE(lib.stored_tracks(), rows_after);
            QCOMPARE(lib.playlist_paths(road).filter("Library/Jazz/").size(), 3);
            QVERIFY(!UndoHistory(lib.app).next_redo().has_value());
        }
    }

    // A long file is taken back byte for byte from the spans its tag write changed (the tag at
    // its start grew, the tag at its end went), and only those are recorded; a file whose
    // spans changed since, its size and time kept, is refused.
    void long_file_undone_and_redone_byte_for_byte() {
        TempLibrary lib;
        fixtures::AudioOptions opts;
        opts.xing = false;
        opts.ms = 5000;
        const QByteArray seed = fixtures::read_bytes(
            lib.abs(lib.file("seed.mp3", {"Old", "Blue", "Ann", "", "Rock"}, opts)));
        const QByteArray tag = fixtures::id3v2_tag_bytes(seed);
        // Tag and audio are split so that the audio alone can be repeated behind a single tag.
        const QByteArray audio = seed.mid(tag.size());
        QVERIFY(!tag.isEmpty() && !audio.isEmpty());
        QByteArray id3v1("TAG");
        // An ID3v1 tag is 128 bytes long: the 3 of "TAG" and 125 more, here the title padded with
        // zeros.
        id3v1.append(QByteArray("Old").leftJustified(125, '\0'));
        const QString stored = "Library/Rock/Ann/Blue/01.mp3";
        QVERIFY(QDir().mkpath(QFileInfo(lib.abs(stored)).absolutePath()));
        {
            QFile f(lib.abs(stored));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(tag);
            // Whole copies of the audio are written, so the file ends at 64 MiB or less than one
            // copy above it.
            while (f.size() < 64 * 1024 * 1024) {
                QCOMPARE(f.write(audio), audio.size());
            }
            f.write(id3v1);
        }
        // The file was put together by hand, so its row has to be added separately.
        lib.row(stored, {"Old", "Blue", "Ann", "", "Rock"});
        const QByteArray before = hash_of(lib.abs(stored));

        BatchEditor(*lib.ctx).apply({stored},
                                    {std::nullopt, QString("Jazz"), std::nullopt, std::nullopt});
        const QString moved = "Library/Jazz/Ann/Blue/01.mp3";
        QCOMPARE(lib.stored_tracks(), QStringList{moved});
        const QByteArray after = hash_of(lib.abs(moved));
        QVERIFY(after != before);

        UndoHistory history(lib.app);
        const std::vector<UndoHistory::Item> items = history.items(history.next_undo()->id);
        QCOMPARE(items.size(), std::size_t(1));
        const ContentPatch patch =
            ContentPatch::from_cbor(items.front().data.value("patch").toMap());
        // One hunk for the tag at the start and one for the tag at the end. The audio between them
        // is shifted but not recorded.
        QCOMPARE(patch.hunks.size(), std::size_t(2));
        // The patch stays under 64 KiB for a file of over 64 MiB, less than a thousandth of its
        // size.
        QVERIFY(QCborValue(patch.to_cbor()).toCbor().size() < 64 * 1024);

        const ContentPatch::Hunk& head = patch.hunks.front();
        // at[1] is used as the hunk's position in the changed file, so the flipped byte lies where
        // the undo has to compare content.
        flip_byte(lib.abs(moved), head.at[1]);
        QVERIFY_THROWS_EXCEPTION(NothingChanged, UndoRunner(*lib.ctx).undo());
        QVERIFY(QFileInfo::exists(lib.abs(moved)));
        // The second flip restores the byte, without which the undo below would be refused too.
        flip_byte(lib.abs(moved), head.at[1]);

        QVERIFY(UndoRunner(*lib.ctx).undo()->complete());
        QCOMPARE(lib.stored_tracks(), QStringList{stored});
        QCOMPARE(hash_of(lib.abs(stored)), before);
        QVERIFY(UndoRunner(*lib.ctx).redo()->complete());
        QCOMPARE(hash_of(lib.abs(moved)), after);
    }

    // A consolidation is undone folder by folder: files, rows and playlist entries go back.
    void consolidation_undone_and_redone() {
        TempLibrary lib;
        const QString a = lib.track("Rock/Ann/Blue/01.mp3", {"A", "Blue", "Ann", "", "Rock"});
        const QString b = lib.track("Jazz/Bo/Red/02.mp3", {"B", "Red", "Bo", "", "Jazz"});
        const qint64 mix = lib.playlist("Mix", {b, a});
        const QByteArray bytes = fixtures::read_bytes(lib.abs(a));
        const ConsolidateCounts counts =
            LibraryConsolidator(lib.app, lib.app, lib.ctx->error_log).run();
        QCOMPARE(counts.moved, 2);
        QCOMPARE(lib.stored_tracks(),
                 (QStringList{"Library/Jazz/Bo/Red/02.mp3", "Library/Rock/Ann/Blue/01.mp3"}));

        // A single undo call takes back both moves, though the tracks lie in different folders.
        QVERIFY(UndoRunner(*lib.ctx).undo()->complete());
        QCOMPARE(lib.stored_tracks(), (QStringList{b, a}));
        QCOMPARE(fixtures::read_bytes(lib.abs(a)), bytes);
        QCOMPARE(lib.playlist_paths(mix), (QStringList{b, a}));

        QVERIFY(UndoRunner(*lib.ctx).redo()->complete());
        QVERIFY(QFileInfo::exists(lib.abs("Library/Rock/Ann/Blue/01.mp3")));
        QCOMPARE(lib.playlist_paths(mix),
                 (QStringList{"Library/Jazz/Bo/Red/02.mp3", "Library/Rock/Ann/Blue/01.mp3"}));
    }

    // Sixty changes in a row are undone one by one, and redone.
    // A history another program holds refuses a change before any file moves; one taken
    // part-way marks the change, and no undo then takes back the change before it.
    void a_change_the_history_cannot_take_is_never_undone_past() {
        TempLibrary lib;
        lib.ctx->db->set_busy_limit_ms(100);
        QStringList stored;
        for (const QString n : {"01", "02", "03"}) {
            stored << lib.track("Library/Rock/Ann/Blue/" + n + ".mp3",
                                {n, "Blue", "Ann", "Cy", "Rock"});
        }
        const BatchFields jazz{std::nullopt, QString("Jazz"), std::nullopt, std::nullopt};
        const BatchFields pop{std::nullopt, QString("Pop"), std::nullopt, std::nullopt};
        // This recorded change is the one that a later undo must not reach.
        QCOMPARE(BatchEditor(*lib.ctx).apply({stored[0]}, jazz).moved, 1);
        const QStringList after_first = lib.stored_tracks();
        const QByteArray second = fixtures::read_bytes(lib.abs(stored[1]));

        {
            // The block limits the lock's life: it is gone before the next edit begins.
            const HistoryHolder holder(lib.app);
            QVERIFY(holder.ok());
            const BatchEditor::Counts counts = BatchEditor(*lib.ctx).apply(stored.mid(1), pop);
            QVERIFY2(counts.stopped_because.startsWith("The undo history ") &&
                         counts.stopped_because.contains("is in use by another program"),
                     qPrintable(counts.stopped_because));
            // Both files handed over count as not done, since the refusal comes before the first
            // move.
            QCOMPARE(counts.not_done, 2);
            QCOMPARE(counts.moved, 0);
        }
        QCOMPARE(lib.stored_tracks(), after_first);
        QCOMPARE(fixtures::read_bytes(lib.abs(stored[1])), second);

        // Taken after the first file moved: that file is done, unrecorded, the rest refused.
        BatchEditor editor(*lib.ctx);
        std::unique_ptr<HistoryHolder> holder;
        editor.after_move = [&] {
            // Later calls find the holder set, so the lock is taken once, right after the first
            // move.
            if (!holder) {
                holder = std::make_unique<HistoryHolder>(lib.app);
            }
        };
        const BatchEditor::Counts counts = editor.apply(stored.mid(1), pop);
        QVERIFY(holder && holder->ok());
        // The lock has to go before the undo is tried; otherwise a busy history, and not the mark,
        // could be what refuses it.
        holder.reset();
        QCOMPARE(counts.moved, 1);
        QVERIFY2(counts.stopped_because.startsWith(
                     "The change \"Batch edit\" could not be recorded for undo: The undo history"),
                 qPrintable(counts.stopped_because));
        const QStringList after_unrecorded = lib.stored_tracks();
        QCOMPARE(after_unrecorded.filter("Library/Pop/").size(), 1);

        try {
            UndoRunner(*lib.ctx).undo();
            QFAIL("an undo reached past a change that was not recorded");
        } catch (const NothingChanged& e) {
            QVERIFY2(e.reason().startsWith("\"Batch edit\" of ") &&
                         e.reason().endsWith("could not be recorded in full, so the changes "
                                             "before it can no longer be undone"),
                     qPrintable(e.reason()));
        }
        QCOMPARE(lib.stored_tracks(), after_unrecorded);

        // The changes after the mark undo as ever.
        QCOMPARE(BatchEditor(*lib.ctx).apply({stored[2]}, jazz).moved, 1);
        // Only the newest change is taken back, which leaves the library as the unrecorded edit
        // left it.
        QVERIFY(UndoRunner(*lib.ctx).undo()->complete());
        QCOMPARE(lib.stored_tracks(), after_unrecorded);
    }

    void at_least_fifty_steps() {
        TempLibrary lib;
        PlaylistOps ops(*lib.ctx->db, lib.ctx->paths, lib.app);
        for (int i = 0; i < 60; ++i) {
            ops.create_playlist(QString("List %1").arg(i));
        }
        UndoRunner runner(*lib.ctx);
        // i is the number of playlists that should remain: 59 after the first undo, 0 after the
        // last.
        for (int i = 59; i >= 0; --i) {
            const std::optional<UndoRunner::Result> r = runner.undo();
            QVERIFY(r && r->complete());
            QCOMPARE(ops.list_playlists().size(), std::size_t(i));
        }
        // With nothing left to undo the result is empty, and no exception is thrown.
        QVERIFY(!runner.undo());
        for (int i = 0; i < 60; ++i) {
            QVERIFY(runner.redo()->complete());
        }
        QCOMPARE(ops.list_playlists().size(), std::size_t(60));
        // Redo runs from the oldest change to the newest, and the list that was made first is in
        // front again.
        QCOMPARE(ops.list_playlists().front().name, QString("List 0"));
    }
};

// Supplies a main with a QCoreApplication and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(UndoRunnerTest)
#include "tst_undo_runner.moc"
