#pragma once

#include <QString>
#include <QStringList>

// Path rules as pure text: Windows (drives, UNC shares, backslashes, letter case ignored)
// or POSIX (one root, slashes, letter case counts). The running platform uses its own.
enum class PathFlavour { Windows, Posix };

constexpr PathFlavour native_flavour() {
#if defined(_WIN32)
    return PathFlavour::Windows;
#else
    return PathFlavour::Posix;
#endif
}

QChar separator(PathFlavour f);
Qt::CaseSensitivity case_rule(PathFlavour f);

// A path read as text: its anchor (drive and root, UNC share, or "/") and its components.
struct PathText {
    QString anchor; // "" for a relative path; "C:\", "\\server\share\", "/" ...
    QString drive;  // "C:" or "\\server\share" (Windows), "" otherwise
    bool rooted = false;
    QStringList parts; // without empty and "." components

    bool is_absolute(PathFlavour f) const;
    QString text(PathFlavour f) const;
};

PathText read_path(const QString& p, PathFlavour f);
// Collapses ".." against preceding components (never above the anchor).
QStringList normalise_parts(const QStringList& parts);
// Joins two path texts with exactly one separator between them.
QString join_path(const QString& a, const QString& b, PathFlavour f = native_flavour());
