/*
 * Watches the library tree and the playlist table and turns a Space without modifiers into play or
 * pause on the bar, telling it whether the table was the source.
 */
#include "ui/transport_keys.h"

#include "ui/transport_bar.h"

#include <QKeyEvent>
#include <QWidget>

TransportKeys::TransportKeys(TransportBar& bar, QWidget& tree, QWidget& table, QObject* parent)
    : QObject(parent), bar_(bar), table_(table) {
    tree.installEventFilter(this);
    table.installEventFilter(this);
}

bool TransportKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            bar_.play_or_pause(watched == &table_);
            // Consumes the key, so the view does not also act on it.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
