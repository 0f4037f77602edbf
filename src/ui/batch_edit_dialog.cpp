/*
 * Builds a form for editing album, genre, artist and composer in one go: make_field() fills each
 * field from its sample, and get_edits() reads them back, an empty field meaning no edit.
 */
#include "ui/batch_edit_dialog.h"

#include "app/library_layout.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

QLineEdit* make_field(QWidget* parent, const std::optional<QString>& sample) {
    auto* field = new QLineEdit(parent);
    if (sample) {
        field->setText(*sample);
    } else {
        // A placeholder is not part of text(), so a field left untouched here stays empty and
        // edit_of() gives nullopt for it.
        field->setPlaceholderText(QStringLiteral("(multiple)"));
    }
    return field;
}

std::optional<QString> edit_of(const QLineEdit* field) {
    const QString text = field->text().trimmed();
    // Spaces alone count as empty. Clearing a prefilled field gives nullopt as well, the same as a
    // field without a sample, while a sample left as it was comes back as a value, trimmed.
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

BatchEditDialog::BatchEditDialog(const BatchFields& samples, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Batch Edit Metadata"));
    auto* form = new QFormLayout(this);
    ed_album = make_field(this, samples.album);
    ed_genre = make_field(this, samples.genre);
    ed_artist = make_field(this, samples.artist);
    ed_composer = make_field(this, samples.composer);
    form->addRow(QStringLiteral("Album:"), ed_album);
    form->addRow(QStringLiteral("Genre:"), ed_genre);
    form->addRow(QStringLiteral("Artist:"), ed_artist);
    form->addRow(QStringLiteral("Composer:"), ed_composer);

    lbl_note = new QLabel(
        QStringLiteral(
            "Note: very long Album/Artist/Genre names may exceed Windows path limits (~%1 chars).")
            .arg(PATH_WARN_LIMIT),
        this);
    lbl_note->setWordWrap(true);
    form->addRow(lbl_note);

    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

BatchFields BatchEditDialog::get_edits() const {
    return {edit_of(ed_album), edit_of(ed_genre), edit_of(ed_artist), edit_of(ed_composer)};
}
