/*
 * Shows the error log as a read-only snapshot and lets the user clear it. The constructor loads
 * the file once through read_log_text, which turns a failed read into text for the view, so the
 * dialog opens even then. Entries written later do not appear until a new dialog is made. do_clear
 * asks, clears the file through error_log_ and only then empties the view.
 */
#include "ui/error_log_dialog.h"

#include "app/error_log.h"
#include "ui/prompts.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <mutex>

const QString ErrorLogDialog::EMPTY_TEXT =
    QStringLiteral("The error log is empty: no errors have been recorded.");

QString ErrorLogDialog::read_log_text(const QString& path) {
    // Declared outside the locked block, so the decoding below runs after the lock is released and
    // writers wait only for the file read.
    QByteArray bytes;
    {
        // Under the writers' lock, so the view never starts or ends inside an entry.
        std::lock_guard<std::mutex> guard(ErrorLog::lock());
        QFile file(path);
        // A missing file is the normal state before the first error. The empty text it gives lets
        // the placeholder show.
        if (!file.exists()) {
            return QString();
        }
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return QStringLiteral("(Could not open log)\n") + file.errorString();
        }
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return QStringLiteral("(Could not open log)\n") + file.errorString();
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        return QStringLiteral("(Could not open log)\nThe file is not valid UTF-8 text.");
    }
    return text;
}

ErrorLogDialog::ErrorLogDialog(const ErrorLog& error_log, Prompts& prompts, QWidget* parent)
    : QDialog(parent), error_log_(error_log), prompts_(prompts) {
    setWindowTitle(QStringLiteral("Error Log"));

    auto* layout = new QVBoxLayout(this);
    view = new QPlainTextEdit(this);
    view->setReadOnly(true);
    view->setPlainText(read_log_text(error_log_.path()));
    // Said in place of a blank box, before any entry and after Clear Log.
    view->setPlaceholderText(EMPTY_TEXT);
    // The hint takes the theme's own text colour at alpha 160 of 255, about 63% opaque, so it
    // stays readable on light and dark palettes alike.
    QPalette colours = view->palette();
    QColor hint = colours.color(QPalette::Text);
    hint.setAlpha(160);
    colours.setColor(QPalette::PlaceholderText, hint);
    view->setPalette(colours);
    layout->addWidget(view);

    auto* row = new QHBoxLayout();
    btn_clear = new QPushButton(QStringLiteral("Clear Log"), this);
    btn_close = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(btn_clear);
    row->addStretch(1);
    row->addWidget(btn_close);
    layout->addLayout(row);
    // Enter closes the viewer; clearing is never one key press away.
    btn_clear->setAutoDefault(false);
    btn_close->setDefault(true);
    connect(btn_clear, &QPushButton::clicked, this, &ErrorLogDialog::do_clear);
    connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);

    resize(800, 500);
}

void ErrorLogDialog::do_clear() {
    if (prompts_.question(this, QStringLiteral("Clear Log"), QStringLiteral("Clear the error log?"),
                          QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    QString error;
    // If clearing fails the view keeps its text, so it does not look empty while the file still
    // holds entries.
    if (!error_log_.clear(&error)) {
        prompts_.warning(parentWidget(), QStringLiteral("Clear Log"), error);
        return;
    }
    view->clear();
}
