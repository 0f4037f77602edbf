/*
 * Puts tracks in listening order. Disc and track numbers decide first, and the names are compared
 * only when both tie. Names are walked in parallel as alternating runs of digits and other text,
 * and the first pair of runs that differs settles the result.
 */
#include "app/album_order.h"

#include <limits>
#include <tuple>

namespace {

bool is_digit(QChar c) {
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// The end of the run of characters of one kind (digits or not) that starts at i.
qsizetype run_end(QStringView s, qsizetype i) {
    const bool digits = is_digit(s[i]);
    while (i < s.size() && is_digit(s[i]) == digits) {
        ++i;
    }
    return i;
}

// Two runs of digits by their value, without converting them (they may be long).
int compare_numbers(QStringView a, QStringView b) {
    // Leading zeros carry no value, but one digit is kept so that "000" still reads as "0". After
    // that the longer run is the larger number: "007" becomes "7" and sorts before "12".
    while (a.size() > 1 && a.front() == QLatin1Char('0')) {
        a = a.mid(1);
    }
    while (b.size() > 1 && b.front() == QLatin1Char('0')) {
        b = b.mid(1);
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

} // namespace

int AlbumOrder::compare_names(QStringView a, QStringView b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const qsizetype i_end = run_end(a, i);
        const qsizetype j_end = run_end(b, j);
        const QStringView ra = a.mid(i, i_end - i);
        const QStringView rb = b.mid(j, j_end - j);
        int c = 0;
        if (is_digit(ra.front()) && is_digit(rb.front())) {
            c = compare_numbers(ra, rb);
        } else {
            c = ra.compare(rb, Qt::CaseInsensitive);
        }
        if (c != 0) {
            return sign(c);
        }
        i = i_end;
        j = j_end;
    }
    // The name that ran out first is a prefix of the other as far as these rules go, so it sorts
    // first.
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    // Reached by names such as "01" and "1", or "A" and "a"; only identical text gives 0.
    return sign(a.compare(b));
}

bool AlbumOrder::before(const Place& a, const Place& b) {
    const auto disc = [](const Place& p) { return p.disc > 0 ? p.disc : 1; };
    const auto track = [](const Place& p) {
        // The largest int places a track without a number behind the numbered ones of its disc.
        return p.track > 0 ? p.track : std::numeric_limits<int>::max();
    };
    if (std::tuple(disc(a), track(a)) != std::tuple(disc(b), track(b))) {
        return std::tuple(disc(a), track(a)) < std::tuple(disc(b), track(b));
    }
    return compare_names(a.file_name, b.file_name) < 0;
}
