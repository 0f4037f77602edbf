#pragma once

#include <QStringView>

// Where a track sits in its album and when it was released, as its tags say; 0 where they
// say nothing.
struct TrackNumbers {
    int track = 0;
    int disc = 0;
    int year = 0;

    bool operator==(const TrackNumbers&) const = default;

    // The number a tag text starts with: "3/12" gives 3, "2001-05-17" gives 2001, " 07"
    // gives 7; 0 when the text starts with no digit or the number is out of range.
    static int leading_number(QStringView text);
};
