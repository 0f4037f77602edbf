/*
 * Plans an import of a source folder into the library layout and, for the import command with
 * --yes, carries it out. Both commands build their rows with plan_rows(), so the plan shown and
 * the plan applied follow the same rules. The real import runs in a fixed order: try to open the
 * store, make the undo history ready, copy, record what was written, report, then reconcile unless
 * told not to. Problems with single files do not stop the report; they show in the counts and in
 * the exit status.
 */
#include "app/file_name_text.h"
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "cli/interrupt_stop.h"
#include "cli/json_printer.h"
#include "fileops/file_ops.h"
#include "fileops/import_planner.h"
#include "fileops/library_file_index.h"
#include "fileops/store_write_lock.h"
#include "fileops/undo_recorder.h"
#include "reconcile/summary_text.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A planned file with the reasons found here for leaving it out. in_library is kept beside issue
// because another reason can take the place of its text.
struct PlannedRow {
    ImportItem item;
    bool in_library = false;
    QString issue;
};

// The plan as the dry-run grid starts it: duplicates and files already in the library unticked.
std::vector<PlannedRow> plan_rows(CliEnvironment& env, const QString& source, bool keep_tags) {
    ImportPlanner planner(env.root());
    planner.keep_tags = keep_tags;
    // Built once and asked for each file of the plan.
    const LibraryFileIndex index(env.root());
    std::vector<PlannedRow> rows;
    for (ImportItem& item : planner.plan_from_sources({source})) {
        // The index is not asked about a duplicate, so in_library stays false for one even if the
        // library holds the file.
        PlannedRow row{item, !item.is_duplicate && index.contains_file(item.source_path), {}};
        // Only one reason is kept, and an unreadable name comes before "Already in library";
        // in_library still tells the second fact.
        if (name_is_not_text(item.source_path)) {
            row.issue = QString::fromLatin1(NAME_NOT_TEXT);
        } else if (row.in_library) {
            row.issue = QStringLiteral("Already in library");
        }
        // include is only ever cleared here, never set, so a file the planner itself left out
        // stays out.
        if (!row.issue.isEmpty() || item.is_duplicate) {
            row.item.include = false;
        }
        // The item carries the reason too, since the import is handed the items and not these
        // rows.
        row.item.issue = row.issue;
        rows.push_back(std::move(row));
    }
    return rows;
}

// A number the tags gave, or null.
nlohmann::ordered_json number_or_null(int n) {
    // Zero and below count as no number: 7 prints as 7, 0 as null.
    return n > 0 ? nlohmann::ordered_json(n) : nlohmann::ordered_json();
}

void print_plan(const std::vector<PlannedRow>& rows, bool json) {
    // JSON carries more than the table: the source path, the track, disc and year numbers, and
    // already_in_library as a field of its own, which the table shows only through the issue text.
    if (json) {
        cli::JsonPrinter out;
        out.begin_array();
        for (const PlannedRow& r : rows) {
            out.value({{"include", r.item.include},
                       {"album", cli::utf8(r.item.album)},
                       {"artist", cli::utf8(r.item.artist)},
                       {"genre", cli::utf8(r.item.genre)},
                       {"composer", cli::utf8(r.item.composer)},
                       {"title", cli::utf8(r.item.title)},
                       {"track", number_or_null(r.item.numbers.track)},
                       {"disc", number_or_null(r.item.numbers.disc)},
                       {"year", number_or_null(r.item.numbers.year)},
                       {"source", cli::utf8(QDir::toNativeSeparators(r.item.source_path))},
                       {"target", cli::utf8(QDir::toNativeSeparators(r.item.target_path))},
                       {"duplicate", r.item.is_duplicate},
                       {"already_in_library", r.in_library},
                       {"issue", cli::utf8(r.issue)}});
        }
        out.end();
        return;
    }
    std::vector<QStringList> table;
    for (const PlannedRow& r : rows) {
        table.push_back({r.item.include ? "yes" : "no", r.item.album, r.item.artist, r.item.genre,
                         r.item.composer, r.item.title,
                         QDir::toNativeSeparators(r.item.target_path),
                         r.item.is_duplicate ? "YES" : "", r.issue});
    }
    cli::print_table({"Include", "Album", "Artist", "Genre", "Composer", "Title", "Target",
                      "Duplicate", "Issue"},
                     table);
}

// One option object for both commands, so that plan and import take the same switch and isSet()
// can be asked with it.
const QCommandLineOption KEEP_TAGS{
    QStringLiteral("keep-tags"),
    QStringLiteral("Take titles and albums from the files' tags (from the file and folder names "
                   "where a tag is empty), not from the names.")};

// The source as an absolute native path, resolved against the current directory. Needs one
// positional argument, which parse() has made sure of; nullopt means the error has been printed.
std::optional<QString> source_folder(const CommandParser& p, const QString& command) {
    const QFileInfo info(p.positionalArguments().at(0));
    if (!info.isDir()) {
        cli::err(
            QStringLiteral("bramble-cli %1: %2: no such folder").arg(command, info.filePath()));
        return std::nullopt;
    }
    return QDir::toNativeSeparators(info.absoluteFilePath());
}

} // namespace

