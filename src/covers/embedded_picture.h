#pragma once

#include <QByteArray>
#include <QString>

// The picture an audio file's tags carry (the front cover first), as its
// encoded bytes. Damaged files give nothing: a picture or tag beyond the size caps is not
// read, so a lying size field cannot make us allocate without bound.
class EmbeddedPicture {
public:
    // No cover art is this large; anything beyond is taken as damage.
    static constexpr qsizetype MAX_PICTURE_BYTES = 20 * 1024 * 1024;
    // An ID3v2 tag claiming more than this is not parsed at all.
    static constexpr qint64 MAX_TAG_BYTES = 64 * 1024 * 1024;

    // The encoded picture, or an empty array when there is none or it cannot be read.
    // Never fails; safe from any thread.
    static QByteArray read(const QString& audio_path) noexcept;
};
