#pragma once

#include <QDialog>
#include <QString>

class ErrorLog;
class Prompts;
class QPlainTextEdit;
class QPushButton;

// "Error Log": the log file's text as it was when the dialog opened, with Clear Log and Close.
class ErrorLogDialog : public QDialog {
    Q_OBJECT

public:
    ErrorLogDialog(const ErrorLog& error_log, Prompts& prompts, QWidget* parent = nullptr);

    // What the view says while the log holds nothing.
    static const QString EMPTY_TEXT;

    // The whole log as UTF-8; empty when there is no log; "(Could not open log)" and the
    // reason when it cannot be read.
    static QString read_log_text(const QString& path);

    // Asks first (default No); then deletes the log file and empties the view; on failure
    // warns and changes nothing.
    void do_clear();

    QPlainTextEdit* view = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_close = nullptr;

private:
    const ErrorLog& error_log_;
    Prompts& prompts_;
};
