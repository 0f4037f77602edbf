/*
 * Checks the import dry run against real audio files in a temporary folder, without a main window.
 * initTestCase runs once and lays out the source folder and a library of two files; the tests
 * share both, so fixed row counts and index sizes hold only while no test adds files there. A test
 * builds its own dialog from a planner, acts on cells, bulk fields or buttons, and compares the
 * grid with the plan that result_items() returns. The two can differ on purpose: a cleared cell
 * shows a placeholder path while the plan falls back to a real value.
 */
#include "support/audio_fixtures.h"
#include "ui/import_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Title and album stay unset, so the values the tests expect for them come from the file name and
// its folder.
fixtures::Tags tagged(const QString& artist, const QString& genre) {
    fixtures::Tags t;
    t.artist = artist;
    t.genre = genre;
    return t;
}

} // namespace

// Rows of the grid as the user sees them, by source file name.
class ImportDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString root;
    QString src;

    // The Source cell holds a full path, so only its last part is compared. The first match wins,
    // which means file names must be unique across the source folders of a test. Returns -1 when
    // no row matches.
    int row_of(const ImportDialog& d, const QString& name) const {
        for (int r = 0; r < d.table->rowCount(); ++r) {
            if (QFileInfo(d.table->item(r, ImportDialog::C_SOURCE)->text()).fileName() == name) {
                return r;
            }
        }
        return -1;
    }
    static QString text(const ImportDialog& d, int r, int c) { return d.table->item(r, c)->text(); }
    static bool checked(const ImportDialog& d, int r) {
        return d.table->item(r, ImportDialog::C_INCLUDE)->checkState() == Qt::Checked;
    }
    // Replaces the selection, as the old one is cleared before the ranges are added up. The range
    // covers columns 1 and 2 because the Include cell in column 0 is not selectable
    // (shows_the_plan checks its flags).
    static void select_rows(ImportDialog& d, const QList<int>& rows) {
        d.table->clearSelection();
        for (int r : rows) {
            d.table->setRangeSelected(QTableWidgetSelectionRange(r, 1, r, 2), true);
        }
    }

