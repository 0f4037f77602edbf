#include "fileops/import_planner.h"

#include "app/fs_util.h"
#include "app/library_layout.h"
#include "app/path_flavour.h"
#include "audio/file_kind.h"
#include "audio/tag_io.h"
#include "scan/library_scan.h"
#include "scan/reader_pool.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Files go to the readers this many at a time: one task and one wake-up per batch.
constexpr std::size_t READ_BATCH = 16;

// Names and tag values are kept in one normalisation form, so "Café" typed or tagged either
// way is one folder and one node of the tree.
QString nfc(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// The lower-cased names in a folder, in normalisation form C as every name Bramble makes; empty
// when it is missing, refused or not a folder.
QSet<QString> lower_names(const QString& folder) {
    QSet<QString> names;
    std::error_code ec;
    fs::directory_iterator it(fs_path(folder), ec);
    const auto harmless = [](const std::error_code& e) {
        return e == std::errc::no_such_file_or_directory || e == std::errc::not_a_directory ||
               e == std::errc::permission_denied;
    };
    if (ec) {
        if (harmless(ec)) {
            return names;
        }
        throw std::runtime_error("Cannot list " + folder.toStdString() + ": " + ec.message());
    }
    for (const fs::directory_iterator end; it != end;) {
        names.insert(nfc(qt_path(it->path().filename())).toLower());
        it.increment(ec);
        if (ec) {
            throw std::runtime_error("Cannot list " + folder.toStdString() + ": " + ec.message());
        }
    }
    return names;
}

QString title_from_name(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? file_name : file_name.left(dot);
}

} // namespace

QString ImportPlanner::detect_album_name(const QString& file_path) {
    return QFileInfo(QFileInfo(file_path).path()).fileName();
}

QString ImportPlanner::title_from_names(const QString& file_path) {
    // A line break or tab in a name would split the playlist files that list it; the title
    // keeps what the name said.
    return title_from_name(nfc(without_control_characters(QFileInfo(file_path).fileName())));
}

QString ImportPlanner::album_from_names(const QString& file_path) {
    return nfc(detect_album_name(file_path));
}

void ImportPlanner::take_titles_and_albums(ImportItem& item, bool from_tags) {
    item.title = from_tags && !item.tag_title.isEmpty() ? item.tag_title
                                                        : title_from_names(item.source_path);
    item.album = from_tags && !item.tag_album.isEmpty() ? item.tag_album
                                                        : album_from_names(item.source_path);
}

QString ImportPlanner::build_target_path(const QString& genre, const QString& artist,
                                         const QString& album, const QString& file_name) const {
    return join_path(canonical_album_dir(root, genre, artist, album), file_name_part(file_name));
}

bool ImportPlanner::folder_holds_name(const QString& folder, const QString& name) {
    return lower_names(folder).contains(name.toLower());
}

QStringList ImportPlanner::source_files(const QString& source) {
    const QFileInfo info(source);
    if (info.isDir()) {
        return scan_library(source);
    }
    if (info.isFile() && FileKinds::by_file_name(info.fileName())) {
        return {source};
    }
    return {};
}

ImportPlan ImportPlanner::plan_from_sources(const QStringList& sources,
                                            const std::function<void(int, int)>& progress,
                                            const StopToken& stop) const {
    ImportPlan plan;
    // Planning writes nothing, so one listing per target folder serves every item bound for it.
    QHash<QString, QSet<QString>> listed;
    // Every source listed first, so the total is known from the first report.
    std::vector<QStringList> listings;
    int total = 0;
    for (const QString& source : sources) {
        if (stop.stop_requested()) {
            return plan;
        }
        listings.push_back(source_files(source));
        total += int(listings.back().size());
    }
    for (const QStringList& paths : listings) {
        const auto n = static_cast<std::size_t>(paths.size());
        // Tags are read on every core, a bounded distance ahead of the items being built,
        // which keep the listing order.
        ReaderPool<TagIO::PlanRead> readers(
            readers_, [](std::size_t, const QString& path) { return TagIO::read_for_plan(path); },
            READ_BATCH);
        const std::size_t ahead = std::size_t(64) * std::size_t(readers.readers());
        std::vector<std::optional<TagIO::PlanRead>> read(n);
        std::size_t submitted = 0;
        std::size_t built = 0;
        while (built < n) {
            for (; submitted < n && submitted - built < ahead; ++submitted) {
                readers.submit(submitted, paths[qsizetype(submitted)]);
            }
            std::optional<ReaderPool<TagIO::PlanRead>::Done> done = readers.wait_next();
            // read_for_plan never fails; should it, the file is planned with empty tags.
            read[done->ticket] = done->failure ? TagIO::PlanRead() : std::move(done->result);
            for (; built < n && read[built]; ++built) {
                plan.push_back(plan_item(paths[qsizetype(built)], *read[built], listed));
                read[built].reset();
                if (progress) {
                    progress(int(plan.size()), total);
                }
            }
            if (stop.stop_requested()) {
                return plan; // the readers still at work are waited for as the pool goes
            }
        }
    }
    return plan;
}

ImportItem ImportPlanner::plan_item(const QString& path, const TagIO::PlanRead& read,
                                    QHash<QString, QSet<QString>>& listed) const {
    const TagSet& tags = read.tags;
    // A line break or tab in a name would split the playlist files that list it; the file
    // name follows the rules of every name part, while the title keeps what the name said.
    const QString source_name = nfc(without_control_characters(QFileInfo(path).fileName()));
    const QString name = file_name_part(source_name); // the name build_target_path gives it
    ImportItem item;
    item.source_path = path;
    item.tag_title = nfc(tags.title).trimmed();
    item.tag_album = nfc(tags.album).trimmed();
    take_titles_and_albums(item, keep_tags);
    item.artist = tags.artist.isEmpty() ? QStringLiteral("NO_ARTIST") : nfc(tags.artist);
    item.genre = tags.genre.isEmpty() ? QStringLiteral("TO_DO") : nfc(tags.genre);
    item.composer = nfc(tags.composer.isEmpty() ? tags.artist : tags.composer).trimmed();
    item.numbers = read.numbers;
    item.target_path = build_target_path(item.genre, item.artist, item.album, source_name);
    const QString folder = QFileInfo(item.target_path).path();
    auto found = listed.find(folder);
    if (found == listed.end()) {
        found = listed.insert(folder, lower_names(folder));
    }
    item.is_duplicate = found->contains(name.toLower());
    return item;
}
