#pragma once

#include <QTableWidget>

// The playlist contents table keeps Delete and Backspace, with any modifiers and from the
// keypad too, for itself, so the window's Delete shortcut (recycle the library selection)
// never fires while it has the focus.
class PlaylistTableWidget : public QTableWidget {
    Q_OBJECT

public:
    using QTableWidget::QTableWidget;

signals:
    void remove_requested();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
