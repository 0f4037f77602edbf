#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Small damaged and crafted MP3/M4A files, built from real ffmpeg output: the shapes that made
// TagLib 1.13 overrun the heap, pad a file to hundreds of megabytes or damage the audio.
namespace damaged {

struct Case {
    const char* name;
    QByteArray bytes;
    QString ext; // ".mp3" or ".m4a"
};

// Builds every case from seeds made in dir.
QList<Case> cases(const QString& dir);

// A fragmented M4A with a title (moov with udta, then moof/mdat pairs).
QString make_fragmented_m4a(const QString& path);

// The offset of the atom reached by following names from the top (meta's version skipped),
// or -1.
qsizetype find_atom(const QByteArray& file, const QList<QByteArray>& names);

} // namespace damaged
