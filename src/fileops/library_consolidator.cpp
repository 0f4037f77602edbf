#include "fileops/library_consolidator.h"

#include "store/undo_history.h"
#include <QCborArray>

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/library_layout.h"
#include "app/stored_paths.h"
#include "fileops/file_ops.h"
#include "fileops/file_transfer.h"
#include "playlists/playlist_mirrors.h"
#include "store/store_messages.h"

#include <QDir>
#include <QFileInfo>
#include <optional>
#include <stdexcept>

namespace {

// Bounds the retries when names keep being taken between the check and the move.
constexpr int MAX_NAME_RACES = 100;

// The operation named in the error log's chain of calls.
const QString CONSOLIDATE = QStringLiteral("Consolidate");

QString name_of(const QString& path) {
    return QFileInfo(path).fileName();
}

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// Moves from to a free name at or beside to; gives the name used. before_move is told each
// target first.
QString move_to_free_name(const QString& from, const QString& to,
                          const std::function<void(const QString&)>& before_move) {
    QString target = FileOps::unique_with_suffix(to);
    const auto move = [&] {
        before_move(target);
        return move_file_no_replace(from, target);
    };
    for (int race = 0; move() == TransferOutcome::TargetExists;) {
        if (++race >= MAX_NAME_RACES) {
            fail(QStringLiteral("Target exists: %1").arg(name_of(target)));
        }
        target = FileOps::unique_with_suffix(target);
    }
    return target;
}

} // namespace

LibraryConsolidator::LibraryConsolidator(QString app_dir, QString root_dir, ErrorLog error_log,
                                         LibraryDBOptions db_options)
    : app_dir_(std::move(app_dir)), root_dir_(std::move(root_dir)),
      error_log_(std::move(error_log)), db_options_(std::move(db_options)) {}

QStringList LibraryConsolidator::genre_folders() const {
    const QStringList excluded = {name_of(duplicate_dir(root_dir_)),
                                  name_of(recycle_dir(root_dir_)), QStringLiteral("Playlists"),
                                  QStringLiteral("Library"), QStringLiteral("ffmpeg")};
    const Qt::CaseSensitivity cs = case_rule(native_flavour());
    QStringList folders;
    // Hidden and system folders (a drive's trash, its volume information) and folder links
    // are left where they are; the scan does not follow links either.
    const QStringList names =
        QDir(root_dir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : names) {
        if (excluded.contains(name, cs)) {
            continue;
        }
        const QString folder = join_path(root_dir_, name);
        // The program's own folder (with its store) never moves under it.
        if (path_is_within(app_dir_, folder) || !FileOps::dir_has_audio(folder)) {
            continue;
        }
        folders << folder;
    }
    return folders;
}

void LibraryConsolidator::rewrite_stored_prefix(LibraryDB& db, const QString& from,
                                                const QString& to, QChar sep) {
    db.move_stored_folder(from, to, sep);
}

// Every move is recorded before it is made and forgotten once the store follows, so a
// consolidation killed in between is finished by the next reconcile.
void LibraryConsolidator::move_folder(const QString& folder, std::vector<Move>& moves,
                                      std::vector<MoveJournal::Entry>& records) const {
    const StoredPaths paths(app_dir_);
    const MoveJournal journal(app_dir_);
    const auto recorded = [&](const QString& from) {
        records.push_back(journal.begin({paths.to_rel(from), {}, {}, {}, true}));
        return [&records, &paths](const QString& to) { records.back().record(paths.to_rel(to)); };
    };
    const QString target = join_path(library_dir(root_dir_), name_of(folder));
    if (!safe_exists(target)) {
        const auto before_move = recorded(folder);
        before_move(target);
        if (move_file_no_replace(folder, target) == TransferOutcome::Done) {
            moves.push_back({folder, target});
            return;
        }
    }
    const QFileInfo target_info(target);
    if (!target_info.isDir() || target_info.isSymLink()) {
        fail(QStringLiteral("Not a folder: %1").arg(target));
    }
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString from = join_path(folder, name);
        moves.push_back({from, move_to_free_name(from, join_path(target, name), recorded(from))});
    }
    QDir().rmdir(folder);
}

