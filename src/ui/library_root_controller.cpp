#include "ui/library_root_controller.h"

#include "app/diagnostics.h"
#include "app/root_availability.h"
#include "app/root_settings.h"
#include "fileops/file_ops.h"
#include "playlists/playlist_ops.h"
#include "reconcile/mass_removal.h"
#include "reconcile/stale_removal.h"
#include "ui/main_window.h"

#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

LibraryRootController::LibraryRootController(MainWindow& window)
    : QObject(&window), window_(window) {}

void LibraryRootController::_resolve_root_from_settings() {
    AppContext& ctx = window_.ctx();
    const ResolvedRoot resolved = resolve_root_from_settings(*ctx.settings, ctx.app_dir);
    ctx.root_dir = resolved.root;
    ctx.root_unavailable = resolved.unavailable;
    // Settings that could not be read name a root we do not know: a save of colours or the
    // volume would write the defaults' root in their place, which the next start would scan.
    // They are saved again once the user chooses a root.
    ctx.settings->read_only = ctx.settings->load_error.has_value();
}

void LibraryRootController::_choose_root() {
    AppContext& ctx = window_.ctx();
    const QString chosen = window_.prompts().existing_directory(
        &window_, QStringLiteral("Select Library Root"), ctx.root_dir);
    if (chosen.isEmpty()) {
        return;
    }
    ctx.root_dir = QDir::toNativeSeparators(chosen);
    ctx.root_unavailable.clear();
    _show_state();
    ctx.settings->read_only = false;
    remember_root(*ctx.settings, ctx.app_dir, ctx.root_dir);
    // Makes the new root's folders; should that fail, the failure ends the command here,
    // before any run starts on a root that cannot be used.
    ctx.fileops = std::make_shared<FileOps>(ctx.root_dir, ctx._error_log_path);
    window_._reconcile_in_background(true);
}

void LibraryRootController::_announce_unavailable() {
    _show_state();
    // Shown once the window is up, so that the box has the window behind it.
    QTimer::singleShot(0, this, [this] {
        const AppContext& ctx = window_.ctx();
        if (ctx.root_available()) {
            return;
        }
        const QString title = ctx.settings->load_error
                                  ? QStringLiteral("Settings could not be read")
                                  : QString::fromLatin1(ROOT_UNAVAILABLE_TITLE);
        window_.prompts().warning(&window_, title, ctx.root_unavailable);
    });
}

bool LibraryRootController::_refuse_while_unavailable(const QString& title) {
    AppContext& ctx = window_.ctx();
    if (ctx.root_available() && !root_is_reachable(ctx.root_dir)) {
        _enter_unavailable(root_unavailable_text(ctx.root_dir));
    }
    if (ctx.root_available()) {
        return false;
    }
    window_.prompts().warning(&window_, title, ctx.root_unavailable);
    return true;
}

std::optional<QString> LibraryRootController::_refusal_for_run() {
    AppContext& ctx = window_.ctx();
    if (ctx.root_available()) {
        if (root_is_reachable(ctx.root_dir)) {
            return std::nullopt;
        }
        _enter_unavailable(root_unavailable_text(ctx.root_dir));
        return QStringLiteral("Library root is not available:\n") + ctx.root_dir;
    }
    // Look again: the drive may be back, or the settings file repaired.
    if (ctx.settings->load_error) {
        ctx.settings->reload();
    }
    _resolve_root_from_settings();
    if (!ctx.root_available()) {
        _show_state();
        return ctx.settings->load_error
                   ? ctx.root_unavailable
                   : QStringLiteral("Library root is not available:\n") + ctx.root_dir;
    }
    _leave_unavailable();
    return std::nullopt;
}

void LibraryRootController::_enter_unavailable(const QString& text) {
    AppContext& ctx = window_.ctx();
    ctx.root_unavailable = text;
    // No service for a root that is away: it would make the root's folders in its place.
    ctx.fileops.reset();
    _show_state();
}

void LibraryRootController::_leave_unavailable() {
    AppContext& ctx = window_.ctx();
    _show_state();
    try {
        ctx.fileops = std::make_shared<FileOps>(ctx.root_dir, ctx._error_log_path);
    } catch (...) {
        report_to_stderr(QStringLiteral("Library root"), std::current_exception());
    }
    // Playlists changed while the folder was away changed in the store only.
    try {
        PlaylistOps ops(*ctx.db, ctx.paths, ctx.root_dir);
        for (const PlaylistInfo& p : ops.list_playlists()) {
            ops._export_playlist_m3u8(p.id, p.name);
        }
    } catch (...) {
        report_to_stderr(QStringLiteral("Writing the playlist files"), std::current_exception());
    }
}

void LibraryRootController::_show_state() {
    const AppContext& ctx = window_.ctx();
    if (ctx.root_available()) {
        if (lbl_root_state) {
            lbl_root_state->hide();
        }
        return;
    }
    if (!lbl_root_state) {
        lbl_root_state = new QLabel(window_.statusBar());
        window_.statusBar()->addPermanentWidget(lbl_root_state, 1);
    }
    lbl_root_state->setText(ctx.settings->load_error
                                ? settings_unreadable_status(ctx.settings->path)
                                : root_unavailable_status(ctx.root_dir));
    lbl_root_state->show();
}

ReconcileSummary LibraryRootController::_settle_held_back(ReconcileSummary summary) {
    if (summary.held_back.isEmpty()) {
        return summary;
    }
    const auto kept = summary.stored_tracks - summary.held_back.size();
    const auto answer = window_.prompts().question(
        &window_, QStringLiteral("Reconcile"), mass_removal_question(kept, summary.stored_tracks),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return summary;
    }
    try {
        AppContext& ctx = window_.ctx();
        const StaleRemoval::Result removal =
            StaleRemoval(*ctx.db, ctx.paths, ctx.root_dir, ctx.error_log).remove(summary.held_back);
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
        window_._log_error(QStringLiteral("RECONCILE_DB"), full_diagnostic_text(e));
        summary.db_warning =
            QStringLiteral("Skipped stale-row cleanup: ") + QString::fromUtf8(e.what());
    }
    return summary;
}
