#include "store/schema_migrations.h"

const std::vector<MigrationStep>& migration_steps() {
    static const std::vector<MigrationStep> steps = {
        // 1: file times in nanoseconds, so a change within the same second is not taken for
        // an unchanged file. Whole seconds become the start of their second; files with a
        // finer time are read once more by the next reconcile.
        {1,
         {"UPDATE tracks SET mtime = mtime * 1000000000 WHERE mtime IS NOT NULL",
          "UPDATE tracks SET ctime = ctime * 1000000000 WHERE ctime IS NOT NULL"}},
        // 2: track number, disc number and year from the tags; 0 where the tags have none.
        // Rows from before have NULL there, which the next reconcile takes as a reason to
        // read their files again even when time and size are unchanged.
        {2,
         {"ALTER TABLE tracks ADD COLUMN track_number INTEGER",
          "ALTER TABLE tracks ADD COLUMN disc_number INTEGER",
          "ALTER TABLE tracks ADD COLUMN year INTEGER"}},
    };
    return steps;
}

int latest_schema_version() {
    return migration_steps().empty() ? 0 : migration_steps().back().version;
}
