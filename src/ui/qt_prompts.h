/*
 * Implements the Prompts interface with modal Qt widgets, for code that holds only a Prompts
 * reference. It has no fields, so one object can serve several windows, each passed as parent;
 * being widget code, it must be called on the GUI thread.
 */
#pragma once

#include "ui/prompts.h"

// The real prompts: Qt's standard boxes and dialogs.
class QtPrompts : public Prompts {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    bool information_with_check(QWidget* parent, const QString& title, const QString& text,
                                const QString& check_text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override;
    QString existing_directory(QWidget* parent, const QString& caption,
                               const QString& dir) override;
    QString open_file(QWidget* parent, const QString& caption, const QString& dir,
                      const QString& filter) override;
    // Accepting an empty field gives an empty string, not nullopt, so a caller that needs a name
    // checks for both.
    std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                      const QString& text) override;
    QColor color(QWidget* parent, const QColor& initial, const QString& title) override;
    // The dialog stays the caller's, who can read its widgets after the return.
    int run_dialog(QDialog& dialog) override;
};