private slots:
    void initTestCase() {
        root = tmp.path() + "/Music";
        src = tmp.path() + "/Incoming";
        // fresh.mp3: new. dup.mp3: its target folder already holds DUP.MP3 (same bytes, so it
        // is in the index too). known.m4a: the same bytes lie elsewhere in the library.
        // bare.mp3: no artist, no composer.
        fixtures::make_audio(src + "/Gold/fresh.mp3", tagged("Abba", "Pop"));
        const QString dup = fixtures::make_audio(src + "/Gold/dup.mp3", tagged("Abba", "Pop"));
        const QString known =
            fixtures::make_audio(src + "/Gold/known.m4a", tagged("Abba", "Pop"), {.kind = "m4a"});
        fixtures::make_audio(src + "/Gold/bare.mp3");
        // QFile::copy does not create missing folders, so the target folder has to exist first.
        QVERIFY(QDir().mkpath(root + "/Library/Pop/Abba/Gold"));
        // The name differs from dup.mp3 only in case, so the YES expected for that row needs a
        // match that ignores case.
        QVERIFY(QFile::copy(dup, root + "/Library/Pop/Abba/Gold/DUP.MP3"));
        QVERIFY(QDir().mkpath(root + "/Library/Old/Band/Other"));
        // The tags of known.m4a lead to Pop/Abba/Gold, not to this folder, so only its content can
        // give it away as already present.
        QVERIFY(QFile::copy(known, root + "/Library/Old/Band/Other/KNOWN.m4a"));
    }

    void shows_the_plan() {
        ImportDialog d(ImportPlanner(root), {src});
        QCOMPARE(d.windowTitle(), QString::fromUtf8("Import — Dry Run"));
        QCOMPARE(d.size(), QSize(1200, 700));
        QCOMPARE(d.minimumSize(), QSize(1000, 600));
        QVERIFY(d.isSizeGripEnabled());
        QCOMPARE(d.table->columnCount(), 10);
        QStringList headers;
        for (int c = 0; c < d.table->columnCount(); ++c) {
            headers << d.table->horizontalHeaderItem(c)->text();
        }
        QCOMPARE(headers, (QStringList{"Include", "Album", "Artist", "Genre", "Composer", "Title",
                                       "Source", "Target", "Duplicate", "Issue"}));
        QCOMPARE(d.table->columnWidth(0), 70);
        QVERIFY(d.table->verticalHeader()->isHidden());
        QVERIFY(!d.table->isSortingEnabled());
        QCOMPARE(d.table->rowCount(), 4);
        // The two entries are the copies that initTestCase put below Library.
        QCOMPARE(d.existing_index.entries.size(), 2);

        const int fresh = row_of(d, "fresh.mp3");
        const int dup = row_of(d, "dup.mp3");
        const int known = row_of(d, "known.m4a");
        const int bare = row_of(d, "bare.mp3");
        // A new file starts ticked, and so does one that merely lacks tags. A taken target or
        // bytes already in the library start unticked.
        QVERIFY(checked(d, fresh));
        QVERIFY(!checked(d, dup));
        QVERIFY(!checked(d, known));
        QVERIFY(checked(d, bare));
        // The Include cell can be ticked but neither selected nor edited as text.
        QCOMPARE(d.table->item(fresh, 0)->flags(), Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        QCOMPARE(d.table->item(fresh, 0)->text(), QString());
        // Both conditions hold for dup.mp3, its target is taken and its bytes are indexed, yet
        // only Duplicate is filled. The Issue text appears once the target no longer clashes, as
        // editing_recomputes_the_row shows.
        QCOMPARE(text(d, dup, ImportDialog::C_DUPLICATE), QString("YES"));
        QCOMPARE(text(d, dup, ImportDialog::C_ISSUE), QString());
        QCOMPARE(text(d, known, ImportDialog::C_DUPLICATE), QString());
        QCOMPARE(text(d, known, ImportDialog::C_ISSUE), QString("Already in library"));
        // The path is root, Library, genre, artist, album and file name. The album Gold is the
        // name of the source folder, since the file has no album tag.
        QCOMPARE(text(d, fresh, ImportDialog::C_TARGET), root + "/Library/Pop/Abba/Gold/fresh.mp3");
        QCOMPARE(text(d, bare, ImportDialog::C_COMPOSER), QString("NO_ARTIST"));
        QCOMPARE(text(d, fresh, ImportDialog::C_SOURCE), src + "/Gold/fresh.mp3");
        QCOMPARE(text(d, fresh, ImportDialog::C_TITLE), QString("fresh"));

        // Accepted unchanged, the composer of a file without one becomes the artist.
        ImportPlan& plan = d.result_items();
        // Comparing addresses proves that the caller gets the dialog's own plan and not a copy.
        QCOMPARE(&plan, &d.items);
        // Row r of the grid and element r of the plan describe the same file. The tests index the
        // plan by row throughout, so sorting the table alone would break them; sorting is checked
        // to be off above.
        const ImportItem& b = plan[size_t(bare)];
        QCOMPARE(b.artist, QString("NO_ARTIST"));
        QCOMPARE(b.composer, QString("NO_ARTIST"));
        QVERIFY(b.include);
        QVERIFY(!plan[size_t(dup)].include);
        QVERIFY(plan[size_t(dup)].is_duplicate);
    }

    void editing_recomputes_the_row() {
        ImportDialog d(ImportPlanner(root), {src});
        // The in-place editor needs a visible window to take key presses, hence the wait for
        // exposure before editing.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const int dup = row_of(d, "dup.mp3");

        // Typed into the Genre cell like a user does.
        const QModelIndex genre = d.table->model()->index(dup, ImportDialog::C_GENRE);
        d.table->setCurrentIndex(genre);
        d.table->edit(genre);
        // An item view creates its cell editor as a child of the viewport, so it is looked up
        // there and not on the table.
        auto* editor = d.table->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        // Without this the typed text might be added to the old "Pop" instead of replacing it.
        editor->selectAll();
        QTest::keyClicks(editor, "Rock");
        QTest::keyClick(editor, Qt::Key_Return);

        // The delegate commits on the next turn of the event loop.
        QTRY_COMPARE(text(d, dup, ImportDialog::C_GENRE), QString("Rock"));
        // Only the genre part of the path changes, from Pop to Rock. No DUP.MP3 lies in that
        // folder, so the Duplicate mark goes, and the indexed bytes now show up as the issue.
        QCOMPARE(text(d, dup, ImportDialog::C_TARGET), root + "/Library/Rock/Abba/Gold/dup.mp3");
        QCOMPARE(text(d, dup, ImportDialog::C_DUPLICATE), QString());
        QCOMPARE(text(d, dup, ImportDialog::C_ISSUE), QString("Already in library"));
        QVERIFY(!checked(d, dup)); // the check box is never recomputed

        // Composer and Title edits recompute nothing; the title never renames the file.
        d.table->item(dup, ImportDialog::C_TARGET)->setText("typed over");
        d.table->item(dup, ImportDialog::C_TITLE)->setText("New Title");
        d.table->item(dup, ImportDialog::C_COMPOSER)->setText("Benny");
        QCOMPARE(text(d, dup, ImportDialog::C_TARGET), QString("typed over"));
        const ImportItem& item = d.result_items()[size_t(dup)];
        QCOMPARE(item.title, QString("New Title"));
        QCOMPARE(item.composer, QString("Benny"));
        QCOMPARE(item.genre, QString("Rock"));
        // The plan has the real path although the Target cell says "typed over", so the path is
        // not read back from that cell.
        QCOMPARE(item.target_path, root + "/Library/Rock/Abba/Gold/dup.mp3");
        QVERIFY(!item.is_duplicate);
    }

    // Qt runs cleared_cells_fall_back once for each row here. shown_target is what the grid
    // displays right after the cell is cleared; artist and composer are what the plan holds
    // afterwards.
    void cleared_cells_fall_back_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("shown_target"); // below <root>/Library
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("composer");
        // The grid shows NO_ARTIST for the blank cell, but the plan returns to the file's own
        // artist, Abba.
        QTest::newRow("artist") << int(ImportDialog::C_ARTIST) << "Pop/NO_ARTIST/Gold/fresh.mp3"
                                << "Abba"
                                << "Abba";
        QTest::newRow("genre") << int(ImportDialog::C_GENRE) << "TO_DO/Abba/Gold/fresh.mp3"
                               << "Abba"
                               << "Abba";
        // A blank album drops its folder level from the shown path, while the plan still ends up
        // with Gold.
        QTest::newRow("album") << int(ImportDialog::C_ALBUM) << "Pop/Abba/fresh.mp3"
                               << "Abba"
                               << "Abba";
        // The composer is cleared after the artist was changed, so it must follow the edited
        // artist and not the one from the file.
        QTest::newRow("composer, after an artist edit")
            << int(ImportDialog::C_COMPOSER) << "Pop/Abba/Gold/fresh.mp3"
            << "Agnetha"
            << "Agnetha";
    }
    void cleared_cells_fall_back() {
        QFETCH(int, column);
        QFETCH(QString, shown_target);
        QFETCH(QString, artist);
        QFETCH(QString, composer);
        ImportDialog d(ImportPlanner(root), {src});
        const int r = row_of(d, "fresh.mp3");
        if (column == ImportDialog::C_COMPOSER) {
            // The surrounding spaces must be trimmed before the name gets into the path.
            d.table->item(r, ImportDialog::C_ARTIST)->setText("  Agnetha ");
            // The data row is written with the file's artist, so the expected path is adapted to
            // the edit just made.
            shown_target.replace("Abba", "Agnetha");
        }
        // Text made of spaces only counts as empty.
        d.table->item(r, column)->setText("   ");
        QCOMPARE(text(d, r, ImportDialog::C_TARGET), root + "/Library/" + shown_target);

        const ImportItem& item = d.result_items()[size_t(r)];
        QCOMPARE(item.album, QString("Gold"));
        QCOMPARE(item.genre, QString("Pop"));
        QCOMPARE(item.artist, artist);
        QCOMPARE(item.composer, composer);
        QCOMPARE(item.title, QString("fresh"));
        // The final path is built from the values after the fallback. For the album row the grid
        // showed Pop/Abba/fresh.mp3, but the plan has Pop/Abba/Gold/fresh.mp3.
        QCOMPARE(item.target_path, root + "/Library/Pop/" + artist + "/Gold/fresh.mp3");
    }

    void bulk_rows() {
        ImportDialog d(ImportPlanner(root), {src});
        const int fresh = row_of(d, "fresh.mp3");
        const int dup = row_of(d, "dup.mp3");
        const int known = row_of(d, "known.m4a");
        const QString known_target = text(d, known, ImportDialog::C_TARGET);

        // Blank field, or nothing selected: nothing changes.
        d.ed_bulk_genre->setText("   ");
        select_rows(d, {fresh});
        QTest::mouseClick(d.btn_apply_genre, Qt::LeftButton);
        QCOMPARE(text(d, fresh, ImportDialog::C_GENRE), QString("Pop"));
        d.ed_bulk_genre->setText("Jazz");
        d.table->clearSelection();
        QTest::mouseClick(d.btn_apply_genre, Qt::LeftButton);
        QCOMPARE(text(d, fresh, ImportDialog::C_GENRE), QString("Pop"));

        select_rows(d, {dup, fresh});
        QTest::mouseClick(d.btn_apply_genre, Qt::LeftButton);
        for (int r : {fresh, dup}) {
            QCOMPARE(text(d, r, ImportDialog::C_GENRE), QString("Jazz"));
            // Only the start is compared because the two rows end in different file names.
            QVERIFY(text(d, r, ImportDialog::C_TARGET).startsWith(root + "/Library/Jazz/Abba/"));
        }
        // The new genre moved dup.mp3 away from the folder that holds DUP.MP3, so the mark is
        // recomputed in bulk edits too.
        QCOMPARE(text(d, dup, ImportDialog::C_DUPLICATE), QString());
        QCOMPARE(text(d, known, ImportDialog::C_GENRE), QString("Pop"));
        QCOMPARE(d.ed_bulk_genre->text(), QString("Jazz"));

        // No new selection is made, so this relies on the rows staying selected after the genre
        // button. The spaces around Live must be trimmed.
        d.ed_bulk_album->setText(" Live ");
        QTest::mouseClick(d.btn_apply_album, Qt::LeftButton);
        d.ed_bulk_artist->setText("ABBA");
        QTest::mouseClick(d.btn_apply_artist, Qt::LeftButton);
        // The three bulk edits add up in one path: Jazz, then ABBA, then Live.
        QCOMPARE(text(d, fresh, ImportDialog::C_TARGET),
                 root + "/Library/Jazz/ABBA/Live/fresh.mp3");

        // Composer never recomputes the row.
        select_rows(d, {known});
        // A marker again: a recompute would put "Already in library" back.
        d.table->item(known, ImportDialog::C_ISSUE)->setText("left alone");
        d.ed_bulk_composer->setText("Benny");
        QTest::mouseClick(d.btn_apply_composer, Qt::LeftButton);
        QCOMPARE(text(d, known, ImportDialog::C_COMPOSER), QString("Benny"));
        QCOMPARE(text(d, known, ImportDialog::C_TARGET), known_target);
        QCOMPARE(text(d, known, ImportDialog::C_ISSUE), QString("left alone"));
        // Two cells are selected in this row, but the row is listed once.
        QCOMPARE(d.selected_rows(), QList<int>{known});

        // Ticking a duplicate includes it.
        d.table->item(dup, ImportDialog::C_INCLUDE)->setCheckState(Qt::Checked);
        QVERIFY(d.result_items()[size_t(dup)].include);
    }

    // The grid shows what the plan replaces, and the user chooses where titles and albums
    // come from; cells the user typed in stay as typed.
    void titles_and_albums_from_names_or_tags() {
        // A folder of its own keeps these files out of the four rows that shows_the_plan counts.
        const QString tagged_src = tmp.path() + "/Tagged";
        fixtures::Tags own = tagged("Abba", "Pop");
        own.title = "First Song";
        own.album = "Greatest";
        fixtures::make_audio(tagged_src + "/Gold/one.mp3", own);
        // two.mp3 covers the cases without a hint: its title tag equals the file name, and it has
        // no album tag.
        own.title = "two";
        own.album.clear();
        fixtures::make_audio(tagged_src + "/Gold/two.mp3", own);
        ImportDialog d(ImportPlanner(root), {tagged_src});
        QStringList labels;
        for (const QLabel* label : d.findChildren<QLabel*>()) {
            labels << label->text();
        }
        QVERIFY(labels.contains("Take titles and albums from:"));
        QCOMPARE(d.cb_titles_from->count(), 2);
        QCOMPARE(d.cb_titles_from->itemText(0), "file and folder names");
        QCOMPARE(d.cb_titles_from->itemText(1), "the files' tags");
        QCOMPARE(d.cb_titles_from->currentIndex(), 0);
        const int one = row_of(d, "one.mp3");
        const int two = row_of(d, "two.mp3");
        const auto tip = [&d](int r, int c) { return d.table->item(r, c)->toolTip(); };

        QCOMPARE(text(d, one, ImportDialog::C_TITLE), "one");
        QCOMPARE(tip(one, ImportDialog::C_TITLE), "Title in the file's tags: First Song");
        QCOMPARE(text(d, one, ImportDialog::C_ALBUM), "Gold");
        QCOMPARE(tip(one, ImportDialog::C_ALBUM), "Album in the file's tags: Greatest");
        QCOMPARE(tip(two, ImportDialog::C_TITLE), QString()); // the same
        QCOMPARE(tip(two, ImportDialog::C_ALBUM), QString()); // none in the file

        // The tip compares the cell with the tag, so typing over a matching title makes the tip
        // appear.
        d.table->item(two, ImportDialog::C_TITLE)->setText("Mine");
        QCOMPARE(tip(two, ImportDialog::C_TITLE), "Title in the file's tags: two");
        // Switching to the tags rewrites the untouched cells and recomputes the target; the tips
        // vanish where cell and tag now agree.
        d.cb_titles_from->setCurrentIndex(1);
        QVERIFY(d.planner.keep_tags);
        QCOMPARE(text(d, one, ImportDialog::C_TITLE), "First Song");
        QCOMPARE(text(d, one, ImportDialog::C_ALBUM), "Greatest");
        QCOMPARE(text(d, one, ImportDialog::C_TARGET), root + "/Library/Pop/Abba/Greatest/one.mp3");
        QCOMPARE(tip(one, ImportDialog::C_TITLE), QString());
        QCOMPARE(tip(one, ImportDialog::C_ALBUM), QString());
        QCOMPARE(text(d, two, ImportDialog::C_TITLE), "Mine");
        // Without an album tag the folder name stays in use even when tags are chosen.
        QCOMPARE(text(d, two, ImportDialog::C_ALBUM), "Gold");
        const ImportItem& taken = d.result_items()[size_t(one)];
        QCOMPARE(taken.title, "First Song");
        QCOMPARE(taken.album, "Greatest");
        QCOMPARE(taken.target_path, root + "/Library/Pop/Abba/Greatest/one.mp3");

        // Switching back restores the names and the old target, so the choice can be changed
        // freely without losing typed cells.
        d.cb_titles_from->setCurrentIndex(0);
        QCOMPARE(text(d, one, ImportDialog::C_TITLE), "one");
        QCOMPARE(text(d, one, ImportDialog::C_TARGET), root + "/Library/Pop/Abba/Gold/one.mp3");
        QCOMPARE(tip(one, ImportDialog::C_ALBUM), "Album in the file's tags: Greatest");
        QCOMPARE(text(d, two, ImportDialog::C_TITLE), "Mine");

        // A planner that keeps tags starts the grid that way.
        ImportPlanner keeping(root);
        keeping.keep_tags = true;
        ImportDialog kept(std::move(keeping), {tagged_src});
        QCOMPARE(kept.cb_titles_from->currentIndex(), 1);
        QCOMPARE(text(kept, row_of(kept, "one.mp3"), ImportDialog::C_TITLE), "First Song");
    }

    void empty_and_inside_the_library() {
        QVERIFY(QDir().mkpath(tmp.path() + "/Empty"));
        ImportDialog empty(ImportPlanner(root), {tmp.path() + "/Empty"});
        QCOMPARE(empty.table->rowCount(), 0);
        QVERIFY(empty.result_items().empty());

        // A source below the root: every file is in the index already.
        ImportDialog inside(ImportPlanner(root), {root + "/Library/Old"});
        // Library/Old holds just KNOWN.m4a, which is both the source and its own match in the
        // index.
        QCOMPARE(inside.table->rowCount(), 1);
        QVERIFY(!checked(inside, 0));
        QCOMPARE(text(inside, 0, ImportDialog::C_ISSUE), QString("Already in library"));
    }

    void buttons_accept_and_reject() {
        ImportDialog d(ImportPlanner(root), {src});
        d.show();
        QTest::mouseClick(d.btn_proceed, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // Accepting hides the dialog, so it is shown again before Cancel is clicked; the result
        // then has to change from Accepted to Rejected.
        d.show();
        QTest::mouseClick(d.btn_cancel, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }
};

// QTEST_MAIN supplies main(). The moc output is included after it because a class with Q_OBJECT is
// defined in a .cpp file.
QTEST_MAIN(ImportDialogTest)
#include "tst_import_dialog.moc"
