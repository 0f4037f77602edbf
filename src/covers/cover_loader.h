#pragma once

#include "covers/cover_thumbnail_cache.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>

// Looks covers up on a thread of its own and hands them to the UI thread by signal, so a
// slow disk never holds the window. Only the newest request counts: one made meanwhile
// replaces any that has not started, and older results are not delivered. The destructor
// waits for the lookup under way.
class CoverLoader : public QObject {
    Q_OBJECT

public:
    explicit CoverLoader(std::shared_ptr<CoverThumbnailCache> cache, QObject* parent = nullptr);
    ~CoverLoader() override;

    // Looks up the cover of the track at an absolute path; loaded follows.
    void request(const QString& audio_path);
    // Forgets the request under way: its result is not delivered.
    void cancel();

    const std::shared_ptr<CoverThumbnailCache>& cache() const { return cache_; }

signals:
    // image is null and file empty when the track has no cover.
    void loaded(const QString& audio_path, const QImage& image, const QString& file);

private:
    std::shared_ptr<CoverThumbnailCache> cache_;
    std::shared_ptr<std::atomic<quint64>> latest_ = std::make_shared<std::atomic<quint64>>(0);
    QThreadPool pool_;
};
