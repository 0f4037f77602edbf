#pragma once

#include <vector>

// One numbered change of the store's layout, applied in one transaction and recorded in
// PRAGMA user_version. Steps are only ever added at the end, never changed once released.
struct MigrationStep {
    int version;
    std::vector<const char*> statements;
};

const std::vector<MigrationStep>& migration_steps();
int latest_schema_version();
