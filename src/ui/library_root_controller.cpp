#include "ui/library_root_controller.h"

#include "app/diagnostics.h"
#include "app/root_availability.h"
#include "app/root_settings.h"
#include "context/app_context.h"
#include "fileops/file_ops.h"
#include "playlists/playlist_ops.h"
#include "reconcile/mass_removal.h"
#include "reconcile/stale_removal.h"
#include "ui/action_registry.h"
#include "ui/prompts.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

LibraryRootController::LibraryRootController(QWidget& window, AppContext& ctx, Prompts& prompts,
                                             QStatusBar& status_bar, ActionRegistry& actions)
    : QObject(&window), window_(window), ctx_(ctx), prompts_(prompts), status_bar_(status_bar) {
    connect(actions.add(QStringLiteral("file.set_root"), QStringLiteral("Set Library Root...")),
            &QAction::triggered, this, &LibraryRootController::choose_root);
}

void LibraryRootController::resolve_root_from_settings() {
    const ResolvedRoot resolved = ::resolve_root_from_settings(*ctx_.settings, ctx_.app_dir);
    ctx_.root_dir = resolved.root;
    ctx_.root_unavailable = resolved.unavailable;
    // Settings that could not be read name a root we do not know: a save of colours or the
    // volume would write the defaults' root in their place, which the next start would scan.
    // They are saved again once the user chooses a root.
    ctx_.settings->read_only = ctx_.settings->load_error.has_value();
}

void LibraryRootController::choose_root() {
    const QString chosen =
        prompts_.existing_directory(&window_, QStringLiteral("Select Library Root"), ctx_.root_dir);
    if (chosen.isEmpty()) {
        return;
    }
    ctx_.root_dir = QDir::toNativeSeparators(chosen);
    ctx_.root_unavailable.clear();
    show_state();
    ctx_.settings->read_only = false;
    remember_root(*ctx_.settings, ctx_.app_dir, ctx_.root_dir);
    // Makes the new root's folders; should that fail, the failure ends the command here,
    // before any run starts on a root that cannot be used.
    ctx_.fileops = std::make_shared<FileOps>(ctx_.root_dir, ctx_.error_log_path);
    emit reconcile_requested(true);
}

void LibraryRootController::announce_unavailable() {
    show_state();
    // Shown once the window is up, so that the box has the window behind it.
    QTimer::singleShot(0, this, [this] {
        if (ctx_.root_available()) {
            return;
        }
        const QString title = ctx_.settings->load_error
                                  ? QStringLiteral("Settings could not be read")
                                  : QString::fromLatin1(ROOT_UNAVAILABLE_TITLE);
        prompts_.warning(&window_, title, ctx_.root_unavailable);
    });
}

bool LibraryRootController::refuse_while_unavailable(const QString& title) {
    if (ctx_.root_available() && !root_is_reachable(ctx_.root_dir)) {
        enter_unavailable(root_unavailable_text(ctx_.root_dir));
    }
    if (ctx_.root_available()) {
        return false;
    }
    prompts_.warning(&window_, title, ctx_.root_unavailable);
    return true;
}

std::optional<QString> LibraryRootController::refusal_for_run() {
    if (ctx_.root_available()) {
        if (root_is_reachable(ctx_.root_dir)) {
            return std::nullopt;
        }
        enter_unavailable(root_unavailable_text(ctx_.root_dir));
        return QStringLiteral("Library root is not available:\n") + ctx_.root_dir;
    }
    // Look again: the drive may be back, or the settings file repaired.
    if (ctx_.settings->load_error) {
        ctx_.settings->reload();
    }
    resolve_root_from_settings();
    if (!ctx_.root_available()) {
        show_state();
        return ctx_.settings->load_error
                   ? ctx_.root_unavailable
                   : QStringLiteral("Library root is not available:\n") + ctx_.root_dir;
    }
    leave_unavailable();
    return std::nullopt;
}

void LibraryRootController::enter_unavailable(const QString& text) {
    ctx_.root_unavailable = text;
    // No service for a root that is away: it would make the root's folders in its place.
    ctx_.fileops.reset();
    show_state();
}

void LibraryRootController::leave_unavailable() {
    show_state();
    try {
        ctx_.fileops = std::make_shared<FileOps>(ctx_.root_dir, ctx_.error_log_path);
    } catch (...) {
        report_to_stderr(QStringLiteral("Library root"), std::current_exception());
    }
    // Playlists changed while the folder was away changed in the store only.
    try {
        PlaylistOps ops(*ctx_.db, ctx_.paths, ctx_.root_dir);
        for (const PlaylistInfo& p : ops.list_playlists()) {
            ops.export_playlist_m3u8(p.id, p.name);
        }
    } catch (...) {
        report_to_stderr(QStringLiteral("Writing the playlist files"), std::current_exception());
    }
}

void LibraryRootController::show_state() {
    if (ctx_.root_available()) {
        if (state_label_) {
            state_label_->hide();
        }
        return;
    }
    if (!state_label_) {
        state_label_ = new QLabel(&status_bar_);
        status_bar_.addPermanentWidget(state_label_, 1);
    }
    state_label_->setText(ctx_.settings->load_error
                              ? settings_unreadable_status(ctx_.settings->path)
                              : root_unavailable_status(ctx_.root_dir));
    state_label_->show();
}

ReconcileSummary LibraryRootController::settle_held_back(ReconcileSummary summary) {
    if (summary.held_back.isEmpty()) {
        return summary;
    }
    const auto kept = summary.stored_tracks - summary.held_back.size();
    const auto answer = prompts_.question(&window_, QStringLiteral("Reconcile"),
                                          mass_removal_question(kept, summary.stored_tracks),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return summary;
    }
    try {
        const StaleRemoval::Result removal =
            StaleRemoval(*ctx_.db, ctx_.paths, ctx_.root_dir, ctx_.error_log)
                .remove(summary.held_back);
        summary.removed += removal.removed;
        summary.held_back.clear();
        if (removal.root_lost) {
            summary.error = QStringLiteral("Library root disappeared during reconcile");
        }
        if (removal.failure) {
            std::rethrow_exception(removal.failure);
        }
    } catch (const std::exception& e) {
        report_to_stderr(QStringLiteral("Removing missing tracks"), std::current_exception());
        ctx_.log_error(QStringLiteral("RECONCILE_DB"), full_diagnostic_text(e));
        summary.db_warning =
            QStringLiteral("Skipped stale-row cleanup: ") + QString::fromUtf8(e.what());
    }
    return summary;
}
