#pragma once

#include <QString>
#include <vector>

// One planned file of an import: where it goes, with which tags, and whether it is taken.
struct ImportItem {
    QString source_path;
    QString album;
    QString artist;
    QString genre;
    QString composer;
    QString title;
    QString target_path;
    bool is_duplicate = false;
    bool include = true;
};

using ImportPlan = std::vector<ImportItem>;
