/*
 * Takes one step of the undo history back or forward. undo() and redo() choose the step, recover()
 * takes up steps that were cut off, and all three hand it to run(), which checks the items against
 * disk and store before it changes anything. Files move one by one while the row changes wait for
 * a single commit at the end. The state kept in the history bridges that gap: a step left as
 * Undoing or Redoing is run again, files already in place are recognised, and their rows are
 * applied once more.
 */
#include "fileops/undo_runner.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/file_status.h"
#include "app/fs_util.h"
#include "app/library_layout.h"
#include "app/part_files.h"
#include "context/app_context.h"
#include "fileops/content_patch.h"
#include "fileops/file_ops.h"
#include "fileops/file_transfer.h"
#include "fileops/library_consolidator.h"
#include "fileops/store_write_lock.h"
#include "playlists/playlist_ops.h"
#include "store/playlist_positions.h"
#include "store/row_snapshot.h"
#include "store/store_messages.h"

#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace {

// These keys must stay equal to the ones UndoRecorder writes, as they are looked up in items kept
// from earlier operations.
const QString KIND = QStringLiteral("kind");
const QString PATH = QStringLiteral("path");
const QString SIZE = QStringLiteral("size");
const QString MTIME = QStringLiteral("mtime");
const QString ROW = QStringLiteral("row");
const QString PATCH = QStringLiteral("patch");

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

QString name_of(const QString& path) {
    return QFileInfo(path).fileName();
}

// One item of a step seen from the side it goes to.
struct ItemView {
    // Held by reference, so what run() inserts into the map shows in the next call on the view;
    // the map must outlive it.
    const QCborMap& d;
    // Side 0 is the state before the operation and side 1 the state after: an undo has t = 0 and s
    // = 1, a redo t = 1 and s = 0.
    int t; // the side the item goes to
    int s; // the side it comes from

    QString kind() const { return d.value(KIND).toString(); }
    QString path(int side) const { return d.value(PATH).toArray().at(side).toString(); }
    qint64 size(int side) const { return d.value(SIZE).toArray().at(side).toInteger(); }
    qint64 mtime(int side) const { return d.value(MTIME).toArray().at(side).toInteger(); }
    RowSnapshot row(int side) const {
        return RowSnapshot::from_cbor(d.value(ROW).toArray().at(side));
    }
    bool matches(const FileStatus& st, int side) const {
        // Size and time must both be equal; no content is read. Items with a patch get the closer
        // look of holds_side().
        return st.exists && st.size == size(side) && st.mtime == mtime(side);
    }
};

// The file holds the recorded side of the patch: its length and the bytes of its spans.
bool holds_side(const QString& path, const ContentPatch& patch, int side) {
    QFile f(path);
    // A file that cannot be opened counts as not holding the side, so run() refuses the step
    // before touching anything.
    return f.open(QIODevice::ReadOnly) && patch.holds_side(f, side);
}

