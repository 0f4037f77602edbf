#include "store/undo_history.h"
#include "support/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

namespace {

QCborMap item(int n) {
    // Large enough that the items fill many pages, as a batch edit's do.
    return QCborMap{{QStringLiteral("kind"), QStringLiteral("file")},
                    {QStringLiteral("n"), n},
                    {QStringLiteral("pad"), QByteArray(3000, char('a' + n % 26))}};
}

// A history of three steps of forty items each, closed.
void make_history(const QString& app) {
    UndoHistory h(app);
    for (const char* label : {"Batch edit", "Rename", "Delete"}) {
        const qint64 step = h.begin_step(QString::fromLatin1(label));
        std::vector<QCborMap> items;
        for (int i = 0; i < 40; ++i) {
            items.push_back(item(i));
        }
        h.add_items(step, items);
    }
}

// Another program's connection holding the history's write lock.
class Holder {
public:
    explicit Holder(const QString& app) {
        sqlite3_open(QFile::encodeName(UndoHistory::file_path(app)).constData(), &db_);
        ok_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Holder() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool ok() const { return ok_; }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
};

QStringList bad_files(const QString& app) {
    return QDir(app).entryList({"history.sqlite3.bad-*"}, QDir::Files);
}

} // namespace

// The undo history's own failures: a damaged file is moved aside once and said in the
// history's words, one in use is refused in words, and a change not recorded in full stops
// every undo from reaching past it.
class UndoHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void a_damaged_history_is_moved_aside_once_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("cut short") << "cut short";
        QTest::newRow("cut inside the header") << "header";
    }
    void a_damaged_history_is_moved_aside_once() {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        const QString app = dir.path();
        const QString path = UndoHistory::file_path(app);
        if (damage == "garbage") {
            fixtures::write_bytes(path, QByteArray(5000, 'x'));
        } else {
            make_history(app);
            QFile f(path);
            QVERIFY(f.size() > 100000);
            QVERIFY(f.resize(damage == "header" ? 50 : f.size() / 2));
        }
        const QByteArray damaged = fixtures::read_bytes(path);

        // Only looking moves nothing, and says what is wrong in the history's words.
        try {
            UndoHistory::look(app).steps();
            QFAIL("a damaged history was read");
        } catch (const UndoHistoryError& e) {
            QVERIFY(e.damaged());
            QVERIFY2(QString(e.what()).startsWith("The undo history " +
                                                  QDir::toNativeSeparators(path) + " is damaged"),
                     e.what());
        }
        QCOMPARE(fixtures::read_bytes(path), damaged);

        QString notice;
        {
            UndoHistory h(app);
            notice = h.set_aside_notice();
            QVERIFY(h.steps().empty());
            h.add_item(h.begin_step("Rename"), item(1));
        }
        const QStringList bad = bad_files(app);
        QCOMPARE(bad.size(), 1);
        QCOMPARE(fixtures::read_bytes(app + "/" + bad[0]), damaged);
        QVERIFY2(notice.startsWith("The undo history " + QDir::toNativeSeparators(path) +
                                   " is damaged ("),
                 qPrintable(notice));
        QVERIFY2(notice.contains("It was moved aside as " +
                                 QDir::toNativeSeparators(app + "/" + bad[0])),
                 qPrintable(notice));
        QVERIFY(!notice.contains("library database") && !notice.contains("restore-store"));
        // Said once: the new history is sound.
        UndoHistory again(app);
        QCOMPARE(again.set_aside_notice(), QString());
        QCOMPARE(again.steps().size(), std::size_t(1));
    }

    // A history another program holds is refused within the wait given, in words.
    void a_history_in_use_is_refused_in_words() {
        QTemporaryDir dir;
        const QString app = dir.path();
        make_history(app);
        const Holder holder(app);
        QVERIFY(holder.ok());
        try {
            UndoHistory h(app, 100);
            h.begin_step("Batch edit");
            QFAIL("a step was begun in a history another program holds");
        } catch (const UndoHistoryError& e) {
            QCOMPARE(e.primary_code(), SQLITE_BUSY);
            QCOMPARE(QString(e.what()),
                     "The undo history " + QDir::toNativeSeparators(UndoHistory::file_path(app)) +
                         " is in use by another program and stayed locked. Close the other "
                         "program (or the other Bramble) and try again.");
        }
        // Looking needs no lock.
        QCOMPARE(UndoHistory::look(app, 100).steps().size(), std::size_t(3));
    }

    // A change not recorded in full, marked in the history or in a note beside it, keeps
    // every undo from reaching the changes before it; the changes after it undo as ever.
    void no_undo_reaches_past_a_change_not_recorded() {
        QTemporaryDir dir;
        const QString app = dir.path();
        make_history(app);
        qint64 kept = 0;
        {
            UndoHistory h(app);
            const qint64 edit = h.begin_step("Batch edit");
            h.add_item(edit, item(1));
            h.mark_unrecorded(edit);
            QVERIFY(!h.next_undo());
            QCOMPARE(h.undo_blocked_by()->id, edit);
            QCOMPARE(h.steps().back().state, UndoHistory::State::Unrecorded);

            kept = h.begin_step("Rename");
            h.add_item(kept, item(2));
            QCOMPARE(h.next_undo()->id, kept);
            h.set_state(kept, UndoHistory::State::Undone);
            QVERIFY(!h.next_undo());
        }
        // Marked without the history (it was held): the note is folded in at the next open,
        // and ends the way back to what was undone.
        QVERIFY(UndoHistory::note_unrecorded(app, "Playlist: add"));
        {
            UndoHistory h(app);
            QVERIFY(!QFile::exists(UndoHistory::note_path(app)));
            QVERIFY(!h.next_undo());
            QVERIFY(!h.next_redo());
            QCOMPARE(h.undo_blocked_by()->label, QString("Playlist: add"));
            // A step that changed nothing leaves no trace and keeps the mark first.
            const qint64 empty = h.begin_step("Batch edit");
            h.drop_if_empty(empty);
            QCOMPARE(h.steps().back().label, QString("Playlist: add"));
        }
    }
};

QTEST_GUILESS_MAIN(UndoHistoryTest)
#include "tst_undo_history.moc"
