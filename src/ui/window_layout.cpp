#include "ui/window_layout.h"

#include "ui/library_browser.h"
#include "ui/main_window.h"
#include "ui/playlist_list_widget.h"

#include <QComboBox>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>

const char* const WindowLayout::KEY_GEOMETRY = "window_geometry";
const char* const WindowLayout::KEY_WINDOW_STATE = "window_state";
const char* const WindowLayout::KEY_SPLITTER = "splitter_state";
const char* const WindowLayout::KEY_GROUPING = "tree_grouping";
const char* const WindowLayout::KEY_TREE_COLUMNS = "tree_columns";
const char* const WindowLayout::KEY_PLAYLIST = "current_playlist";

namespace {

QByteArray bytes_of(const Settings& settings, const char* key) {
    return QByteArray::fromBase64(settings.text(key).toLatin1());
}

std::string text_of(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

} // namespace

WindowLayout::WindowLayout(MainWindow& window) : QObject(&window), w_(window) {}

void WindowLayout::restore() {
    const Settings& settings = *w_.ctx().settings;
    // Values are the program's own, but a hand-edited file may hold anything: each restore
    // refuses what it cannot use and the initial layout stays.
    if (const QByteArray geometry = bytes_of(settings, KEY_GEOMETRY); !geometry.isEmpty()) {
        w_.restoreGeometry(geometry);
    }
    if (const QByteArray state = bytes_of(settings, KEY_WINDOW_STATE); !state.isEmpty()) {
        w_.restoreState(state);
    }
    if (const QByteArray split = bytes_of(settings, KEY_SPLITTER); !split.isEmpty()) {
        w_.splitter->restoreState(split);
    }
    const QString grouping = settings.text(KEY_GROUPING);
    if (w_.cmb_group->findText(grouping) >= 0) {
        // The first tree is built next, in this grouping; no rebuild now.
        const QSignalBlocker block(w_.cmb_group);
        w_.cmb_group->setCurrentText(grouping);
    }
    const auto columns = settings.data.find(KEY_TREE_COLUMNS);
    if (columns != settings.data.end() && columns->is_object()) {
        QHash<QString, QByteArray> states;
        for (const auto& [name, value] : columns->items()) {
            if (value.is_string()) {
                states.insert(
                    QString::fromStdString(name),
                    QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>())));
            }
        }
        w_.browser->set_column_states(states);
    }
    const QString playlist = settings.text(KEY_PLAYLIST);
    if (!playlist.isEmpty()) {
        for (int row = 0; row < w_.list_playlists->count(); ++row) {
            if (w_.list_playlists->item(row)->text() == playlist) {
                w_.list_playlists->setCurrentRow(row);
                break;
            }
        }
    }
}

void WindowLayout::save() {
    Settings& settings = *w_.ctx().settings;
    nlohmann::ordered_json& data = settings.data;
    data[KEY_GEOMETRY] = text_of(w_.saveGeometry());
    data[KEY_WINDOW_STATE] = text_of(w_.saveState());
    data[KEY_SPLITTER] = text_of(w_.splitter->saveState());
    data[KEY_GROUPING] = w_.cmb_group->currentText().toStdString();
    nlohmann::ordered_json columns = nlohmann::ordered_json::object();
    const QHash<QString, QByteArray> states = w_.browser->column_states();
    for (int i = 0; i < w_.cmb_group->count(); ++i) {
        const QString grouping = w_.cmb_group->itemText(i);
        if (states.contains(grouping)) {
            columns[grouping.toStdString()] = text_of(states.value(grouping));
        }
    }
    data[KEY_TREE_COLUMNS] = columns;
    const QListWidgetItem* current = w_.list_playlists->currentItem();
    data[KEY_PLAYLIST] = current ? current->text().toStdString() : std::string();
    settings.save();
}

void WindowLayout::reset() {
    w_.showNormal();
    w_.resize(MainWindow::INITIAL_SIZE);
    w_.browser->reset_columns();
    // Once the window has its size back.
    QTimer::singleShot(0, &w_, [this] { w_.reset_splitter(); });
}
