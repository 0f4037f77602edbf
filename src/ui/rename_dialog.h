#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

// Asks for a track's new name, which becomes both its file name and its title.
class RenameDialog : public QDialog {
    Q_OBJECT

public:
    explicit RenameDialog(const QString& initial, QWidget* parent = nullptr);

    // The typed name trimmed at both ends. (QDialog::result is the dialog's result code.)
    QString name_result() const;

    // Widest the name field asks to be, in pixels, however long the initial name.
    static constexpr int MAX_FIELD_WIDTH = 1200;

    QLineEdit* ed_name = nullptr;
    QDialogButtonBox* buttons = nullptr;
};
