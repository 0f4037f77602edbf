#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "reconcile/reconcile_worker.h"
#include "reconcile/summary_text.h"
#include "store/portable_paths.h"

int command_reconcile(CliEnvironment& env, const QStringList& args) {
    CommandParser p(QStringLiteral("reconcile"),
                    QStringLiteral("Scan the library root and bring the store in line with it: new "
                                   "and changed files are stored, stale rows removed."),
                    QString());
    p.addOption(
        {QStringLiteral("progress"),
         QStringLiteral("Draw the progress bar even when standard error is not a terminal.")});
    if (auto done = p.parse(args, 0, 0)) {
        return *done;
    }
    env.db(); // the one-time conversion, as at the window's start
    ReconcileRequest request;
    request.app_dir = env.ctx().app_dir;
    request.root_dir = env.root();
    request.run_id = 1;
    request.show_popup = false;
    ReconcileSummary summary;
    {
        cli::Progress progress(p.isSet(QStringLiteral("progress")));
        summary = run_reconcile(request, env.ctx().error_log,
                                [&](int processed, int total, const QString& name) {
                                    progress.update(processed, total, name);
                                });
    }
    PortablePaths(env.db(), env.ctx().paths, env.ctx().error_log)._mark_current_exe_dir();
    cli::out(reconcile_summary_text(summary));
    const bool failed = (summary.error && !summary.error->isEmpty()) ||
                        (summary.db_warning && !summary.db_warning->isEmpty());
    return failed ? cli::SOME_FAILED : cli::OK;
}
