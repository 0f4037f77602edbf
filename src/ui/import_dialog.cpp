/*
 * Lets the user review and correct a planned import before any file is touched. The grid has one
 * row per planned item, and row r, items[r] and planned_[r] belong together, so rows must not be
 * sorted, added or removed on their own. Edits live in the cells: a changed album, artist or genre
 * leads through on_cell_changed to update_target_row, which refreshes the target, duplicate and
 * issue cells. The items get the edited values only when result_items is called. Code that writes
 * cells blocks the table's signals and restores their former state, so its own writes do not count
 * as user edits.
 */
#include "ui/import_dialog.h"

#include "app/file_name_text.h"
#include "app/library_layout.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

// The order has to match the C_ column constants, because cells are addressed by those constants
// and the headers by position alone.
const QStringList ImportDialog::HEADERS = {QStringLiteral("Include"),   QStringLiteral("Album"),
                                           QStringLiteral("Artist"),    QStringLiteral("Genre"),
                                           QStringLiteral("Composer"),  QStringLiteral("Title"),
                                           QStringLiteral("Source"),    QStringLiteral("Target"),
                                           QStringLiteral("Duplicate"), QStringLiteral("Issue")};

namespace {

const QString YES = QStringLiteral("YES");
const QString ALREADY = QStringLiteral("Already in library");

// The target folder holds an entry of this name; a folder that cannot be read holds none.
bool is_taken(const QString& target) {
    try {
        const QFileInfo info(target);
        return ImportPlanner::folder_holds_name(info.path(), info.fileName());
    } catch (...) {
        return false;
    }
}

} // namespace

// planner_in is copied, not moved, into the first argument: the other two read it as well, and the
// order in which arguments are evaluated is not fixed.
ImportDialog::ImportDialog(ImportPlanner planner_in, const QStringList& sources, QWidget* parent)
    : ImportDialog(planner_in, planner_in.plan_from_sources(sources),
                   LibraryFileIndex(planner_in.root), parent) {}

ImportDialog::ImportDialog(ImportPlanner planner_in, ImportPlan plan, LibraryFileIndex index,
                           QWidget* parent)
    : QDialog(parent), planner(std::move(planner_in)), items(std::move(plan)),
      existing_index(std::move(index)) {
    setWindowTitle(QStringLiteral("Import \u2014 Dry Run"));
    build_ui();

    table->blockSignals(true);
    table->setRowCount(static_cast<int>(items.size()));
    for (int r = 0; r < table->rowCount(); ++r) {
        const ImportItem& item = items[static_cast<size_t>(r)];
        // Keeps the title and album as planned, so take_titles_from_tags can later tell an
        // untouched cell from one the user has edited.
        planned_.emplace_back(item.title, item.album);
        fill_row(r, item);
    }
    table->blockSignals(false);
    // Connected only after the rows are filled, so on_cell_changed does not run for half-built
    // rows whose other cells are still missing.
    connect(table, &QTableWidget::itemChanged, this, &ImportDialog::on_cell_changed);
}

ImportDialog::~ImportDialog() {
    // An editor still open commits while the grid is torn down; this part is gone by then.
    disconnect(table, nullptr, this, nullptr);
}

void ImportDialog::build_ui() {
    auto* layout = new QVBoxLayout(this);
    table = new QTableWidget(0, COLUMN_COUNT, this);
    table->setHorizontalHeaderLabels(HEADERS);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(C_INCLUDE, 70);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    layout->addWidget(table, 1);

    auto* source_row = new QHBoxLayout();
    cb_titles_from = new QComboBox(this);
    cb_titles_from->addItems(
        {QStringLiteral("file and folder names"), QStringLiteral("the files' tags")});
    // Set before the connection below, so choosing the initial entry does not count as a switch by
    // the user.
    cb_titles_from->setCurrentIndex(planner.keep_tags ? 1 : 0);
    source_row->addWidget(new QLabel(QStringLiteral("Take titles and albums from:"), this));
    source_row->addWidget(cb_titles_from);
    source_row->addStretch(1);
    layout->addLayout(source_row);
    connect(cb_titles_from, &QComboBox::currentIndexChanged, this,
            [this](int index) { take_titles_from_tags(index == 1); });

    // Builds one label, field and button row. The field and button are references to the dialog's
    // members, which are assigned here, and both the button and Enter in the field run the same
    // apply method.
    const auto bulk_row = [&](const QString& label, QLineEdit*& field, QPushButton*& button,
                              void (ImportDialog::*apply)()) {
        auto* row = new QHBoxLayout();
        field = new QLineEdit(this);
        button = new QPushButton(QStringLiteral("Apply"), this);
        // Enter in a bulk field applies it; it never proceeds with the import by accident.
        button->setAutoDefault(false);
        row->addWidget(new QLabel(label, this));
        row->addWidget(field, 1);
        row->addWidget(button);
        layout->addLayout(row);
        connect(button, &QPushButton::clicked, this, apply);
        connect(field, &QLineEdit::returnPressed, this, apply);
    };
    bulk_row(QStringLiteral("Bulk set Genre to:"), ed_bulk_genre, btn_apply_genre,
             &ImportDialog::apply_bulk_genre);
    bulk_row(QStringLiteral("Bulk set Album to:"), ed_bulk_album, btn_apply_album,
             &ImportDialog::apply_bulk_album);
    bulk_row(QStringLiteral("Bulk set Artist to:"), ed_bulk_artist, btn_apply_artist,
             &ImportDialog::apply_bulk_artist);
    bulk_row(QStringLiteral("Bulk set Composer to:"), ed_bulk_composer, btn_apply_composer,
             &ImportDialog::apply_bulk_composer);

    auto* buttons = new QHBoxLayout();
    btn_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    btn_proceed = new QPushButton(QStringLiteral("Proceed"), this);
    // With no default button in the dialog, Enter in the grid or in a field neither cancels nor
    // proceeds.
    btn_cancel->setAutoDefault(false);
    btn_proceed->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(btn_cancel);
    buttons->addWidget(btn_proceed);
    layout->addLayout(buttons);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_proceed, &QPushButton::clicked, this, &QDialog::accept);

    resize(1200, 700);
    setMinimumSize(1000, 600);
    setSizeGripEnabled(true);
}

