#include "store/schema_migrations.h"

const std::vector<MigrationStep>& migration_steps() {
    static const std::vector<MigrationStep> steps = {
        // 1: file times in nanoseconds, so a change within the same second is not taken for
        // an unchanged file. Whole seconds become the start of their second; files with a
        // finer time are read once more by the next reconcile.
        {1,
         {"UPDATE tracks SET mtime = mtime * 1000000000 WHERE mtime IS NOT NULL",
          "UPDATE tracks SET ctime = ctime * 1000000000 WHERE ctime IS NOT NULL"}},
        // 2: track number, disc number and year from the tags; 0 where the tags have none.
        // Rows from before have NULL there, which the next reconcile takes as a reason to
        // read their files again even when time and size are unchanged.
        {2,
         {"ALTER TABLE tracks ADD COLUMN track_number INTEGER",
          "ALTER TABLE tracks ADD COLUMN disc_number INTEGER",
          "ALTER TABLE tracks ADD COLUMN year INTEGER"}},
        // 3: a playlist entry outlives its track row. When the row goes (its file was deleted
        // or moved away) the entry stays, missing, with the track's last path, title, artist
        // and album; it is linked again when a row for that path comes back. Entries get ids
        // of their own, since a missing one has no track to name it.
        {3,
         {"CREATE TABLE playlist_entries ("
          " id INTEGER PRIMARY KEY,"
          " playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,"
          " track_id INTEGER REFERENCES tracks(id) ON DELETE SET NULL,"
          " position INTEGER NOT NULL,"
          " missing_path TEXT,"
          " missing_title TEXT,"
          " missing_artist TEXT,"
          " missing_album TEXT,"
          " missing_audio_bytes INTEGER,"
          " missing_hash INTEGER,"
          " UNIQUE (playlist_id, track_id))",
          "INSERT INTO playlist_entries(playlist_id, track_id, position)"
          " SELECT playlist_id, track_id, position FROM playlist_tracks"
          " ORDER BY playlist_id, position, track_id",
          "DROP TABLE playlist_tracks", "ALTER TABLE playlist_entries RENAME TO playlist_tracks",
          "CREATE INDEX idx_playlist_tracks_pos ON playlist_tracks(playlist_id, position)",
          "CREATE INDEX idx_playlist_tracks_track ON playlist_tracks(track_id)",
          "CREATE INDEX idx_playlist_tracks_missing ON playlist_tracks(missing_path)"
          " WHERE track_id IS NULL",
          // Whatever takes a row away (a reconcile, a delete, an undo), its entries keep what
          // the user saw of the track.
          "CREATE TRIGGER playlist_entries_keep BEFORE DELETE ON tracks BEGIN"
          " UPDATE playlist_tracks SET missing_path = OLD.path, missing_title = OLD.title,"
          " missing_artist = OLD.artist,"
          " missing_album = (SELECT name FROM albums WHERE id = OLD.album_id)"
          " WHERE track_id = OLD.id;"
          " END",
          // A row stored again under the path brings its missing entries back.
          "CREATE TRIGGER playlist_entries_return AFTER INSERT ON tracks BEGIN"
          " UPDATE OR IGNORE playlist_tracks SET track_id = NEW.id, missing_path = NULL,"
          " missing_title = NULL, missing_artist = NULL, missing_album = NULL,"
          " missing_audio_bytes = NULL, missing_hash = NULL"
          " WHERE track_id IS NULL AND missing_path = NEW.path;"
          " END"}},
    };
    return steps;
}

int latest_schema_version() {
    return migration_steps().empty() ? 0 : migration_steps().back().version;
}
