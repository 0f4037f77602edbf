#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QString>
#include <atomic>

// Finds a track's cover (its embedded picture, else the album folder's cover image) and keeps
// a scaled thumbnail of it on disk, keyed by the source's path, modification time and size,
// so a later run shows it without decoding the source again. Only a few thumbnails stay in
// memory. Reads the disk: use it off the UI thread. Safe from several threads.
class CoverThumbnailCache {
public:
    static constexpr int DEFAULT_SIDE = 256;
    static constexpr int DEFAULT_MEMORY_ITEMS = 24;
    // What the cache folder may hold before its least recently used thumbnails go.
    static constexpr qint64 MAX_DISK_BYTES = 256LL * 1024 * 1024;

    struct Thumbnail {
        QImage image;
        // The thumbnail's file in the cache folder; empty when the track has no cover.
        QString file;
        bool isNull() const { return image.isNull(); }
    };

    // The cache folder of an application folder.
    static QString folder_in(const QString& app_dir);

    explicit CoverThumbnailCache(QString cache_dir, int side = DEFAULT_SIDE,
                                 int memory_items = DEFAULT_MEMORY_ITEMS);

    // The cover of the track at an absolute path; a null thumbnail when it has none (or only
    // damaged ones) or the cache folder cannot be written. Never fails.
    Thumbnail for_track(const QString& audio_path) noexcept;

    // Removes the least recently used files of the cache folder until it holds at most
    // max_bytes. Never fails.
    void trim(qint64 max_bytes = MAX_DISK_BYTES) noexcept;

    const QString& cache_dir() const { return cache_dir_; }
    int side() const { return side_; }
    // How many source pictures this instance has decoded.
    int decodes() const { return decodes_.load(); }

private:
    // Where the thumbnail of a source in this state goes, without its extension.
    QString stem_for(const QString& source, qint64 mtime_ms, qint64 size) const;
    Thumbnail from_disk(const QString& stem);
    Thumbnail store(const QString& stem, const QImage& image);
    Thumbnail from_memory(const QString& file);
    void mark_used(const QString& file);
    void remember(const QString& file, const QImage& image);

    const QString cache_dir_;
    const int side_;
    std::atomic<int> decodes_{0};

    QMutex mutex_;
    // Thumbnail file -> its pixels, least recently used dropped first.
    QCache<QString, QImage> images_;
    // Track states known to carry no usable picture, so their tags are not read again.
    QCache<QString, bool> no_embedded_;
};
