#include "ui/help_menu.h"

#include "app/error_log.h"
#include "ui/error_log_dialog.h"
#include "ui/prompts.h"
#include "ui/user_guide_dialog.h"

#include <QWidget>

HelpMenu::HelpMenu(QWidget& window, Prompts& prompts, const ErrorLog& error_log)
    : QObject(&window), window_(window), prompts_(prompts), error_log_(error_log) {}

QString HelpMenu::about_text() {
    return QStringLiteral("Bramble\n"
                          "2025 - v1\n"
                          "\n"
                          "A tiny, portable music library manager and player built with Qt.\n"
                          "The DB/cache lives next to the executable for portability.");
}

void HelpMenu::_show_help() {
    UserGuideDialog dialog(&window_);
    prompts_.run_dialog(dialog);
}

void HelpMenu::_show_about() {
    prompts_.information(&window_, QStringLiteral("About Bramble"), about_text());
}

void HelpMenu::_view_error_log() {
    ErrorLogDialog dialog(error_log_, prompts_, &window_);
    prompts_.run_dialog(dialog);
}
