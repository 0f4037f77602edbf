/*
 * Puts each prompt on screen through Qt's widgets and hands back the user's answer as the return
 * value. Each call blocks in a nested event loop until the box or dialog closes, so queued calls
 * and timers can still run in the caller's objects meanwhile. Nothing is kept between calls.
 */
#include "ui/qt_prompts.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>

void QtPrompts::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

// Built by hand because the static QMessageBox::information takes no check box.
bool QtPrompts::information_with_check(QWidget* parent, const QString& title, const QString& text,
                                       const QString& check_text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // The box on the stack owns the check box, so the tick must be read before this function
    // returns.
    auto* check = new QCheckBox(check_text, &box);
    box.setCheckBox(check);
    box.exec();
    // Read however the box was closed: a tick followed by Escape still counts.
    return check->isChecked();
}

void QtPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtPrompts::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

QMessageBox::StandardButton QtPrompts::question(QWidget* parent, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button) {
    return QMessageBox::question(parent, title, text, buttons, default_button);
}

QString QtPrompts::existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QString QtPrompts::open_file(QWidget* parent, const QString& caption, const QString& dir,
                             const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

std::optional<QString> QtPrompts::text_input(QWidget* parent, const QString& title,
                                             const QString& label, const QString& text) {
    bool ok = false;
    // Cancelling and accepting an empty field both give empty text; only ok tells them apart.
    const QString value = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

QColor QtPrompts::color(QWidget* parent, const QColor& initial, const QString& title) {
    // QColorDialog takes the initial colour before the parent, the reverse of this method's order.
    return QColorDialog::getColor(initial, parent, title);
}

int QtPrompts::run_dialog(QDialog& dialog) {
    return dialog.exec();
}
