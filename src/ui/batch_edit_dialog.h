#pragma once

#include "fileops/batch_fields.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

// Asks for the album, genre, artist and composer to give every selected track. A field the
// selected files share starts with that value; the others start empty, marked "(multiple)".
class BatchEditDialog : public QDialog {
    Q_OBJECT

public:
    explicit BatchEditDialog(const BatchFields& samples, QWidget* parent = nullptr);

    // Each field trimmed; an empty field is absent.
    BatchFields get_edits() const;

    QLineEdit* ed_album = nullptr;
    QLineEdit* ed_genre = nullptr;
    QLineEdit* ed_artist = nullptr;
    QLineEdit* ed_composer = nullptr;
    QLabel* lbl_note = nullptr;
    QDialogButtonBox* buttons = nullptr;
};
