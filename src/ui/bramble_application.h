#pragma once

#include <QApplication>

// Keeps the event loop going when a handler fails: the failure goes to standard error.
class BrambleApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};
