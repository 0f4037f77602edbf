/*
 * Prints the library as a tree, in text or JSON, by driving the tree model and its filter without
 * a window. The model groups the stored tracks, the filter searches and sorts them, and two
 * recursive printers walk the result. They step through the filter's indexes but read the nodes
 * from the model, so each index is mapped to its source first. listed_children() sets the order in
 * which both printers go through the rows below a node.
 */
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "cli/json_printer.h"
#include "library/library_filter.h"
#include "library/library_tree_model.h"

#include <algorithm>

namespace {

using cli::JsonPrinter;

// The rows below parent as they are listed: groups by name, an album's tracks in album order
// (the model's own order of them).
QModelIndexList listed_children(const LibraryFilter& filter, const QModelIndex& parent) {
    // The cast holds because command_ls() gives the filter a LibraryTreeModel as its source.
    const auto* model = static_cast<const LibraryTreeModel*>(filter.sourceModel());
    QModelIndexList rows;
    bool tracks = true;
    for (int r = 0; r < filter.rowCount(parent); ++r) {
        rows << filter.index(r, 0, parent);
        // One row that is not a track turns this off for good, and the filter's order is then
        // kept.
        tracks = tracks && model->node_from_index(filter.mapToSource(rows.back()))->is_track();
    }
    if (tracks) {
        // The filter has sorted the tracks by name; their row numbers in the model give album
        // order back. Tracks the filter lists with model rows 2, 0, 1 come out as 0, 1, 2.
        std::sort(rows.begin(), rows.end(), [&](const QModelIndex& a, const QModelIndex& b) {
            return filter.mapToSource(a).row() < filter.mapToSource(b).row();
        });
    }
    return rows;
}

// A number the tags gave, or null.
nlohmann::ordered_json number_or_null(qint32 n) {
    return n > 0 ? nlohmann::ordered_json(n) : nlohmann::ordered_json();
}

// One node and everything below it, printed as it is reached.
void print_node_json(JsonPrinter& out, const LibraryFilter& filter, const LibraryTreeModel& model,
                     const QModelIndex& proxy_index) {
    const TreeNode* node = model.node_from_index(filter.mapToSource(proxy_index));
    const std::string type = cli::utf8(NodeData::type_name(node->data.type));
    if (node->is_track()) {
        // ordered_json keeps keys as inserted, so the order of these lines is the order in the
        // output.
        nlohmann::ordered_json j;
        j["type"] = type;
        j["title"] = cli::utf8(node->label);
        j["album"] = cli::utf8(node->data.album());
        j["artist"] = cli::utf8(node->data.artist());
        j["genre"] = cli::utf8(node->data.genre());
        j["composer"] = cli::utf8(node->data.composer());
        j["duration_ms"] = node->data.duration;
        j["size"] = node->data.size;
        j["path"] = cli::utf8(node->data.path);
        j["track"] = number_or_null(node->data.track);
        j["disc"] = number_or_null(node->data.disc);
        j["year"] = number_or_null(node->data.year);
        out.value(j);
        return;
    }
    // The object and its array stay open while the children are printed, so no JSON for the whole
    // tree is held in memory.
    out.begin_object();
    out.value(type, "type");
    out.value(cli::utf8(node->label), "name");
    out.begin_array("children");
    // The recursion ends at tracks, which return above; a group without rows gives an empty array.
    for (const QModelIndex& child : listed_children(filter, proxy_index)) {
        print_node_json(out, filter, model, child);
    }
    // The first end closes the children array, the second the group's object; each begin needs its
    // own.
    out.end();
    out.end();
}

void print_text(const LibraryFilter& filter, const LibraryTreeModel& model,
                const QModelIndex& parent, int depth) {
    for (const QModelIndex& index : listed_children(filter, parent)) {
        const TreeNode* node = model.node_from_index(filter.mapToSource(index));
        // Two spaces a level: a row at depth 3 starts after 6.
        const QString indent(depth * 2, QLatin1Char(' '));
        if (node->is_track()) {
            cli::out(indent + node->label + QStringLiteral("  [") +
                     LibraryTreeModel::display_text(*node, C_DURATION) + QStringLiteral("]  ") +
                     node->data.path);
        } else {
            cli::out(indent + node->label);
            print_text(filter, model, index, depth + 1);
        }
    }
}

} // namespace

int command_ls(CliEnvironment& env, const QStringList& args) {
    CommandParser p(QStringLiteral("ls"),
                    QStringLiteral("List the library from the store as the window's tree shows it, "
                                   "sorted by name with each album's tracks in album order (disc, "
                                   "track number, file name), filtered as the search box filters."),
                    QString());
    p.addOption({QStringLiteral("group"),
                 QStringLiteral("Grouping: genre (default), artist or album."),
                 QStringLiteral("GROUP"), QStringLiteral("genre")});
    p.addOption({QStringLiteral("search"),
                 QStringLiteral("Show only what matches TEXT, with its parents."),
                 QStringLiteral("TEXT")});
    p.addOption({QStringLiteral("json"), QStringLiteral("Print JSON.")});
    if (auto done = p.parse(args, 0, 0)) {
        return *done;
    }
    // Set before env.db() opens the store below, because listing only reads.
    env.set_read_only();
    // Lower case first, so that "Artist" is accepted like "artist".
    const QString group = p.value(QStringLiteral("group")).toLower();
    if (group != QStringLiteral("genre") && group != QStringLiteral("artist") &&
        group != QStringLiteral("album")) {
        cli::err(QStringLiteral("bramble-cli ls: --group must be genre, artist or album"));
        return cli::USAGE;
    }
    QString grouping = group;
    // Safe to index because the check above has ruled out an empty name; "artist" becomes
    // "Artist", the form the model is given.
    grouping[0] = grouping[0].toUpper();
    LibraryTreeModel model(env.db(), grouping);
    LibraryFilter filter;
    // The model is declared before the filter and so outlives it; the filter refers to it without
    // owning it.
    filter.setSourceModel(&model);
    filter.setQuery(p.value(QStringLiteral("search")));
    filter.sort(C_TRACK, Qt::AscendingOrder);
    if (p.isSet(QStringLiteral("json"))) {
        JsonPrinter out;
        out.begin_array();
        // The top-level rows become the elements of one array, each printed with its whole
        // subtree.
        for (int r = 0; r < filter.rowCount(); ++r) {
            print_node_json(out, filter, model, filter.index(r, 0));
        }
        out.end();
    } else {
        // The invalid index stands for the root, so the walk starts at the top-level rows.
        print_text(filter, model, QModelIndex(), 0);
    }
    return cli::OK;
}
