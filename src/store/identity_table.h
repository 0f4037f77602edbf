#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class LibraryDB;

// The table of the tracks' audio identities (track_identities): made the first time one is
// stored, its rows dropped with their tracks. What the identities mean is the reconcile's.
class IdentityTable {
public:
    // A track row as a moved file is matched against it.
    struct TrackRow {
        qint64 id = 0;
        qint64 file_size = 0;
        qint64 duration_ms = 0;
        QString filename;
        QString title;
        std::optional<qint64> audio_bytes; // with hash, when an identity is kept
        std::optional<qint64> hash;
    };

    static bool exists(LibraryDB& db);
    // Makes the table and notes in meta under kind_key how its identities are made.
    static void create(LibraryDB& db, const QString& kind_key, const QString& kind);
    // Forgets every identity and notes the new kind, in one write transaction.
    static void forget_all(LibraryDB& db, const QString& kind_key, const QString& kind);
    static void put(LibraryDB& db, qint64 track_id, qint64 audio_bytes, qint64 hash);
    static void forget(LibraryDB& db, qint64 track_id);
    // The row under the stored path, with its identity when with_identity (the table must
    // then exist).
    static std::optional<TrackRow> track_at(LibraryDB& db, const QString& stored,
                                            bool with_identity);
};
