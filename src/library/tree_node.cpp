/*
 * Builds and orders the nodes of the library tree and reads their fields by name. A node owns its
 * children, while each child points back to its parent and remembers its own row. append() and
 * sort_tracks_in_album_order() keep those rows equal to the positions in children, so changing
 * children in another way would leave row() wrong. field() answers with a typed value or an
 * invalid QVariant, and text() turns that into a string.
 */
#include "library/tree_node.h"

#include "app/album_order.h"

#include <algorithm>

QString TreeNode::file_name_of(const QString& path) {
#if defined(_WIN32)
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
#endif
    // Without a separator lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(slash + 1);
}

QString NodeData::type_name(Type t) {
    switch (t) {
    case Type::Genre:
        return QStringLiteral("genre");
    case Type::Artist:
        return QStringLiteral("artist");
    case Type::Album:
        return QStringLiteral("album");
    case Type::Track:
        return QStringLiteral("track");
    case Type::None:
        break;
    }
    return QString();
}

const QString& NodeData::empty_text() {
    // The text getters return references, so the empty text must outlive the call.
    static const QString empty;
    return empty;
}

TreeNode* TreeNode::child(int row) const {
    if (row < 0 || row >= child_count()) {
        return nullptr;
    }
    return children[static_cast<size_t>(row)].get();
}

TreeNode* TreeNode::append(std::unique_ptr<TreeNode> node) {
    node->parent = this;
    // Taken before push_back, when the count still equals the new child's index.
    node->row_ = child_count();
    children.push_back(std::move(node));
    // The pointer stays good when the vector grows, as only the unique_ptrs move, not the nodes.
    return children.back().get();
}

void TreeNode::sort_tracks_in_album_order() {
    if (children.size() < 2) {
        return;
    }
    // The sort keys are worked out once per child, so comparisons don't cut the file name from the
    // path again.
    std::vector<std::pair<AlbumOrder::Place, std::unique_ptr<TreeNode>>> keyed;
    keyed.reserve(children.size());
    for (auto& child : children) {
        const NodeData& d = child->data;
        AlbumOrder::Place place{d.disc, d.track, file_name_of(d.path)};
        keyed.emplace_back(std::move(place), std::move(child));
    }
    // Stable, so children that compare equal keep the order they had.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return AlbumOrder::before(a.first, b.first);
    });
    // Only emptied pointers are left here after the moves above. Refilling from zero makes
    // child_count() the next row number each time.
    children.clear();
    for (auto& [place, child] : keyed) {
        child->row_ = child_count();
        children.push_back(std::move(child));
    }
}

QVariant TreeNode::field(QStringView name) const {
    const bool track = is_track();
    if (name == u"type") {
        return data.type == NodeData::Type::None ? QVariant()
                                                 : QVariant(NodeData::type_name(data.type));
    }
    if (name == u"title") {
        return track ? QVariant(label) : QVariant();
    }
    if (name == u"album") {
        return data.has(NodeData::ALBUM) ? QVariant(data.album()) : QVariant();
    }
    if (name == u"artist") {
        return data.has(NodeData::ARTIST) ? QVariant(data.artist()) : QVariant();
    }
    if (name == u"genre") {
        return data.has(NodeData::GENRE) ? QVariant(data.genre()) : QVariant();
    }
    if (name == u"composer") {
        return data.has(NodeData::COMPOSER) ? QVariant(data.composer()) : QVariant();
    }
    // The fields below mean something on tracks alone; a group node would otherwise answer with
    // its default zeros as if they were real values.
    if (!track) {
        return QVariant();
    }
    if (name == u"path") {
        return data.path;
    }
    if (name == u"duration") {
        return data.duration;
    }
    if (name == u"size") {
        return data.size;
    }
    if (name == u"track") {
        return data.track;
    }
    if (name == u"disc") {
        return data.disc;
    }
    if (name == u"year") {
        return data.year;
    }
    return QVariant();
}

QString TreeNode::text(QStringView name) const {
    // Numbers are converted too: a duration of 125000 reads as "125000", not as a clock time.
    const QVariant v = field(name);
    return v.isValid() ? v.toString() : QString();
}
