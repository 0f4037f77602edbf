/*
 * Holds QActions by id: add() files each one in a hash and notes its id in a list, and menus,
 * buttons and callers get the same action back by that id.
 */
#include "ui/action_registry.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <stdexcept>

QAction* ActionRegistry::add(const QString& id, const QString& text, const QKeySequence& shortcut) {
    if (actions_.contains(id)) {
        throw std::logic_error("Action registered twice: " + id.toStdString());
    }
    auto* action = new QAction(text, this);
    action->setObjectName(id);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
    }
    actions_.insert(id, action);
    order_ << id;
    return action;
}

QAction* ActionRegistry::action(const QString& id) const {
    QAction* action = actions_.value(id);
    if (!action) {
        throw std::logic_error("No action registered as " + id.toStdString());
    }
    return action;
}

QList<QAction*> ActionRegistry::all() const {
    QList<QAction*> out;
    // QHash keeps no order, so the list of ids supplies the order of registration.
    for (const QString& id : order_) {
        out << actions_.value(id);
    }
    return out;
}

void ActionRegistry::fill_menu(QMenu& menu, const QStringList& ids) const {
    for (const QString& id : ids) {
        if (id.isEmpty()) {
            menu.addSeparator();
        } else {
            menu.addAction(action(id));
        }
    }
}

void ActionRegistry::bind(QAbstractButton& button, const QString& id) {
    // With the registry as context object, Qt drops the connection when the registry is destroyed,
    // so the captured this is not used afterwards.
    connect(&button, &QAbstractButton::clicked, this, [this, id] { action(id)->trigger(); });
}
