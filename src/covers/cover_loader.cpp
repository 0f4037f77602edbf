#include "covers/cover_loader.h"

#include <QMetaObject>

CoverLoader::CoverLoader(std::shared_ptr<CoverThumbnailCache> cache, QObject* parent)
    : QObject(parent), cache_(std::move(cache)) {
    pool_.setMaxThreadCount(1);
    // Thumbnails of files long gone would otherwise pile up.
    pool_.start([cache = cache_] { cache->trim(); });
}

CoverLoader::~CoverLoader() {
    cancel();
    pool_.clear();
    pool_.waitForDone();
}

void CoverLoader::request(const QString& audio_path) {
    const quint64 ticket = ++*latest_;
    // Requests still waiting are out of date now and end at once when their turn comes.
    pool_.start([this, cache = cache_, latest = latest_, ticket, audio_path] {
        if (latest->load() != ticket) {
            return;
        }
        const CoverThumbnailCache::Thumbnail found = cache->for_track(audio_path);
        // This object outlives the job (the destructor waits for it); events posted to it
        // are dropped when it goes.
        QMetaObject::invokeMethod(
            this,
            [this, latest, ticket, audio_path, found] {
                if (latest->load() == ticket) {
                    emit loaded(audio_path, found.image, found.file);
                }
            },
            Qt::QueuedConnection);
    });
}

void CoverLoader::cancel() {
    ++*latest_;
}
