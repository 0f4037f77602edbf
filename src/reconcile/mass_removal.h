#pragma once

#include <QString>
#include <QStringList>

// A run that would drop most of the library at once (an empty mount point, a drive mounted
// elsewhere) removes nothing by itself: the window asks, and the command line wants
// --allow-mass-removal. Every track of the library counts whatever their number: a small
// library on an empty mount point is the same mistake.
inline constexpr int MASS_REMOVAL_MIN = 50;

inline bool is_mass_removal(qsizetype stale, qsizetype stored) {
    return (stale > 0 && stale >= stored) || (stale >= MASS_REMOVAL_MIN && stale * 2 > stored);
}

inline QString mass_removal_question(qsizetype kept, qsizetype stored) {
    return QStringLiteral("The library folder now holds %1 of %2 tracks. Remove the missing "
                          "tracks from the library? Their playlist entries stay, shown as "
                          "missing, until their files are back or you remove them.")
        .arg(kept)
        .arg(stored);
}
