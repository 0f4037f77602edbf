#pragma once

#include "fileops/import_item.h"
#include "fileops/import_planner.h"
#include "fileops/library_file_index.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// The dry run of an import: the plan as an editable grid, one row per file, with its exact
// target. Nothing on disk changes while it is open; "Proceed" accepts it and result_items
// gives the edited plan.
class ImportDialog : public QDialog {
    Q_OBJECT

public:
    enum Column {
        C_INCLUDE,
        C_ALBUM,
        C_ARTIST,
        C_GENRE,
        C_COMPOSER,
        C_TITLE,
        C_SOURCE,
        C_TARGET,
        C_DUPLICATE,
        C_ISSUE,
        COLUMN_COUNT
    };
    static const QStringList HEADERS;

    // Plans the import of sources (may take long) and indexes what the library holds.
    // Failures of planning pass to the caller.
    ImportDialog(ImportPlanner planner, const QStringList& sources, QWidget* parent = nullptr);
    // The grid of a plan made beforehand (on a worker), with the library's index.
    ImportDialog(ImportPlanner planner, ImportPlan plan, LibraryFileIndex index,
                 QWidget* parent = nullptr);
    ~ImportDialog() override;

    // The plan with the grid's values applied, every row in order; changes the items in place.
    ImportPlan& result_items();

    ImportPlanner planner;
    ImportPlan items;
    // (file name lower-cased, size in bytes) of every audio file under the library root.
    LibraryFileIndex existing_index;

    QTableWidget* table = nullptr;
    // "Take titles and albums from:" the file and folder names (0) or the files' tags (1).
    QComboBox* cb_titles_from = nullptr;
    QLineEdit* ed_bulk_genre = nullptr;
    QLineEdit* ed_bulk_album = nullptr;
    QLineEdit* ed_bulk_artist = nullptr;
    QLineEdit* ed_bulk_composer = nullptr;
    QPushButton* btn_apply_genre = nullptr;
    QPushButton* btn_apply_album = nullptr;
    QPushButton* btn_apply_artist = nullptr;
    QPushButton* btn_apply_composer = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_proceed = nullptr;

    // Row numbers of all selected cells, each once, ascending.
    QList<int> selected_rows() const;
    // Target, Duplicate and Issue of row r from its Album, Artist and Genre cells.
    void update_target_row(int r);
    void on_cell_changed(QTableWidgetItem* item);
    void apply_bulk_genre();
    void apply_bulk_album();
    void apply_bulk_artist();
    void apply_bulk_composer();
    // Titles and albums from the files' tags (or from the names): every Title and Album cell
    // that still holds what the plan gave it takes the new value; edited cells stay.
    void take_titles_from_tags(bool from_tags);

private:
    void build_ui();
    void fill_row(int r, const ImportItem& item);
    // The Title and Album cells name the file's own tag where it says something else.
    void update_tag_tips(int r);
    void apply_bulk(QLineEdit* field, int column, bool recompute);
    bool in_library(const QString& source) const;
    // What keeps a row from being imported as it stands: a name that is not text, or a file
    // already in the library; empty when nothing does.
    QString issue_for(const QString& source, bool duplicate) const;
    QString cell_text(int r, int column) const;

    // The title and album the plan gave each row, apart from what result_items takes over
    // from the grid: a cell that still shows them follows a change of their source.
    std::vector<std::pair<QString, QString>> planned_;
};
