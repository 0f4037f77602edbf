#pragma once

#include <QObject>

class ActionRegistry;
class ErrorLog;
class Prompts;
class QWidget;

// The Help menu's three commands: the user guide ("help.user_guide"), the About box
// ("help.about") and the error log viewer ("help.error_log").
// None of them touches the library, the store or the settings.
class HelpMenu : public QObject {
    Q_OBJECT

public:
    HelpMenu(QWidget& window, Prompts& prompts, const ErrorLog& error_log, ActionRegistry& actions);

    void show_help();
    void show_about();
    void view_error_log();

    static QString about_text();

private:
    QWidget& window_;
    Prompts& prompts_;
    const ErrorLog& error_log_;
};
