#include "fileops/import_execution.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/file_name_text.h"
#include "app/library_layout.h"
#include "app/path_flavour.h"
#include "audio/tag_io.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

constexpr auto PING_INTERVAL = std::chrono::seconds(30);

QString arrow(const QString& from, const QString& to) {
    return from + QStringLiteral(" -> ") + to;
}

} // namespace

ImportCounts ImportExecution::run(const ImportPlan& items,
                                  const ImportProgressCallback& progress_cb) {
    ImportCounts counts;
    int total = 0;
    for (const ImportItem& item : items) {
        total += item.include ? 1 : 0;
    }
    int processed = 0;
    for (const ImportItem& item : items) {
        if (!item.include) {
            continue;
        }
        switch (_import_one(item)) {
        case Outcome::Copied:
            ++counts.copied;
            break;
        case Outcome::Duplicate:
            ++counts.duplicates;
            break;
        case Outcome::Error:
            ++counts.errors;
            break;
        case Outcome::Skipped:
            ++counts.skipped;
            break;
        }
        ++processed;
        if (progress_cb) {
            try {
                progress_cb(processed, total);
            } catch (...) {
                // Progress is only shown; the import goes on without it.
            }
        }
    }
    return counts;
}

ImportExecution::Outcome ImportExecution::_import_one(const ImportItem& item) {
    const QString& source = item.source_path;
    try {
        if (name_is_not_text(source)) {
            ops_._log(QStringLiteral("IMPORT_SKIP"),
                      source + QLatin1Char('\n') + QString::fromLatin1(NAME_NOT_TEXT));
            return Outcome::Skipped;
        }
        const QString kind = TagIO::_sniff_kind(source);
        if (kind != QStringLiteral("mp3") && kind != QStringLiteral("mp4")) {
            ops_._log(QStringLiteral("IMPORT_SKIP"),
                      QStringLiteral("%1 kind=%2").arg(source, kind));
            return Outcome::Skipped;
        }
        _keep_awake(source);
        const QString name = without_control_characters(QFileInfo(source).fileName());
        if (item.is_duplicate) {
            const QString folder =
                join_path(duplicate_dir(ops_.root), sanitize_filename(item.album));
            ensure_dir(folder);
            return _copy_and_tag(item, join_path(folder, name), Outcome::Duplicate);
        }
        ensure_dir(QFileInfo(item.target_path).path());
        if (path_too_long(item.target_path)) {
            throw std::runtime_error(QStringLiteral("Target path too long (%1 chars)")
                                         .arg(code_point_count(item.target_path))
                                         .toStdString());
        }
        return _copy_and_tag(item, item.target_path, Outcome::Copied);
    } catch (...) {
        ops_._log(QStringLiteral("IMPORT"), arrow(source, item.target_path) + QLatin1Char('\n') +
                                                full_diagnostic_text(std::current_exception()));
        return Outcome::Error;
    }
}

// The tags are set on the copy's content before it is written, so the copy appears under its
// name complete and tagged, in one write; a file that cannot be tagged is never written.
ImportExecution::Outcome ImportExecution::_copy_and_tag(const ImportItem& item, const QString& dest,
                                                        Outcome success) {
    const QString composer = item.composer.isEmpty() ? item.artist : item.composer;
    QString destination = dest;
    try {
        ops_._copy_retry(item.source_path, dest, [&](QByteArray& content, const QString& to) {
            destination = to;
            content = TagIO::with_tags(to, content, item.title, item.album, item.artist, composer,
                                       item.genre);
        });
    } catch (const HopelessCorrupt& e) {
        ops_._log(QStringLiteral("IMPORT_SKIP"), arrow(item.source_path, destination) +
                                                     QLatin1Char('\n') +
                                                     QString::fromUtf8(e.what()));
        return Outcome::Skipped;
    }
    return success;
}

void ImportExecution::_keep_awake(const QString& source) {
    const auto now = std::chrono::steady_clock::now();
    if (last_ping_ && now - *last_ping_ <= PING_INTERVAL) {
        return;
    }
    QDirIterator it(QFileInfo(source).path(), QDir::AllEntries | QDir::NoDotAndDotDot);
    if (it.hasNext()) {
        it.next();
    }
    last_ping_ = now;
}