int command_plan(CliEnvironment& env, const QStringList& args) {
    CommandParser p(QStringLiteral("plan"),
                    QStringLiteral("Show where an import of SOURCE would put every MP3/M4A file, "
                                   "with its tags; changes nothing."),
                    QStringLiteral("SOURCE"));
    p.addOption({QStringLiteral("json"), QStringLiteral("Print JSON.")});
    p.addOption(KEEP_TAGS);
    if (auto done = p.parse(args, 1, 1)) {
        return *done;
    }
    // Set before the environment is used for anything else, as this command must change nothing.
    env.set_read_only();
    const auto source = source_folder(p, QStringLiteral("plan"));
    if (!source) {
        return cli::USAGE;
    }
    if (!env.require_root(QStringLiteral("plan"))) {
        return cli::SOME_FAILED;
    }
    print_plan(plan_rows(env, *source, p.isSet(KEEP_TAGS)), p.isSet(QStringLiteral("json")));
    return cli::OK;
}

int command_import(CliEnvironment& env, const QStringList& args) {
    CommandParser p(
        QStringLiteral("import"),
        QStringLiteral("Show the import plan of SOURCE; with --yes copy the included "
                       "files into the library layout, write their tags and reconcile."),
        QStringLiteral("SOURCE"));
    p.addOption({QStringLiteral("yes"), QStringLiteral("Carry out the import.")});
    p.addOption({QStringLiteral("json"), QStringLiteral("Print the plan as JSON.")});
    p.addOption(
        {QStringLiteral("no-reconcile"), QStringLiteral("Skip the reconcile after copying.")});
    p.addOption(KEEP_TAGS);
    if (auto done = p.parse(args, 1, 1)) {
        return *done;
    }
    // Checked ahead of the library root, so a mistyped folder is a usage error whatever state the
    // library is in.
    const auto source = source_folder(p, QStringLiteral("import"));
    if (!source) {
        return cli::USAGE;
    }
    if (!env.require_root(QStringLiteral("import"))) {
        return cli::SOME_FAILED;
    }
    const std::vector<PlannedRow> rows = plan_rows(env, *source, p.isSet(KEEP_TAGS));
    // Without --yes the command ends here, before the store, the history or a file is touched.
    // Showing the plan is a success, and --json has a meaning only on this path.
    if (!p.isSet(QStringLiteral("yes"))) {
        print_plan(rows, p.isSet(QStringLiteral("json")));
        cli::err(QStringLiteral("Nothing changed; run again with --yes to import."));
        return cli::OK;
    }
    ImportPlan plan;
    // Rows left out are handed over as well, with include false, rather than dropped.
    for (const PlannedRow& r : rows) {
        plan.push_back(r.item);
    }
    // The store is backed up first when it opens; copying files needs no store.
    try {
        // Any exception is dropped on purpose: a store that does not open must not keep the files
        // from being copied.
        env.db();
    } catch (...) {
    }
    env.ctx().before_change();
    // The history is ready before the first copy: an import it could not record would let an
    // undo take back the change before it.
    UndoRecorder recorder(env.ctx(), QStringLiteral("Import"));
    try {
        // NothingChanged ends the command while no file has been copied yet.
        recorder.ready();
    } catch (const NothingChanged& e) {
        cli::err(QStringLiteral("bramble-cli import: %1").arg(QString::fromUtf8(e.what())));
        return cli::SOME_FAILED;
    }
    ImportCounts counts;
    {
        // The block ends the progress line and the interrupt handling before the report is
        // printed.
        const InterruptStop interrupt;
        cli::Progress progress;
        counts = env.fileops().apply_import_plan(
            plan, [&](int done, int total) { progress.update(done, total); }, interrupt.token());
    }
    // Recorded before the early return for a stopped import, so that the files written up to the
    // stop are in the history too.
    recorder.imported(counts.written);
    cli::out(QStringLiteral("%1\nCopied: %2\nDuplicates: %3\nErrors: %4\nSkipped: %5")
                 .arg(counts.cancelled ? cancelled_text(*counts.cancelled)
                                       : QStringLiteral("Import complete."))
                 .arg(counts.copied)
                 .arg(counts.duplicates)
                 .arg(counts.errors)
                 .arg(counts.skipped));
    for (const QString& line : left_out_lines(counts.left_out)) {
        cli::out(line);
    }
    if (counts.not_done > 0) {
        cli::out(QStringLiteral("Not done (the disk is full): %1").arg(counts.not_done));
    }
    // Reasons go to standard error, apart from the counts on standard output.
    for (const QString& reason : counts.reasons) {
        cli::err(QStringLiteral("bramble-cli import: %1").arg(reason));
    }
    if (counts.cancelled) {
        // The user asked to stop: no scan now; the files copied are complete and the next
        // reconcile stores them.
        cli::err(QStringLiteral("Run 'bramble-cli reconcile' to store the files copied."));
        return cli::SOME_FAILED;
    }
    bool reconcile_failed = false;
    // Runs after a partly failed import as well, since the files that were copied still have to
    // reach the store. When skipped, reconcile_failed stays false and does not affect the status.
    if (!p.isSet(QStringLiteral("no-reconcile"))) {
        const ReconcileSummary summary = env.reconcile(false);
        cli::out(QString());
        cli::out(reconcile_summary_text(summary));
        reconcile_failed = summary.failed();
    }
    // Duplicates are no failure: 10 copied and 2 duplicates end with OK, while a single skipped
    // file gives SOME_FAILED.
    return counts.errors > 0 || counts.skipped > 0 || counts.not_done > 0 || reconcile_failed
               ? cli::SOME_FAILED
               : cli::OK;
}
