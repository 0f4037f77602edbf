/*
 * Checks how track records become a tree of group and track rows, and how that tree is then shown,
 * coloured, filtered, sorted and updated. One small store is filled before the first test and read
 * into shared records, from which the tests build models of their own; the tests that need other
 * tracks, or that change the store, open a separate one in a temporary folder. The helpers flatten
 * a tree or a model into a list of strings, so a whole result is compared in one step. A slot
 * ending in _data supplies rows to the slot of the same name, which QtTest then runs once per row.
 */
#include "library/library_filter.h"
#include "library/library_tree_model.h"
#include "support/store_fill.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QTemporaryDir>
#include <QtTest>

using fixtures::track;
using fixtures::TrackRow;

namespace {

// Four tracks: two albums "Live" in genres that differ only in case, one track without
// genre, artist or album name, and a second track in the first album's folder.
void fill_small_library(LibraryDB& db) {
    // The values are chosen for the expected texts further down: 3723000 ms is 3723 s, or 62
    // minutes and 3 seconds, and 1048576 bytes is exactly 1.00 MB. The two spaces in the title are
    // needed too, because one filter row searches for two spaces.
    TrackRow bravo = track("Library/rock/Other/Live/b.mp3", "Bravo  Two", "Other", "rock", "Live",
                           3723000, 1048576);
    // This is the one track with a composer, so its album row shows Comp while the other album
    // rows have to fall back to something else.
    bravo.composer = "Comp";
    fixtures::add_tracks(
        db, {track("Library/Rock/Band/Live/a.mp3", "Alpha", "Band", "Rock", "Live", 59999, 5000000),
             bravo, track("x/Folder/c.mp3", "Charlie"),
             track("Library/Rock/Band/Live/d.mp3", "Delta", "Band", "Rock", "Live", 600000)});
}

// One line per node: indentation, type, label and the group fields the node holds.
void outline(const TreeNode& node, int depth, QStringList& lines) {
    // The node passed in gets no line of its own, so a call with the root starts with the top
    // groups at depth 0.
    for (const auto& child : node.children) {
        QString line =
            QString(depth * 2, QLatin1Char(' ')) + child->text(u"type") + ' ' + child->label;
        if (!child->is_track()) {
            QStringList fields;
            // The fixed order of the names decides the order inside the braces, so the expected
            // strings must list album, artist, genre and composer in this order.
            for (const char* name : {"album", "artist", "genre", "composer"}) {
                const QVariant v = child->field(QString::fromLatin1(name));
                // A field the node doesn't hold is left out, while one that holds an empty text
                // still gives "composer=". The expected lists rely on this difference between
                // absent and empty.
                if (v.isValid()) {
                    fields << QString::fromLatin1(name) + '=' + v.toString();
                }
            }
            line += " {" + fields.join(", ") + '}';
        }
        // The node's line goes in before those of its children, which gives the list the top-down
        // order of an expanded tree.
        lines << line;
        outline(*child, depth + 1, lines);
    }
}

// The label paths of the rows the filter shows that show nothing below them.
void visible_leaves(const QAbstractItemModel& m, const QModelIndex& parent, const QString& prefix,
                    QStringList& out) {
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        const QString path = prefix + i.data().toString();
        // A group whose children are all filtered out has no rows either, so it counts as a leaf.
        // That is how a path can end at an album, such as "TO_DO/NO_ARTIST/Folder".
        if (m.rowCount(i) == 0) {
            out << path;
        } else {
            // A shown group adds no path of its own, only its label as a prefix, so a path proves
            // that each of its ancestors is shown as well.
            visible_leaves(m, i, path + '/', out);
        }
    }
}

// Every cell of every row, depth first.
QStringList all_cells(const QAbstractItemModel& m, const QModelIndex& parent = {}) {
    QStringList out;
    for (int r = 0; r < m.rowCount(parent); ++r) {
        for (int c = 0; c < m.columnCount(parent); ++c) {
            out << m.index(r, c, parent).data().toString();
        }
        // The recursion goes through column 0, because an index in another column has no children
        // in this model.
        out += all_cells(m, m.index(r, 0, parent));
    }
    return out;
}

} // namespace

// The fixture holds one store and the records read from it. Tests treat both as read-only, since a
// change would reach the tests that run after it; a test that needs other values works on a copy
// or on a store of its own.
class LibraryTreeModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Declared after dir_ and so destroyed before it: the store is gone by the time the temporary
    // folder is deleted.
    std::unique_ptr<LibraryDB> db_;
    std::vector<TrackRecord> rows_;

