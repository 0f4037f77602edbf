/*
 * Answers user prompts from queues a test fills beforehand, so no box has to be shown. Each prompt
 * is recorded first, even when nothing is queued; those that need an answer then take the front of
 * their own queue, or a fallback when it is empty. An answer is used once. Since the queues are
 * separate, only records shows the order between prompts of different kinds.
 */
#include "support/scripted_prompts.h"

#include <QDialog>

void ScriptedPrompts::information(QWidget*, const QString& title, const QString& text) {
    records.append({QStringLiteral("information"), title, text});
}

bool ScriptedPrompts::information_with_check(QWidget*, const QString& title, const QString& text,
                                             const QString& check_text) {
    // Shares its kind with the plain information box; the check field tells them apart.
    records.append({QStringLiteral("information"), title, text, QMessageBox::NoButton, check_text});
    if (checks.empty()) {
        return false;
    }
    const bool ticked = checks.front();
    checks.pop_front();
    return ticked;
}

void ScriptedPrompts::warning(QWidget*, const QString& title, const QString& text) {
    records.append({QStringLiteral("warning"), title, text});
}

void ScriptedPrompts::critical(QWidget*, const QString& title, const QString& text) {
    records.append({QStringLiteral("critical"), title, text});
}

QMessageBox::StandardButton ScriptedPrompts::question(QWidget*, const QString& title,
                                                      const QString& text,
                                                      QMessageBox::StandardButtons,
                                                      QMessageBox::StandardButton default_button) {
    // The offered default is kept so that a test can check which button was preselected.
    records.append({QStringLiteral("question"), title, text, default_button});
    if (questions.empty()) {
        return default_button;
    }
    const auto answer = questions.front();
    questions.pop_front();
    return answer;
}

QString ScriptedPrompts::existing_directory(QWidget*, const QString& caption, const QString& dir) {
    records.append({QStringLiteral("directory"), caption, dir});
    if (directories.empty()) {
        return QString();
    }
    const QString answer = directories.front();
    directories.pop_front();
    return answer;
}

QString ScriptedPrompts::open_file(QWidget*, const QString& caption, const QString&,
                                   const QString& filter) {
    // The text field holds the filter here, while a directory prompt keeps its start folder there.
    records.append({QStringLiteral("file"), caption, filter});
    if (files.empty()) {
        return QString();
    }
    const QString answer = files.front();
    files.pop_front();
    return answer;
}

std::optional<QString> ScriptedPrompts::text_input(QWidget*, const QString& title,
                                                   const QString& label, const QString&) {
    records.append({QStringLiteral("text"), title, label});
    if (texts.empty()) {
        return std::nullopt;
    }
    // A queued nullopt is a cancel as well, so one can be scripted between answers; an empty
    // string counts as entered text.
    const auto answer = texts.front();
    texts.pop_front();
    return answer;
}

QColor ScriptedPrompts::color(QWidget*, const QColor& initial, const QString& title) {
    // name() gives the form #rrggbb, so red is recorded as "#ff0000" and alpha is left out.
    records.append({QStringLiteral("color"), title, initial.name()});
    if (colors.empty()) {
        // An invalid colour means cancelled, as with QColorDialog.
        return QColor();
    }
    const QColor answer = colors.front();
    colors.pop_front();
    return answer;
}

int ScriptedPrompts::run_dialog(QDialog& dialog) {
    records.append({QStringLiteral("dialog"), dialog.windowTitle(), QString()});
    if (dialogs.empty()) {
        return QDialog::Rejected;
    }
    // Taken off the queue before it runs, so a handler that opens a further dialog gets the next
    // handler and not itself.
    auto handler = dialogs.front();
    dialogs.pop_front();
    const int result = handler(dialog);
    // The dialog is not executed here, so its result is stored by hand for callers that read
    // result() later.
    dialog.setResult(result);
    return result;
}

QList<ScriptedPrompts::Record> ScriptedPrompts::of_kind(const QString& kind) const {
    QList<Record> out;
    for (const Record& r : records) {
        if (r.kind == kind) {
            out.append(r);
        }
    }
    return out;
}
