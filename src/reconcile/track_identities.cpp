#include "reconcile/track_identities.h"

#include "app/diagnostics.h"
#include "store/library_db.h"
#include "store/transaction_guard.h"

const QString TrackIdentities::TABLE = QStringLiteral("track_identities");
const QString TrackIdentities::KIND_KEY = QStringLiteral("track_identities_kind");
const QString TrackIdentities::KIND = QStringLiteral("xxh3-64k-mid16k-end16k");

namespace {

const QString ROW_SQL =
    QStringLiteral("SELECT id, file_size, duration_ms, filename, title FROM tracks WHERE path = ?");
const QString ROW_WITH_IDENTITY_SQL =
    QStringLiteral("SELECT t.id, t.file_size, t.duration_ms, t.filename, t.title,"
                   " i.audio_bytes, i.hash FROM tracks t"
                   " LEFT JOIN track_identities i ON i.track_id = t.id WHERE t.path = ?");

} // namespace

bool TrackIdentities::table_exists() {
    if (!exists_) {
        exists_ = !db_.execute(QStringLiteral("SELECT 1 FROM sqlite_master"
                                              " WHERE type = 'table' AND name = ?"),
                               {TABLE})
                       .empty();
    }
    return *exists_;
}

bool TrackIdentities::current_kind() {
    if (current_) {
        return *current_;
    }
    if (!table_exists() || db_.get_meta(KIND_KEY).toString() == KIND) {
        current_ = true;
        return true;
    }
    try {
        TransactionGuard tx(db_, TransactionGuard::Mode::Immediate);
        db_.execute(QStringLiteral("DELETE FROM track_identities"));
        db_.execute(QStringLiteral("REPLACE INTO meta(key, value) VALUES(?, ?)"), {KIND_KEY, KIND});
        tx.commit();
        current_ = true;
    } catch (...) {
        // A busy store: this run matches moved files without identities; the next one tries
        // again.
        report_to_stderr(QStringLiteral("Reconcile: audio identities"), std::current_exception());
        current_ = false;
    }
    return *current_;
}

void TrackIdentities::put(qint64 track_id, const std::optional<AudioIdentity>& identity) {
    try {
        write(track_id, identity);
    } catch (...) {
        // A rollback may have taken the new table with it: look again next time.
        exists_.reset();
        current_.reset();
        throw;
    }
}

void TrackIdentities::write(qint64 track_id, const std::optional<AudioIdentity>& identity) {
    if (table_exists()) {
        current_kind();
    } else {
        if (!identity) {
            return;
        }
        // Its own table rather than a column: the store's numbered layout stays as it is, and
        // an older version of the program reads the store unchanged.
        db_.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS track_identities ("
                                   " track_id INTEGER PRIMARY KEY"
                                   " REFERENCES tracks(id) ON DELETE CASCADE,"
                                   " audio_bytes INTEGER NOT NULL,"
                                   " hash INTEGER NOT NULL)"));
        db_.execute(QStringLiteral("REPLACE INTO meta(key, value) VALUES(?, ?)"), {KIND_KEY, KIND});
        exists_ = true;
        current_ = true;
    }
    if (!identity) {
        db_.execute(QStringLiteral("DELETE FROM track_identities WHERE track_id = ?"), {track_id});
        return;
    }
    db_.execute(QStringLiteral("INSERT INTO track_identities(track_id, audio_bytes, hash)"
                               " VALUES(?, ?, ?) ON CONFLICT(track_id) DO UPDATE SET"
                               " audio_bytes = excluded.audio_bytes, hash = excluded.hash"),
                {track_id, identity->audio_bytes, identity->hash});
}

std::optional<MovedTracks::Gone> TrackIdentities::row(const QString& stored) {
    const bool with_identity = table_exists() && current_kind();
    std::optional<MovedTracks::Gone> out;
    db_.query_each(with_identity ? ROW_WITH_IDENTITY_SQL : ROW_SQL, {stored},
                   [&](const RowView& r) {
                       MovedTracks::Gone gone;
                       gone.id = r.int64(0);
                       gone.stored = stored;
                       gone.file_size = r.int64(1);
                       gone.duration_ms = r.int64(2);
                       gone.filename = r.text(3);
                       gone.title = r.text(4);
                       if (with_identity && !r.is_null(5) && !r.is_null(6)) {
                           gone.identity = AudioIdentity{r.int64(5), r.int64(6)};
                       }
                       out = std::move(gone);
                   });
    return out;
}
