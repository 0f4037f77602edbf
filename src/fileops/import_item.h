#pragma once

#include "app/track_numbers.h"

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
    // The file's own title and album tags (empty when it has none), whatever the plan takes.
    QString tag_title;
    QString tag_album;
    // Track, disc and year as the source file's tags give them.
    TrackNumbers numbers;
    QString target_path;
    bool is_duplicate = false;
    bool include = true;
    // Why the plan left the item unticked, as its Issue column says; empty when nothing did
    // (a duplicate, or the user's choice).
    QString issue;
};

using ImportPlan = std::vector<ImportItem>;
