#pragma once

#include <QString>
#include <QStringList>

// The paths a playlist file names, its "#EXTM3U" line set aside; a line that does not end
// in CR LF, or a file that cannot be read, gives the marker "<bad file>".
QStringList mirror_paths(const QString& m3u8_path);

// True when ffprobe, another program, opens the file and finds some length in it.
bool ffprobe_opens(const QString& path);
