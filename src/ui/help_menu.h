#pragma once

#include <QObject>

class ErrorLog;
class Prompts;
class QWidget;

// The Help menu's three commands: the user guide, the About box and the error log viewer.
// None of them touches the library, the store or the settings.
class HelpMenu : public QObject {
    Q_OBJECT

public:
    HelpMenu(QWidget& window, Prompts& prompts, const ErrorLog& error_log);

    void _show_help();
    void _show_about();
    void _view_error_log();

    static QString about_text();

private:
    QWidget& window_;
    Prompts& prompts_;
    const ErrorLog& error_log_;
};
