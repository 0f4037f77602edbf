/*
 * Works out from the whole import plan which source folders feed a single album folder, then
 * copies such a folder's cover as its items finish. The constructor fills the map that later calls
 * only read, so the plan must be complete by then. The first item to reach an album folder settles
 * the matter for it, whatever comes of the attempt.
 */
#include "fileops/cover_copier.h"

#include "app/diagnostics.h"
#include "app/library_layout.h"
#include "app/path_flavour.h"
#include "fileops/file_ops.h"
#include "fileops/file_transfer.h"
#include "fileops/folder_cover.h"

#include <QFileInfo>
#include <stdexcept>

CoverCopier::CoverCopier(const FileOps& ops, const ImportPlan& plan) : ops_(ops) {
    for (const ImportItem& item : plan) {
        if (!item.include || item.is_duplicate) {
            continue;
        }
        const QString source = QFileInfo(item.source_path).path();
        const QString album = QFileInfo(item.target_path).path();
        const auto it = album_of_source_.constFind(source);
        // An empty entry stays empty, since a later album differs from it too: targets A, B, A
        // leave A, then empty, then empty.
        if (it == album_of_source_.constEnd()) {
            album_of_source_.insert(source, album);
        } else if (*it != album) {
            // A folder of mixed albums: whose cover it holds is anyone's guess.
            album_of_source_[source] = QString();
        }
    }
}

void CoverCopier::bring_along(const ImportItem& item) noexcept {
    QString from;
    QString to;
    try {
        const QString source = QFileInfo(item.source_path).path();
        const QString album = album_of_source_.value(source);
        if (album.isEmpty() || done_.contains(album)) {
            return;
        }
        // Marked before the search, so a missing cover or a failed copy is not tried again for
        // each further track.
        done_.insert(album);
        const std::optional<QString> cover = FolderCover::find(source);
        if (!cover || FolderCover::find(album)) {
            return;
        }
        from = *cover;
        to = join_path(album, QFileInfo(from).fileName());
        if (path_too_long(to)) {
            throw std::runtime_error(QStringLiteral("Target path too long (%1 chars)")
                                         .arg(code_point_count(to))
                                         .toStdString());
        }
        // A file that took the name meanwhile is kept: TargetExists leaves it alone.
        copy_file_no_replace(from, to);
    } catch (...) {
        // Both paths are declared outside the try so they can be named here; they are empty when
        // the failure came before a cover was found.
        ops_.log(QStringLiteral("IMPORT_COVER"),
                 from + QStringLiteral(" -> ") + to + QLatin1Char('\n') +
                     full_diagnostic_text(std::current_exception()));
    }
}