// The new content is written beside the file under a part name, given the recorded time
// and only then the file's name, so the file is at every moment either as it was or as it is
// to be.
void write_content(const QString& path, const ContentPatch& patch, int to, qint64 mtime_ns) {
    const QString folder = QFileInfo(path).absolutePath();
    QFile from(path);
    if (!from.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Cannot read: %1").arg(from.errorString()));
    }
    // In the same folder, so the rename at the end stays on one volume and can swap the file in a
    // single step.
    QTemporaryFile part(part_file_template(folder));
    if (!part.open()) {
        fail(QStringLiteral("Cannot write in %1: %2").arg(folder, part.errorString()));
    }
    hold_part_file(part);
    if (!patch.write_side(from, part, to)) {
        // write_side() failed with no error on either file: the content did not fit the patch,
        // which is told apart from a failed read or write.
        if (from.error() == QFileDevice::NoError && part.error() == QFileDevice::NoError) {
            fail(QStringLiteral("%1 was changed since").arg(path));
        }
        fail(QStringLiteral("Cannot write %1: %2")
                 .arg(name_of(path), part.error() != QFileDevice::NoError ? part.errorString()
                                                                          : from.errorString()));
    }
    // Closed before the rename: on Windows a file held open like this cannot be replaced.
    from.close();
    // Flushed before the time is set, since bytes written out later would change the time again.
    if (!part.flush()) {
        fail(QStringLiteral("Cannot write %1: %2").arg(name_of(path), part.errorString()));
    }
    // QTemporaryFile creates its file for the owner alone; without this the replaced file would
    // lose its former permissions.
    part.setPermissions(QFile::permissions(path));
    // The exact recorded time matters: matches() compares it, and a file with another time would
    // be refused as changed by a later redo or a resumed run.
    if (!set_file_mtime(part.fileName(), mtime_ns)) {
        fail(QStringLiteral("Cannot set the time of %1").arg(name_of(path)));
    }
    std::error_code ec;
    // Replaces an existing target, which QFile::rename() refuses to do.
    std::filesystem::rename(fs_path(part.fileName()), fs_path(path), ec);
    if (ec) {
        fail(QStringLiteral("Cannot replace %1: %2")
                 .arg(name_of(path), QString::fromStdString(ec.message())));
    }
    // Up to here each fail() leaves auto-removal on, which deletes the part file; now its content
    // lives under the real name.
    part.setAutoRemove(false);
}

} // namespace

UndoRunner::UndoRunner(AppContext& ctx) : ctx_(ctx) {}

void UndoRunner::tidy_left_folders(const std::map<QString, QSet<QString>>& went_to) const {
    if (ctx_.fileops) {
        // A cover or cue sheet follows its album back, as it followed it there.
        ctx_.fileops->tidy_left_folders({went_to.cbegin(), went_to.cend()});
    }
}

UndoHistory UndoRunner::open_history() const {
    UndoHistory history(ctx_.app_dir, busy_ms());
    if (const QString notice = history.set_aside_notice(); !notice.isEmpty()) {
        ctx_.log_error(QStringLiteral("UNDO_HISTORY"), notice);
        // Ends an undo or redo with the notice as the reason; recover() only logs it and goes on.
        throw NothingChanged(notice);
    }
    return history;
}

int UndoRunner::busy_ms() const {
    return ctx_.db ? ctx_.db->busy_limit_ms() : ctx_.db_options.busy_timeout_ms;
}

