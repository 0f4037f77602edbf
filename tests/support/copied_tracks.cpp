/*
 * Builds a numbered album from one encode: the first pass makes 01.mp3 and its folders, and later
 * passes copy it, so the tracks share the same tags.
 */
#include "support/copied_tracks.h"

#include "support/audio_fixtures.h"

#include <QFile>
#include <stdexcept>

namespace fixtures {

QStringList copied_tracks(const QString& folder, int n) {
    QStringList paths;
    const QString album = folder + QStringLiteral("/Library/Rock/Band/Album/");
    for (int i = 1; i <= n; ++i) {
        const QString path = album + QStringLiteral("%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
        if (i == 1) {
            make_audio(path, {QStringLiteral("Song"), QStringLiteral("Album"),
                              QStringLiteral("Band"), QString(), QStringLiteral("Rock")});
        } else if (!QFile::copy(paths.front(), path)) {
            throw std::runtime_error("cannot copy a test track to " + path.toStdString());
        }
        paths << path;
    }
    return paths;
}

} // namespace fixtures
