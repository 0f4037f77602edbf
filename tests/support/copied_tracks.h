#pragma once

#include <QString>
#include <QStringList>

namespace fixtures {

// n real MP3 files below folder/Library/Rock/Band/Album (01.mp3, 02.mp3, ...): one made with
// ffmpeg, the rest copies of it, so that a library of many tracks costs one encode. Gives
// their paths in order.
QStringList copied_tracks(const QString& folder, int n);

} // namespace fixtures
