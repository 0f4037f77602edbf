/*
 * Turns a left press beside the handle into a jump of the handle to that point, then passes the
 * press to QSlider, which finds the handle under the pointer and begins an ordinary drag.
 */
#include "ui/seek_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

void SeekSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled()) {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect groove =
            style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        const QPoint at = event->position().toPoint();
        if (!handle.contains(at) && groove.isValid()) {
            // The handle's centre goes under the pointer, the way the style's own absolute set
            // works; the press below then takes hold of the handle.
            const bool horizontal = orientation() == Qt::Horizontal;
            const int length = horizontal ? handle.width() : handle.height();
            const int start = horizontal ? groove.x() : groove.y();
            // The handle's leading edge can travel only the groove less one handle length. With a
            // 200 px groove at 0 and a 20 px handle, span is 180; a press at 100 gives pixel 90,
            // the middle of the range.
            const int span = (horizontal ? groove.width() : groove.height()) - length;
            const int pixel = (horizontal ? at.x() : at.y()) - start - length / 2;
            setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), pixel,
                                                              std::max(1, span), opt.upsideDown));
        }
    }
    QSlider::mousePressEvent(event);
}
