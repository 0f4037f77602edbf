#include "ui/rename_dialog.h"

#include "audio/file_kind.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLineEdit>
#include <algorithm>

RenameDialog::RenameDialog(const QString& initial, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Rename Track"));
    auto* form = new QFormLayout(this);
    ed_name = new QLineEdit(initial, this);
    // "&&" shows one ampersand; a single one would mark a mnemonic and vanish.
    form->addRow(QStringLiteral("Name (Title && File):"), ed_name);
    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // Wide enough to show the whole name with an extension, within reason.
    const QFontMetrics metrics(ed_name->font());
    const int advance = metrics.horizontalAdvance(initial + FileKinds::typical_extension());
    const int w = std::min(MAX_FIELD_WIDTH, advance + 32);
    ed_name->setMinimumWidth(w);
    resize(std::max(width(), w + 220), std::max(height(), 120));
    adjustSize();
}

QString RenameDialog::name_result() const {
    return ed_name->text().trimmed();
}
