/*
 * Compares snapshots of a small library around operations, undo and redo. For each row init
 * imports four tracks and makes two playlists; state() then gathers file hashes and store rows,
 * and describe() turns a difference between two snapshots into readable text. The table-driven
 * test takes one snapshot before the operation and one after it, and holds the results of undo and
 * redo against them. The other tests cover a refused undo, a damaged history and an empty one. The
 * store is opened directly only between commands, and each command gets the folder as the previous
 * one left it.
 */
#include "store/library_db.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/cli_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

// Undo and redo through bramble-cli on real files: each operation is done, undone and redone,
// and files (by content), store rows and playlists are compared with the state before.
class CliUndoTest : public QObject {
    Q_OBJECT

    using Result = fixtures::CliResult;

    // Shared by all rows; the random subfolder chosen in init keeps them apart.
    QTemporaryDir tmp_;
    // Parent of the application folder, its recycle folder and the import sources. File keys in a
    // snapshot are relative to it.
    QString base_;
    QString app_;

    Result run(const QStringList& args) { return fixtures::run_cli(app_, args); }

    // Every audio and playlist file below the application folder and the recycle folder,
    // with a hash of its bytes.
    QMap<QString, QByteArray> files() const {
        QMap<QString, QByteArray> out;
        // The recycle folder is a sibling of the application folder, not a child, so it needs a
        // walk of its own. While it does not exist, it adds no files.
        for (const QString& folder : {app_, app_ + "_RECYCLE_BIN"}) {
            QDirIterator it(folder, {"*.mp3", "*.m4a", "*.m3u8"}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                // Relative keys tell the two folders apart: the same track is app/Library/...
                // while in use and app_RECYCLE_BIN/Library/... once recycled. A move therefore
                // shows as one key gone and another added, even with an unchanged hash.
                out[QDir(base_).relativeFilePath(path)] =
                    QCryptographicHash::hash(fixtures::read_bytes(path), QCryptographicHash::Sha1);
            }
        }
        return out;
    }

    // Every track row (all columns but the inode change time, which no program can set
    // back), playlist and playlist entry.
    QStringList rows() const {
        // Opened anew for each snapshot and gone on return, so this process does not hold the
        // store open while bramble-cli works on it.
        LibraryDB db(app_);
        QStringList out;
        // Each query has a fixed order, so two snapshots of equal content give equal lists.
        // Playlist entries are ordered by position, which makes a wrong order after undo a
        // difference too.
        for (const char* sql :
             {"SELECT * FROM tracks ORDER BY id", "SELECT * FROM playlists ORDER BY id",
              // An entry's own id is the store's: one put back may get another.
              "SELECT playlist_id, track_id, position, missing_path, missing_title,"
              " missing_artist, missing_album FROM playlist_tracks"
              " ORDER BY playlist_id, position"}) {
            for (const StoreRow& row : store_sql(db).execute(QString::fromLatin1(sql))) {
                QStringList cells;
                for (qsizetype i = 0; i < row.size(); ++i) {
                    if (row.columns().at(i) != "ctime") {
                        // Keeps a null apart from an empty text, which would both print as
                        // nothing. An undo that wrote "" where there was no value would otherwise
                        // pass.
                        cells << (row[i].isNull() ? QStringLiteral("NULL") : row[i].toString());
                    }
                }
                out << cells.join('|');
            }
        }
        return out;
    }

    // Everything an undo has to bring back, in one value. The defaulted comparison needs both the
    // files and the rows to be equal.
    struct State {
        QMap<QString, QByteArray> files;
        QStringList rows;
        bool operator==(const State&) const = default;
    };
    State state() const { return {files(), rows()}; }

    // Lists what differs when going from a to b, with the expected state passed first. It is built
    // for failure messages and is empty when the two are equal.
    static QString describe(const State& a, const State& b) {
        QStringList out;
        for (auto it = a.files.begin(); it != a.files.end(); ++it) {
            // A file missing from b gives an empty value, which equals no hash, so lost and
            // altered files are both reported by this one test.
            if (b.files.value(it.key()) != it.value()) {
                out << "file " + it.key();
            }
        }
        for (auto it = b.files.begin(); it != b.files.end(); ++it) {
            if (!a.files.contains(it.key())) {
                out << "new file " + it.key();
            }
        }
        if (a.rows != b.rows) {
            out << "rows:\n" + a.rows.join('\n') + "\n---\n" + b.rows.join('\n');
        }
        return out.join('\n');
    }

