#pragma once

#include <QLabel>
#include <QString>

class CoverLoader;
class QImage;

// The player area's picture of the album that plays. Covers are looked up off the UI thread;
// until one arrives, and for a track without one, the box stays empty.
class CoverView : public QLabel {
    Q_OBJECT

public:
    static constexpr int SIDE = 96;

    // Thumbnails are kept in cache_dir.
    explicit CoverView(const QString& cache_dir, QWidget* parent = nullptr);

    // Shows the cover of the track at an absolute path; an empty path clears the box.
    void show_track(const QString& audio_path);
    // The shown cover's thumbnail file (for the desktop's media controls); empty when none.
    const QString& cover_file() const { return cover_file_; }
    const QString& track() const { return track_; }
    CoverLoader& loader() { return *loader_; }

signals:
    // The shown cover changed; file is empty when the track has none.
    void cover_changed(const QString& file);

private:
    void on_loaded(const QString& audio_path, const QImage& image, const QString& file);

    CoverLoader* loader_;
    QString track_;
    QString cover_file_;
};
