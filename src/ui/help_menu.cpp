/*
 * Registers the help commands and opens what they show. Each action's triggered signal leads to
 * one method here, which goes through prompts_ to display its dialog or message box. The dialogs
 * are local objects, so nothing of them outlives the call.
 */
#include "ui/help_menu.h"

#include "app/error_log.h"
#include "ui/action_registry.h"
#include "ui/error_log_dialog.h"
#include "ui/prompts.h"
#include "ui/user_guide_dialog.h"

#include <QAction>
#include <QWidget>

HelpMenu::HelpMenu(QWidget& window, Prompts& prompts, const ErrorLog& error_log,
                   ActionRegistry& actions)
    : QObject(&window), window_(window), prompts_(prompts), error_log_(error_log) {
    connect(
        actions.add(QStringLiteral("help.user_guide"), QStringLiteral("User Guide…"), Qt::Key_F1),
        &QAction::triggered, this, &HelpMenu::show_help);
    connect(actions.add(QStringLiteral("help.about"), QStringLiteral("About")), &QAction::triggered,
            this, &HelpMenu::show_about);
    connect(actions.add(QStringLiteral("help.error_log"), QStringLiteral("View Error Log…")),
            &QAction::triggered, this, &HelpMenu::view_error_log);
}

// Static and free of window state, so the text can be had without a HelpMenu.
QString HelpMenu::about_text() {
    return QStringLiteral("Bramble\n"
                          "2025 - v1\n"
                          "\n"
                          "A tiny, portable music library manager and player built with Qt.\n"
                          "The DB/cache lives next to the executable for portability.");
}

void HelpMenu::show_help() {
    UserGuideDialog dialog(&window_);
    prompts_.run_dialog(dialog);
}

void HelpMenu::show_about() {
    prompts_.information(&window_, QStringLiteral("About Bramble"), about_text());
}

// A new dialog is built on each call, and its constructor reads the file, so every opening shows
// the log as it is then.
void HelpMenu::view_error_log() {
    ErrorLogDialog dialog(error_log_, prompts_, &window_);
    prompts_.run_dialog(dialog);
}
