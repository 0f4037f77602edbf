/*
 * Runs one reconcile over the library root and turns its summary into printed text and an exit
 * status. Options are parsed first and the root is required next, so neither a help request nor a
 * missing root reaches the scan.
 */
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "cli/interrupt_stop.h"
#include "reconcile/summary_text.h"

int command_reconcile(CliEnvironment& env, const QStringList& args) {
    CommandParser p(QStringLiteral("reconcile"),
                    QStringLiteral("Scan the library root and bring the store in line with it: new "
                                   "and changed files are stored, stale rows removed."),
                    QString());
    p.addOption(
        {QStringLiteral("progress"),
         QStringLiteral("Draw the progress bar even when standard error is not a terminal.")});
    p.addOption({QStringLiteral("allow-mass-removal"),
                 QStringLiteral("Remove the missing tracks even when they are every track of "
                                "the library, or most of it (at least 50 and more than half).")});
    if (auto done = p.parse(args, 0, 0)) {
        return *done;
    }
    if (!env.require_root(QStringLiteral("reconcile"))) {
        return cli::SOME_FAILED;
    }
    // Has to outlive the reconcile call: its token carries Ctrl+C into the run, and its destructor
    // puts the earlier SIGINT handling back.
    const InterruptStop interrupt;
    const ReconcileSummary summary =
        env.reconcile(false, p.isSet(QStringLiteral("progress")),
                      p.isSet(QStringLiteral("allow-mass-removal")), interrupt.token());
    cli::out(reconcile_summary_text(summary));
    // A run that went to its end still counts as failed if one file was unreadable, a removal was
    // held back or the store gave a warning with text; a warning that is present but empty does
    // not count.
    const bool failed = summary.cancelled || summary.failed() || summary.unreadable > 0 ||
                        (summary.db_warning && !summary.db_warning->isEmpty()) ||
                        !summary.held_back.isEmpty();
    return failed ? cli::SOME_FAILED : cli::OK;
}
