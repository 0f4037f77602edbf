#pragma once

#include "library/tree_columns.h"
#include "library/tree_node.h"
#include "store/track_record.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QHash>
#include <QLatin1String>
#include <QStringList>
#include <memory>
#include <vector>

class LibraryDB;
class NodeTextsPool;

// The tree's level colours until the user picks others.
inline constexpr const char* DEFAULT_GENRE_COLOR = "#7FB3FF";
inline constexpr const char* DEFAULT_ARTIST_COLOR = "#FFB86B";
inline constexpr const char* DEFAULT_ALBUM_COLOR = "#7FE3AE";

// The library as a tree in one of three groupings ("Genre", "Artist", anything else meaning
// "Album"), built whole from the store's track records and never changed afterwards.
class LibraryTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    using ColorMap = QHash<QString, QString>;

    LibraryTreeModel(const std::vector<TrackRecord>& tracks, const QString& grouping,
                     const ColorMap& colors = {}, QObject* parent = nullptr);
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

    // What a cell shows; "" for a column outside the table.
    static QString display_text(const TreeNode& node, int column);

    // The tracks the tree holds.
    qint64 track_count() const { return track_count_; }

    // The column-0 index of the track at a stored path; invalid when the tree holds none.
    QModelIndex track_index(const QString& stored_path) const;
    // Shows the store's values of the track that was at old_path (now at new_path) on its
    // row, in place. False, and nothing changed, when the tree holds no such track, the
    // store no such row, or the values would put the track in another group or place of its
    // album: then only a rebuild shows it right.
    bool refresh_track(LibraryDB& db, const QString& old_path, const QString& new_path);

private:
    // An empty tree; the public constructors fill it.
    LibraryTreeModel(const QString& grouping, const ColorMap& colors, QObject* parent);
    void build(const std::vector<TrackRecord>& tracks);
    void build(LibraryDB& db);

    // The texts the nodes point to; nodes never read them while being destroyed.
    std::unique_ptr<NodeTextsPool> texts_;
    qint64 track_count_ = 0;
    QBrush genre_brush_;
    QBrush artist_brush_;
    QBrush album_brush_;
};
