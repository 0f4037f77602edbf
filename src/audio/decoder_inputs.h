#pragma once

#include <QString>

// What every decoder asks of a file before decoding it.

// The file's path as the user knows it, for messages.
QString shown_audio_path(const QString& absolute_path);

// The track's length in whole milliseconds as its tags and container give it, without
// decoding it; 0 or less when they hold no audio. Throws "File not found: {path}" for a
// missing file.
qint64 tagged_length_ms(const QString& absolute_path);

// Whether the decoder reads iTunes' gapless tag (iTunSMPB) of the file: as its kind says
// (FileKind::itunes_gapless_tag), decided from the bytes; yes for a file of no known kind.
bool reads_itunes_gapless_tag(const QString& absolute_path);
