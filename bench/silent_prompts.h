/*
 * Implements the prompt interface so that each call returns at once and shows nothing: messages
 * are dropped, and requests for input get an empty, default or rejecting answer. The startup
 * benchmark uses it as it is; the jobs benchmark derives from it and overrides the question and
 * the dialog.
 */
#pragma once
// Prompts for the benchmarks that build the window: nothing waits for a user.

#include "ui/prompts.h"

// Answers every prompt as cancelled, so nothing waits for a user.
class SilentPrompts : public Prompts {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    bool information_with_check(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    // The answer is the caller's default button, so it varies with the call.
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&,
                                         QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton d) override {
        return d;
    }
    QString existing_directory(QWidget*, const QString&, const QString&) override { return {}; }
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    std::optional<QString> text_input(QWidget*, const QString&, const QString&,
                                      const QString&) override {
        return std::nullopt;
    }
    QColor color(QWidget*, const QColor&, const QString&) override { return {}; }
    // 0 is QDialog::Rejected; the dialog is never executed.
    int run_dialog(QDialog&) override { return 0; }
};
