#pragma once

#include "fileops/batch_editor.h"

#include <QObject>
#include <QString>

class MainWindow;

// The window's side of editing: asks for the batch edit's values or a track's new name,
// lets the core do the work, then shows the outcome and brings the tree up to date.
class EditActions : public QObject {
    Q_OBJECT

public:
    explicit EditActions(MainWindow& window);

    void _batch_edit_selected();
    // The title is what the tree shows; the new name alone decides.
    void _rename_track(const QString& stored_path, const QString& title = QString());

private:
    // Shows how far a loop over files has come and keeps the window painting.
    // With let_cancel, the Cancel button and Escape get through too.
    BatchEditor::Progress _status_progress(const QString& what, bool let_cancel = false);

    MainWindow& w_;
    bool busy_ = false;
};
