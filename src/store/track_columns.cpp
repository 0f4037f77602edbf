/*
 * Builds the SQL and the value lists that carry a TrackRecord to and from the tracks table, all
 * from the one list in track_columns(). upsert() and upsert_values() walk it in the same order and
 * both leave out id, so placeholders and values line up; full_read() and read_row() walk it whole
 * and then add the album's fields. Values are matched by position alone, so a change to one half
 * of a pair must be made in the other, or data lands in the wrong fields.
 */
#include "store/track_columns.h"

#include "store/library_db.h"

#include <QAnyStringView>
#include <QStringList>
#include <QUtf8StringView>
#include <limits>

namespace {

// A stored number as a record keeps it; NULL (not read yet) and damage read as 0.
int number_in(const RowView& row, int i) {
    const qint64 stored = row.int64(i);
    // Compared as 64 bits before the cast: 4294967297 would otherwise wrap to 1. It gives 0, as -5
    // does, while 2021 stays 2021.
    return stored > 0 && stored <= std::numeric_limits<int>::max() ? int(stored) : 0;
}

// Reads a text column into out, keeping out (and the text it shares) when it holds the same
// text already: rows read one after another share their repeated texts, unallocated.
void text_into(const RowView& row, int i, QString& out) {
    const std::string_view v = row.utf8(i);
    // Empty or NULL: as RowView::text reads it, so that a null text stays told apart.
    if (v.empty() || !QAnyStringView::equal(out, QUtf8StringView(v.data(), qsizetype(v.size())))) {
        out = QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    }
}

// The album's fields follow the track's columns in a full read, in this order.
const char* const ALBUM_FIELDS[] = {"name", "artist", "genre", "composer"};

using OnUpdate = TrackColumn::OnUpdate;

// The member pointer is a template argument rather than a captured value, so the lambdas capture
// nothing and convert to the plain function pointers TrackColumn holds.
template <QString TrackRecord::*Field>
TrackColumn text_column(const char* name, int since, OnUpdate on_update = OnUpdate::Write) {
    return {name, since, on_update, [](const TrackRecord& r) { return QVariant(r.*Field); },
            [](TrackRecord& r, const RowView& row, int i) { text_into(row, i, r.*Field); }};
}

// Takes the 64-bit value as stored, with no range check, unlike number_column.
template <qint64 TrackRecord::*Field>
TrackColumn int_column(const char* name, int since, OnUpdate on_update = OnUpdate::Write) {
    return {name, since, on_update, [](const TrackRecord& r) { return QVariant(r.*Field); },
            [](TrackRecord& r, const RowView& row, int i) { r.*Field = row.int64(i); }};
}

// Reaches through record.numbers. Only reading goes through number_in; writing stores the field as
// it is.
template <int TrackNumbers::*Field>
TrackColumn number_column(const char* name, int since, OnUpdate on_update = OnUpdate::Write) {
    return {
        name, since, on_update, [](const TrackRecord& r) { return QVariant(r.numbers.*Field); },
        [](TrackRecord& r, const RowView& row, int i) { r.numbers.*Field = number_in(row, i); }};
}

} // namespace

const std::vector<TrackColumn>& track_columns() {
    // Entries may not be reordered on one side only: their index here is the column index in
    // read_row. Each one takes the default Write, so a reread file overwrites it, except path,
    // which upsert() leaves alone.
    static const std::vector<TrackColumn> columns = {
        int_column<&TrackRecord::id>("id", 0),
        int_column<&TrackRecord::album_id>("album_id", 0),
        text_column<&TrackRecord::title>("title", 0),
        text_column<&TrackRecord::artist>("artist", 0),
        text_column<&TrackRecord::genre>("genre", 0),
        text_column<&TrackRecord::composer>("composer", 0),
        int_column<&TrackRecord::duration_ms>("duration_ms", 0),
        int_column<&TrackRecord::file_size>("file_size", 0),
        text_column<&TrackRecord::path>("path", 0),
        text_column<&TrackRecord::filename>("filename", 0),
        int_column<&TrackRecord::mtime>("mtime", 0),
        int_column<&TrackRecord::ctime>("ctime", 0),
        number_column<&TrackNumbers::track>("track_number", 2),
        number_column<&TrackNumbers::disc>("disc_number", 2),
        number_column<&TrackNumbers::year>("year", 2),
    };
    return columns;
}

namespace track_sql {

// ON CONFLICT(path) needs a unique constraint or index on path; without one SQLite refuses to
// prepare the statement.
const QString& upsert() {
    static const QString sql = [] {
        QStringList names;
        QStringList updates;
        for (const TrackColumn& c : track_columns()) {
            const QString name = QString::fromLatin1(c.name);
            // record.id is never sent; the caller learns the row's id from RETURNING.
            if (name == QLatin1String("id")) {
                continue;
            }
            names << name;
            // path is what the conflict was found by, so it is equal already. A Keep column is
            // named in the INSERT but not here, so an existing row keeps its value. With the
            // present list that makes 14 names and 13 updates.
            if (name != QLatin1String("path") && c.on_update == TrackColumn::OnUpdate::Write) {
                // excluded is the row that could not be inserted; arg() fills both places, giving
                // "title = excluded.title".
                updates << QStringLiteral("%1 = excluded.%1").arg(name);
            }
        }
        // One statement: a row already under the path is brought up to date and keeps its id.
        return QStringLiteral("INSERT INTO tracks(%1) VALUES(%2) ON CONFLICT(path) DO UPDATE SET"
                              " %3 RETURNING id")
            .arg(names.join(QStringLiteral(", ")),
                 QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")),
                 updates.join(QStringLiteral(", ")));
    }();
    return sql;
}

// Keep columns are included too, since the INSERT half binds them.
QVariantList upsert_values(const TrackRecord& record) {
    QVariantList values;
    values.reserve(qsizetype(track_columns().size()) - 1);
    for (const TrackColumn& c : track_columns()) {
        if (qstrcmp(c.name, "id") != 0) {
            values << c.get(record);
        }
    }
    return values;
}

QString full_read(int store_version) {
    QStringList select;
    for (const TrackColumn& c : track_columns()) {
        // NULL holds the place of a column the store lacks, so later positions do not shift. At
        // version 1 title reads as t.title but year as NULL, which number_in turns into 0.
        select << (c.since_version <= store_version ? QStringLiteral("t.") + QLatin1String(c.name)
                                                    : QStringLiteral("NULL"));
    }
    for (const char* field : ALBUM_FIELDS) {
        select << QStringLiteral("a.") + QLatin1String(field);
    }
    // An inner join: a track whose album row is missing is not returned.
    return QStringLiteral("SELECT %1 FROM tracks t JOIN albums a ON a.id = t.album_id")
        .arg(select.join(QStringLiteral(", ")));
}

// Passing the same record for successive rows is what lets text_into keep repeated texts; each
// column's field is set anew, so nothing stale remains.
void read_row(const RowView& row, TrackRecord& record) {
    const std::vector<TrackColumn>& columns = track_columns();
    const int n = int(columns.size());
    for (int i = 0; i < n; ++i) {
        columns[size_t(i)].set(record, row, i);
    }
    // The album fields start right after the track's columns: with 15 of those, at indexes 15 to
    // 18, in the order of ALBUM_FIELDS.
    text_into(row, n, record.album_name);
    text_into(row, n + 1, record.album_artist);
    text_into(row, n + 2, record.album_genre);
    text_into(row, n + 3, record.album_composer);
}

} // namespace track_sql
