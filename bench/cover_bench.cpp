// Cover thumbnails while scrolling past 100 albums, each with its own cover: the first time
// (every source decoded and its thumbnail written), from the disk cache in a later run, and
// from memory when scrolling back. Both kinds of source: cover.jpg beside the track and an
// APIC picture inside it.
// Usage: cover_bench [WORK_DIR] [RUNS]   (default /tmp/bramble-cover-bench, 3)
#include "covers/cover_thumbnail_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <attachedpictureframe.h>
#include <cstdio>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <stdexcept>
#include <vector>

namespace {

constexpr int ALBUMS = 100;
// The memory pass walks back over the covers shown last, indexes 99 down to 80. It must not exceed
// ALBUMS, or the index would fall below zero.
constexpr int SCROLL_BACK = 20;

// A 1000 x 1000 picture with a gradient and some grain, so it compresses like a photograph.
QByteArray cover_jpeg(int n) {
    QImage image(1000, 1000, QImage::Format_RGB32);
    // Seeding from n gives the same grain for the same album in every run, so results of separate
    // runs compare the same pictures.
    QRandomGenerator rng(quint32(n + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(rng.bounded(24));
            // The terms with n shift red and blue so that neighbouring albums get different
            // pictures. The mask wraps sums above 255: at x = 999 with n = 0 and grain 23, red is
            // 249 + 23 = 272, which becomes 16.
            line[x] = qRgb((x / 4 + n * 7 + grain) & 0xFF, (y / 4 + grain) & 0xFF,
                           ((x + y) / 8 + n * 13) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A short write counts as a failure too, so no truncated track or cover gets into the test
    // library.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// Adds the picture to an MP3 that already exists, so write_file has to come first.
void embed(const QString& path, const QByteArray& jpeg) {
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/jpeg");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(jpeg.constData(), unsigned(jpeg.size())));
    // ID3v2Tag(true) creates the tag if the file has none. The tag takes ownership of the frame,
    // so it must not be deleted here.
    file.ID3v2Tag(true)->addFrame(frame);
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3)) {
        throw std::runtime_error("cannot tag " + path.toStdString());
    }
}

// tracks[kind]: 100 tracks, each in its own album folder.
struct Library {
    // Both lists hold paths of tracks, not of pictures, since the cache is asked for a cover by
    // track.
    std::vector<QString> folder_covers;
    std::vector<QString> embedded;
    // Counts each album's JPEG once although both kinds of source use it, so dividing by ALBUMS
    // gives the average size.
    qint64 picture_bytes = 0;
};

// Encodes one second of tone once and copies it for every track, so the tracks differ only in path
// and cover. Each album number yields the same picture twice, which keeps the two kinds of source
// comparable.
Library make_library(const QString& work) {
    const QString tone = work + "/tone.mp3";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                            "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame", tone});
    // waitForFinished also returns false when ffmpeg could not be started or takes longer than 60
    // seconds.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed");
    }
    QFile in(tone);
    in.open(QIODevice::ReadOnly);
    const QByteArray audio = in.readAll();
    Library lib;
    for (int n = 0; n < ALBUMS; ++n) {
        const QByteArray jpeg = cover_jpeg(n);
        lib.picture_bytes += jpeg.size();
        const QString a =
            QStringLiteral("%1/folder/Album %2/01.mp3").arg(work).arg(n, 3, 10, QChar('0'));
        write_file(a, audio);
        write_file(QFileInfo(a).path() + "/cover.jpg", jpeg);
        lib.folder_covers.push_back(a);
        const QString b =
            QStringLiteral("%1/embedded/Album %2/01.mp3").arg(work).arg(n, 3, 10, QChar('0'));
        write_file(b, audio);
        // No cover.jpg is written beside this track, so its picture can come only from the tag.
        embed(b, jpeg);
        lib.embedded.push_back(b);
    }
    return lib;
}

struct Pass {
    double ms_per_cover = 0;
    // The cache's own count, read after the pass. It stands for that pass alone only if the cache
    // was new at its start, as in the two passes where main checks it.
    int decodes = 0;
};

