/*
 * Holds the table of the library tree's columns and formats the duration and size cells. A caller
 * takes the table from tree_columns() and passes a node to a column's text function, or to its
 * number function where sorting goes by value. Small helpers decide which cells stay blank: a
 * group node shows just the texts marked present on it, and track values appear on tracks alone.
 * The rows must keep the order of the C_ constants, which are positions in this table.
 */
#include "library/tree_columns.h"

#include "app/clock_text.h"
#include "library/tree_node.h"

#include <array>
#include <charconv>

namespace {

// Division and remainder rounding towards minus infinity, so a negative stored value still
// gives seconds between 0 and 59.
qint64 floor_div(qint64 a, qint64 b) {
    // C++ division drops the fraction towards zero, so the quotient is one too high when a
    // remainder is left and the signs differ: -1500 / 1000 gives -1 and becomes -2.
    const qint64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
qint64 floor_mod(qint64 a, qint64 b) {
    // For example, -2 and 60: floor_div gives -1, so the result is -2 + 60 = 58.
    return a - floor_div(a, b) * b;
}

// A group node shows a field only where it holds it.
QString group_field(const TreeNode& node, NodeData::Field field, const QString& value) {
    return node.data.has(field) ? value : QString();
}

QString track_only(const TreeNode& node, const QString& value) {
    return node.is_track() ? value : QString();
}

// A tag number as shown: nothing when the tags give none.
QString number_text(const TreeNode& node, qint32 value) {
    // Zero and negative values look blank here, yet the column's number function still sorts by
    // the stored value.
    return node.is_track() && value > 0 ? QString::number(value) : QString();
}

using Sort = TreeColumn::Sort;

// clang-format off
const std::array<TreeColumn, 12> COLUMNS = {{
    {"title", "Title", 260, true, Sort::Text,
     [](const TreeNode& n) { return n.label; }, nullptr},
    {"album", "Album", 200, true, Sort::Text,
     [](const TreeNode& n) { return group_field(n, NodeData::ALBUM, n.data.album()); }, nullptr},
    {"artist", "Artist", 180, true, Sort::Text,
     [](const TreeNode& n) { return group_field(n, NodeData::ARTIST, n.data.artist()); }, nullptr},
    {"genre", "Genre", 140, true, Sort::Text,
     [](const TreeNode& n) { return group_field(n, NodeData::GENRE, n.data.genre()); }, nullptr},
    {"composer", "Composer", 180, true, Sort::Text,
     [](const TreeNode& n) { return group_field(n, NodeData::COMPOSER, n.data.composer()); },
     nullptr},
    {"duration", "Duration", 90, true, Sort::Text,
     [](const TreeNode& n) { return track_only(n, CellText::duration(n.data.duration).text()); },
     nullptr},
    {"size", "Size", 90, true, Sort::Text,
     [](const TreeNode& n) { return track_only(n, CellText::size(n.data.size).text()); }, nullptr},
    {"path", "Path", 420, true, Sort::Text,
     [](const TreeNode& n) { return track_only(n, n.data.path); }, nullptr},
    {"track_number", "#", 50, false, Sort::Number,
     [](const TreeNode& n) { return number_text(n, n.data.track); },
     [](const TreeNode& n) { return qint64(n.data.track); }},
    {"disc", "Disc", 50, false, Sort::Number,
     [](const TreeNode& n) { return number_text(n, n.data.disc); },
     [](const TreeNode& n) { return qint64(n.data.disc); }},
    {"year", "Year", 60, false, Sort::Number,
     [](const TreeNode& n) { return number_text(n, n.data.year); },
     [](const TreeNode& n) { return qint64(n.data.year); }},
    {"length", "Length", 80, false, Sort::Number,
     [](const TreeNode& n) { return track_only(n, clock_text(n.data.duration)); },
     [](const TreeNode& n) { return n.data.duration; }},
}};
// clang-format on

} // namespace

std::span<const TreeColumn> tree_columns() {
    // The span points into a static array, so callers may keep it.
    return COLUMNS;
}

CellText CellText::duration(qint64 ms) {
    CellText t;
    char* const end = t.buf_ + sizeof(t.buf_);
    // 125000 ms gives 2 minutes here and 125 mod 60 = 5 seconds below, hence "2:05". to_chars
    // writes no terminating zero; len_ marks the end.
    char* p = std::to_chars(t.buf_, end, floor_div(ms, 60000)).ptr;
    *p++ = ':';
    const qint64 seconds = floor_mod(floor_div(ms, 1000), 60);
    *p++ = char('0' + seconds / 10);
    *p++ = char('0' + seconds % 10);
    t.len_ = p - t.buf_;
    return t;
}

CellText CellText::size(qint64 bytes) {
    CellText t;
    // Three bytes are held back so that " MB" fits after whatever to_chars writes. 5242880 bytes
    // give "5.00 MB".
    char* const end = t.buf_ + sizeof(t.buf_) - 3;
    const double megabytes = double(bytes) / 1024.0 / 1024.0;
    // to_chars is locale-independent: the decimal point is always a full stop.
    char* p = std::to_chars(t.buf_, end, megabytes, std::chars_format::fixed, 2).ptr;
    *p++ = ' ';
    *p++ = 'M';
    *p++ = 'B';
    t.len_ = p - t.buf_;
    return t;
}