bool ImportDialog::in_library(const QString& source) const {
    return existing_index.contains_file(source);
}

// A name that is not text is reported whatever the duplicate state. "Already in library" appears
// only for a row that is not a duplicate, since the Duplicate column already speaks for the
// others.
QString ImportDialog::issue_for(const QString& source, bool duplicate) const {
    if (name_is_not_text(source)) {
        return QString::fromLatin1(NAME_NOT_TEXT);
    }
    return !duplicate && in_library(source) ? ALREADY : QString();
}

void ImportDialog::fill_row(int r, const ImportItem& item) {
    const QString issue = issue_for(item.source_path, item.is_duplicate);
    auto* include = new QTableWidgetItem();
    include->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // Duplicates and rows with an issue start unticked, yet the box stays usable, so the user can
    // still include them.
    include->setCheckState(item.is_duplicate || !issue.isEmpty() ? Qt::Unchecked : Qt::Checked);
    table->setItem(r, C_INCLUDE, include);
    // The texts follow the column order from C_ALBUM on, which is what makes texts[c - C_ALBUM]
    // the right one. A new column needs its text at the same place here. An empty composer is
    // shown as the artist.
    const QString texts[] = {item.album,
                             item.artist,
                             item.genre,
                             item.composer.isEmpty() ? item.artist : item.composer,
                             item.title,
                             item.source_path,
                             item.target_path,
                             item.is_duplicate ? YES : QString(),
                             issue};
    for (int c = C_ALBUM; c < COLUMN_COUNT; ++c) {
        table->setItem(r, c, new QTableWidgetItem(texts[c - C_ALBUM]));
    }
    update_tag_tips(r);
}

// Shows the file's own tag as a tooltip where it differs from the cell, and removes the tooltip
// once they agree. Setting a tooltip emits itemChanged too, which can lead back here through
// on_cell_changed; the second pass sets the same text, which Qt does not report as a change, so it
// ends there.
void ImportDialog::update_tag_tips(int r) {
    const ImportItem& item = items[static_cast<size_t>(r)];
    const auto tip = [this, r](int column, const QString& own, const QString& what) {
        QTableWidgetItem* cell = table->item(r, column);
        if (!cell) {
            return;
        }
        cell->setToolTip(!own.isEmpty() && own != cell->text().trimmed()
                             ? QStringLiteral("%1 in the file's tags: %2").arg(what, own)
                             : QString());
    };
    tip(C_TITLE, item.tag_title, QStringLiteral("Title"));
    tip(C_ALBUM, item.tag_album, QStringLiteral("Album"));
}

// Switches the source of titles and albums, changing only cells that still hold the planned text.
// If "01 Intro" was planned and the cell still says so, it takes the new title; a cell the user
// changed to "Opening" keeps it.
void ImportDialog::take_titles_from_tags(bool from_tags) {
    if (planner.keep_tags == from_tags) {
        return;
    }
    // Stored before the combo box is updated: setCurrentIndex calls this method again through its
    // signal, and that inner call must find the values equal and return.
    planner.keep_tags = from_tags;
    if (cb_titles_from->currentIndex() != (from_tags ? 1 : 0)) {
        cb_titles_from->setCurrentIndex(from_tags ? 1 : 0);
    }
    for (int r = 0; r < table->rowCount(); ++r) {
        ImportItem& item = items[static_cast<size_t>(r)];
        auto& [old_title, old_album] = planned_[static_cast<size_t>(r)];
        ImportPlanner::take_titles_and_albums(item, from_tags);
        const bool blocked = table->blockSignals(true);
        if (cell_text(r, C_TITLE) == old_title.trimmed()) {
            table->item(r, C_TITLE)->setText(item.title);
        }
        const bool album_follows = cell_text(r, C_ALBUM) == old_album.trimmed();
        if (album_follows) {
            table->item(r, C_ALBUM)->setText(item.album);
        }
        table->blockSignals(blocked);
        // These are references into planned_, so the next switch compares the cells with the texts
        // planned now. They are updated only after both comparisons are done.
        old_title = item.title;
        old_album = item.album;
        // The album is part of the target path and the title is not, so only a changed album needs
        // a new target.
        if (album_follows) {
            update_target_row(r);
        }
        update_tag_tips(r);
    }
}