// Asks for the tracks from "from" up to but not including "to", in either direction. The two must
// differ, because the time is divided by the distance between them.
Pass scroll(CoverThumbnailCache& cache, const std::vector<QString>& tracks, int from, int to) {
    QElapsedTimer t;
    t.start();
    int shown = 0;
    for (int i = from; i != to; i += from < to ? 1 : -1) {
        shown += cache.for_track(tracks[std::size_t(i)]).isNull() ? 0 : 1;
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    // A cover that came back null would cost little time and flatter the average, so the whole
    // benchmark stops instead.
    if (shown != std::abs(to - from)) {
        throw std::runtime_error("a cover was missing");
    }
    return {ms / std::abs(to - from), cache.decodes()};
}

qint64 folder_bytes(const QString& dir) {
    qint64 total = 0;
    // Without the Subdirectories flag the iterator stays in dir itself and counts no files in
    // folders below it.
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) {
        total += QFileInfo(it.next()).size();
    }
    return total;
}

// Takes a copy, so the caller's order stays as it was. With an even number of values it returns
// the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long peak_rss_kib() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line looks like "VmHWM:   51200 kB": mid(6) drops the label, and the first word
        // after trimming is 51200. Where the file or the line is absent the result is 0.
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString work = args.size() > 1 ? args[1] : QStringLiteral("/tmp/bramble-cover-bench");
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    // Deletes WORK_DIR with everything in it, so it must be a folder whose contents may be lost.
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    const Library lib = make_library(work);
    std::printf("%d albums, covers 1000 x 1000 JPEG, %.0f KiB on average\n\n", ALBUMS,
                double(lib.picture_bytes) / ALBUMS / 1024);
    std::printf("| Source | First time ms/cover | From disk cache ms/cover | "
                "From memory ms/cover | Thumbnail KiB |\n|---|---:|---:|---:|---:|\n");
    for (const auto& [name, tracks] : {std::pair{"cover.jpg in the folder", &lib.folder_covers},
                                       std::pair{"APIC in the MP3", &lib.embedded}}) {
        std::vector<double> first, disk, memory;
        double thumb_kib = 0;
        for (int r = 0; r < runs; ++r) {
            const QString cache_dir = work + "/cache";
            // Emptied before every run and for each kind of source; thumbnails left over would
            // spare the cold pass its decoding.
            QDir(cache_dir).removeRecursively();
            {
                // The inner block destroys this cache before the folder is measured and the next
                // cache opened, so the warm pass can gain nothing from its memory.
                CoverThumbnailCache cold(cache_dir);
                const Pass p = scroll(cold, *tracks, 0, ALBUMS);
                // Exactly 100 decodes show that no thumbnail was reused and no source was decoded
                // twice, so the time really is that of a first showing.
                if (p.decodes != ALBUMS) {
                    throw std::runtime_error("expected one decode per cover");
                }
                first.push_back(p.ms_per_cover);
            }
            thumb_kib = double(folder_bytes(cache_dir)) / ALBUMS / 1024;
            // A later run of the program: a new cache over the same folder.
            CoverThumbnailCache warm(cache_dir);
            const Pass p = scroll(warm, *tracks, 0, ALBUMS);
            // Any decode here would mean that a thumbnail was not found on disk, and the figure
            // would mix two kinds of work.
            if (p.decodes != 0) {
                throw std::runtime_error("the disk cache decoded a source");
            }
            disk.push_back(p.ms_per_cover);
            // Scrolling back over the covers just seen.
            memory.push_back(
                scroll(warm, *tracks, ALBUMS - 1, ALBUMS - 1 - SCROLL_BACK).ms_per_cover);
        }
        // The times are medians over the runs, while the thumbnail size is that of the last run.
        std::printf("| %s | %.2f | %.3f | %.4f | %.1f |\n", name, median(first), median(disk),
                    median(memory), thumb_kib);
    }
    std::printf("\nPeak RSS: %.1f MiB (with the whole test library generated in memory "
                "one picture at a time)\n",
                double(peak_rss_kib()) / 1024);
    return 0;
}
