#include "library/library_tree_model.h"

#include "app/album_order.h"
#include "app/path_flavour.h"
#include "library/node_texts_pool.h"
#include "store/library_db.h"

#include <QColor>
#include <QMimeData>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

const QString TO_DO = QStringLiteral("TO_DO");
const QString NO_ARTIST = QStringLiteral("NO_ARTIST");
const QString MIME_TYPE = QStringLiteral("application/x-bramble-library-rows");

const QString& either(const QString& a, const QString& b) {
    return a.isEmpty() ? b : a;
}

QBrush level_brush(const LibraryTreeModel::ColorMap& colors, const char* key,
                   const char* fallback) {
    const auto it = colors.constFind(QString::fromLatin1(key));
    return QBrush(QColor(it == colors.constEnd() ? QString::fromLatin1(fallback) : it.value()));
}

// The name of the folder holding a stored path ("" when the path names no folder).
QString parent_folder_name(const QString& path) {
    const QStringList parts = read_path(path, native_flavour()).parts;
    return parts.size() >= 2 ? parts[parts.size() - 2] : QString();
}

// One level of group nodes below a node, by key; only alive while the tree is built.
struct GroupSlot;
using GroupMap = std::unordered_map<QString, GroupSlot>;
struct GroupSlot {
    TreeNode* node = nullptr;
    std::unique_ptr<GroupMap> below;
};

std::unique_ptr<TreeNode> group_node(const QString& label, NodeData::Type type) {
    auto node = std::make_unique<TreeNode>(label);
    node->data.type = type;
    return node;
}

// The group node for key under parent, created by make when first met.
template <typename Make>
GroupSlot& slot_for(GroupMap& map, TreeNode* parent, const QString& key, Make make) {
    GroupSlot& slot = map[key];
    if (!slot.node) {
        slot.node = parent->append(make());
        slot.below = std::make_unique<GroupMap>();
    }
    return slot;
}

using AddTrack = std::function<void(const TrackRecord&)>;
using ForEachTrack = std::function<void(const AddTrack&)>;

// A track node's own values, those that place it in no group: where it is built and where
// one row changes in place.
void take_values(TreeNode& node, const TrackRecord& f) {
    NodeData& d = node.data;
    node.label = f.title;
    d.path = f.path;
    d.duration = f.duration_ms;
    d.size = f.file_size;
    d.track = f.numbers.track;
    d.disc = f.numbers.disc;
    d.year = f.numbers.year;
}

// Every album node below node gets its tracks in album order.
void sort_albums(TreeNode& node) {
    if (node.is_album()) {
        node.sort_tracks_in_album_order();
        return;
    }
    for (const auto& child : node.children) {
        if (!child->is_track()) {
            sort_albums(*child);
        }
    }
}