void LibraryConsolidator::rewrite_store(LibraryDB& db, const std::vector<Move>& moves) const {
    if (moves.empty()) {
        db.end_bulk();
        return;
    }
    const StoredPaths paths(app_dir_);
    const QChar sep = separator(paths.flavour());
    for (const Move& move : moves) {
        rewrite_stored_prefix(db, paths.to_rel(move.from), paths.to_rel(move.to), sep);
    }
    db.end_bulk();
    try {
        // Undone by moving each back, in the reverse order.
        UndoHistory history(app_dir_);
        std::vector<QCborMap> items;
        for (const Move& move : moves) {
            items.push_back(QCborMap{{QStringLiteral("kind"), QStringLiteral("folder")},
                                     {QStringLiteral("path"),
                                      QCborArray{paths.to_rel(move.from), paths.to_rel(move.to)}}});
        }
        history.add_items(history.begin_step(QStringLiteral("Consolidate")), items);
    } catch (...) {
        error_log_.write(QStringLiteral("UNDO_HISTORY"),
                         full_diagnostic_text(std::current_exception()));
        // Done but not recorded: no undo may reach past it to an older change.
        UndoHistory::note_unrecorded(app_dir_, QStringLiteral("Consolidate"));
    }
    // Every stored path below the moved folders changed.
    PlaylistMirrors(db, paths, root_dir_, error_log_).rewrite_all();
}

ConsolidateCounts LibraryConsolidator::run(const StopToken& stop,
                                           const std::function<void(int, int)>& progress) {
    ConsolidateCounts counts;
    std::vector<Move> moves;
    std::vector<MoveJournal::Entry> records;
    const auto failed = [&](const QString& context, const QString& where, const QString& step) {
        ++counts.errors;
        error_log_.write(context,
                         (where.isEmpty() ? QString() : where + QLatin1Char('\n')) +
                             full_diagnostic_text(std::current_exception(), CONSOLIDATE, step));
    };
    QStringList folders;
    try {
        const QString library = library_dir(root_dir_);
        try {
            ensure_dir(library);
        } catch (...) {
            failed(QStringLiteral("CONSOLIDATE_MOVE"), library,
                   QStringLiteral("making the Library folder"));
            return counts;
        }
        folders = genre_folders();
    } catch (...) {
        failed(QStringLiteral("CONSOLIDATE_MOVE"), root_dir_,
               QStringLiteral("listing the genre folders"));
        return counts;
    }
    if (folders.isEmpty()) {
        return counts;
    }
    // The store's write lock before any folder moves: a store that stays locked leaves every
    // folder where it was, and the rows follow the folders in the same transaction.
    std::optional<LibraryDB> db;
    try {
        db.emplace(app_dir_, db_options_);
        db->begin_bulk();
    } catch (...) {
        counts.not_started =
            failure_in_words(std::current_exception()) + QStringLiteral(" Nothing was moved.");
        failed(QStringLiteral("CONSOLIDATE_DB"), QString(),
               QStringLiteral("taking the library database's write lock; nothing was moved"));
        return counts;
    }
    int done = 0;
    for (const QString& folder : folders) {
        if (stop.stop_requested()) {
            counts.cancelled = Cancelled{done, int(folders.size())};
            break;
        }
        ++done;
        try {
            move_folder(folder, moves, records);
            ++counts.moved;
        } catch (...) {
            failed(QStringLiteral("CONSOLIDATE_MOVE"), folder,
                   QStringLiteral("moving the folder into Library"));
        }
        if (progress) {
            progress(done, int(folders.size()));
        }
    }
    try {
        rewrite_store(*db, moves);
        for (MoveJournal::Entry& record : records) {
            record.done();
        }
    } catch (...) {
        // The records stay: the next command or reconcile points the rows at the new places.
        failed(QStringLiteral("CONSOLIDATE_DB"), QString(),
               QStringLiteral("storing the new paths"));
    }
    return counts;
}
