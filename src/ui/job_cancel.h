#pragma once

#include "app/stop_token.h"

#include <QHash>
#include <QObject>

class QPushButton;
class QShortcut;
class QWidget;

// The Cancel of the window's long jobs: a button beside the progress bar and Escape, there
// while at least one job runs. Cancel asks every running job to stop; each stops between
// files and reports how far it got.
class JobCancel : public QObject {
    Q_OBJECT

public:
    // The button is placed by the caller; it is hidden until a job begins.
    JobCancel(QWidget& window, QPushButton& button);

    // A job begins: gives its id and the token it checks.
    int begin(StopToken& token);
    // The job has ended, however it ended.
    void end(int job);

    void cancel_all();
    int running() const { return int(sources_.size()); }

    // While a job runs on the UI thread and lets events through between files, every input
    // but Cancel and Escape is held back, so nothing else starts inside it.
    class InputGate {
    public:
        explicit InputGate(JobCancel& cancel);
        ~InputGate();
        InputGate(const InputGate&) = delete;
        InputGate& operator=(const InputGate&) = delete;

    private:
        JobCancel& cancel_;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _update();

    QWidget& window_;
    QPushButton& button_;
    QShortcut* escape_ = nullptr;
    QHash<int, StopSource> sources_;
    int next_id_ = 1;
};
