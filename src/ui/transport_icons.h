#pragma once

#include <QIcon>

class QPalette;

// The player's button icons, drawn in the colours of the palette they are shown with: the
// button text colour while enabled, a colour well towards the button's own while disabled, so
// they stand out on a dark theme and a disabled button is plainly so.
class TransportIcons {
public:
    enum class Shape { Play, Pause, Stop, Previous, Next };

    static QIcon make(Shape shape, const QPalette& palette);
    // The colour of the disabled icons: the text colour faded towards the button.
    static QColor disabled_color(const QPalette& palette);
};
