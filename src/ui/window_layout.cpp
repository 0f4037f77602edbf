/*
 * Carries the window's arrangement from one run to the next through the JSON data of the settings,
 * and can put the initial one back. restore() applies most of it before the first tree exists and
 * keeps the expanded rows in expanded_, which restore_tree() hands over once there are rows to
 * expand. save() writes the same keys from the live widgets. reset() changes only the widgets, so
 * the settings follow at the next save().
 */
#include "ui/window_layout.h"

#include "app/settings.h"
#include "ui/action_registry.h"
#include "ui/library_panel.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"

#include <QAction>
#include <QComboBox>
#include <QLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

const char* const WindowLayout::KEY_GEOMETRY = "window_geometry";
const char* const WindowLayout::KEY_WINDOW_STATE = "window_state";
const char* const WindowLayout::KEY_SPLITTER = "splitter_state";
const char* const WindowLayout::KEY_GROUPING = "tree_grouping";
const char* const WindowLayout::KEY_TREE_COLUMNS = "tree_columns";
const char* const WindowLayout::KEY_PLAYLIST = "current_playlist";
const char* const WindowLayout::KEY_TREE_EXPANDED = "tree_expanded";

namespace {

// The reverse of text_of(). An empty text gives an empty array, which restore() takes as nothing
// saved.
QByteArray bytes_of(const Settings& settings, const char* key) {
    return QByteArray::fromBase64(settings.text(key).toLatin1());
}

// Qt's saved states are raw bytes, while a JSON string must be valid text, hence Base64.
std::string text_of(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

} // namespace

WindowLayout::WindowLayout(QMainWindow& window, Settings& settings, QSplitter& splitter,
                           LibraryPanel& library, PlaylistPanel& playlists, ActionRegistry& actions)
    : QObject(&window), window_(window), settings_(settings), splitter_(splitter),
      library_(library), playlists_(playlists) {
    connect(actions.add(QStringLiteral("view.reset_layout"), QStringLiteral("Reset Layout")),
            &QAction::triggered, this, &WindowLayout::reset);
}

void WindowLayout::restore() {
    const Settings& settings = settings_;
    // Values are the program's own, but a hand-edited file may hold anything: each restore
    // refuses what it cannot use and the initial layout stays.
    if (const QByteArray geometry = bytes_of(settings, KEY_GEOMETRY); !geometry.isEmpty()) {
        window_.restoreGeometry(geometry);
    }
    if (const QByteArray state = bytes_of(settings, KEY_WINDOW_STATE); !state.isEmpty()) {
        window_.restoreState(state);
    }
    if (const QByteArray split = bytes_of(settings, KEY_SPLITTER); !split.isEmpty()) {
        splitter_.restoreState(split);
    }
    const QString grouping = settings.text(KEY_GROUPING);
    // A grouping the box does not offer gives -1, and the box keeps its current one.
    if (library_.grouping_box()->findText(grouping) >= 0) {
        // The first tree is built next, in this grouping; no rebuild now.
        const QSignalBlocker block(library_.grouping_box());
        library_.grouping_box()->setCurrentText(grouping);
    }
    // find() because the settings are const here, and operator[] on a const JSON object requires
    // the key to exist.
    const auto columns = settings.data.find(KEY_TREE_COLUMNS);
    if (columns != settings.data.end() && columns->is_object()) {
        QHash<QString, QByteArray> states;
        for (const auto& [name, value] : columns->items()) {
            // An entry of another type is skipped by itself; the other groupings still get their
            // columns.
            if (value.is_string()) {
                states.insert(
                    QString::fromStdString(name),
                    QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>())));
            }
        }
        library_.set_column_states(states);
    }
    // Emptied first so that a second call does not add to the keys of the first.
    expanded_.clear();
    const auto expanded = settings.data.find(KEY_TREE_EXPANDED);
    if (expanded != settings.data.end() && expanded->is_array()) {
        for (const auto& key : *expanded) {
            if (key.is_string()) {
                expanded_ << QString::fromStdString(key.get<std::string>());
            }
        }
    }
    // Matched by name, so the playlist list must be filled before restore() runs. The first match
    // wins; a name that is gone leaves the current row alone.
    const QString playlist = settings.text(KEY_PLAYLIST);
    if (!playlist.isEmpty()) {
        for (int row = 0; row < playlists_.list()->count(); ++row) {
            if (playlists_.list()->item(row)->text() == playlist) {
                playlists_.list()->setCurrentRow(row);
                break;
            }
        }
    }
}