// Builds the groups and tracks below root from every row for_each gives; returns the number
// of tracks.
qint64 build_tree(TreeNode& root_node, NodeTextsPool& pool, const QString& grouping,
                  const ForEachTrack& for_each) {
    TreeNode* const root = &root_node;
    qint64 count = 0;
    enum class Grouping { Genre, Artist, Album };
    const Grouping by = grouping == QStringLiteral("Genre")    ? Grouping::Genre
                        : grouping == QStringLiteral("Artist") ? Grouping::Artist
                                                               : Grouping::Album;
    GroupMap top;
    // Rows come album by album as they were stored: the album node of the row before is
    // looked up only when the row's group keys differ from its.
    TreeNode* last_album = nullptr;
    QString last_outer;
    QString last_inner;
    QString last_alb;
    for_each([&](const TrackRecord& f) {
        ++count;
        const QString& title = f.title;
        const QString& artist = f.artist;
        const QString& genre = f.genre;
        const QString& composer = f.composer;
        const QString& path = f.path;
        const QString& album_name = f.album_name;
        const QString& album_composer = f.album_composer;
        const QString& g = either(genre, TO_DO);
        const QString& a = either(artist, NO_ARTIST);
        const QString alb = album_name.isEmpty() ? parent_folder_name(path) : album_name;

        // The album node of the two deeper groupings: the same fields under either order.
        const auto nested_album = [&] {
            auto n = group_node(alb, NodeData::Type::Album);
            n->data.present =
                NodeData::ALBUM | NodeData::ARTIST | NodeData::GENRE | NodeData::COMPOSER;
            n->data.texts = pool.intern({alb, a, g, either(either(album_composer, composer), a)});
            return n;
        };

        // A genre or artist node; one below the top also holds the field of the level above.
        const auto level_node = [&](NodeData::Type type, int present) {
            return [&, type, present] {
                auto n = group_node(type == NodeData::Type::Genre ? g : a, type);
                n->data.present = static_cast<quint8>(present);
                n->data.texts =
                    pool.intern({QString(), (present & NodeData::ARTIST) ? a : QString(),
                                 (present & NodeData::GENRE) ? g : QString(), QString()});
                return n;
            };
        };

        const bool genre_first = by == Grouping::Genre;
        const QString& outer_key = by == Grouping::Album ? alb : genre_first ? g : a;
        const QString& inner_key = by == Grouping::Album ? alb : genre_first ? a : g;
        TreeNode* album_node = nullptr;
        if (last_album && alb == last_alb && outer_key == last_outer && inner_key == last_inner) {
            album_node = last_album;
        } else if (by != Grouping::Album) {
            const NodeData::Type outer =
                genre_first ? NodeData::Type::Genre : NodeData::Type::Artist;
            const NodeData::Type inner =
                genre_first ? NodeData::Type::Artist : NodeData::Type::Genre;
            GroupSlot& s1 =
                slot_for(top, root, outer_key,
                         level_node(outer, genre_first ? NodeData::GENRE : NodeData::ARTIST));
            GroupSlot& s2 = slot_for(*s1.below, s1.node, inner_key,
                                     level_node(inner, NodeData::GENRE | NodeData::ARTIST));
            album_node = slot_for(*s2.below, s2.node, alb, nested_album).node;
        } else {
            album_node =
                slot_for(top, root, alb, [&] {
                    auto n = group_node(alb, NodeData::Type::Album);
                    n->data.present =
                        NodeData::ALBUM | NodeData::ARTIST | NodeData::GENRE | NodeData::COMPOSER;
                    n->data.texts =
                        pool.intern({alb, either(either(f.album_artist, artist), NO_ARTIST),
                                     either(either(f.album_genre, genre), TO_DO),
                                     either(either(album_composer, composer), artist)});
                    return n;
                }).node;
        }
        if (album_node != last_album) {
            last_album = album_node;
            last_outer = outer_key;
            last_inner = inner_key;
            last_alb = alb;
        }

        auto track = std::make_unique<TreeNode>(title);
        track->data.type = NodeData::Type::Track;
        track->data.texts = pool.intern({album_name, artist, genre, composer});
        take_values(*track, f);
        album_node->append(std::move(track));
    });
    // An album's tracks in the order they are listened to; a sorted view shows them as the
    // user chose.
    sort_albums(root_node);
    return count;
}

} // namespace

LibraryTreeModel::LibraryTreeModel(const QString& grouping_text, const ColorMap& color_map,
                                   QObject* parent)
    : QAbstractItemModel(parent), grouping(grouping_text), colors(color_map),
      root(std::make_unique<TreeNode>(QStringLiteral("root"))),
      texts_(std::make_unique<NodeTextsPool>()),
      genre_brush_(level_brush(colors, "genre", DEFAULT_GENRE_COLOR)),
      artist_brush_(level_brush(colors, "artist", DEFAULT_ARTIST_COLOR)),
      album_brush_(level_brush(colors, "album", DEFAULT_ALBUM_COLOR)) {}

LibraryTreeModel::LibraryTreeModel(const std::vector<TrackRecord>& tracks,
                                   const QString& grouping_text, const ColorMap& color_map,
                                   QObject* parent)
    : LibraryTreeModel(grouping_text, color_map, parent) {
    build(tracks);
}

LibraryTreeModel::LibraryTreeModel(LibraryDB& db, const QString& grouping_text,
                                   const ColorMap& color_map, QObject* parent)
    : LibraryTreeModel(grouping_text, color_map, parent) {
    build(db);
}

LibraryTreeModel::~LibraryTreeModel() = default;

void LibraryTreeModel::build(const std::vector<TrackRecord>& tracks) {
    track_count_ = build_tree(*root, *texts_, grouping, [&](const AddTrack& add) {
        for (const TrackRecord& track : tracks) {
            add(track);
        }
    });
}

void LibraryTreeModel::build(LibraryDB& db) {
    track_count_ =
        build_tree(*root, *texts_, grouping, [&](const AddTrack& add) { db.for_each_track(add); });
}

QModelIndex LibraryTreeModel::track_index(const QString& stored_path) const {
    // Depth first, each node once.
    std::vector<TreeNode*> pending{root.get()};
    while (!pending.empty()) {
        TreeNode* node = pending.back();
        pending.pop_back();
        for (const auto& child : node->children) {
            if (!child->is_track()) {
                pending.push_back(child.get());
            } else if (child->data.path == stored_path) {
                return createIndex(child->row(), 0, child.get());
            }
        }
    }
    return QModelIndex();
}

