/*
 * Keeps the audio identity of tracks in the store and hands it back with a track's row, so moved
 * files can be matched by their audio. Whether the table exists and whether its identities are of
 * the present KIND are each looked up once and cached in exists_ and current_. put() drops both
 * answers when a write fails.
 */
#include "reconcile/track_identities.h"

#include "app/diagnostics.h"
#include "store/identity_table.h"
#include "store/library_db.h"

const QString TrackIdentities::TABLE = QStringLiteral("track_identities");
const QString TrackIdentities::KIND_KEY = QStringLiteral("track_identities_kind");
const QString TrackIdentities::KIND = QStringLiteral("xxh3-64k-mid16k-end16k");

bool TrackIdentities::table_exists() {
    // A cached false is an answer too; only an unset value asks the store.
    if (!exists_) {
        exists_ = IdentityTable::exists(db_);
    }
    return *exists_;
}

bool TrackIdentities::current_kind() {
    if (current_) {
        return *current_;
    }
    // Without a table there are no identities of another kind to clear, so that counts as current.
    if (!table_exists() || db_.get_meta(KIND_KEY).toString() == KIND) {
        current_ = true;
        return true;
    }
    try {
        IdentityTable::forget_all(db_, KIND_KEY, KIND);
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
        // Called for its effect: identities of another kind are cleared before this one is
        // written.
        current_kind();
    } else {
        // With no table there is nothing to forget, so a track without an identity does not cause
        // one to be created.
        if (!identity) {
            return;
        }
        IdentityTable::create(db_, KIND_KEY, KIND);
        exists_ = true;
        current_ = true;
    }
    // Removes the identity stored earlier, which would otherwise go on describing audio the file
    // may no longer hold.
    if (!identity) {
        IdentityTable::forget(db_, track_id);
        return;
    }
    IdentityTable::put(db_, track_id, identity->audio_bytes, identity->hash);
}

std::optional<MovedTracks::Gone> TrackIdentities::row(const QString& stored) {
    // When false, the row is still looked up, just without its identity.
    const bool with_identity = table_exists() && current_kind();
    const std::optional<IdentityTable::TrackRow> r =
        IdentityTable::track_at(db_, stored, with_identity);
    if (!r) {
        return std::nullopt;
    }
    MovedTracks::Gone gone;
    gone.id = r->id;
    gone.stored = stored;
    gone.file_size = r->file_size;
    gone.duration_ms = r->duration_ms;
    gone.filename = r->filename;
    gone.title = r->title;
    // Size and hash form an identity only together; with either one absent, gone.identity is left
    // as it was.
    if (r->audio_bytes && r->hash) {
        gone.identity = AudioIdentity{*r->audio_bytes, *r->hash};
    }
    return gone;
}
