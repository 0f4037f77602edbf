#include "fileops/batch_editor.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/library_layout.h"
#include "audio/tag_io.h"
#include "audio/tag_writer_client.h"
#include "audio/tag_writer_failure.h"
#include "context/app_context.h"
#include "fileops/file_ops.h"
#include "fileops/file_transfer.h"
#include "fileops/move_journal.h"
#include "fileops/store_write_lock.h"
#include "fileops/tag_write_obstacle.h"
#include "fileops/undo_recorder.h"
#include "playlists/playlist_mirrors.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <initializer_list>
#include <stdexcept>

namespace {

// Typed text may come decomposed (NFD, as macOS keyboards and some tools give it): stored and
// written in the form the folders use, "Café" stays one folder and one node of the tree.
BatchFields composed(const BatchFields& edits) {
    const auto nfc = [](const std::optional<QString>& v) -> std::optional<QString> {
        return v ? std::optional<QString>(v->normalized(QString::NormalizationForm_C)) : v;
    };
    return BatchFields{nfc(edits.album), nfc(edits.genre), nfc(edits.artist), nfc(edits.composer)};
}

// The first value that is present and not empty.
QString first_filled(std::initializer_list<std::optional<QString>> values) {
    for (const auto& v : values) {
        if (v && !v->isEmpty()) {
            return *v;
        }
    }
    return QString();
}

class SharedValue {
public:
    void add(const QString& value) {
        if (!value.isEmpty() && seen_.size() < 2) {
            seen_.insert(value);
        }
    }
    std::optional<QString> value() const {
        if (seen_.size() == 1) {
            return *seen_.cbegin();
        }
        return std::nullopt;
    }

private:
    QSet<QString> seen_;
};

FileOps& service(const AppContext& ctx) {
    if (!ctx.fileops) {
        throw std::runtime_error("The library root is not set up");
    }
    return *ctx.fileops;
}

} // namespace

BatchEditor::BatchEditor(AppContext& ctx) : ctx_(ctx) {}

std::optional<BatchFields> BatchEditor::sample_values(const QStringList& stored_paths,
                                                      const Progress& progress,
                                                      const StopToken& stop) const {
    SharedValue album, genre, artist, composer;
    const int total = static_cast<int>(stored_paths.size());
    int done = 0;
    for (const QString& stored : stored_paths) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const QString abs = ctx_.to_abs(stored);
        const TagSet tags = TagIO::read_basic(abs);
        album.add(tags.album);
        genre.add(tags.genre);
        artist.add(tags.artist);
        composer.add(tags.composer);
        if (progress) {
            progress(++done, total, QFileInfo(abs).fileName());
        }
    }
    return BatchFields{album.value(), genre.value(), artist.value(), composer.value()};
}

BatchEditor::Counts BatchEditor::apply(const QStringList& stored_paths, const BatchFields& edits,
                                       const Progress& progress, const StopToken& stop) const {
    ctx_.before_change();
    const BatchFields typed = composed(edits);
    UndoRecorder recorder(ctx_, QStringLiteral("Batch edit"));
    Counts counts;
    std::vector<Move> moves;
    const int total = static_cast<int>(stored_paths.size());
    int done = 0;
    for (const QString& stored : stored_paths) {
        if (stop.stop_requested()) {
            counts.cancelled = Cancelled{done, total};
            break;
        }
        try {
            edit_one(stored, typed, counts, moves, recorder);
        } catch (const NothingChanged& e) {
            // Every further file would wait as long for the same store.
            counts.stopped_because = e.reason();
            counts.not_done = total - done;
            ctx_.log_error(QStringLiteral("BATCH_EDIT"),
                           stored + QLatin1Char('\n') + QString::fromUtf8(e.what()));
            break;
        } catch (...) {
            ++counts.errors;
            ctx_.log_error(QStringLiteral("BATCH_EDIT"),
                           stored + QLatin1Char('\n') +
                               full_diagnostic_text(std::current_exception()));
        }
        if (progress) {
            progress(++done, total, QFileInfo(stored).fileName());
        }
    }
    tidy_left_folders(moves);
    follow_playlists(moves);
    return counts;
}

