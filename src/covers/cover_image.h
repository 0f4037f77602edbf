#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QIODevice;

// Decodes a cover picture straight to a thumbnail no larger than side x side, keeping its
// aspect. Damaged or oversized pictures give a null image, never a crash or an unbounded
// allocation.
class CoverImage {
public:
    // The largest image, decoded, that we accept (width x height x 4 bytes).
    static constexpr int MAX_DECODED_MIB = 128;
    // No cover has more pixels than this (about 7000 x 7000).
    static constexpr qint64 MAX_PIXELS = 50'000'000;
    // Image files beyond this size are not read.
    static constexpr qint64 MAX_FILE_BYTES = 20 * 1024 * 1024;

    static QImage thumbnail(const QByteArray& encoded, int side) noexcept;
    static QImage thumbnail_of_file(const QString& path, int side) noexcept;

private:
    static QImage read(QIODevice& device, int side);
};
