#pragma once

#include <QString>

// The five text tags the library works with; a missing value is the empty string.
struct TagSet {
    QString title;
    QString album;
    QString artist;
    QString composer;
    QString genre;

    bool operator==(const TagSet&) const = default;
};