std::optional<UndoRunner::Result> UndoRunner::undo() {
    UndoHistory history = open_history();
    const std::optional<UndoHistory::Step> step = history.next_undo();
    if (!step) {
        // No step to undo has two meanings: the history has nothing left, which gives nullopt, or
        // a step not recorded in full bars the way, which the user is told.
        if (const std::optional<UndoHistory::Step> mark = history.undo_blocked_by()) {
            throw NothingChanged(
                QStringLiteral("\"%1\" of %2 could not be recorded in full, so the changes "
                               "before it can no longer be undone")
                    .arg(mark->label,
                         mark->made_at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        }
        return std::nullopt;
    }
    return run(history, *step, true);
}

std::optional<UndoRunner::Result> UndoRunner::redo() {
    UndoHistory history = open_history();
    const std::optional<UndoHistory::Step> step = history.next_redo();
    if (!step) {
        return std::nullopt;
    }
    return run(history, *step, false);
}

int UndoRunner::recover() noexcept {
    int finished = 0;
    try {
        if (!QFileInfo::exists(UndoHistory::file_path(ctx_.app_dir))) {
            return 0;
        }
        UndoHistory history(ctx_.app_dir, busy_ms());
        if (const QString notice = history.set_aside_notice(); !notice.isEmpty()) {
            ctx_.log_error(QStringLiteral("UNDO_HISTORY"), notice);
        }
        for (const UndoHistory::Step& step : history.interrupted()) {
            // Each step has its own try, so one that fails does not keep the others from being
            // finished.
            try {
                // The saved state gives the direction: Undoing goes on as an undo, otherwise the
                // step goes on as a redo.
                const Result r = run(history, step, step.state == UndoHistory::State::Undoing);
                finished += r.complete() ? 1 : 0;
            } catch (...) {
                ctx_.log_error(QStringLiteral("UNDO_RECOVERY"),
                               step.label + QLatin1Char('\n') +
                                   full_diagnostic_text(std::current_exception()));
            }
        }
    } catch (...) {
        ctx_.log_error(QStringLiteral("UNDO_RECOVERY"),
                       full_diagnostic_text(std::current_exception()));
    }
    return finished;
}

// Refusals found before the step is marked are thrown as NothingChanged. Once items are being
// applied, a failure is returned in stopped_because instead, because files already moved stay
// moved and the caller needs the counts.
UndoRunner::Result UndoRunner::run(UndoHistory& history, const UndoHistory::Step& step, bool undo) {
    const int t = undo ? 0 : 1;
    const int s = 1 - t;
    const QString verb = undo ? QStringLiteral("undone") : QStringLiteral("redone");
    Result result{step.label, 0, 0, 0, {}};
    if (!ctx_.db) {
        throw NothingChanged(QStringLiteral("The library database is not open."));
    }
    // One undo or redo at a time, across processes; a holder that is gone frees it.
    QLockFile running(UndoHistory::lock_path(ctx_.app_dir));
    // Zero turns off expiry by age. With Qt's default of 30 seconds another process could take
    // over the lock while a long copy is still running.
    running.setStaleLockTime(0);
    if (!running.tryLock(0)) {
        throw NothingChanged(QStringLiteral("Another undo or redo is running."));
    }

    std::vector<UndoHistory::Item> items = history.items(step.id);
    if (undo) {
        // The last change is undone first. If folder A became B and then B/x became B/y, the file
        // must go back to B/x while the folder is still called B.
        std::reverse(items.begin(), items.end());
    }
    result.total = static_cast<int>(items.size());
    result.tracks = static_cast<int>(std::count_if(items.begin(), items.end(), [](const auto& i) {
        const QString kind = i.data.value(KIND).toString();
        return kind == QStringLiteral("file") || kind == QStringLiteral("import");
    }));
    // A step made of playlist items alone can run while the library folder is out of reach.
    const bool touches_files = std::any_of(items.begin(), items.end(), [](const auto& i) {
        return i.data.value(KIND).toString() != QStringLiteral("playlist");
    });
    if (touches_files && (!ctx_.fileops || !ctx_.root_available())) {
        throw NothingChanged(ctx_.root_available()
                                 ? QStringLiteral("The library folder is not set up.")
                                 : ctx_.root_unavailable);
    }

    // The store's write lock before anything is looked at or touched.
    StoreWriteLock lock(ctx_.db.get());
    LibraryDB& db = *ctx_.db;
    PlaylistOps playlists(db, ctx_.paths, ctx_.root_dir);
    // Putting a playlist back must not add a step of its own to the history being walked.
    playlists.record_history = false;

    // Everything is checked first: a step that cannot be done whole is not started.
    QStringList problems;
    // True for an item found on its target side, as after a run that was cut off. Its file work is
    // skipped, but its row is still applied, since the earlier run may have ended before the
    // commit.
    std::vector<bool> already(items.size(), false);
    std::map<QString, qint64> room_needed; // per volume root
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (stop.stop_requested()) {
            result.cancelled = true; // nothing touched yet
            return result;
        }
        QCborMap& d = items[i].data;
        const ItemView v{d, t, s};
        const QString kind = v.kind();
        if (kind == QStringLiteral("playlist")) {
            const QString side = undo ? QStringLiteral("after") : QStringLiteral("before");
            const QCborMap expected = d.value(side).toMap();
            const qint64 pid = d.value(QStringLiteral("id")).toInteger();
            const QCborMap now = playlists.state(pid);
            const QCborMap target =
                d.value(undo ? QStringLiteral("before") : QStringLiteral("after")).toMap();
            // The target is compared first, so a playlist that is already as wanted is no conflict
            // even though it differs from the expected side.
            if (now == target) {
                already[i] = true;
            } else if (now != expected) {
                // One side can be empty; the name then comes from the other.
                const QString name = (expected.isEmpty() ? target : expected)
                                         .value(QStringLiteral("name"))
                                         .toString();
                problems << QStringLiteral("the playlist '%1' was changed since").arg(name);
            }
            continue;
        }
        const QString abs_s = ctx_.to_abs(v.path(s));
        // Empty when an import is undone for the first time. That undo stores the recycle path in
        // the item, so a later redo and undo find both paths filled.
        const QString abs_t = v.path(t).isEmpty() ? QString() : ctx_.to_abs(v.path(t));
        if (kind == QStringLiteral("folder")) {
            // Folder items carry no size or time, so existence decides: only the target there
            // means done, only the source means still to do, both or neither is a problem.
            const bool from_there = safe_exists(abs_s);
            const bool to_there = safe_exists(abs_t);
            if (!from_there && to_there) {
                already[i] = true;
            } else if (!from_there) {
                problems << QStringLiteral("%1 was moved since").arg(abs_s);
            } else if (to_there) {
                problems << QStringLiteral("%1 is in the way").arg(abs_t);
            }
            continue;
        }
        const FileStatus st = file_status(abs_s);
        const FileStatus tt = abs_t.isEmpty() ? FileStatus() : file_status(abs_t);
        // Remembers the count so that the patch check below runs only if this item raised no
        // problem; one file is not reported twice.
        const qsizetype known = problems.size();
        // Same path on both sides, as after a change of tags: nothing moves, and only size and
        // time tell which side the file holds.
        if (!abs_t.isEmpty() && abs_s == abs_t) {
            if (v.matches(st, t)) {
                already[i] = true;
            } else if (!v.matches(st, s)) {
                problems << QStringLiteral("%1 was changed since").arg(abs_s);
            }
        } else if (!abs_t.isEmpty() && v.matches(tt, t) && !st.exists) {
            already[i] = true;
        } else if (!st.exists) {
            problems << QStringLiteral("%1 was moved or deleted since").arg(abs_s);
        } else if (!v.matches(st, s) && !v.matches(st, t)) {
            // Reached when neither side fits. A file at its source path with the target's size and
            // time is let through: a run cut off between write_content() and the move leaves just
            // that, and only the move remains.
            problems << QStringLiteral("%1 was changed since").arg(abs_s);
        } else if (tt.exists) {
            problems << QStringLiteral("%1 is in the way").arg(abs_t);
        }
        // The content goes back in a new copy beside the file, from the spans kept.
        if (!already[i] && problems.size() == known && d.contains(PATCH) && v.matches(st, s)) {
            if (!holds_side(abs_s, ContentPatch::from_cbor(d.value(PATCH).toMap()), s)) {
                problems << QStringLiteral("%1 was changed since").arg(abs_s);
            }
            // The whole file counts, not just its patched spans, because write_content() makes a
            // full copy. Files of 40 and 60 MiB on one volume add up to 100 MiB, and the check
            // below adds 1 MiB, so less than 101 MiB free refuses the step.
            room_needed[QStorageInfo(QFileInfo(abs_s).absolutePath()).rootPath()] += st.size;
        }
        if (!already[i] && kind == QStringLiteral("import") && undo) {
            // The row the reconcile made for the copy goes with it, kept for a redo.
            QCborArray rows = d.value(ROW).toArray();
            // imported() recorded no row, as there was none yet. It has to be read now, because
            // applying the item takes the row away.
            rows[1] = RowSnapshot::of_path(db, v.path(1)).to_cbor();
            d.insert(ROW, rows);
        }
    }
    for (const auto& [volume, bytes] : room_needed) {
        const QStorageInfo info(volume);
        if (info.isValid() && info.bytesAvailable() < bytes + 1024 * 1024) {
            problems << QStringLiteral("the disk %1 is full").arg(volume);
        }
    }
    if (!problems.isEmpty()) {
        throw NothingChanged(
            QStringLiteral("\"%1\" cannot be %2: %3%4")
                .arg(step.label, verb, problems.first(),
                     problems.size() > 1 ? QStringLiteral(" (and %1 more)").arg(problems.size() - 1)
                                         : QString()));
    }

    // Read before any playlist changes; afterwards the old names could no longer be told, and
    // sync_mirrors() is given them at the end.
    const std::map<qint64, QString> mirror_names = playlists.all_mirror_names();
    try {
        // Marked before the first file moves, so a process killed from here on leaves a step that
        // recover() finds and finishes.
        history.set_state(step.id,
                          undo ? UndoHistory::State::Undoing : UndoHistory::State::Redoing);
    } catch (const UndoHistoryError& e) {
        // Not one file touched yet.
        throw NothingChanged(QString::fromUtf8(e.what()));
    }
    // Only files that this run really moved are entered; those found in place are left out.
    std::map<QString, QSet<QString>> went_to; // folder left -> folders its files went to
    const QChar sep = separator(ctx_.paths.flavour());
    // The item in hand, named in stopped_because if it fails.
    QString current;
    try {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (stop.stop_requested()) {
                result.cancelled = true;
                break;
            }
            QCborMap& d = items[i].data;
            const ItemView v{d, t, s};
            const QString kind = v.kind();
            if (kind == QStringLiteral("playlist")) {
                current = d.value(QStringLiteral("before"))
                              .toMap()
                              .value(QStringLiteral("name"))
                              .toString();
                playlists.restore_state(
                    d.value(QStringLiteral("id")).toInteger(),
                    d.value(undo ? QStringLiteral("before") : QStringLiteral("after")).toMap());
            } else if (kind == QStringLiteral("folder")) {
                const QString abs_s = ctx_.to_abs(v.path(s));
                const QString abs_t = ctx_.to_abs(v.path(t));
                current = abs_s;
                if (!already[i]) {
                    ensure_dir(QFileInfo(abs_t).absolutePath());
                    // The check above may be out of date by now, so the move itself also refuses
                    // to replace anything.
                    if (move_file_no_replace(abs_s, abs_t) != TransferOutcome::Done) {
                        fail(QStringLiteral("%1 is in the way").arg(abs_t));
                    }
                }
                // Runs even when the folder was found in place, since a run cut off before its
                // commit moved the folder but not the stored paths.
                LibraryConsolidator::rewrite_stored_prefix(db, v.path(s), v.path(t), sep);
            } else {
                const QString abs_s = ctx_.to_abs(v.path(s));
                current = abs_s;
                if (!already[i]) {
                    // The content is changed at the old path and the file moved afterwards. A file
                    // that already has its target content skips this and is only moved.
                    if (d.contains(PATCH) && v.matches(file_status(abs_s), s)) {
                        write_content(abs_s, ContentPatch::from_cbor(d.value(PATCH).toMap()), t,
                                      v.mtime(t));
                    }
                    QString abs_t = v.path(t).isEmpty() ? QString() : ctx_.to_abs(v.path(t));
                    if (abs_t.isEmpty()) {
                        // An imported copy goes into the recycle folder, under a name taken
                        // down before it moves there.
                        const std::optional<QString> rel =
                            ctx_.fileops->relative_to_root_layout(abs_s);
                        // The path below the root is kept inside the recycle folder, with a bare
                        // file name as the fallback: Album/x.mp3 goes to Album/x.mp3 in there, or
                        // to a name with a suffix if that is taken.
                        abs_t = FileOps::unique_with_suffix(join_path(
                            recycle_dir(ctx_.fileops->root), rel ? *rel : name_of(abs_s)));
                        QCborArray paths = d.value(PATH).toArray();
                        paths[t] = ctx_.to_rel(abs_t);
                        d.insert(PATH, paths);
                        QCborArray sizes = d.value(SIZE).toArray();
                        // The move leaves the bytes alone, so the copy in the recycle folder is
                        // expected to have the size and time it has now; a redo checks it against
                        // them.
                        sizes[t] = v.size(s);
                        d.insert(SIZE, sizes);
                        QCborArray times = d.value(MTIME).toArray();
                        times[t] = v.mtime(s);
                        d.insert(MTIME, times);
                    }
                    if (kind == QStringLiteral("import") && undo) {
                        // Saved before the move. If the run is cut off right after it, the next
                        // one reads the recycle path from the item, finds the file there and
                        // counts it as done.
                        history.replace_item(items[i].id, d);
                    }
                    if (abs_t != abs_s) {
                        ensure_dir(QFileInfo(abs_t).absolutePath());
                        // Given the stop token because a move to another volume is a long copy;
                        // stopping it raises StoppedMidFile, handled below as a cancel.
                        if (move_file_no_replace(abs_s, abs_t, stop) != TransferOutcome::Done) {
                            fail(QStringLiteral("%1 is in the way").arg(abs_t));
                        }
                        went_to[QFileInfo(abs_s).absolutePath()].insert(
                            QFileInfo(abs_t).absolutePath());
                    }
                }
                // Tells apply() which row the item had on the side it leaves, by id and by path.
                const RowSnapshot from_row = v.row(s);
                v.row(t).apply(db, from_row.id(), v.path(s));
            }
            // Items found in place count too, so a resumed run can reach the full total.
            ++result.done;
            if (after_item) {
                after_item();
            }
            if (progress) {
                progress(result.done, result.total);
            }
        }
    } catch (const StoppedMidFile&) {
        // A long copy to another volume stopped: that file is where it was, with its row.
        result.cancelled = true;
    } catch (...) {
        // Not thrown on: the items before this one are done, and the commit below must still store
        // their rows. If this file moved but its row failed, the next run finds it in place and
        // applies the row.
        result.stopped_because =
            QStringLiteral("%1: %2").arg(current, failure_in_words(std::current_exception()));
        ctx_.log_error(QStringLiteral("UNDO"), step.label + QLatin1Char('\n') +
                                                   full_diagnostic_text(std::current_exception()));
    }
    try {
        // Entries put back made room and rows that went took theirs: the playlists close up.
        PlaylistPositions::renumber_gapped(db);
        lock.commit();
    } catch (...) {
        // The files are back, the rows not yet: the step stays marked, and the next start
        // finishes it.
        result.stopped_because = QStringLiteral("the library database could not be written (%1); "
                                                "it follows at the next start")
                                     .arg(failure_in_words(std::current_exception()));
        playlists.sync_mirrors(mirror_names);
        return result;
    }
    // A part done stays done; the rest is done by the same undo again.
    const bool whole = result.complete();
    // Whole undo gives Undone and whole redo gives Done. A part-done undo goes back to Done and a
    // part-done redo to Undone, so the same command picks the step again and finishes the rest.
    history.set_state(step.id,
                      (undo == whole) ? UndoHistory::State::Undone : UndoHistory::State::Done);
    playlists.sync_mirrors(mirror_names);
    tidy_left_folders(went_to);
    return result;
}