private slots:
    // QtTest calls this slot once, before the first test. If the size check fails here, the
    // remaining tests don't run on a wrongly filled store.
    void initTestCase() {
        db_ = std::make_unique<LibraryDB>(dir_.path());
        fill_small_library(*db_);
        rows_ = db_->all_tracks();
        QCOMPARE(rows_.size(), size_t(4));
    }

    // Checks the bare node without a model. append() takes ownership and returns a plain pointer,
    // which stays valid as long as the root lives. A node without a parent reports row 0, and a
    // child number outside 0 to child_count() - 1 gives null instead of reading past the end.
    void node_links() {
        TreeNode root(QStringLiteral("root"));
        QCOMPARE(root.row(), 0);
        QCOMPARE(root.child(0), nullptr);
        TreeNode* first = root.append(std::make_unique<TreeNode>(QStringLiteral("a")));
        TreeNode* second = root.append(std::make_unique<TreeNode>(QStringLiteral("b")));
        QCOMPARE(root.child_count(), 2);
        QCOMPARE(root.child(1), second);
        QCOMPARE(root.child(2), nullptr);
        QCOMPARE(root.child(-1), nullptr);
        QCOMPARE(second->row(), 1);
        QCOMPARE(first->parent, &root);
        QVERIFY(!root.field(u"type").isValid());
    }

    // Each expected list is a full outline of the tree. Genres are compared with case, so "Rock"
    // and "rock" stay two groups. Charlie has no tags: its genre becomes TO_DO, its artist
    // NO_ARTIST, and its album takes the name of the folder in "x/Folder/c.mp3".
    void groupings_data() {
        QTest::addColumn<QString>("grouping");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Genre") << "Genre"
                               << QStringList{
                                      "genre Rock {genre=Rock}",
                                      "  artist Band {artist=Band, genre=Rock}",
                                      "    album Live {album=Live, artist=Band, genre=Rock, "
                                      "composer=Band}",
                                      "      track Alpha",
                                      "      track Delta",
                                      "genre rock {genre=rock}",
                                      "  artist Other {artist=Other, genre=rock}",
                                      "    album Live {album=Live, artist=Other, genre=rock, "
                                      "composer=Comp}",
                                      "      track Bravo  Two",
                                      "genre TO_DO {genre=TO_DO}",
                                      "  artist NO_ARTIST {artist=NO_ARTIST, genre=TO_DO}",
                                      "    album Folder {album=Folder, artist=NO_ARTIST, "
                                      "genre=TO_DO, composer=NO_ARTIST}",
                                      "      track Charlie",
                                  };
        // Artist and genre swap levels here. A group holds only the fields fixed by itself and the
        // groups above it, so "artist Band" has no genre, while the same artist below "genre Rock"
        // in the rows above has one.
        QTest::newRow("Artist") << "Artist"
                                << QStringList{
                                       "artist Band {artist=Band}",
                                       "  genre Rock {artist=Band, genre=Rock}",
                                       "    album Live {album=Live, artist=Band, genre=Rock, "
                                       "composer=Band}",
                                       "      track Alpha",
                                       "      track Delta",
                                       "artist Other {artist=Other}",
                                       "  genre rock {artist=Other, genre=rock}",
                                       "    album Live {album=Live, artist=Other, genre=rock, "
                                       "composer=Comp}",
                                       "      track Bravo  Two",
                                       "artist NO_ARTIST {artist=NO_ARTIST}",
                                       "  genre TO_DO {artist=NO_ARTIST, genre=TO_DO}",
                                       "    album Folder {album=Folder, artist=NO_ARTIST, "
                                       "genre=TO_DO, composer=NO_ARTIST}",
                                       "      track Charlie",
                                   };
        // Albums of one name merge, their fields from the first row; the composer falls back
        // to the track's artist, then to nothing.
        const QStringList album{
            "album Live {album=Live, artist=Band, genre=Rock, composer=Band}",
            "  track Alpha",
            "  track Bravo  Two",
            "  track Delta",
            "album Folder {album=Folder, artist=NO_ARTIST, genre=TO_DO, composer=}",
            "  track Charlie",
        };
        QTest::newRow("Album") << "Album" << album;
        // A grouping text other than Genre or Artist gives the album tree. The model still keeps
        // the text it was given, as the check of model.grouping against "Year" shows.
        QTest::newRow("any other text") << "Year" << album;
    }
    void groupings() {
        QFETCH(QString, grouping);
        QFETCH(QStringList, expected);
        LibraryTreeModel model(rows_, grouping);
        // The tester walks the model as soon as it is constructed and checks that indexes, parents
        // and row counts agree; in this mode a violation fails the running test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList lines;
        outline(*model.root, 0, lines);
        QCOMPARE(lines, expected);
        QCOMPARE(model.grouping, grouping);
        QCOMPARE(model.track_count(), 4);

        // Built straight from the store: the same tree with the same cells.
        const LibraryTreeModel direct(*db_, grouping);
        QStringList direct_lines;
        outline(*direct.root, 0, direct_lines);
        QCOMPARE(direct_lines, expected);
        // The outline covers only labels and group fields, so the cells are compared as well to
        // catch a column that the two ways of building fill differently.
        QCOMPARE(all_cells(direct), all_cells(model));
        QCOMPARE(direct.track_count(), 4);
    }

    // Without records the root node still exists and the columns are still reported, so a view has
    // its headers even when there is nothing to list.
    void empty_store_gives_empty_tree() {
        LibraryTreeModel model(std::vector<TrackRecord>{}, QStringLiteral("Genre"));
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 12);
        QCOMPARE(model.root->label, QString("root"));
    }

    // Cells of every track row, raw values where the grouping used a placeholder.
    void track_cells_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("cells");
        // 59999 ms is cut to whole seconds, giving 0:59 and not 1:00, and 5000000 / 1048576 =
        // 4.768 is rounded to 4.77. The composer cell stays empty although the album row above
        // this track shows Band: the fallback applies to the group, not to the track.
        QTest::newRow("0:59, 4.77 MB")
            << "Alpha" << QStringList{"Alpha", "Live", "Band",    "Rock",
                                      "",      "0:59", "4.77 MB", "Library/Rock/Band/Live/a.mp3"};
        QTest::newRow("minutes past the hour, 1.00 MB")
            << "Bravo  Two"
            << QStringList{"Bravo  Two", "Live",  "Other",   "rock",
                           "Comp",       "62:03", "1.00 MB", "Library/rock/Other/Live/b.mp3"};
        QTest::newRow("empty tags stay empty, 0:00, 0.00 MB")
            << "Charlie"
            << QStringList{"Charlie", "", "", "", "", "0:00", "0.00 MB", "x/Folder/c.mp3"};
        // 600000 ms is 600 s, hence 10:00. This track was added without a size, which shows as
        // 0.00 MB and not as an empty cell.
        QTest::newRow("10:00") << "Delta" << QStringList{"Delta",   "Live",
                                                         "Band",    "Rock",
                                                         "",        "10:00",
                                                         "0.00 MB", "Library/Rock/Band/Live/d.mp3"};
    }
    void track_cells() {
        QFETCH(QString, title);
        QFETCH(QStringList, cells);
        LibraryTreeModel model(rows_, QStringLiteral("Genre"));
        // The search starts at the first top row and looks into children, so it reaches tracks at
        // any depth. It compares column 0 only and stops at the first hit, so a size of 1 means
        // the title was found, not that it is unique.
        const QModelIndexList hits = model.match(model.index(0, 0), Qt::DisplayRole, title, 1,
                                                 Qt::MatchExactly | Qt::MatchRecursive);
        QCOMPARE(hits.size(), 1);
        QStringList shown;
        for (int c = 0; c < 8; ++c) {
            shown << hits[0].siblingAtColumn(c).data().toString();
        }
        QCOMPARE(shown, cells);
        // Track rows give no colour of their own, which leaves the view's normal text colour in
        // place; only group rows are coloured.
        QVERIFY(!hits[0].data(Qt::ForegroundRole).isValid());
        // The mask limits the check to the three flags that matter for selecting and dragging, so
        // further flags on the row don't fail it.
        QCOMPARE(model.flags(hits[0]) &
                     (Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled),
                 Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        QVERIFY(!model.data(hits[0], Qt::EditRole).isValid());
    }

    // Each value is read twice, once as milliseconds and once as bytes. For example, 1048576 ms is
    // 1048 whole seconds, or 17:28, while 1048576 bytes is 1.00 MB. Minutes run on past 59 instead
    // of turning into hours: 5000000 ms gives 83:20.
    void cell_texts_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("size");
        QTest::newRow("zero") << qint64(0) << "0:00"
                              << "0.00 MB";
        QTest::newRow("just under a minute / 1 MiB") << qint64(59999) << "0:59"
                                                     << "0.06 MB";
        QTest::newRow("one MiB") << qint64(1048576) << "17:28"
                                 << "1.00 MB";
        QTest::newRow("five million") << qint64(5000000) << "83:20"
                                      << "4.77 MB";
        QTest::newRow("an hour and more") << qint64(3723000) << "62:03"
                                          << "3.55 MB";
    }
    void cell_texts() {
        QFETCH(qint64, value);
        QFETCH(QString, duration);
        QFETCH(QString, size);
        QCOMPARE(CellText::duration(value).text(), duration);
        QCOMPARE(CellText::size(value).text(), size);
    }

    void group_cells_and_colours_data() {
        QTest::addColumn<QString>("grouping");
        QTest::addColumn<LibraryTreeModel::ColorMap>("colors");
        QTest::addColumn<QStringList>("expected"); // label: cells 1-7 | colour
        // A group row has its label in column 0 and its own fields in the album, artist, genre and
        // composer columns; duration, size and path stay empty. Eight cells and the colour make
        // eight separators, so the run of bars before the colour is significant.
        QTest::newRow("Artist grouping, default colours")
            << "Artist" << LibraryTreeModel::ColorMap()
            << QStringList{"Band||Band||||||#ffb86b", "Rock||Band|Rock|||||#7fb3ff",
                           "Live|Live|Band|Rock|Band||||#7fe3ae"};
        // The map has no entry for "album", so that level keeps its default #7fe3ae. The given
        // "#A0B0C0" is expected in lower case because QColor::name() writes it that way.
        QTest::newRow("Genre grouping, given colours, one missing")
            << "Genre" << LibraryTreeModel::ColorMap{{"genre", "#010203"}, {"artist", "#A0B0C0"}}
            << QStringList{"Rock|||Rock|||||#010203", "Band||Band|Rock|||||#a0b0c0",
                           "Live|Live|Band|Rock|Band||||#7fe3ae"};
    }
    void group_cells_and_colours() {
        QFETCH(QString, grouping);
        QFETCH(LibraryTreeModel::ColorMap, colors);
        QFETCH(QStringList, expected);
        LibraryTreeModel model(rows_, grouping, colors);
        QStringList shown;
        QModelIndex i = model.index(0, 0);
        // Each round steps to the first child, so the loop visits the three group levels from the
        // top and ends before the track row.
        for (int level = 0; level < 3; ++level, i = model.index(0, 0, i)) {
            QStringList cells;
            for (int c = 0; c < 8; ++c) {
                cells << i.siblingAtColumn(c).data().toString();
                // Every column of the row has the level's colour.
                QCOMPARE(i.siblingAtColumn(c).data(Qt::ForegroundRole).value<QBrush>().color(),
                         i.data(Qt::ForegroundRole).value<QBrush>().color());
            }
            shown << cells.join('|') + '|' +
                         i.data(Qt::ForegroundRole).value<QBrush>().color().name();
        }
        QCOMPARE(shown, expected);
    }

    void indexes_and_headers() {
        LibraryTreeModel model(rows_, QStringLiteral("Genre"));
        // The Genre grouping has three top rows, so row 3 is the first one past the end.
        QCOMPARE(model.index(3, 0), QModelIndex());
        QCOMPARE(model.index(-1, 0), QModelIndex());
        const QModelIndex rock = model.index(0, 0);
        // Any column number is accepted and carries the same node.
        const QModelIndex far = model.index(0, 12);
        QVERIFY(far.isValid());
        // Column 12 is one past the last of the twelve columns, yet the index is valid and leads
        // to the same node as column 0: the column plays no part in finding the node.
        QCOMPARE(model.node_from_index(far), model.node_from_index(rock));
        // Children hang below the first column only.
        QCOMPARE(model.rowCount(rock.siblingAtColumn(5)), 0);
        QCOMPARE(model.index(0, 0, rock.siblingAtColumn(5)), QModelIndex());
        QCOMPARE(model.parent(rock), QModelIndex());
        // The child is asked for in column 3, but its parent must come back in column 0. Item
        // views expect this, and comparing with rock, itself a column 0 index, checks it.
        const QModelIndex band = model.index(0, 3, rock);
        QCOMPARE(model.parent(band), rock);
        QCOMPARE(model.node_from_index(QModelIndex()), nullptr);
        QStringList headers;
        for (int s = 0; s < model.columnCount(); ++s) {
            headers << model.headerData(s, Qt::Horizontal).toString();
        }
        QCOMPARE(headers, QStringList({"Title", "Album", "Artist", "Genre", "Composer", "Duration",
                                       "Size", "Path", "#", "Disc", "Year", "Length"}));
        QVERIFY(!model.headerData(12, Qt::Horizontal).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        // Other tests loop over columns 0 to 7 by number and expect the title first and the path
        // last, so these two constants must keep their values.
        QCOMPARE(C_TRACK, 0);
        QCOMPARE(C_PATH, 7);
    }

    void filter_data() {
        QTest::addColumn<QString>("grouping");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"Rock/Band/Live/Alpha", "Rock/Band/Live/Delta",
                              "rock/Other/Live/Bravo  Two", "TO_DO/NO_ARTIST/Folder/Charlie"};
        QTest::newRow("empty") << "Genre"
                               << "" << all;
        // The only text shared by the tracks is the unit in the Size cell, such as "4.77 MB", so a
        // lower-case query that finds all four shows that case is ignored.
        QTest::newRow("mb through every Size cell") << "Genre"
                                                    << "mb" << all;
        QTest::newRow("MB") << "Genre"
                            << "MB" << all;
        QTest::newRow("a folder in the path")
            << "Genre"
            << "folder" << QStringList{"TO_DO/NO_ARTIST/Folder/Charlie"};
        // Delta shows 10:00, Bravo 62:03 and Charlie 0:00, which all contain ":0". Alpha's 0:59
        // does not, so it is the one left out.
        QTest::newRow("colon and digit in durations")
            << "Genre"
            << ":0"
            << QStringList{"Rock/Band/Live/Delta", "rock/Other/Live/Bravo  Two",
                           "TO_DO/NO_ARTIST/Folder/Charlie"};
        QTest::newRow("one title: ancestors only, sibling hidden")
            << "Genre"
            << "elt" << QStringList{"Rock/Band/Live/Delta"};
        // A matching group row does not bring its tracks along.
        QTest::newRow("group rows match, tracks do not")
            << "Genre"
            << "to_do" << QStringList{"TO_DO/NO_ARTIST/Folder"};
        // The query is not trimmed: two spaces are searched for as they are, and only "Bravo  Two"
        // contains them. Trimming would turn this into an empty query and show all four tracks.
        QTest::newRow("spaces only, unchanged")
            << "Genre"
            << "  " << QStringList{"rock/Other/Live/Bravo  Two"};
        QTest::newRow("nothing") << "Album"
                                 << "zzz" << QStringList{};
        // The merged album row carries the first track's artist, Band, and doesn't match by
        // itself. It is shown because Bravo below it has the artist Other.
        QTest::newRow("album grouping") << "Album"
                                        << "other" << QStringList{"Live/Bravo  Two"};
    }
    void filter() {
        QFETCH(QString, grouping);
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        LibraryTreeModel model(rows_, grouping);
        LibraryFilter proxy;
        proxy.setSourceModel(&model);
        QAbstractItemModelTester tester(&proxy,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Recursive filtering keeps the ancestors of a matching row visible. Without it a matching
        // track would vanish whenever the groups above it don't match.
        QVERIFY(proxy.isRecursiveFilteringEnabled());
        QCOMPARE(proxy.pattern, QString());
        proxy.setQuery(query);
        QCOMPARE(proxy.pattern, query);
        QStringList leaves;
        visible_leaves(proxy, QModelIndex(), QString(), leaves);
        QCOMPARE(leaves, shown);
        // Clearing the query must bring back rows hidden before, including after "zzz", which had
        // hidden the whole tree.
        proxy.setQuery(QString());
        leaves.clear();
        visible_leaves(proxy, QModelIndex(), QString(), leaves);
        QCOMPARE(leaves.size(), 4);
    }

    void sorting_by_text_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("titles");
        // The cells are compared as text: "0:59", "10:00", "62:03", "9:59". The last is the
        // shortest but one, yet comes at the end because '9' sorts after '6'.
        QTest::newRow("duration ascending, as text: 10:00 before 9:59")
            << C_DURATION << int(Qt::AscendingOrder)
            << QStringList{"Alpha", "Delta", "Bravo  Two", "charlie"};
        // With case respected, "charlie" would come first here, since lower-case letters sort
        // after upper-case ones.
        QTest::newRow("title descending, case ignored")
            << C_TRACK << int(Qt::DescendingOrder)
            << QStringList{"Delta", "charlie", "Bravo  Two", "Alpha"};
        // charlie and Delta both show 0.00 MB, so only a stable sort keeps them in the order of
        // the source model.
        QTest::newRow("equal sizes keep the store's order")
            << C_FILESIZE << int(Qt::AscendingOrder)
            << QStringList{"charlie", "Delta", "Bravo  Two", "Alpha"};
    }
    void sorting_by_text() {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, titles);
        // All four tracks in one album; the third lower-cased and 9:59 long.
        std::vector<TrackRecord> one_album = rows_;
        // Rows are sorted only among siblings, so the tracks must share one album for the order to
        // cover all four. The loop changes a copy, because rows_ is used by other tests.
        for (TrackRecord& r : one_album) {
            r.album_name = "All";
            if (r.title == "Charlie") {
                r.title = "charlie";
                r.duration_ms = 599000;
            }
        }
        LibraryTreeModel model(one_album, QStringLiteral("Album"));
        LibraryFilter proxy;
        proxy.setSourceModel(&model);
        proxy.sort(column, Qt::SortOrder(order));
        const QModelIndex album = proxy.index(0, 0);
        QStringList shown;
        for (int r = 0; r < proxy.rowCount(album); ++r) {
            shown << proxy.index(r, 0, album).data().toString();
        }
        QCOMPARE(shown, titles);
    }

    // The columns offered in the header's menu: tag numbers and the length, sorted by value.
    void number_columns_show_and_sort_by_value() {
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        TrackRow two = track("L/G/A/Al/two.mp3", "Two", "A", "G", "Al", 3723000);
        // The three values are the track number, the disc and the year, in the order in which
        // their cells are checked below.
        two.numbers = {2, 1, 1999};
        TrackRow ten = track("L/G/A/Al/ten.mp3", "Ten", "A", "G", "Al", 61000);
        ten.numbers = {10, 1, 2001};
        const TrackRow none = track("L/G/A/Al/none.mp3", "None", "A", "G", "Al", 0);
        fixtures::add_tracks(db, {two, ten, none});
        LibraryTreeModel model(db, QStringLiteral("Album"));
        const QModelIndex album = model.index(0, 0);
        QStringList cells;
        for (int r = 0; r < model.rowCount(album); ++r) {
            for (const int c : {C_TRACK, C_TRACK_NUMBER, C_DISC, C_YEAR, C_LENGTH}) {
                cells << model.index(r, c, album).data().toString();
            }
        }
        // The Length column splits off hours, so 3723000 ms is 1:02:03 here but 62:03 under
        // Duration. A track without numbers shows empty cells and no zeros, while a length of 0
        // still shows 0:00.
        QCOMPARE(cells, QStringList({"Two", "2", "1", "1999", "1:02:03", "Ten", "10", "1", "2001",
                                     "1:01", "None", "", "", "", "0:00"}));
        for (const int c : {C_TRACK_NUMBER, C_DISC, C_YEAR, C_LENGTH}) {
            QVERIFY(!tree_columns()[size_t(c)].shown_by_default);
            QCOMPARE(model.index(0, c).data().toString(), QString()); // the album row
        }

        LibraryFilter proxy;
        proxy.setSourceModel(&model);
        // The album's index is fetched again after each sort, so the lambda doesn't depend on an
        // index from before the rows moved.
        const auto titles_sorted_by = [&](int column) {
            proxy.sort(column, Qt::AscendingOrder);
            QStringList titles;
            const QModelIndex shown = proxy.index(0, 0);
            for (int r = 0; r < proxy.rowCount(shown); ++r) {
                titles << proxy.index(r, 0, shown).data().toString();
            }
            return titles;
        };
        // The track numbers are 2 and 10. Compared as text, "10" would come before "2" and put Ten
        // ahead of Two. The track without a number sorts before both.
        QCOMPARE(titles_sorted_by(C_TRACK_NUMBER), QStringList({"None", "Two", "Ten"}));
        QCOMPARE(titles_sorted_by(C_LENGTH), QStringList({"None", "Ten", "Two"}));
        QCOMPARE(titles_sorted_by(C_YEAR), QStringList({"None", "Two", "Ten"}));
    }

    // Each row: what the store says of the renamed track afterwards, and whether its row can
    // show it in place (else only a rebuild shows it right).
    void a_renamed_track_is_shown_in_place_data() {
        QTest::addColumn<QString>("new_path");
        QTest::addColumn<QString>("genre");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("in_place");
        // The number stays 2, between First and Third, and the groups stay the same, so only the
        // row's own cells change.
        QTest::newRow("new name and title") << "L/G/A/Al/2 new.mp3"
                                            << "G" << 2 << true;
        // The track now belongs below a genre that the tree doesn't have yet, which can't be shown
        // by changing cells alone.
        QTest::newRow("another genre moves it") << "L/G/A/Al/2 new.mp3"
                                                << "Jazz" << 2 << false;
        // The path is unchanged, but number 9 belongs after Third with number 3, so the row would
        // have to move.
        QTest::newRow("another place in the album") << "L/G/A/Al/b.mp3"
                                                    << "G" << 9 << false;
    }
    // The order matters: the model is built first, then the store is changed, and only then is
    // refresh_track() given the old and the new path. The old path finds the row in the tree, and
    // the store already has to hold the track under the new one.
    void a_renamed_track_is_shown_in_place() {
        QFETCH(QString, new_path);
        QFETCH(QString, genre);
        QFETCH(int, number);
        QFETCH(bool, in_place);
        QTemporaryDir dir;
        LibraryDB db(dir.path());
        TrackRow first = track("L/G/A/Al/a.mp3", "First", "A", "G", "Al");
        first.numbers.track = 1;
        TrackRow second = track("L/G/A/Al/b.mp3", "Second", "A", "G", "Al");
        second.numbers.track = 2;
        TrackRow third = track("L/G/A/Al/c.mp3", "Third", "A", "G", "Al");
        third.numbers.track = 3;
        fixtures::add_tracks(db, {first, second, third});
        LibraryTreeModel model(db, QStringLiteral("Genre"));
        QAbstractItemModelTester tester(&model);
        // An old path that is not in the tree is refused, even though the new path names a track
        // that is.
        QVERIFY(!model.refresh_track(db, "L/G/A/Al/nowhere.mp3", "L/G/A/Al/b.mp3"));

        db.remove_track_by_path("L/G/A/Al/b.mp3");
        TrackRow renamed = track(new_path, "New", "A", genre, "Al");
        renamed.numbers.track = number;
        fixtures::add_track(db, renamed);
        // Taken after the store has changed but before the refresh. When the refresh returns
        // false, the cells must still equal this copy, so a refusal may not leave a half-updated
        // row.
        const QStringList before = all_cells(model);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QCOMPARE(model.refresh_track(db, "L/G/A/Al/b.mp3", new_path), in_place);
        if (!in_place) {
            QCOMPARE(all_cells(model), before);
            return;
        }
        // One signal for one row: views repaint it and keep their selection and expanded groups,
        // which a rebuild would lose.
        QCOMPARE(changed.size(), 1);
        const QModelIndex at = model.track_index(new_path);
        QVERIFY(at.isValid());
        QCOMPARE(at.row(), 1);
        QCOMPARE(at.data().toString(), QStringLiteral("New"));
        QCOMPARE(at.siblingAtColumn(C_PATH).data().toString(), new_path);
        // The lookup by path must follow the rename as well; a stale entry would still lead from
        // the old path to this row.
        QVERIFY(!model.track_index("L/G/A/Al/b.mp3").isValid());
    }

    void drag_carries_a_marker() {
        LibraryTreeModel model(rows_, QStringLiteral("Genre"));
        const QModelIndexList indexes{model.index(0, 0), model.index(0, 1)};
        // mimeData() returns a new object that belongs to the caller, so the pointer takes it
        // over. The two indexes are cells of one row, as in a drag of a selected row.
        std::unique_ptr<QMimeData> mime(model.mimeData(indexes));
        QVERIFY(mime);
        QCOMPARE(mime->formats(), model.mimeTypes());
    }
};

// The test class is declared in a .cpp file, so the code that moc generates for Q_OBJECT has to be
// included below it; otherwise its definitions are missing when linking.
QTEST_MAIN(LibraryTreeModelTest)
#include "tst_library_tree_model.moc"
