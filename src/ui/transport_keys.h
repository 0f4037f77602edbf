#pragma once

#include <QObject>

class QEvent;
class QWidget;
class TransportBar;

// Space plays and pauses while the library tree or the playlist table has the focus (text
// fields keep their Space). The media keys are the shortcuts of the player's actions.
class TransportKeys : public QObject {
    Q_OBJECT

public:
    TransportKeys(TransportBar& bar, QWidget& tree, QWidget& table, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TransportBar& bar_;
    QWidget& table_;
};
