#include "covers/cover_image.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

QImage CoverImage::thumbnail(const QByteArray& encoded, int side) noexcept {
    try {
        if (encoded.isEmpty() || encoded.size() > MAX_FILE_BYTES) {
            return QImage();
        }
        QBuffer buffer;
        buffer.setData(encoded);
        if (!buffer.open(QIODevice::ReadOnly)) {
            return QImage();
        }
        return read(buffer, side);
    } catch (...) {
        return QImage();
    }
}

QImage CoverImage::thumbnail_of_file(const QString& path, int side) noexcept {
    try {
        const QFileInfo info(path);
        if (!info.isFile() || info.size() <= 0 || info.size() > MAX_FILE_BYTES) {
            return QImage();
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return QImage();
        }
        return read(file, side);
    } catch (...) {
        return QImage();
    }
}

QImage CoverImage::read(QIODevice& device, int side) {
    QImageReader reader(&device);
    // Refuses pictures whose header claims more pixels than this before allocating them.
    reader.setAllocationLimit(MAX_DECODED_MIB);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Decoders that scale while reading allocate little, but a lying header could still
    // keep the thread busy for minutes.
    if (size.isValid() && qint64(size.width()) * size.height() > MAX_PIXELS) {
        return QImage();
    }
    if (size.isValid() && (size.width() > side || size.height() > side)) {
        // JPEG decodes straight to a smaller size, far cheaper than decoding in full.
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return QImage();
    }
    if (image.width() > side || image.height() > side) {
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}