QString ImportDialog::cell_text(int r, int column) const {
    const QTableWidgetItem* cell = table->item(r, column);
    return cell ? cell->text().trimmed() : QString();
}

// Several selected cells in one row count once: cells in rows 5, 2 and 2 give 2, 5.
QList<int> ImportDialog::selected_rows() const {
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes()) {
        rows.insert(index.row());
    }
    return QList<int>(rows.begin(), rows.end());
}

// Rebuilds the target from the cells as they stand and checks it against the disk again. NO_ARTIST
// and TO_DO stand in for empty cells in the path only; the cells stay empty. The Include box is
// left as it is.
void ImportDialog::update_target_row(int r) {
    const QString album = cell_text(r, C_ALBUM);
    QString artist = cell_text(r, C_ARTIST);
    QString genre = cell_text(r, C_GENRE);
    if (artist.isEmpty()) {
        artist = QStringLiteral("NO_ARTIST");
    }
    if (genre.isEmpty()) {
        genre = QStringLiteral("TO_DO");
    }
    const QString source = items[static_cast<size_t>(r)].source_path;
    const QString target = planner.build_target_path(
        genre, artist, album, without_control_characters(QFileInfo(source).fileName()));
    const bool blocked = table->blockSignals(true);
    const bool duplicate = is_taken(target);
    table->item(r, C_TARGET)->setText(target);
    table->item(r, C_DUPLICATE)->setText(duplicate ? YES : QString());
    table->item(r, C_ISSUE)->setText(issue_for(source, duplicate));
    table->blockSignals(blocked);
}

// Runs for changes made while signals are not blocked, such as typing in a cell. Album, artist and
// genre shape the target path; album and title have tag tooltips.
void ImportDialog::on_cell_changed(QTableWidgetItem* item) {
    const int c = item->column();
    if (c == C_ALBUM || c == C_ARTIST || c == C_GENRE) {
        update_target_row(item->row());
    }
    if (c == C_ALBUM || c == C_TITLE) {
        update_tag_tips(item->row());
    }
}

void ImportDialog::apply_bulk(QLineEdit* field, int column, bool recompute) {
    const QString value = field->text().trimmed();
    // An empty field does nothing, so a bulk action cannot wipe the selected cells by accident.
    if (value.isEmpty()) {
        return;
    }
    for (int r : selected_rows()) {
        // Signals are blocked for the write so that on_cell_changed does not recompute the row as
        // well; the explicit calls below do that work.
        const bool blocked = table->blockSignals(true);
        table->item(r, column)->setText(value);
        table->blockSignals(blocked);
        if (recompute) {
            update_target_row(r);
        }
        update_tag_tips(r);
    }
}

void ImportDialog::apply_bulk_genre() {
    apply_bulk(ed_bulk_genre, C_GENRE, true);
}

void ImportDialog::apply_bulk_album() {
    apply_bulk(ed_bulk_album, C_ALBUM, true);
}

void ImportDialog::apply_bulk_artist() {
    apply_bulk(ed_bulk_artist, C_ARTIST, true);
}

// The composer is not part of the target path, so no recomputing is needed.
void ImportDialog::apply_bulk_composer() {
    apply_bulk(ed_bulk_composer, C_COMPOSER, false);
}

// Copies the grid into items and returns the dialog's own list, so the reference is valid only as
// long as the dialog. An emptied cell falls back to the value the item already has.
ImportPlan& ImportDialog::result_items() {
    for (int r = 0; r < table->rowCount(); ++r) {
        ImportItem& item = items[static_cast<size_t>(r)];
        const auto or_else = [](const QString& text, const QString& fallback) {
            return text.isEmpty() ? fallback : text;
        };
        item.include = table->item(r, C_INCLUDE)->checkState() == Qt::Checked;
        item.album = or_else(cell_text(r, C_ALBUM), item.album);
        item.artist = or_else(cell_text(r, C_ARTIST), item.artist);
        item.genre = or_else(cell_text(r, C_GENRE), item.genre);
        // The artist must be set before this line, because an empty composer takes the artist just
        // read: artist changed to "B" with no composer gives composer "B".
        item.composer = or_else(cell_text(r, C_COMPOSER), item.artist);
        item.title = or_else(cell_text(r, C_TITLE), item.title);
        item.target_path = planner.build_target_path(item.genre, item.artist, item.album,
                                                     QFileInfo(item.source_path).fileName());
        // Looked up again here, since the folder may have changed after the row was last
        // refreshed.
        item.is_duplicate = is_taken(item.target_path);
        item.issue = issue_for(item.source_path, item.is_duplicate);
    }
    return items;
}
