/*
 * Shows the current track's cover, fetched asynchronously: show_track records the path and asks
 * loader_, whose loaded signal ends in on_loaded. An answer for a path other than track_ is
 * dropped, so skipping quickly through tracks cannot bring up an earlier one's cover.
 */
#include "ui/cover_view.h"

#include "covers/cover_loader.h"
#include "covers/cover_thumbnail_cache.h"

#include <QImage>
#include <QPixmap>

CoverView::CoverView(const QString& cache_dir, QWidget* parent)
    : QLabel(parent),
      loader_(new CoverLoader(std::make_shared<CoverThumbnailCache>(cache_dir), this)) {
    setFixedSize(SIDE, SIDE);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::StyledPanel);
    connect(loader_, &CoverLoader::loaded, this, &CoverView::on_loaded);
}

void CoverView::show_track(const QString& audio_path) {
    if (audio_path == track_) {
        return;
    }
    // Set before the loader is asked and before the direct on_loaded call below, which would
    // otherwise fail its path check.
    track_ = audio_path;
    if (audio_path.isEmpty()) {
        loader_->cancel();
        on_loaded(QString(), QImage(), QString());
        return;
    }
    loader_->request(audio_path);
}

void CoverView::on_loaded(const QString& audio_path, const QImage& image, const QString& file) {
    if (audio_path != track_) {
        return;
    }
    // The frame takes its width on both sides: a width of 1 leaves 96 - 2 = 94 pixels.
    const int side = SIDE - 2 * frameWidth();
    setPixmap(image.isNull() ? QPixmap()
                             : QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio,
                                                               Qt::SmoothTransformation)));
    setToolTip(image.isNull() ? QString() : QStringLiteral("Cover"));
    if (file != cover_file_) {
        cover_file_ = file;
        emit cover_changed(cover_file_);
    }
}
