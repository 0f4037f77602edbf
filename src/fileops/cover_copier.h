#pragma once

#include "fileops/import_item.h"

#include <QHash>
#include <QSet>
#include <QString>

class FileOps;

// Brings a source folder's cover image (see FolderCover) along into the album folder an import
// copies its tracks to. Only a source folder whose imported tracks all go to one album folder
// gives its cover; an album folder that has a cover keeps it. A failed copy is logged and never
// fails the import of the audio.
class CoverCopier {
public:
    CoverCopier(const FileOps& ops, const ImportPlan& plan);

    // Called once the item has been copied into its album folder; looks at each album folder
    // once per run. Never fails.
    void bring_along(const ImportItem& item) noexcept;

private:
    const FileOps& ops_;
    // Source folder -> the one album folder its tracks go to; empty when they go to several.
    QHash<QString, QString> album_of_source_;
    QSet<QString> done_;
};
