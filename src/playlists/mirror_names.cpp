/*
 * Derives the file names from the given list alone, without looking at the disk.
 */
#include "playlists/mirror_names.h"

#include "app/library_layout.h"

#include <QSet>
#include <algorithm>

const char* const MirrorNames::EXTENSION = ".m3u8";
const char* const MirrorNames::FALLBACK_NAME = "Playlist";

std::map<qint64, QString> MirrorNames::assign(std::vector<PlaylistInfo> playlists) {
    std::sort(playlists.begin(), playlists.end(),
              [](const PlaylistInfo& a, const PlaylistInfo& b) { return a.id < b.id; });
    const QString extension = QString::fromLatin1(EXTENSION);
    std::map<qint64, QString> names;
    QSet<QString> taken;
    for (const PlaylistInfo& p : playlists) {
        QString base = sanitize_filename(p.name);
        if (base.isEmpty()) {
            base = QString::fromLatin1(FALLBACK_NAME);
        }
        QString candidate = base;
        // With ids 1, 2 and 3 named "Mix", "mix" and "MIX", the results are "Mix.m3u8", "mix
        // (2).m3u8" and "MIX (3).m3u8". Suffixed names are entered as taken too, so a later
        // playlist really called "Mix (2)" becomes "Mix (2) (2)".
        for (int n = 2; taken.contains(candidate.toCaseFolded()); ++n) {
            candidate = base + QStringLiteral(" (%1)").arg(n);
        }
        taken.insert(candidate.toCaseFolded());
        names[p.id] = candidate + extension;
    }
    return names;
}
