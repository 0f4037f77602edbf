/*
 * Picks the image that stands for an album folder by giving each file name a rank and keeping the
 * lowest. The name check uses the same ranking, so both agree on what a cover is called.
 */
#include "fileops/folder_cover.h"

#include "app/path_flavour.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Order is preference: rank() computes with these positions, and its loops and factor rely on
// three entries in both tables.
const QString STEMS[] = {QStringLiteral("cover"), QStringLiteral("folder"),
                         QStringLiteral("front")};
const QString EXTENSIONS[] = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png")};

// Lower is preferred; -1 for a name that is no cover.
int rank(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // Turns away names without a dot (-1) and names such as ".jpg" (0), which have no stem.
    if (dot <= 0) {
        return -1;
    }
    const QString stem = file_name.left(dot);
    const QString ext = file_name.mid(dot + 1);
    for (int s = 0; s < 3; ++s) {
        if (stem.compare(STEMS[s], Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (int e = 0; e < 3; ++e) {
            if (ext.compare(EXTENSIONS[e], Qt::CaseInsensitive) == 0) {
                // The stem outweighs the extension: cover.png gives 0 * 3 + 2 = 2 and beats
                // folder.jpg at 1 * 3 + 0 = 3.
                return s * 3 + e;
            }
        }
    }
    return -1;
}

} // namespace

bool FolderCover::is_cover_name(const QString& file_name) {
    return rank(file_name) >= 0;
}

std::optional<QString> FolderCover::find(const QString& folder) noexcept {
    try {
        // Sorted by name, so of two names that differ in case only the same one always wins.
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        int best_rank = -1;
        QString best;
        for (const QFileInfo& entry : entries) {
            const int r = rank(entry.fileName());
            // The strict comparison keeps the first of equal ranks.
            if (r >= 0 && (best_rank < 0 || r < best_rank) && entry.isFile()) {
                best_rank = r;
                best = join_path(folder, entry.fileName());
            }
        }
        if (best_rank >= 0) {
            return best;
        }
    } catch (...) {
    }
    // Also reached after an exception, so a failed listing looks like a folder without a cover.
    return std::nullopt;
}
