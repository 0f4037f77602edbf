/*
 * Keeps one small JSON record per pending move, next to a lock file with the same base name, and
 * replays the records whose lock can be taken. On the running side begin() picks the base name,
 * record() takes the lock and then saves the record, and done() deletes the record before it lets
 * the lock go. On the recovery side recover() and recover_one() list the records and hand them to
 * recover_record(), which takes the lock, decodes the intent and calls finish() to bring tags and
 * rows into line with the disk. The lock keeps the two sides apart: a record is read, written or
 * removed only while it is held.
 */
#include "fileops/move_journal.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/error_log.h"
#include "app/stored_paths.h"
#include "audio/tag_io.h"
#include "fileops/library_consolidator.h"
#include "store/library_db.h"
#include "store/playlist_positions.h"
#include "store/transaction_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QUuid>
#include <stdexcept>

namespace {

const QString FOLDER = QStringLiteral(".bramble-moves");
const QString RECORD_EXT = QStringLiteral(".json");
const QString LOCK_EXT = QStringLiteral(".lock");

const char* const TAG_KEYS[5] = {"title", "album", "artist", "composer", "genre"};

// The order must match TAG_KEYS, because encode() and decode() pair the two by index: 3 is both
// "composer" and tags.composer. The pointer leads into the caller's TagSet, and i must be 0 to 4.
QString* tag_field(TagSet& tags, int i) {
    QString* fields[5] = {&tags.title, &tags.album, &tags.artist, &tags.composer, &tags.genre};
    return fields[i];
}

// The lock comes back not yet taken. Callers use tryLock(0), so a held record is skipped or
// refused at once instead of waited for.
std::unique_ptr<QLockFile> lock_for(const QString& base) {
    auto lock = std::make_unique<QLockFile>(base + LOCK_EXT);
    // Only a holder that is gone makes a record free: never its age.
    lock->setStaleLockTime(0);
    return lock;
}

// Optional parts are written only when set, so decode() can tell a move without tags (no key) from
// one that is to empty them (empty strings).
QByteArray encode(const MoveJournal::Intent& intent) {
    QJsonObject o{{"from", intent.from}, {"to", intent.to}};
    if (intent.tags) {
        QJsonObject tags;
        TagSet copy = *intent.tags;
        for (int i = 0; i < 5; ++i) {
            tags.insert(QLatin1String(TAG_KEYS[i]), *tag_field(copy, i));
        }
        o.insert("tags", tags);
    }
    if (intent.row_title) {
        o.insert("row_title", *intent.row_title);
    }
    if (intent.folder) {
        o.insert("folder", true);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A record needs at least both paths. Damaged JSON parses to an empty object and fails the same
// test; a tag that is absent or not a string reads as empty text.
std::optional<MoveJournal::Intent> decode(const QByteArray& bytes) {
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    if (!o.value("from").isString() || !o.value("to").isString()) {
        return std::nullopt;
    }
    MoveJournal::Intent intent{o.value("from").toString(), o.value("to").toString(), {}, {}};
    if (o.value("tags").isObject()) {
        const QJsonObject t = o.value("tags").toObject();
        TagSet tags;
        for (int i = 0; i < 5; ++i) {
            *tag_field(tags, i) = t.value(QLatin1String(TAG_KEYS[i])).toString();
        }
        intent.tags = tags;
    }
    if (o.value("row_title").isString()) {
        intent.row_title = o.value("row_title").toString();
    }
    intent.folder = o.value("folder").toBool();
    return intent;
}

// Puts the file, its tags and its row where the move meant them to be. A move that never
// happened needs nothing.
void finish(const MoveJournal::Intent& intent, LibraryDB& db, const StoredPaths& paths,
            const ErrorLog& log) {
    const QString from = paths.to_abs(intent.from);
    const QString to = paths.to_abs(intent.to);
    // Only a missing source together with a present target counts as a move that took place. In
    // the other cases nothing is changed here, yet recover_record() still drops the record.
    if (safe_exists(from) || !safe_exists(to)) {
        return;
    }
    // The rows change under the store's write lock, all or nothing.
    TransactionGuard tx(db, TransactionGuard::Mode::Immediate);
    // A folder move ends in this branch: its rows follow by their path prefix, and the steps for
    // tags and a single row are skipped.
    if (intent.folder) {
        LibraryConsolidator::rewrite_stored_prefix(db, intent.from, intent.to,
                                                   separator(paths.flavour()));
        tx.commit();
        return;
    }
    if (intent.tags) {
        const TagSet& t = *intent.tags;
        // Hopelessly corrupt tags are logged and the row still follows the file. Any other
        // exception leaves before the commit and before recover_record() removes the record, so
        // the move is tried again later.
        try {
            TagIO::write_all(to, t.title, t.album, t.artist, t.composer, t.genre);
        } catch (const HopelessCorrupt& e) {
            log.write(QStringLiteral("MOVE_RECOVERY_TAGS"),
                      to + QLatin1Char('\n') + QString::fromUtf8(e.what()));
        }
    }
    // Looked up by the old path and after the tags, so the tags are written even when the row has
    // already moved on. No row has been changed yet, so returning without a commit loses nothing.
    const std::optional<qint64> id = db.track_id_at(intent.from, LibraryDB::Wait::OnBusy);
    if (!id) {
        return; // the row already follows the file
    }
    // A row that a reconcile made for the file at its new place meanwhile only blocks the one
    // that holds the playlist entries.
    if (db.remove_other_track_at(intent.to, *id)) {
        PlaylistPositions::renumber_gapped(db);
    }
    db.update_track_path_title(intent.from, intent.to, QFileInfo(to).fileName(), intent.row_title);
    tx.commit();
}

} // namespace

// begin() fills base and intent. The lock stays null until the first record(), and recorded turns
// true only once a save has succeeded, which tells done() whether there is a file to delete.
struct MoveJournal::Entry::State {
    QString base; // the record's path without its extension
    Intent intent;
    std::unique_ptr<QLockFile> lock;
    bool recorded = false;
};

MoveJournal::Entry::Entry(std::unique_ptr<State> state) : state_(std::move(state)) {}
MoveJournal::Entry::Entry(Entry&&) noexcept = default;
// Assigning over a live entry destroys its State without running ~Entry(). QLockFile's own
// destructor then gives up the lock, and the record stays.
MoveJournal::Entry& MoveJournal::Entry::operator=(Entry&&) noexcept = default;

MoveJournal::Entry::~Entry() {
    if (state_ && state_->lock) {
        // The record stays for recovery; only the hold goes.
        state_->lock->unlock();
    }
}

// May be called again when the target changes: the lock is taken only the first time, the record
// is replaced, and earlier tags stay if none are passed. Not to be called after done(), which
// clears state_.
void MoveJournal::Entry::record(const QString& to_stored, const std::optional<TagSet>& tags) {
    State& s = *state_;
    if (!s.lock) {
        if (!QDir().mkpath(QFileInfo(s.base).absolutePath())) {
            throw std::runtime_error("Cannot create " +
                                     QFileInfo(s.base).absolutePath().toStdString());
        }
        s.lock = lock_for(s.base);
        // Locking comes before writing, so recovery cannot find this record unheld while the move
        // runs. A lock that was refused is dropped, or the next call would take its mere presence
        // for a hold.
        if (!s.lock->tryLock(0)) {
            s.lock.reset();
            throw std::runtime_error("Cannot lock the move record " + s.base.toStdString());
        }
    }
    s.intent.to = to_stored;
    if (tags) {
        s.intent.tags = tags;
    }
    // QSaveFile puts the new content in place only on commit(), so a failure part way leaves the
    // earlier record whole. A short write counts as a failure.
    QSaveFile out(s.base + RECORD_EXT);
    const QByteArray bytes = encode(s.intent);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw std::runtime_error("Cannot record the move in " + s.base.toStdString() + ": " +
                                 out.errorString().toStdString());
    }
    s.recorded = true;
}

// The record must go before the lock; otherwise a recovery could take the freed lock and replay a
// completed move. A second call finds no state and does nothing.
void MoveJournal::Entry::done() noexcept {
    if (!state_) {
        return;
    }
    if (state_->recorded) {
        QFile::remove(state_->base + RECORD_EXT);
    }
    if (state_->lock) {
        state_->lock->unlock();
    }
    state_.reset();
}

MoveJournal::MoveJournal(QString app_dir) : app_dir_(std::move(app_dir)) {}

QString MoveJournal::folder() const {
    return QDir(app_dir_).filePath(FOLDER);
}

MoveJournal::Entry MoveJournal::begin(Intent intent) const {
    auto state = std::make_unique<Entry::State>();
    state->base = QDir(folder()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    state->intent = std::move(intent);
    return Entry(std::move(state));
}

namespace {

// Takes the record's lock (free only when no running operation holds it), finishes the move
// and forgets it. False when the record is held, gone or not this move.
bool recover_record(const QString& base, const std::optional<std::pair<QString, QString>>& only,
                    LibraryDB& db, const StoredPaths& paths, const ErrorLog& log) {
    // Held by scope, so it is released on every return and also when finish() throws. The record
    // is read only after this, since its owner may have completed the move since the folder was
    // listed.
    const std::unique_ptr<QLockFile> lock = lock_for(base);
    if (!lock->tryLock(0)) {
        return false;
    }
    QFile file(base + RECORD_EXT);
    const std::optional<MoveJournal::Intent> intent =
        file.open(QIODevice::ReadOnly) ? decode(file.readAll()) : std::nullopt;
    file.close();
    // An empty or vanished record passes this test: it holds no intent, so it is removed below and
    // reported as not finished.
    if (!intent && file.exists() && file.size() > 0) {
        return false; // unreadable: kept for a look by hand
    }
    if (intent && only && (intent->from != only->first || intent->to != only->second)) {
        return false;
    }
    if (intent) {
        finish(*intent, db, paths, log);
    }
    // Skipped when finish() throws, which is what keeps the record for another try.
    QFile::remove(base + RECORD_EXT);
    return intent.has_value();
}

} // namespace

int MoveJournal::recover(LibraryDB& db, const StoredPaths& paths,
                         const ErrorLog& log) const noexcept {
    int finished = 0;
    remove_stale_locks();
    try {
        const QDir dir(folder());
        for (const QString& name : dir.entryList({QStringLiteral("*") + RECORD_EXT}, QDir::Files)) {
            // Cutting the extension gives the base that record and lock share: "3f2a.json" becomes
            // "3f2a".
            const QString base = dir.filePath(name.chopped(RECORD_EXT.size()));
            try {
                // A record whose move never took place is counted too, since finish() returns
                // normally for it.
                finished += recover_record(base, std::nullopt, db, paths, log) ? 1 : 0;
            } catch (...) {
                // Kept for the next time; the store may be busy.
                log.write(QStringLiteral("MOVE_RECOVERY"),
                          base + RECORD_EXT + QLatin1Char('\n') +
                              full_diagnostic_text(std::current_exception()));
            }
        }
    } catch (...) {
    }
    return finished;
}

void MoveJournal::remove_stale_locks() const noexcept {
    try {
        const QDir dir(folder());
        for (const QString& name : dir.entryList({QStringLiteral("*") + LOCK_EXT}, QDir::Files)) {
            const QString base = dir.filePath(name.chopped(LOCK_EXT.size()));
            if (QFileInfo::exists(base + RECORD_EXT)) {
                continue; // recovery takes it over with its record
            }
            // Free only when the process that took it is gone; a running one is between
            // taking it and writing its record.
            const std::unique_ptr<QLockFile> lock = lock_for(base);
            // Taking a dead process's lock and releasing it is the whole clean-up, because
            // unlock() deletes the lock file.
            if (lock->tryLock(0)) {
                lock->unlock();
            }
        }
    } catch (...) {
    }
}

// Both paths are compared in stored form, exactly as recorded. Unlike in recover(), a failure in
// finish() passes on to the caller.
bool MoveJournal::recover_one(const QString& from, const QString& to, LibraryDB& db,
                              const StoredPaths& paths, const ErrorLog& log) const {
    const QDir dir(folder());
    for (const QString& name : dir.entryList({QStringLiteral("*") + RECORD_EXT}, QDir::Files)) {
        const QString base = dir.filePath(name.chopped(RECORD_EXT.size()));
        if (recover_record(base, std::make_pair(from, to), db, paths, log)) {
            return true;
        }
    }
    return false;
}
