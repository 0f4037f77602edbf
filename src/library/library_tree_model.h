#pragma once

#include "store/store_row.h"
#include "library/tree_node.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QHash>
#include <QLatin1String>
#include <QStringList>
#include <array>
#include <memory>

class LibraryDB;
class NodeTextsPool;

// The tree's level colours until the user picks others.
inline constexpr const char* DEFAULT_GENRE_COLOR = "#7FB3FF";
inline constexpr const char* DEFAULT_ARTIST_COLOR = "#FFB86B";
inline constexpr const char* DEFAULT_ALBUM_COLOR = "#7FE3AE";

inline constexpr int C_TRACK = 0;
inline constexpr int C_ALBUM = 1;
inline constexpr int C_ARTIST = 2;
inline constexpr int C_GENRE = 3;
inline constexpr int C_COMPOSER = 4;
inline constexpr int C_DURATION = 5;
inline constexpr int C_FILESIZE = 6;
inline constexpr int C_PATH = 7;

inline constexpr std::array<const char*, 8> HEADERS = {"Title",    "Album",    "Artist", "Genre",
                                                       "Composer", "Duration", "Size",   "Path"};
inline constexpr std::array<int, 8> DEFAULT_COLUMN_WIDTHS = {260, 200, 180, 140, 180, 90, 90, 420};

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

// The library as a tree in one of three groupings ("Genre", "Artist", anything else meaning
// "Album"), built whole from store rows and never changed afterwards.
class LibraryTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    using ColorMap = QHash<QString, QString>;

    LibraryTreeModel(const StoreRows& rows, const QString& grouping, const ColorMap& colors = {},
                     QObject* parent = nullptr);
    // Built straight from the store's rows, without holding them all first: what a window
    // over a large library starts with.
    LibraryTreeModel(LibraryDB& db, const QString& grouping, const ColorMap& colors = {},
                     QObject* parent = nullptr);
    ~LibraryTreeModel() override;

    const QString grouping;
    const ColorMap colors;
    const std::unique_ptr<TreeNode> root;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // The node an index carries; nullptr for an invalid index.
    TreeNode* node_from_index(const QModelIndex& index) const;

    // What a cell shows; "" for a column outside the eight.
    static QString display_text(const TreeNode& node, int column);

    // The tracks the tree holds.
    qint64 track_count() const { return track_count_; }

private:
    // An empty tree; the public constructors fill it.
    LibraryTreeModel(const QString& grouping, const ColorMap& colors, QObject* parent);
    void build(const StoreRows& rows);
    void build(LibraryDB& db);

    // The texts the nodes point to; nodes never read them while being destroyed.
    std::unique_ptr<NodeTextsPool> texts_;
    qint64 track_count_ = 0;
    QBrush genre_brush_;
    QBrush artist_brush_;
    QBrush album_brush_;
};
