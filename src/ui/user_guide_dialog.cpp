/*
 * Shows the user guide in a dialog whose constructor builds the widgets and loads the Markdown
 * from the program's resources once.
 */
#include "ui/user_guide_dialog.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

// The resource lives in a static library, so it must be registered by hand before use.
static void init_help_resources() {
    // The macro declares an external function, so it has to stand in a function outside any
    // namespace to link.
    Q_INIT_RESOURCE(help);
}

QString UserGuideDialog::guide_markdown() {
    init_help_resources();
    QFile file(QStringLiteral(":/help/user_guide.md"));
    if (!file.open(QIODevice::ReadOnly)) {
        // The dialog then opens with an empty view.
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

UserGuideDialog::UserGuideDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Bramble — User Guide"));
    resize(820, 700);

    auto* layout = new QVBoxLayout(this);
    view = new QTextBrowser(this);
    view->setReadOnly(true);
    // A clicked link is not followed, so the view cannot navigate away from the guide.
    view->setOpenLinks(false);
    view->setMarkdown(guide_markdown());
    layout->addWidget(view);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    btn_close = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(btn_close);
    layout->addLayout(row);
    connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);
}
