#include "ui/playlist_list_widget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

void PlaylistListWidget::dragEnterEvent(QDragEnterEvent* event) {
    event->acceptProposedAction();
}

void PlaylistListWidget::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void PlaylistListWidget::dropEvent(QDropEvent* event) {
    // The handler takes the drop or refuses it; without one nothing is taken.
    event->ignore();
    if (on_drop) {
        on_drop(event);
    }
}