    // Where the import puts the fixture tracks: genre, artist and album from their tags become the
    // folders. Changing one of these tags therefore moves the file.
    const QString dir = "Library/Rock/Band/Alb/";

private slots:
    // The timeout set here is in milliseconds, so 1200000 stands for twenty minutes.
    void initTestCase() {
        // A row runs bramble-cli a dozen times; on a busy machine that can pass the default
        // five minutes a test function may take.
        qputenv("QTEST_FUNCTION_TIMEOUT", "1200000");
    }
    void init() {
        base_ = tmp_.path() + "/" + QString::number(QRandomGenerator::global()->generate());
        app_ = base_ + "/app";
        QVERIFY(QDir().mkpath(app_));
        QVERIFY(fixtures::install_cli(app_));
        const QString src = base_ + "/src/Alb";
        for (const QString n : {"01", "02", "03"}) {
            fixtures::make_audio(src + "/" + n + ".mp3", {n, "Alb", "Band", "", "Rock"});
        }
        // An M4A beside the MP3 files, so edits and deletions that name both have to be undone in
        // two tag formats.
        fixtures::make_audio(src + "/one.m4a", {"One", "Alb", "Band", "", "Rock"}, {"m4a"});
        QCOMPARE(run({"import", "--yes", src}).status, 0);
        QCOMPARE(run({"playlist", "create", "Road"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Road", dir + "03.mp3", dir + "01.mp3", dir + "02.mp3",
                      dir + "one.m4a"})
                     .status,
                 0);
        // 02.mp3 is now in both playlists, so undoing its deletion has to put it back in two
        // places, each at its old position.
        QCOMPARE(run({"playlist", "create", "Quiet"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Quiet", dir + "02.mp3"}).status, 0);
    }

    // Each row holds the arguments for bramble-cli and the label that history, undo and redo must
    // show for that operation.
    void every_operation_undoes_and_redoes_data() {
        QTest::addColumn<QStringList>("op");
        QTest::addColumn<QString>("label");
        // Genre and album are part of the path, so this edit moves both files as well as rewriting
        // their tags. The next row changes only the composer, and the file stays where it is.
        QTest::newRow("batch edit")
            << QStringList{"edit",  "--genre",      "Jazz",         "--album",
                           "Other", dir + "01.mp3", dir + "one.m4a"}
            << "Batch edit";
        QTest::newRow("batch edit in place")
            << QStringList{"edit", "--composer", "Someone", dir + "02.mp3"} << "Batch edit";
        QTest::newRow("rename") << QStringList{"rename", dir + "03.mp3", "Third"} << "Rename";
        QTest::newRow("delete") << QStringList{"rm", dir + "02.mp3", dir + "one.m4a"} << "Delete";
        QTest::newRow("playlist create")
            << QStringList{"playlist", "create", "Fresh"} << "New playlist";
        QTest::newRow("playlist add")
            << QStringList{"playlist", "add", "Quiet", dir + "01.mp3"} << "Add to playlist";
        // Takes an entry out of the middle of Road, so undo has to make room at that position
        // again instead of appending.
        QTest::newRow("playlist remove")
            << QStringList{"playlist", "remove", "Road", "2"} << "Remove from playlist";
        QTest::newRow("playlist delete")
            << QStringList{"playlist", "delete", "Road"} << "Delete playlist";
        // SRC2 is a marker: the rows are built before init chooses the folder for a row, so the
        // real path is not known yet.
        QTest::newRow("import") << QStringList{"import", "--yes", "SRC2"} << "Import";
    }
    void every_operation_undoes_and_redoes() {
        QFETCH(QStringList, op);
        QFETCH(QString, label);
        // Only now is base_ set for this row. The sources are made here, before the first
        // snapshot, and lie outside the folders that files() walks.
        if (op.last() == "SRC2") {
            op.last() = base_ + "/src2";
            fixtures::make_audio(base_ + "/src2/Two/x.mp3", {"X", "Two", "Duo", "", "Pop"});
            fixtures::make_audio(base_ + "/src2/Two/y.m4a", {"Y", "Two", "Duo", "", "Pop"},
                                 {"m4a"});
        }
        const State before = state();
        Result r = run(op);
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        const State after = state();
        // Guards the rest of the test: if the operation did nothing, an undo that did nothing
        // would pass as well.
        QVERIFY(after != before);
        r = run({"history"});
        QVERIFY2(r.out.contains(label), qPrintable(r.out));

        r = run({"undo"});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QCOMPARE(r.out.trimmed(), "Undone: " + label);
        // Not const, because the import case below takes out the entries it expects in the recycle
        // folder.
        State undone = state();
        if (label == "Import") {
            // The sources are never touched; the copies went to the recycle folder.
            QVERIFY(QFile::exists(base_ + "/src2/Two/x.mp3"));
            QVERIFY(QFile::exists(base_ + "/src2/Two/y.m4a"));
            const QString bin = "app_RECYCLE_BIN/Library/Pop/Duo/Two/";
            // take() returns the hash and removes the entry. The recycled copy must match the
            // imported file byte for byte, and with both copies removed the remaining state must
            // equal the one before the import.
            QCOMPARE(undone.files.take(bin + "x.mp3"),
                     after.files.value("app/Library/Pop/Duo/Two/x.mp3"));
            QCOMPARE(undone.files.take(bin + "y.m4a"),
                     after.files.value("app/Library/Pop/Duo/Two/y.m4a"));
        }
        QVERIFY2(undone == before, qPrintable(describe(before, undone)));

        r = run({"redo"});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QCOMPARE(r.out.trimmed(), "Redone: " + label);
        const State redone = state();
        // Files are compared first and alone, so a failure here points at the disk and one on the
        // next line at the rows. Redo must also leave nothing extra in the recycle folder.
        QVERIFY2(redone.files == after.files, qPrintable(describe(after, redone)));
        QVERIFY2(redone == after, qPrintable(describe(after, redone)));

        // Undone once more, the library is as it was before.
        QCOMPARE(run({"undo"}).status, 0);
        // Only rows are compared this time: after an undone import the copies lie in the recycle
        // folder again, so the files would differ from the first snapshot.
        QVERIFY2(state().rows == before.rows, qPrintable(describe(before, state())));
    }

    // A file changed since the operation: the undo is refused and nothing moves.
    void undo_refused_when_the_file_changed_since() {
        // The new genre moves both files to the Jazz folder. Only 02.mp3 is changed afterwards,
        // while 01.mp3 on its own could still be undone.
        Result r = run({"edit", "--genre", "Jazz", dir + "01.mp3", dir + "02.mp3"});
        QCOMPARE(r.status, 0);
        const QString changed = app_ + "/Library/Jazz/Band/Alb/02.mp3";
        QVERIFY(QFile::exists(changed));
        // This change is not what the next undo refers to; the batch edit is still named below.
        QCOMPARE(run({"tags", changed, "--title", "Touched"}).status, 0);
        const State touched = state();

        r = run({"undo"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("\"Batch edit\" cannot be undone: ") &&
                     r.err.contains("02.mp3 was changed since") &&
                     r.err.contains("Nothing was changed."),
                 qPrintable(r.err));
        // The undo is all or nothing: the untouched 01.mp3 must also stay in the Jazz folder, and
        // the new title of 02.mp3 must survive.
        QCOMPARE(state(), touched);
        // A refused undo stays in the history and can be tried again.
        QVERIFY(run({"history"}).out.contains("next undo"));
    }

    // A damaged history is moved aside and a new one started, said once, in the history's own
    // words; the library database is not blamed.
    void a_damaged_history_is_said_once_in_its_own_words() {
        const QString history = app_ + "/history.sqlite3";
        const QByteArray garbage(4096, 'x');
        fixtures::write_bytes(history, garbage);
        Result r = run({"undo"});
        QCOMPARE(r.status, 1);
        const QString words = QString("The undo history %1 is damaged (file is not a database). "
                                      "It was moved aside as ")
                                  .arg(QDir::toNativeSeparators(history));
        QVERIFY2(r.err.startsWith(words), qPrintable(r.err));
        // Once in the whole error output, so the fault is not repeated by a second layer in other
        // words.
        QCOMPARE(r.err.count("damaged"), 1);
        QVERIFY2(!r.err.contains("library database") && !r.err.contains("restore-store"),
                 qPrintable(r.err));
        const QStringList bad = QDir(app_).entryList({"history.sqlite3.bad-*"}, QDir::Files);
        QCOMPARE(bad.size(), 1);
        // The damaged file is kept unchanged under its new name, not deleted.
        QCOMPARE(fixtures::read_bytes(app_ + "/" + bad[0]), garbage);

        // The second command finds the new history, so it has nothing to report on the error
        // channel and lists no changes.
        r = run({"history"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out.trimmed(), "No changes recorded.");
        // Changes are recorded again.
        QCOMPARE(run({"edit", "--genre", "Pop", dir + "01.mp3"}).status, 0);
        QVERIFY(run({"history"}).out.contains("next undo"));
    }

    // Uses an application folder of its own, because the one from init already has an import and
    // playlists behind it.
    void nothing_to_undo_or_redo() {
        QTemporaryDir other;
        const QString app = other.path() + "/app";
        QVERIFY(QDir().mkpath(app));
        QVERIFY(fixtures::install_cli(app));
        Result r = fixtures::run_cli(app, {"undo"});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err.trimmed(), "Nothing to undo.");
        r = fixtures::run_cli(app, {"redo"});
        QCOMPARE(r.err.trimmed(), "Nothing to redo.");
        QCOMPARE(fixtures::run_cli(app, {"history"}).out.trimmed(), "No changes recorded.");
    }
};

QTEST_GUILESS_MAIN(CliUndoTest)
#include "tst_cli_undo.moc"
