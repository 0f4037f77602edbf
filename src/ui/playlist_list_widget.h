#pragma once

#include <QListWidget>
#include <functional>

// The playlist list: accepts whatever is dragged over it and hands drops to a handler,
// which accepts the drop when it adds something.
class PlaylistListWidget : public QListWidget {
    Q_OBJECT

public:
    using QListWidget::QListWidget;

    std::function<void(QDropEvent*)> on_drop;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
