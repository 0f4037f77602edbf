/*
 * Runs the import through the main window, from the menu action or a drop on the tree to the
 * files, tags, log and store it leaves behind. ScriptedPrompts stands in for the user: answers for
 * the folder dialog and the dry run are queued before the action is triggered, and what was shown
 * is read from its records. Copying and the reconcile after it go on in the background, so tests
 * wait for a box or for an idle window before they look at results. Each test opens its window on
 * a fresh application folder.
 */
#include "audio/tag_io.h"
#include "store/library_db.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/file_listing.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/import_dialog.h"
#include "ui/import_run.h"
#include "ui/job_status_bar.h"
#include "ui/library_panel.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QtTest>
#include <mutex>

namespace {

// The title the folder dialog must carry, compared with the recorded prompt.
const QString SELECT_CAPTION = QStringLiteral("Select Folder (contains MP3s or subfolders)");

// Builds the expected text of the summary box. Rows the user unticked are not among the four
// counts; tests that have some append a "Left out" line themselves.
QString summary(int copied, int duped, int errors, int skipped) {
    return QStringLiteral(
               "Copied: %1\nDuplicates moved: %2\nErrors: %3\nSkipped (corrupt/unsupported): %4")
        .arg(copied)
        .arg(duped)
        .arg(errors)
        .arg(skipped);
}

using fixtures::files_below;

// The "Import" summary boxes shown so far (a reconcile run may add boxes of its own).
QList<ScriptedPrompts::Record> import_boxes(const ScriptedPrompts& prompts) {
    QList<ScriptedPrompts::Record> out;
    for (const auto& r : prompts.of_kind("information")) {
        if (r.title == QStringLiteral("Import")) {
            out << r;
        }
    }
    return out;
}

// The title is optional because most tests want it taken from the file name.
fixtures::Tags tagged(const QString& artist, const QString& genre, const QString& title = {}) {
    fixtures::Tags t;
    t.artist = artist;
    t.genre = genre;
    t.title = title;
    return t;
}

} // namespace

