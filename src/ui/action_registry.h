#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QAction;
class QMenu;

// Every command of the window as one QAction under an id ("file.import", "edit.delete",
// "player.play_pause"). The area that does the work creates and connects the action; menus,
// buttons and keys are built from the ids, so one action serves them all.
class ActionRegistry : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A new action owned by the registry; an id given twice is a programming error.
    QAction* add(const QString& id, const QString& text, const QKeySequence& shortcut = {});
    // The action of an id; throws std::logic_error for an id nobody registered.
    QAction* action(const QString& id) const;
    bool contains(const QString& id) const { return actions_.contains(id); }
    // In the order they were registered.
    QList<QAction*> all() const;

    // Appends the actions to a menu in this order; an empty id is a separator.
    void fill_menu(QMenu& menu, const QStringList& ids) const;
    // The button triggers the action, looked up when it is clicked (it may be registered
    // after the button is built).
    void bind(QAbstractButton& button, const QString& id);

private:
    QHash<QString, QAction*> actions_;
    QStringList order_;
};
