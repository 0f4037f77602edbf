/*
 * Builds the plain text shown after a run or when the database cannot be reopened. Both functions
 * collect lines in a list and join them with newlines, so an empty string in the list becomes a
 * blank line.
 */
#include "reconcile/summary_text.h"

#include <QStringList>

QString reconcile_summary_text(const ReconcileSummary& summary) {
    QStringList lines;
    // The order matters: failed() is also true when failure is set, so the branch that can give
    // the reason comes first. A cancelled run that also has an error gets the cancelled text.
    if (summary.failure) {
        lines << QStringLiteral("Reconcile failed: ") + *summary.failure;
    } else if (summary.cancelled) {
        lines << cancelled_text(*summary.cancelled);
    } else if (summary.failed()) {
        // Only a non-empty error leads here; its text follows as a note. With error "disk full",
        // this line opens the text and "Note: disk full" closes it.
        lines << QStringLiteral("Reconcile failed.");
    } else {
        lines << QStringLiteral("Reconcile complete.");
    }
    lines << QString();
    lines << QStringList{
        QStringLiteral("Scanned: %1").arg(summary.scanned),
        QStringLiteral("Inserted: %1").arg(summary.inserted),
        QStringLiteral("Updated: %1").arg(summary.updated),
        QStringLiteral("Removed (stale): %1").arg(summary.removed),
        QStringLiteral("Titles set from filename: %1").arg(summary.titles_from_filename),
    };
    if (summary.relinked > 0) {
        lines << QStringLiteral("Relinked: %1").arg(summary.relinked);
    }
    if (summary.unreadable > 0) {
        lines << QStringLiteral("Could not be read (kept as stored, see the error log): %1")
                     .arg(summary.unreadable);
    }
    for (const auto* note : {&summary.error, &summary.db_warning}) {
        if (note->has_value() && !note->value().isEmpty()) {
            lines << QString() << QStringLiteral("Note: ") + note->value();
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString database_unavailable_text(const QString& db_path, const QString& message) {
    return QStringList{QStringLiteral("Could not reopen the database at:"),
                       db_path,
                       QString(),
                       message,
                       QString(),
                       QStringLiteral("Is the external drive connected and awake?")}
        .join(QLatin1Char('\n'));
}
