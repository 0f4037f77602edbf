#pragma once

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <optional>

class QDialog;
class QWidget;

// Every box, picker, input and modal dialog run goes through here, so tests can answer them.
class Prompts {
public:
    virtual ~Prompts() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // An information box with an unticked check box labelled check_text; true when the user
    // ticked it.
    virtual bool information_with_check(QWidget* parent, const QString& title, const QString& text,
                                        const QString& check_text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title,
                                                 const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button) = 0;
    // Empty text when cancelled.
    virtual QString existing_directory(QWidget* parent, const QString& caption,
                                       const QString& dir) = 0;
    // An existing file to open; empty text when cancelled. filter as QFileDialog takes it.
    virtual QString open_file(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> text_input(QWidget* parent, const QString& title,
                                              const QString& label, const QString& text) = 0;
    // An invalid colour when cancelled.
    virtual QColor color(QWidget* parent, const QColor& initial, const QString& title) = 0;
    // Runs a modal dialog; gives QDialog::Accepted or QDialog::Rejected.
    virtual int run_dialog(QDialog& dialog) = 0;
};
