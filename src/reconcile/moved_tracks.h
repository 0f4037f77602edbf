#pragma once

#include "audio/audio_identity.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Finds the tracks that another program moved, renamed or retagged: rows whose files have
// gone, and files new to the store, matched by their audio. Only a match that is one to one
// counts; the same audio in several files (identical copies) matches nothing.
class MovedTracks {
public:
    // A stored row whose file is gone.
    struct Gone {
        qint64 id = 0;
        QString stored;
        // Unknown for rows stored before identities were kept.
        std::optional<AudioIdentity> identity;
        // What a row without an identity is matched by: a file moved untouched keeps its
        // size and length, and its name or its title.
        qint64 file_size = 0;
        qint64 duration_ms = 0;
        QString filename;
        QString title;
    };
    // A listed file that the store has no row for, as it would be stored.
    struct Found {
        QString stored;
        std::optional<AudioIdentity> identity;
        qint64 file_size = 0;
        qint64 duration_ms = 0;
        QString filename;
        QString title;
    };
    // Files whose audio is in more than one of them, or that each could be more than one of
    // the gone rows: none of them is relinked.
    struct Ambiguous {
        QStringList gone;  // stored paths
        QStringList found; // stored paths
    };
    struct Decision {
        // For each found file, in the order given, the index of the gone row it replaces.
        std::vector<std::optional<std::size_t>> relink;
        std::vector<Ambiguous> ambiguous;
    };

    void add_gone(Gone gone);
    bool empty() const { return gone_.empty(); }
    const std::vector<Gone>& gone() const { return gone_; }

    // Whether the file could be one of the gone rows: it waits for decide() then.
    bool may_match(const Found& found) const;
    Decision decide(const std::vector<Found>& found) const;

private:
    std::vector<std::size_t> matches(const Found& found) const;

    std::vector<Gone> gone_;
    QMultiHash<QString, std::size_t> by_identity_;
    QMultiHash<QString, std::size_t> by_size_; // rows without an identity
};
