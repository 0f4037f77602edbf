#pragma once

#include "ui/prompts.h"

#include <QColor>
#include <QList>
#include <QString>
#include <deque>
#include <functional>

// Records every prompt and answers from scripted queues (defaults when a queue is empty:
// the question's default button, a cancelled picker, input or dialog).
class ScriptedPrompts : public Prompts {
public:
    struct Record {
        QString kind; // "information", "warning", "critical", "question", "directory", "file",
                      // "text", "color", "dialog"
        QString title;
        QString text;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
        // The check box an information box offered; empty when none.
        QString check = {};
    };

    QList<Record> records;
    std::deque<QMessageBox::StandardButton> questions;
    // Whether the user ticks the check box of an information box (unticked when empty).
    std::deque<bool> checks;
    std::deque<QString> directories;
    std::deque<QString> files;
    std::deque<std::optional<QString>> texts;
    std::deque<QColor> colors;
    // Each handler fills the dialog and gives Accepted or Rejected.
    std::deque<std::function<int(QDialog&)>> dialogs;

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
    std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                      const QString& text) override;
    QColor color(QWidget* parent, const QColor& initial, const QString& title) override;
    int run_dialog(QDialog& dialog) override;

    // Records of one kind, in order.
    QList<Record> of_kind(const QString& kind) const;
    void clear() { records.clear(); }
};
