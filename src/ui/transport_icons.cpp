/*
 * Paints the transport symbols as vector shapes and packs them into icons at four sizes. The
 * colours come from the palette passed in and are fixed in the pixmaps, so an icon has to be made
 * again when the palette changes.
 */
#include "ui/transport_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace {

// Shapes on a 16 by 16 grid, scaled to the pixmap.
void draw(QPainter& p, TransportIcons::Shape shape) {
    using Shape = TransportIcons::Shape;
    // left must be the smaller x; the flag only picks which side gets the tip. triangle(5, 13,
    // false) has its base at x 13 and its tip at (5, 8), touching the bar of Previous.
    const auto triangle = [&p](double left, double right, bool pointing_right) {
        QPainterPath path;
        const double tip = pointing_right ? right : left;
        const double base = pointing_right ? left : right;
        path.moveTo(base, 3);
        path.lineTo(tip, 8);
        path.lineTo(base, 13);
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (shape) {
    case Shape::Play:
        triangle(4, 13, true);
        break;
    case Shape::Pause:
        p.drawRect(QRectF(4, 3, 3, 10));
        p.drawRect(QRectF(9, 3, 3, 10));
        break;
    case Shape::Stop:
        p.drawRect(QRectF(4, 4, 8, 8));
        break;
    case Shape::Previous:
        p.drawRect(QRectF(3, 3, 2, 10));
        triangle(5, 13, false);
        break;
    case Shape::Next:
        triangle(3, 11, true);
        p.drawRect(QRectF(11, 3, 2, 10));
        break;
    }
}

QPixmap pixmap(TransportIcons::Shape shape, const QColor& color, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The divisor is a double so that 24 pixels scale by 1.5 and not by 1. A Pause bar 3 units
    // wide then covers 4.5 pixels, which is where antialiasing matters.
    p.scale(size / 16.0, size / 16.0);
    draw(p, shape);
    return pm;
}

} // namespace

QColor TransportIcons::disabled_color(const QPalette& palette) {
    const QColor text = palette.color(QPalette::Active, QPalette::ButtonText);
    const QColor button = palette.color(QPalette::Active, QPalette::Button);
    // A third of the way from the button to the text: visible, but plainly not in use.
    const auto mix = [](int from, int to) { return from + (to - from) / 3; };
    // Works for dark and light themes alike, as the difference may be negative: button 60 with
    // text 240 gives 120, button 240 with text 0 gives 160.
    return QColor(mix(button.red(), text.red()), mix(button.green(), text.green()),
                  mix(button.blue(), text.blue()));
}

QIcon TransportIcons::make(Shape shape, const QPalette& palette) {
    // The Active group is named explicitly, so the colours do not depend on whether the window is
    // active while the icon is made.
    const QColor normal = palette.color(QPalette::Active, QPalette::ButtonText);
    const QColor disabled = disabled_color(palette);
    QIcon icon;
    for (const int size : {16, 24, 32, 48}) {
        icon.addPixmap(pixmap(shape, normal, size), QIcon::Normal);
        icon.addPixmap(pixmap(shape, normal, size), QIcon::Active);
        icon.addPixmap(pixmap(shape, disabled, size), QIcon::Disabled);
    }
    return icon;
}
