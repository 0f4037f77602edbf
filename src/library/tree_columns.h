#pragma once

#include <QLatin1String>
#include <QString>
#include <QtGlobal>
#include <span>

class TreeNode;

// A short cell text built without touching the heap (durations and sizes), so the search
// filter can test many of them quickly.
class CellText {
public:
    static CellText duration(qint64 ms); // "m:ss", minutes uncapped
    static CellText size(qint64 bytes);  // megabytes with two decimals and " MB"
    QLatin1String view() const { return QLatin1String(buf_, len_); }
    QString text() const { return QString(view()); }

private:
    char buf_[48] = {};
    qsizetype len_ = 0;
};

// One column of the library tree: everything the model, the filter and the view need to know
// of it. Adding a column is one row in tree_columns() (and the store's column it reads).
struct TreeColumn {
    enum class Sort { Text, Number };

    // Names the column in saved layouts and tests; never shown.
    const char* id;
    const char* header;
    int default_width;
    bool shown_by_default;
    // Text columns sort by what they show, letter case ignored; number columns by value.
    Sort sort;
    // What the cell of a node shows.
    QString (*text)(const TreeNode& node);
    // The value a number column sorts by; nullptr for text columns.
    qint64 (*number)(const TreeNode& node);
};

// Every column in its default order: the first eight are shown at first start, the others
// are offered in the header's menu.
std::span<const TreeColumn> tree_columns();

// Positions in tree_columns().
inline constexpr int C_TRACK = 0;
inline constexpr int C_ALBUM = 1;
inline constexpr int C_ARTIST = 2;
inline constexpr int C_GENRE = 3;
inline constexpr int C_COMPOSER = 4;
inline constexpr int C_DURATION = 5;
inline constexpr int C_FILESIZE = 6;
inline constexpr int C_PATH = 7;
inline constexpr int C_TRACK_NUMBER = 8;
inline constexpr int C_DISC = 9;
inline constexpr int C_YEAR = 10;
inline constexpr int C_LENGTH = 11;