void BatchEditor::edit_one(const QString& stored_path, const BatchFields& edits, Counts& counts,
                           std::vector<Move>& moves, UndoRecorder& recorder) const {
    const QString abs = ctx_.to_abs(stored_path);
    // A file that is gone cannot be moved; refusing early leaves no new empty folder behind.
    if (!safe_exists(abs)) {
        throw std::runtime_error("File not found: " + abs.toStdString());
    }
    const TagSet tags = TagIO::read_basic(abs);
    const QFileInfo info(abs);

    const QString album = first_filled({edits.album, tags.album, info.absoluteDir().dirName()});
    const QString artist = first_filled({edits.artist, tags.artist, QStringLiteral("NO_ARTIST")});
    const QString genre = first_filled({edits.genre, tags.genre, QStringLiteral("TO_DO")});
    const QString composer = first_filled({edits.composer, tags.composer, artist});

    // Only the tags decide; where the file lies plays no part.
    const bool needs_move = album != tags.album || artist != tags.artist || genre != tags.genre;

    // The title follows the name only where the tag has none, after any collision suffix.
    const auto values_at = [&](const QString& path) {
        return TagSet{first_filled({tags.title, QFileInfo(path).completeBaseName()}), album, artist,
                      composer, genre};
    };
    QString candidate;
    if (needs_move) {
        candidate = join_path(canonical_album_dir(service(ctx_).root, genre, artist, album),
                              info.fileName());
        if (path_too_long(candidate)) {
            ++counts.skipped_too_long;
            ctx_.log_error(QStringLiteral("BATCH_EDIT_PATH_TOO_LONG"), candidate);
            return;
        }
    }
    // The store's write lock before the disk is touched: a store that stays locked leaves the
    // file as it was, and the row follows the file in the same transaction.
    StoreWriteLock lock(ctx_.db.get());
    if (const QString why = tag_write_obstacle(abs); !why.isEmpty()) {
        left_unchanged(stored_path, why, counts);
        return;
    }
    // Nothing moves when the tags cannot follow.
    try {
        TagWriterClient::for_this_thread().ensure_started();
    } catch (const TagWriterUnavailable& e) {
        left_unchanged(stored_path, QString::fromUtf8(e.what()), counts);
        return;
    }
    const UndoRecorder::Before before = recorder.before(stored_path);
    QString current = abs;
    // A move is recorded before the file moves and forgotten once tags and row have followed,
    // so a process killed in between loses no playlist entry: the next command or reconcile
    // finishes it.
    std::optional<MoveJournal::Entry> entry;
    if (needs_move) {
        FileOps& fileops = service(ctx_);
        entry.emplace(MoveJournal(ctx_.app_dir).begin({stored_path, QString(), {}, {}, false}));
        try {
            current = in_step(
                QStringLiteral("Batch edit"),
                QStringLiteral("moving the file into %1").arg(candidate), [&] {
                    return fileops.move_track_for_layout_change(
                        abs, genre, artist, album,
                        [&](const QString& to) { entry->record(ctx_.to_rel(to), values_at(to)); },
                        false);
                });
        } catch (...) {
            entry->done(); // the file stayed where it was
            throw;
        }
        if (after_move) {
            after_move();
        }
    }

    const TagSet values = values_at(current);
    // Something in the way (the disk filled meanwhile, the tag writer died or cannot start)
    // takes the move back too; only content that cannot be tagged is moved all the same.
    const auto not_tagged = [&](QString why, bool content) {
        if (const QString obstacle = tag_write_obstacle(current); !obstacle.isEmpty()) {
            why = obstacle;
            content = false;
        }
        if (!content && (current == abs || undo_move(abs, current))) {
            if (entry) {
                entry->done();
            }
            // The file is back where the user knows it.
            left_unchanged(stored_path, why.replace(current, abs), counts);
            return true;
        }
        if (content) {
            ++counts.skipped_corrupt;
            ctx_.log_error(QStringLiteral("BATCH_EDIT_TAGS_SKIPPED"),
                           current + QLatin1Char('\n') + why);
        } else {
            // It stays moved with its old tags; the row follows it below.
            ++counts.errors;
            ctx_.log_error(QStringLiteral("BATCH_EDIT"), current + QLatin1Char('\n') + why);
        }
        return false;
    };
    try {
        TagIO::write_all(current, values.title, album, artist, composer, genre);
    } catch (const TagWriterDied& e) {
        if (not_tagged(QString::fromUtf8(e.what()), false)) {
            return;
        }
    } catch (const HopelessCorrupt& e) {
        if (not_tagged(QString::fromUtf8(e.what()), true)) {
            return;
        }
    } catch (const TagWriterUnavailable& e) {
        if (not_tagged(QString::fromUtf8(e.what()), false)) {
            return;
        }
    }
    if (needs_move) {
        ++counts.moved;
    }
    try {
        in_step(QStringLiteral("Batch edit"),
                QStringLiteral("storing the new path %1").arg(current), [&] {
                    if (!ctx_.db) {
                        return;
                    }
                    if (current != abs) {
                        ctx_.db->update_track_path_title(stored_path, ctx_.to_rel(current),
                                                         QFileInfo(current).fileName());
                    } else {
                        // Its time may not have moved on a coarse clock; the next reconcile
                        // reads it again.
                        ctx_.db->mark_for_reread(stored_path);
                    }
                    lock.commit();
                });
    } catch (...) {
        if (current != abs) {
            moves.push_back({abs, current});
        }
        // The file has changed all the same; the record stays, and the next command or
        // reconcile points the row at the file's new place, keeping its id.
        ++counts.errors;
        ctx_.log_error(QStringLiteral("BATCH_EDIT"),
                       stored_path + QLatin1Char('\n') +
                           full_diagnostic_text(std::current_exception()));
        return;
    }
    if (current != abs) {
        moves.push_back({abs, current});
    }
    if (entry) {
        entry->done();
    }
    recorder.changed(before, current != abs ? ctx_.to_rel(current) : stored_path);
}