bool LibraryTreeModel::refresh_track(LibraryDB& db, const QString& old_path,
                                     const QString& new_path) {
    const QModelIndex at = track_index(old_path);
    if (!at.isValid()) {
        return false;
    }
    TreeNode& node = *node_from_index(at);
    const std::optional<TrackRecord> found = db.track_at(new_path);
    if (!found) {
        return false;
    }
    const TrackRecord& f = *found;
    NodeData& d = node.data;
    // The fields the groups are made of, and the folder an album without a name is named by.
    if (f.album_name != d.album() || f.artist != d.artist() || f.genre != d.genre() ||
        f.composer != d.composer() ||
        (f.album_name.isEmpty() && parent_folder_name(f.path) != parent_folder_name(d.path))) {
        return false;
    }
    // The album's tracks stay in album order only if the new place keeps the row between its
    // neighbours.
    const AlbumOrder::Place place{f.numbers.disc, f.numbers.track, TreeNode::file_name_of(f.path)};
    const auto place_of = [](const TreeNode& n) {
        return AlbumOrder::Place{n.data.disc, n.data.track, TreeNode::file_name_of(n.data.path)};
    };
    const TreeNode* up = node.parent;
    const int row = node.row();
    if ((row > 0 && AlbumOrder::before(place, place_of(*up->children[size_t(row - 1)]))) ||
        (row + 1 < up->child_count() &&
         AlbumOrder::before(place_of(*up->children[size_t(row + 1)]), place))) {
        return false;
    }
    take_values(node, f);
    emit dataChanged(at, at.siblingAtColumn(columnCount() - 1));
    return true;
}

int LibraryTreeModel::columnCount(const QModelIndex&) const {
    return int(tree_columns().size());
}

// Children hang below the first column only, as item views and proxies expect: a row
// reached through another column would not find its way back through parent().
int LibraryTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) {
        return 0;
    }
    const TreeNode* node = parent.isValid() ? node_from_index(parent) : root.get();
    return node ? node->child_count() : 0;
}

QModelIndex LibraryTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.column() > 0) {
        return QModelIndex();
    }
    const TreeNode* node = parent.isValid() ? node_from_index(parent) : root.get();
    TreeNode* child = node ? node->child(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex LibraryTreeModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) {
        return QModelIndex();
    }
    TreeNode* up = node_from_index(index)->parent;
    if (!up || up == root.get()) {
        return QModelIndex();
    }
    return createIndex(up->row(), 0, up);
}

QString LibraryTreeModel::display_text(const TreeNode& node, int column) {
    const auto columns = tree_columns();
    return column < 0 || column >= int(columns.size()) ? QString()
                                                       : columns[size_t(column)].text(node);
}

QVariant LibraryTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return QVariant();
    }
    const TreeNode* node = node_from_index(index);
    if (role == Qt::DisplayRole) {
        if (index.column() < 0 || index.column() >= columnCount()) {
            return QVariant();
        }
        return display_text(*node, index.column());
    }
    if (role == Qt::ForegroundRole) {
        switch (node->data.type) {
        case NodeData::Type::Genre:
            return genre_brush_;
        case NodeData::Type::Artist:
            return artist_brush_;
        case NodeData::Type::Album:
            return album_brush_;
        default:
            return QVariant();
        }
    }
    return QVariant();
}

QVariant LibraryTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnCount()) {
        return QString::fromUtf8(tree_columns()[size_t(section)].header);
    }
    return QVariant();
}

Qt::ItemFlags LibraryTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Lets the view skip asking a track for children.
    if (node_from_index(index)->is_track()) {
        f |= Qt::ItemNeverHasChildren;
    }
    return f;
}

QStringList LibraryTreeModel::mimeTypes() const {
    return {MIME_TYPE};
}

QMimeData* LibraryTreeModel::mimeData(const QModelIndexList& indexes) const {
    // A drop reads the tree's selection, not the dragged data, so the drag carries only a
    // marker; encoding every dragged cell would stall on a large selection.
    auto* mime = new QMimeData();
    mime->setData(MIME_TYPE, QByteArray::number(indexes.size()));
    return mime;
}

TreeNode* LibraryTreeModel::node_from_index(const QModelIndex& index) const {
    // An index of another model (the filter's, say) carries no node of this tree.
    if (!index.isValid() || index.model() != this) {
        return nullptr;
    }
    return static_cast<TreeNode*>(index.internalPointer());
}
