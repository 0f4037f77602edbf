#pragma once

#include "store/track_record.h"

#include <QString>
#include <QVariant>
#include <vector>

class RowView;

// One column of the tracks table: its name, the store version that added it, whether a row
// stored again under its path takes the record's value, and how its value goes between the
// column and a TrackRecord. The list drives the track's insert and update and its full read,
// so a new column is one entry here (and its migration step).
struct TrackColumn {
    // Write: the value comes from the file and every store of the row writes it. Keep: the
    // user's own (a play count, a rating): written when the row is made, kept when a reread
    // file stores the row again.
    enum class OnUpdate { Write, Keep };

    const char* name;
    int since_version; // 0: in the first layout
    OnUpdate on_update;
    QVariant (*get)(const TrackRecord&);
    void (*set)(TrackRecord&, const RowView&, int index);
};

// In table order; id first.
const std::vector<TrackColumn>& track_columns();

namespace track_sql {

// Inserts a record's row, or brings the row already under its path up to date keeping its id;
// returns the id. Binds every column but id, in list order.
const QString& upsert();
// Every column of the tracks (aliased t) and the album's fields (aliased a) for a store at
// the version given; a column newer than the store reads as NULL. Ends with the join, so a
// WHERE or ORDER BY may follow.
QString full_read(int store_version);
// The values upsert() binds, in its order.
QVariantList upsert_values(const TrackRecord& record);
// Fills record from a row of full_read().
void read_row(const RowView& row, TrackRecord& record);

} // namespace track_sql
