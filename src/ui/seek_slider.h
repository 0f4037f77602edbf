#pragma once

#include <QSlider>

// A slider that jumps to where its groove is pressed and is then held there, as if its handle
// had been taken: a click on the groove sets that value, a drag from there goes on moving it.
// Pressed and released come as for a press on the handle, so a seek waits for the release.
class SeekSlider : public QSlider {
    Q_OBJECT

public:
    using QSlider::QSlider;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
