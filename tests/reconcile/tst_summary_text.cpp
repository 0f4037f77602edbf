/*
 * Pins down the exact text made from a ReconcileSummary and for a database that cannot be
 * reopened, blank lines included. The summaries are filled in by hand, so nothing is scanned or
 * stored here. Each data row pairs one summary with the whole text expected of it, and a single
 * test function compares the two, so a change of wording or order has to be made in the rows as
 * well.
 */
#include "reconcile/summary_text.h"

#include <QtTest>

class SummaryTextTest : public QObject {
    Q_OBJECT

private slots:
    void summary_text_data() {
        QTest::addColumn<ReconcileSummary>("summary");
        QTest::addColumn<QString>("expected");
        const QString zero = "Reconcile complete.\n\nScanned: 0\nInserted: 0\nUpdated: 0\n"
                             "Removed (stale): 0\nTitles set from filename: 0";
        // A run that ends with an error note changes only the heading; the zero counts are still
        // listed below it.
        QString failed_zero = zero;
        failed_zero.replace("Reconcile complete.", "Reconcile failed.");
        // The five counts all differ, so two fields swapped in the text would show.
        ReconcileSummary counts;
        counts.scanned = 12;
        counts.inserted = 3;
        counts.updated = 2;
        counts.removed = 1;
        counts.titles_from_filename = 4;
        QTest::newRow("counts") << counts
                                << "Reconcile complete.\n\nScanned: 12\nInserted: 3\nUpdated: 2\n"
                                   "Removed (stale): 1\nTitles set from filename: 4";
        // A copy of the counts row, so the Relinked line is the only difference; the rows that
        // leave relinked alone expect no such line.
        ReconcileSummary moved = counts;
        moved.relinked = 5;
        QTest::newRow("relinked after the five counts")
            << moved
            << "Reconcile complete.\n\nScanned: 12\nInserted: 3\nUpdated: 2\n"
               "Removed (stale): 1\nTitles set from filename: 4\nRelinked: 5";
        ReconcileSummary gone;
        gone.error = "Library root disappeared during reconcile";
        QTest::newRow("error") << gone
                               << failed_zero +
                                      "\n\nNote: Library root disappeared during reconcile";
        ReconcileSummary both;
        // The %1 has to come through untouched: a text built by a further QString::arg() after the
        // note was put in would replace it.
        both.db_warning = "Skipped stale-row cleanup: database is locked %1";
        both.error = "Library root disappeared during reconcile";
        QTest::newRow("both notes, error first")
            << both
            << failed_zero + "\n\nNote: Library root disappeared during reconcile"
                             "\n\nNote: Skipped stale-row cleanup: database is locked %1";
        ReconcileSummary empty_notes;
        // The error is set here but holds no text. It counts as no error: the heading stays
        // "complete" and no bare "Note:" appears.
        empty_notes.error = QString();
        empty_notes.db_warning = QString();
        QTest::newRow("empty notes leave no line") << empty_notes << zero;
        // Unlike error, failure goes into the heading itself and not into a note, and the counts
        // reached before the stop are kept.
        ReconcileSummary stopped;
        stopped.scanned = 3;
        stopped.unreadable = 1;
        stopped.failure = "Cannot list /m: Permission denied";
        QTest::newRow("stopped: reason first, counts reached, unreadable files")
            << stopped
            << "Reconcile failed: Cannot list /m: Permission denied\n\nScanned: 3\nInserted: 0\n"
               "Updated: 0\nRemoved (stale): 0\nTitles set from filename: 0\n"
               "Could not be read (kept as stored, see the error log): 1";
    }
    void summary_text() {
        QFETCH(ReconcileSummary, summary);
        QFETCH(QString, expected);
        QCOMPARE(reconcile_summary_text(summary), expected);
    }

    void database_unavailable() {
        QCOMPARE(database_unavailable_text("/m/library.sqlite3", "file is not a database"),
                 QString("Could not reopen the database at:\n/m/library.sqlite3\n\n"
                         "file is not a database\n\nIs the external drive connected and awake?"));
    }
};

QTEST_MAIN(SummaryTextTest)
#include "tst_summary_text.moc"
