#pragma once

#include <QDialog>

class QPushButton;
class QTextBrowser;

// "Bramble — User Guide": the guide's Markdown in a read-only view, with a Close button.
class UserGuideDialog : public QDialog {
    Q_OBJECT

public:
    explicit UserGuideDialog(QWidget* parent = nullptr);

    // The guide's Markdown text, kept as a resource of the program.
    static QString guide_markdown();

    QTextBrowser* view = nullptr;
    QPushButton* btn_close = nullptr;
};