void WindowLayout::restore_tree() {
    if (!expanded_.isEmpty()) {
        library_.expand_keys(expanded_);
    }
}

void WindowLayout::save() {
    Settings& settings = settings_;
    // Only this class's keys are assigned; other settings in the same object stay as they are.
    nlohmann::ordered_json& data = settings.data;
    data[KEY_GEOMETRY] = text_of(window_.saveGeometry());
    data[KEY_WINDOW_STATE] = text_of(window_.saveState());
    data[KEY_SPLITTER] = text_of(splitter_.saveState());
    data[KEY_GROUPING] = library_.grouping_box()->currentText().toStdString();
    nlohmann::ordered_json columns = nlohmann::ordered_json::object();
    const QHash<QString, QByteArray> states = library_.column_states();
    // Walking the box instead of the hash gives the file a fixed order, as QHash has none, and
    // leaves out states of groupings the box does not offer.
    for (int i = 0; i < library_.grouping_box()->count(); ++i) {
        const QString grouping = library_.grouping_box()->itemText(i);
        if (states.contains(grouping)) {
            columns[grouping.toStdString()] = text_of(states.value(grouping));
        }
    }
    data[KEY_TREE_COLUMNS] = columns;
    // Of the grouping shown, which is the one the next start builds.
    nlohmann::ordered_json expanded = nlohmann::ordered_json::array();
    for (const QString& key : library_.expanded_keys()) {
        expanded.push_back(key.toStdString());
    }
    data[KEY_TREE_EXPANDED] = expanded;
    const QListWidgetItem* current = playlists_.list()->currentItem();
    // No current playlist is saved as an empty name, which restore() passes over.
    data[KEY_PLAYLIST] = current ? current->text().toStdString() : std::string();
    settings.save();
}

void WindowLayout::reset() {
    // A maximised or full-screen window must return to its normal state first for the new size to
    // take effect.
    window_.showNormal();
    window_.resize(INITIAL_SIZE);
    library_.reset_columns();
    // Once the window has its size back.
    QTimer::singleShot(0, this, [this] { reset_splitter(); });
}

void WindowLayout::reset_splitter() {
    // As a first layout shares the width: each side in proportion to its size hint times its
    // stretch factor (3 for the tree, 1 for the right-hand side), within its minimum size.
    if (QWidget* central = window_.centralWidget(); central && central->layout()) {
        central->layout()->activate();
    }
    // The handle takes part of the width, so only the rest is shared out. The splitter must hold
    // the tree side first and the right-hand side second.
    const int total = splitter_.width() - splitter_.handleWidth();
    const QWidget* left = splitter_.widget(0);
    const QWidget* right = splitter_.widget(1);
    // With size hints of 400 and 300 the shares are 1200 and 300; a total of 1000 then gives the
    // left side 1000 * 1200 / 1500 = 800. The 64-bit type keeps that product from overflowing.
    const qint64 left_share = qint64(left->sizeHint().width()) * 3;
    const qint64 right_share = right->sizeHint().width();
    // A widget without a size hint reports -1, so the sum can be zero or negative; this also keeps
    // the division below from dividing by zero.
    if (total <= 0 || left_share + right_share <= 0) {
        return;
    }
    const int wanted = int(total * left_share / (left_share + right_share));
    // The right side's minimum caps the left: with 800 wanted of 1000 and a right minimum of 250,
    // the left gets 750. The left's own minimum is applied last and wins when both do not fit.
    const int left_width =
        std::max(left->minimumSizeHint().width(),
                 std::min(wanted, total - std::max(0, right->minimumSizeHint().width())));
    splitter_.setSizes({left_width, total - left_width});
}