void BatchEditor::left_unchanged(const QString& stored_path, const QString& why,
                                 Counts& counts) const {
    ++counts.errors;
    counts.unchanged << QStringLiteral("%1: %2").arg(QFileInfo(stored_path).fileName(), why);
    ctx_.log_error(QStringLiteral("BATCH_EDIT"), stored_path + QLatin1Char('\n') + why);
}

bool BatchEditor::undo_move(const QString& from, const QString& moved_to) const {
    try {
        if (move_file_no_replace(moved_to, from) != TransferOutcome::Done) {
            return false;
        }
    } catch (...) {
        return false;
    }
    // The folders made for the move go again when nothing else came into them.
    const QString library = ctx_.fileops ? library_dir(ctx_.fileops->root) : QString();
    QDir dir = QFileInfo(moved_to).absoluteDir();
    while (!library.isEmpty() && path_is_within(dir.path(), library) &&
           !path_is_within(library, dir.path()) &&
           dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString name = dir.dirName();
        if (!dir.cdUp() || !dir.rmdir(name)) {
            break;
        }
    }
    return true;
}

void BatchEditor::tidy_left_folders(const std::vector<Move>& moves) const {
    if (moves.empty() || !ctx_.fileops) {
        return;
    }
    std::vector<std::pair<QString, QSet<QString>>> left;
    QHash<QString, std::size_t> index;
    for (const Move& m : moves) {
        const QString from = QFileInfo(m.from).path();
        auto at = index.constFind(from);
        if (at == index.cend()) {
            at = index.insert(from, left.size());
            left.emplace_back(from, QSet<QString>());
        }
        left[*at].second.insert(QFileInfo(m.to).path());
    }
    ctx_.fileops->tidy_left_folders(left);
}

void BatchEditor::follow_playlists(const std::vector<Move>& moves) const {
    if (moves.empty() || !ctx_.db) {
        return;
    }
    QStringList moved;
    for (const Move& m : moves) {
        moved << ctx_.to_rel(m.to);
    }
    PlaylistMirrors mirrors(*ctx_.db, ctx_.paths, ctx_.root_dir, ctx_.error_log);
    mirrors.rewrite(mirrors.holding(moved));
}

QString BatchEditor::summary_text(const Counts& counts) {
    QStringList lines;
    if (counts.cancelled) {
        lines << cancelled_text(*counts.cancelled);
    }
    if (counts.not_done > 0) {
        lines << QStringLiteral("Stopped: %1 file(s) not changed. %2")
                     .arg(counts.not_done)
                     .arg(counts.stopped_because);
    }
    lines += QStringList{
        QStringLiteral("Moved: %1").arg(counts.moved),
        QStringLiteral("Errors: %1").arg(counts.errors),
        QStringLiteral("Skipped (corrupt/unsupported): %1").arg(counts.skipped_corrupt),
    };
    if (counts.skipped_too_long > 0) {
        lines << QStringLiteral("Skipped (path too long): %1").arg(counts.skipped_too_long);
    }
    constexpr qsizetype SHOWN = 10;
    for (qsizetype i = 0; i < counts.unchanged.size() && i < SHOWN; ++i) {
        lines << QStringLiteral("Not changed: ") + counts.unchanged[i];
    }
    if (counts.unchanged.size() > SHOWN) {
        lines << QStringLiteral("Not changed: %1 more (see the error log)")
                     .arg(counts.unchanged.size() - SHOWN);
    }
    return lines.join(QLatin1Char('\n'));
}
