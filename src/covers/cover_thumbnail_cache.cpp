#include "covers/cover_thumbnail_cache.h"

#include "covers/cover_image.h"
#include "covers/embedded_picture.h"
#include "fileops/folder_cover.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMutexLocker>
#include <QSaveFile>
#include <algorithm>

namespace {

constexpr int NO_EMBEDDED_ITEMS = 4096;
const QString JPG = QStringLiteral(".jpg");
const QString PNG = QStringLiteral(".png");

} // namespace

QString CoverThumbnailCache::folder_in(const QString& app_dir) {
    return QDir(app_dir).filePath(QStringLiteral("cover_cache"));
}

CoverThumbnailCache::CoverThumbnailCache(QString cache_dir, int side, int memory_items)
    : cache_dir_(std::move(cache_dir)), side_(side), images_(memory_items),
      no_embedded_(NO_EMBEDDED_ITEMS) {}

QString CoverThumbnailCache::stem_for(const QString& source, qint64 mtime_ms, qint64 size) const {
    const QString key =
        QStringLiteral("%1\n%2\n%3\n%4").arg(source).arg(mtime_ms).arg(size).arg(side_);
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(cache_dir_).filePath(QString::fromLatin1(hash));
}

CoverThumbnailCache::Thumbnail CoverThumbnailCache::for_track(const QString& audio_path) noexcept {
    try {
        const QFileInfo audio(audio_path);
        if (!audio.isFile()) {
            return {};
        }
        const QString track_stem = stem_for(audio.absoluteFilePath(),
                                            audio.lastModified().toMSecsSinceEpoch(), audio.size());
        bool known_without = false;
        {
            QMutexLocker lock(&mutex_);
            known_without = no_embedded_.contains(track_stem);
        }
        if (!known_without) {
            Thumbnail cached = from_disk(track_stem);
            if (!cached.isNull()) {
                return cached;
            }
            const QByteArray picture = EmbeddedPicture::read(audio_path);
            if (!picture.isEmpty()) {
                ++decodes_;
                const QImage image = CoverImage::thumbnail(picture, side_);
                if (!image.isNull()) {
                    return store(track_stem, image);
                }
            }
            QMutexLocker lock(&mutex_);
            no_embedded_.insert(track_stem, new bool(true));
        }
        // A damaged embedded picture falls back to the folder's, like a missing one.
        const std::optional<QString> folder_cover = FolderCover::find(audio.path());
        if (!folder_cover) {
            return {};
        }
        const QFileInfo image_info(*folder_cover);
        const QString image_stem =
            stem_for(image_info.absoluteFilePath(), image_info.lastModified().toMSecsSinceEpoch(),
                     image_info.size());
        Thumbnail cached = from_disk(image_stem);
        if (!cached.isNull()) {
            return cached;
        }
        ++decodes_;
        const QImage image = CoverImage::thumbnail_of_file(*folder_cover, side_);
        return image.isNull() ? Thumbnail() : store(image_stem, image);
    } catch (...) {
        return {};
    }
}

CoverThumbnailCache::Thumbnail CoverThumbnailCache::from_disk(const QString& stem) {
    for (const QString& ext : {JPG, PNG}) {
        const QString file = stem + ext;
        Thumbnail remembered = from_memory(file);
        if (!remembered.isNull()) {
            return remembered;
        }
        if (!QFileInfo::exists(file)) {
            continue;
        }
        // Our own small file, but read with the same caps: the folder is only a cache.
        const QImage image = CoverImage::thumbnail_of_file(file, side_);
        if (!image.isNull()) {
            mark_used(file);
            remember(file, image);
            return {image, file};
        }
    }
    return {};
}

// The modification time tells trim what was used lately; refreshed at most once a day, so a
// read seldom costs a write.
void CoverThumbnailCache::mark_used(const QString& file) {
    const QDateTime now = QDateTime::currentDateTime();
    if (QFileInfo(file).lastModified().secsTo(now) < 24 * 3600) {
        return;
    }
    QFile f(file);
    if (f.open(QIODevice::Append)) {
        f.setFileTime(now, QFileDevice::FileModificationTime);
    }
}

void CoverThumbnailCache::trim(qint64 max_bytes) noexcept {
    try {
        QFileInfoList files =
            QDir(cache_dir_).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        qint64 total = 0;
        for (const QFileInfo& f : files) {
            total += f.size();
        }
        if (total <= max_bytes) {
            return;
        }
        std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.lastModified() < b.lastModified();
        });
        for (const QFileInfo& f : files) {
            if (total <= max_bytes) {
                break;
            }
            if (QFile::remove(f.filePath())) {
                total -= f.size();
            }
        }
    } catch (...) {
        // Tidying only: a folder that cannot be listed stays as it is.
    }
}

CoverThumbnailCache::Thumbnail CoverThumbnailCache::store(const QString& stem,
                                                          const QImage& image) {
    // Photographs are far smaller as JPEG; a picture with transparency keeps it as PNG.
    const bool alpha = image.hasAlphaChannel();
    const QString file = stem + (alpha ? PNG : JPG);
    // A cache folder that cannot be written costs the next run a decode, nothing more.
    if (!QDir().mkpath(cache_dir_)) {
        return {image, QString()};
    }
    // Written under a temporary name and renamed when complete, so a reader never meets
    // half a thumbnail.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        return {image, QString()};
    }
    QImageWriter writer(&out, alpha ? "png" : "jpg");
    if (!alpha) {
        writer.setQuality(90);
    }
    if (!writer.write(image) || !out.commit()) {
        return {image, QString()};
    }
    remember(file, image);
    return {image, file};
}

CoverThumbnailCache::Thumbnail CoverThumbnailCache::from_memory(const QString& file) {
    QMutexLocker lock(&mutex_);
    const QImage* image = images_.object(file);
    // A thumbnail removed from the disk meanwhile is made again, so its file can be offered.
    if (!image || !QFileInfo::exists(file)) {
        return {};
    }
    return {*image, file};
}

void CoverThumbnailCache::remember(const QString& file, const QImage& image) {
    QMutexLocker lock(&mutex_);
    images_.insert(file, new QImage(image));
}
