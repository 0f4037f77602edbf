#include "ui/transport_keys.h"

#include "audio/player.h"
#include "ui/main_window.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"
#include "ui/selection_actions.h"
#include "ui/transport_controller.h"

#include <QKeyEvent>
#include <QShortcut>
#include <QTreeView>

TransportKeys::TransportKeys(MainWindow& window) : QObject(&window), w_(window) {
    w_.tree->installEventFilter(this);
    w_.tbl_playlist->installEventFilter(this);
    const auto on_key = [this](Qt::Key key, auto action) {
        connect(new QShortcut(QKeySequence(key), &w_), &QShortcut::activated, this,
                std::move(action));
    };
    // Desktops send XF86AudioPlay (Key_MediaPlay) for the one Play/Pause key most keyboards
    // have, so both keys toggle.
    for (const Qt::Key key : {Qt::Key_MediaTogglePlayPause, Qt::Key_MediaPlay}) {
        on_key(key, [this] { toggle(w_.tbl_playlist->hasFocus()); });
    }
    on_key(Qt::Key_MediaPause, [this] { w_.player->pause(); });
    on_key(Qt::Key_MediaStop, [this] { w_.player->stop(); });
    on_key(Qt::Key_MediaNext, [this] { w_.transport->next(); });
    on_key(Qt::Key_MediaPrevious, [this] { w_.transport->previous(); });
}

bool TransportKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            toggle(watched == w_.tbl_playlist);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TransportKeys::toggle(bool from_table) {
    if (w_.transport->toggle_play_pause()) {
        return;
    }
    if (from_table) {
        w_.playlist_panel->_play_from_playlist_table();
    } else {
        w_.selection_actions->_play_selected();
    }
}
