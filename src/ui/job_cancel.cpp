/*
 * Lets the user stop running jobs with one button or Escape, both live only while a job is
 * registered. begin and end keep a table of stop sources, and _update derives the state of both
 * controls from it. While an InputGate exists, the same object also filters the whole
 * application's input.
 */
#include "ui/job_cancel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>

JobCancel::JobCancel(QWidget& window, QPushButton& button)
    : QObject(&window), window_(window), button_(button) {
    button_.hide();
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), &window_);
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, &JobCancel::cancel_all);
    connect(&button_, &QPushButton::clicked, this, &JobCancel::cancel_all);
}

int JobCancel::begin(StopToken& token) {
    const int id = next_id_++;
    StopSource source;
    token = source.token();
    sources_.insert(id, source);
    _update();
    return id;
}

void JobCancel::end(int job) {
    sources_.remove(job);
    _update();
}

void JobCancel::cancel_all() {
    for (StopSource& source : sources_) {
        source.request_stop();
    }
    // Each job still finishes its current file; the button goes when the last one reports.
    button_.setEnabled(false);
}

void JobCancel::_update() {
    const bool any = !sources_.isEmpty();
    button_.setVisible(any);
    escape_->setEnabled(any);
    // Starts false without jobs, so the hidden button is left enabled for the next one. If one of
    // two jobs has been asked to stop, the button stays enabled for the other.
    bool all_asked = any;
    for (const StopSource& source : std::as_const(sources_)) {
        all_asked = all_asked && source.stop_requested();
    }
    button_.setEnabled(!all_asked);
}

JobCancel::InputGate::InputGate(JobCancel& cancel) : cancel_(cancel) {
    qApp->installEventFilter(&cancel_);
}

JobCancel::InputGate::~InputGate() {
    qApp->removeEventFilter(&cancel_);
}

bool JobCancel::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // The platform window hands each event on to its widget, where it is judged.
        return !watched->isWindowType() && watched != &button_;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        // Other keys are swallowed at the widgets, even Space on the focused Cancel button.
        return !watched->isWindowType() && static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape;
    case QEvent::Shortcut:
        return watched != escape_;
    default:
        // Painting, timers and the like pass, so the window keeps redrawing.
        return false;
    }
}
