#include "app/track_numbers.h"

int TrackNumbers::leading_number(QStringView text) {
    text = text.trimmed();
    // Values above this are not positions or years but damage.
    constexpr int LIMIT = 99999;
    int value = 0;
    qsizetype i = 0;
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        if (value > LIMIT) {
            return 0;
        }
    }
    return value;
}