QString UndoRunner::result_text(const Result& r, bool undo) {
    const QString verb = undo ? QStringLiteral("Undone") : QStringLiteral("Redone");
    if (r.complete()) {
        return QStringLiteral("%1: %2").arg(verb, r.label);
    }
    // A cancelled run whose commit then fails has a reason as well; it skips this branch and gets
    // the text at the end, which names the failure.
    if (r.cancelled && r.stopped_because.isEmpty()) {
        if (r.done == 0) {
            return QStringLiteral("%1 cancelled; nothing was changed.")
                .arg(undo ? QStringLiteral("Undo") : QStringLiteral("Redo"));
        }
        return cancelled_text({r.done, r.total}) +
               QStringLiteral("\nThe rest of \"%1\" is as it was; run %2 again to finish.")
                   .arg(r.label, undo ? QStringLiteral("undo") : QStringLiteral("redo"));
    }
    // The numbers go in first and the texts together in one arg() call, so a percent sign with a
    // digit in a label or file name is not taken for a placeholder.
    return QStringLiteral("%1 stopped part-way: %2 of %3 change(s) of \"%4\" are %5; stopped at "
                          "%6. The rest is as it was; run %7 again to finish.")
        .arg(undo ? QStringLiteral("Undo") : QStringLiteral("Redo"))
        .arg(r.done)
        .arg(r.total)
        .arg(r.label, undo ? QStringLiteral("undone") : QStringLiteral("redone"), r.stopped_because,
             undo ? QStringLiteral("undo") : QStringLiteral("redo"));
}