// The shared temporary folder holds the sources and application folders of all tests, so each test
// uses its own subfolder names.
class ImportRunTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    // There are two points at which a user can back out: before a folder is chosen and after the
    // dry run was shown.
    void cancelling_changes_nothing_data() {
        QTest::addColumn<bool>("pick_folder");
        QTest::newRow("folder dialog cancelled") << false;
        QTest::newRow("dry run cancelled") << true;
    }
    void cancelling_changes_nothing() {
        QFETCH(bool, pick_folder);
        // QTemporaryDir replaces the X characters with a unique suffix, so the two data rows do
        // not share a library.
        const QTemporaryDir app(tmp.path() + "/app-XXXXXX");
        const QString src = tmp.path() + "/cancel";
        fixtures::make_audio(src + "/Gold/a.mp3");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        // Drops whatever opening the window recorded, so that records[0] is the first prompt of
        // the import itself.
        prompts->clear();
        if (pick_folder) {
            // When no folder is queued, the folder dialog counts as cancelled. The function queued
            // for the dry run returns the result the dialog should end with.
            prompts->directories.push_back(src);
            prompts->dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
        }
        window->actions().action("file.import")->trigger();
        QVERIFY(wait_until_idle(*window));
        // A cancelled folder dialog must not lead to a dry run, so one record is expected there
        // and two when a folder was picked.
        QCOMPARE(prompts->records.size(), pick_folder ? 2 : 1);
        QCOMPARE(prompts->records[0].kind, QString("directory"));
        QCOMPARE(prompts->records[0].title, SELECT_CAPTION);
        QCOMPARE(prompts->records[0].text, app.path());
        if (pick_folder) {
            QCOMPARE(prompts->records[1].title, QString::fromUtf8("Import — Dry Run"));
        }
        // Gives an import that was started by mistake time to show its progress bar or a box
        // before their absence is checked.
        QTest::qWait(100);
        QVERIFY(window->job_status_bar().progress_bar()->isHidden());
        QVERIFY(prompts->of_kind("information").isEmpty());
        QVERIFY(wait_until_idle(*window));
        // The Library folder must not even be created by a cancelled import.
        QVERIFY(!QFileInfo::exists(app.path() + "/Library"));
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void dropping_folders_and_files_on_the_tree_opens_one_dry_run_for_them() {
        const QTemporaryDir app(tmp.path() + "/app-XXXXXX");
        const QString src = tmp.path() + "/dropped";
        fixtures::make_audio(src + "/One/Gold/a.mp3");
        fixtures::make_audio(src + "/Two/b.m4a", {}, {.kind = "m4a"});
        fixtures::make_audio(src + "/loose/c.mp3");
        fixtures::write_bytes(src + "/loose/notes.txt", "not audio");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        prompts->clear();
        QStringList planned;
        // Collects the planned sources while the dialog exists, as its table cannot be read later,
        // and then rejects it.
        prompts->dialogs.push_back([&planned](QDialog& dialog) {
            // The cast to a reference throws if some other dialog turns up, so a wrong dialog
            // cannot pass unnoticed.
            auto& d = dynamic_cast<ImportDialog&>(dialog);
            for (int r = 0; r < d.table->rowCount(); ++r) {
                planned << d.table->item(r, ImportDialog::C_SOURCE)->text();
            }
            return int(QDialog::Rejected);
        });
        // Item views receive drag and drop events on their viewport, so the events are sent there
        // and not to the tree.
        QWidget* viewport = window->library_panel().tree()->viewport();

        QMimeData text;
        text.setText("just text");
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, {});
        // With the event ignored beforehand, isAccepted() can turn true only if a handler accepts
        // it.
        refused.ignore();
        QApplication::sendEvent(viewport, &refused);
        QVERIFY(!refused.isAccepted());

        QMimeData files;
        // A mixed drop of two folders, one loose audio file and one text file, which must lead to
        // a single dry run.
        files.setUrls({QUrl::fromLocalFile(src + "/One"), QUrl::fromLocalFile(src + "/Two"),
                       QUrl::fromLocalFile(src + "/loose/c.mp3"),
                       QUrl::fromLocalFile(src + "/loose/notes.txt")});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton,
                              {});
        QApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        // The drag offers copy and move, and copy must be chosen: after a move the program the
        // files came from could delete them.
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());

        // Waits because the dry run may open only after the drop event has been handled.
        QTRY_COMPARE(prompts->of_kind("dialog").size(), 1);
        QCOMPARE(prompts->of_kind("dialog")[0].title, QString::fromUtf8("Import — Dry Run"));
        // The rows keep the order of the drop, folders are searched for audio files, and notes.txt
        // is left out.
        QCOMPARE(planned, QStringList({QDir::toNativeSeparators(src + "/One/Gold/a.mp3"),
                                       QDir::toNativeSeparators(src + "/Two/b.m4a"),
                                       QDir::toNativeSeparators(src + "/loose/c.mp3")}));
        // Rejected like any dry run: nothing imported, no reconcile.
        QVERIFY(prompts->of_kind("information").isEmpty());
        QVERIFY(!QFileInfo::exists(app.path() + "/Library"));
        // The tree's own acceptDrops stays off although events sent to its viewport are taken.
        QVERIFY(!window->library_panel().tree()->acceptDrops());
    }

    void imports_a_folder() {
        const QTemporaryDir app(tmp.path() + "/app-XXXXXX");
        const QString src = tmp.path() + "/whole";
        // The five files cover different outcomes: 01 has a title tag that must lose to its file
        // name, 02 is an m4a, 03 lacks artist and genre, 04 holds ADTS data under an .m4a name,
        // and 05 gets unticked in the dry run.
        fixtures::make_audio(src + "/Gold/01.mp3", tagged("Abba", "Pop", "ignored"));
        fixtures::make_audio(src + "/Gold/02.m4a", tagged("Abba", "Pop"), {.kind = "m4a"});
        fixtures::make_audio(src + "/Arrival/03.mp3", tagged("", ""));
        fixtures::make_adts(src + "/Arrival/04.m4a");
        fixtures::make_audio(src + "/Arrival/05.mp3", tagged("Abba", "Pop"));

        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        // The empty library says how to fill it, in the File menu's words.
        const QLabel* hint = window->library_panel().empty_hint();
        QVERIFY(!hint->isHidden());
        QVERIFY2(hint->text().contains(QString::fromUtf8("File → Import Folder...")) &&
                     hint->text().contains(QString::fromUtf8("File → Set Library Root...")),
                 qPrintable(hint->text()));
        prompts->clear();
        prompts->directories.push_back(src);
        // Plays the user: unticks 05.mp3, types a genre for 03.mp3 and accepts. Rows are found by
        // source name, so their order does not matter.
        prompts->dialogs.push_back([](QDialog& dialog) {
            auto& d = dynamic_cast<ImportDialog&>(dialog);
            for (int r = 0; r < d.table->rowCount(); ++r) {
                const QString source = d.table->item(r, ImportDialog::C_SOURCE)->text();
                if (source.endsWith("05.mp3")) {
                    d.table->item(r, ImportDialog::C_INCLUDE)->setCheckState(Qt::Unchecked);
                }
                if (source.endsWith("03.mp3")) {
                    d.table->item(r, ImportDialog::C_GENRE)->setText("Disco");
                }
            }
            return int(QDialog::Accepted);
        });
        QList<std::pair<int, int>> progress;
        // The hook may run on the worker's thread, so the list is locked both when it is filled
        // and when it is compared.
        std::mutex progress_lock;
        window->import_run().set_worker_hook([&](int processed, int total) {
            const std::lock_guard<std::mutex> hold(progress_lock);
            progress.append({processed, total});
        });

        window->actions().action("file.import")->trigger();
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // Checked without waiting: the progress bar must be visible as soon as trigger() returns.
        QVERIFY(!window->job_status_bar().progress_bar()->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(import_boxes(*prompts).size(), 1, 60000);
        // The row the user unticked is named too.
        QCOMPARE(import_boxes(*prompts).front().text,
                 summary(3, 0, 0, 1) + "\nLeft out: 1 (unticked)");
        {
            const std::lock_guard<std::mutex> hold(progress_lock);
            // The total is 4 and not 5 because the unticked row is not handed to the copying. The
            // skipped 04.m4a still counts as processed, so the progress reaches 4 of 4.
            QCOMPARE(progress, (QList<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
        }
        QVERIFY(wait_until_idle(*window));

        const QString lib = app.path() + "/Library";
        QCOMPARE(files_below(lib), (QStringList{"Disco/NO_ARTIST/Arrival/03.mp3",
                                                "Pop/Abba/Gold/01.mp3", "Pop/Abba/Gold/02.m4a"}));
        const TagSet first = TagIO::read_basic(lib + "/Pop/Abba/Gold/01.mp3");
        // The values are title, album, artist, composer and genre. The title tag "ignored" has
        // become 01, the album is the folder name, and the missing composer is filled with the
        // artist.
        QCOMPARE(first, (TagSet{"01", "Gold", "Abba", "Abba", "Pop"}));
        // The genre typed in the dry run reaches both the folder and the tag, and the missing
        // artist is written as NO_ARTIST.
        QCOMPARE(TagIO::read_basic(lib + "/Disco/NO_ARTIST/Arrival/03.mp3"),
                 (TagSet{"03", "Arrival", "NO_ARTIST", "NO_ARTIST", "Disco"}));
        QCOMPARE(TagIO::read_basic(lib + "/Pop/Abba/Gold/02.m4a").genre, QString("Pop"));
        QVERIFY(QFileInfo::exists(src + "/Arrival/05.mp3"));
        const QString log =
            QString::fromUtf8(fixtures::read_bytes(app.path() + "/bramble_errors.log"));
        // A skipped file is only a number in the summary box; the log names it and the kind that
        // was detected.
        QVERIFY2(log.contains("IMPORT_SKIP: " + src + "/Arrival/04.m4a kind=adts"),
                 qPrintable(log));

        // The reconcile that follows reports in its own box and fills the store.
        QTRY_VERIFY_WITH_TIMEOUT(prompts->of_kind("information").size() >= 2, 60000);
        // The newest box has to be the one from the reconcile, which comes after the import's own
        // summary.
        QCOMPARE(prompts->of_kind("information").back().title, QString("Reconcile"));
        // The hint goes away only once the library has tracks to show, hence the wait.
        QTRY_VERIFY(hint->isHidden());
        QStringList stored;
        LibraryDB db(app.path());
        // Stored paths are relative to the application folder and start with Library. Sorting by
        // path makes the comparison independent of the order of insertion.
        for (const StoreRow& r :
             store_sql(db).execute("SELECT path, title, genre FROM tracks ORDER BY path")) {
            stored << r["path"].toString() + "|" + r["title"].toString() + "|" +
                          r["genre"].toString();
        }
        QCOMPARE(stored, (QStringList{"Library/Disco/NO_ARTIST/Arrival/03.mp3|03|Disco",
                                      "Library/Pop/Abba/Gold/01.mp3|01|Pop",
                                      "Library/Pop/Abba/Gold/02.m4a|02|Pop"}));
    }

    // Where titles and albums come from is remembered, even from a dry run that was
    // cancelled; with the tags chosen, the files keep their own title and album.
    void the_files_own_titles_and_albums_kept_when_chosen() {
        const QTemporaryDir app(tmp.path() + "/app-XXXXXX");
        const QString src = tmp.path() + "/own";
        fixtures::Tags own = tagged("Abba", "Pop", "My Title");
        own.album = "My Album";
        fixtures::make_audio(src + "/Folder/x.mp3", own);
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        prompts->clear();

        // Starts at a value no combo box entry has, so a dry run that never opened cannot pass for
        // index 0.
        int shown_index = -1;
        prompts->directories.push_back(src);
        // The first dry run sees the default, switches to the tags and is then cancelled; the
        // choice must be saved all the same.
        prompts->dialogs.push_back([&shown_index](QDialog& dialog) {
            auto& d = dynamic_cast<ImportDialog&>(dialog);
            shown_index = d.cb_titles_from->currentIndex();
            d.cb_titles_from->setCurrentIndex(1);
            return int(QDialog::Rejected);
        });
        window->actions().action("file.import")->trigger();
        QVERIFY(wait_until_idle(*window));
        QCOMPARE(shown_index, 0);
        QCOMPARE(window->ctx().settings->text("import_titles_from"), "tags");
        const QByteArray saved = fixtures::read_bytes(app.path() + "/settings.json");
        // The known keys keep their places and values; the choice comes after them.
        const QString text = QString::fromUtf8(saved);
        // Compares positions in the raw text, since parsing the JSON would lose the order of the
        // keys.
        QVERIFY2(text.indexOf("\"library_subdir\"") < text.indexOf("\"import_titles_from\""),
                 saved.constData());
        QVERIFY2(text.contains("\"bg_color\": \"#1E2228\""), saved.constData());

        QString shown_title;
        // The second dry run changes nothing itself, so index 1 and the title from the tag can
        // only come from the saved setting.
        prompts->directories.push_back(src);
        prompts->dialogs.push_back([&](QDialog& dialog) {
            auto& d = dynamic_cast<ImportDialog&>(dialog);
            shown_index = d.cb_titles_from->currentIndex();
            shown_title = d.table->item(0, ImportDialog::C_TITLE)->text();
            return int(QDialog::Accepted);
        });
        window->actions().action("file.import")->trigger();
        QTRY_COMPARE(shown_index, 1);
        QCOMPARE(shown_title, "My Title");
        QTRY_COMPARE_WITH_TIMEOUT(import_boxes(*prompts).size(), 1, 60000);
        QVERIFY(wait_until_idle(*window));
        // The album tag names the folder, but the file is still called x.mp3: keeping a title does
        // not rename the file.
        QCOMPARE(TagIO::read_basic(app.path() + "/Library/Pop/Abba/My Album/x.mp3"),
                 (TagSet{"My Title", "My Album", "Abba", "Abba", "Pop"}));
    }

    void nothing_ticked_still_reports() {
        const QTemporaryDir app(tmp.path() + "/app-XXXXXX");
        const QString src = tmp.path() + "/none";
        fixtures::make_audio(src + "/Gold/01.mp3");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        prompts->clear();
        prompts->directories.push_back(src);
        // Looked at as soon as the copying has started, before the worker can have ended.
        int maximum = -1;
        QString message;
        prompts->dialogs.push_back([&](QDialog& dialog) {
            auto& d = dynamic_cast<ImportDialog&>(dialog);
            d.table->item(0, ImportDialog::C_INCLUDE)->setCheckState(Qt::Unchecked);
            // Queued from inside the dry run, the timer fires on a later turn of the event loop,
            // when the dialog has been answered.
            QTimer::singleShot(0, window.get(), [&] {
                maximum = window->job_status_bar().progress_bar()->maximum();
                message = window->statusBar()->currentMessage();
            });
            return int(QDialog::Accepted);
        });
        window->actions().action("file.import")->trigger();
        // Busy until the worker is done, with no progress call in between.
        QTRY_VERIFY(maximum != -1);
        // With minimum and maximum both 0 a QProgressBar shows a busy indicator instead of a
        // percentage.
        QCOMPARE(maximum, 0);
        QCOMPARE(message, QString::fromUtf8("Importing…"));
        QTRY_COMPARE_WITH_TIMEOUT(import_boxes(*prompts).size(), 1, 60000);
        // All four counts are zero, yet the box still appears and accounts for the one unticked
        // row.
        QCOMPARE(import_boxes(*prompts).front().text,
                 summary(0, 0, 0, 0) + "\nLeft out: 1 (unticked)");
        QVERIFY(wait_until_idle(*window));
        // With nothing to copy, the Library folder is not created.
        QVERIFY(!QFileInfo::exists(app.path() + "/Library"));
    }

    void progress_shows_what_is_left() {
        const QTemporaryDir app(tmp.path() + "/app-XXXXXX");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto window = open_window(app.path(), prompts);
        // The handlers are called directly, with no import running, so exact numbers can be
        // checked without depending on a worker's timing.
        window->import_run().on_progress(1, 4);
        QCOMPARE(window->job_status_bar().progress_bar()->minimum(), 0);
        QCOMPARE(window->job_status_bar().progress_bar()->maximum(), 4);
        QCOMPARE(window->job_status_bar().progress_bar()->value(), 1);
        QVERIFY(!window->job_status_bar().progress_bar()->isHidden());
        // What is left is the total minus the processed files, here 4 - 1 = 3.
        QCOMPARE(window->statusBar()->currentMessage(), QString::fromUtf8("Importing… 3 left"));
        // More processed than the total would give 4 - 6 = -2, so the message must stop at 0.
        window->import_run().on_progress(6, 4);
        QCOMPARE(window->statusBar()->currentMessage(), QString::fromUtf8("Importing… 0 left"));
        // Ends the import with one error. The box shows it in the third count and has no "Left
        // out" line, as no row was unticked.
        window->import_run().on_done(ImportCounts{0, 0, 1, 0});
        // What was left is no longer said once the import has ended.
        QCOMPARE(window->statusBar()->currentMessage(), QString());
        QCOMPARE(import_boxes(*prompts).size(), 1);
        QCOMPARE(import_boxes(*prompts).front().text, summary(0, 0, 1, 0));
        // Lets any work started by the end of the import finish before the window and its folder
        // are destroyed.
        QVERIFY(wait_until_idle(*window));
    }
};

QTEST_MAIN(ImportRunTest)
#include "tst_import_run.moc"
