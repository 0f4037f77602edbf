#pragma once

#include <QObject>

class MainWindow;
class QEvent;

// Keys for the player: Space plays and pauses while the library tree or the playlist table has
// the focus (text fields keep their Space), and the media keys wherever the window gets them.
class TransportKeys : public QObject {
    Q_OBJECT

public:
    explicit TransportKeys(MainWindow& window);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Pauses or resumes; with nothing loaded, starts what the tree or the table (from_table)
    // has selected.
    void toggle(bool from_table);

private:
    MainWindow& w_;
};
