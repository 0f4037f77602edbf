#include "ui/playlist_table_widget.h"

#include <QKeyEvent>

namespace {

// Whatever the modifiers (keypad, Shift, Ctrl, ...): the window's shortcut matching drops the
// keypad flag, so any Delete left to it would offer to recycle the library's selection.
bool is_remove_key(const QKeyEvent* key) {
    return key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace;
}

} // namespace

bool PlaylistTableWidget::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride &&
        is_remove_key(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QTableWidget::event(event);
}

void PlaylistTableWidget::keyPressEvent(QKeyEvent* event) {
    if (is_remove_key(event)) {
        emit remove_requested();
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}
