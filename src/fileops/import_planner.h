#pragma once

#include "app/stop_token.h"
#include "audio/tag_io.h"
#include "fileops/import_item.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

// Plans an import: one item per MP3/M4A file below the source folders, with its target in
// the canonical layout of root and its tags. Changes nothing on disk.
class ImportPlanner {
public:
    // readers: threads reading tags, 0 meaning one per core and 1 reading on the caller's
    // thread; the plan is the same whatever their number.
    explicit ImportPlanner(QString root_dir, int readers = 0)
        : root(std::move(root_dir)), readers_(readers) {}

    const QString root;
    // Titles and albums from the files' tags where they have them, rather than from the file
    // and folder names.
    bool keep_tags = false;

    // The name of the file's parent folder.
    static QString detect_album_name(const QString& file_path);
    // The title and album the file and folder names give.
    static QString title_from_names(const QString& file_path);
    static QString album_from_names(const QString& file_path);
    // The item's title and album from its tags (from its names where a tag is empty) or from
    // its names.
    static void take_titles_and_albums(ImportItem& item, bool from_tags);
    // Canonical album folder of (genre, artist, album) under root, joined with file_name
    // under the rules of every name part (file_name_part).
    QString build_target_path(const QString& genre, const QString& artist, const QString& album,
                              const QString& file_name) const;
    // All MP3 files of a source before its M4A files, in listing order; a source that is an
    // MP3 or M4A file gives itself. A missing source gives nothing; another listing failure
    // throws and no plan is returned.
    // Told after each planned file (planned, total); once stop is requested it stops between
    // files and what it gives is only the part planned so far.
    ImportPlan plan_from_sources(const QStringList& sources,
                                 const std::function<void(int planned, int total)>& progress = {},
                                 const StopToken& stop = {}) const;

    // The audio files a source stands for, as planned.
    static QStringList source_files(const QString& source);

    // True when folder holds an entry (file or folder) named name, letter case ignored.
    // A missing, unlistable or non-folder path holds nothing; other failures throw.
    static bool folder_holds_name(const QString& folder, const QString& name);

private:
    ImportItem plan_item(const QString& path, const TagIO::PlanRead& read,
                         QHash<QString, QSet<QString>>& listed) const;

    int readers_ = 0;
};
