#pragma once

#include <QString>

// The FFmpeg executable: the local copy in "ffmpeg" beside the executable when present,
// otherwise the bare name, found through the search path.
QString ffmpeg_guess_path();
QString ffmpeg_location_in(const QString& app_dir);

// Sets FFMPEG_BINARY when unset and puts a local copy's folder in front of PATH, so that
// every ffmpeg process started later inherits them. Runs before the Qt application exists.
void publish_ffmpeg_environment(const QString& location);
