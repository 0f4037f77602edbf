/*
 * Pairs rows whose files are gone with new files: every possible match links a row and a file into
 * one group, and only a group of one row and one file becomes a relink. Rows are indexed as they
 * are added, by audio identity or, lacking one, by size and length. Add them all before asking
 * about files, since a later row can turn a single match into an ambiguous one. Positions in gone_
 * tie the indexes, the groups and the decision together.
 */
#include "reconcile/moved_tracks.h"

#include <numeric>

namespace {

QString identity_key(const AudioIdentity& identity) {
    return QString::number(identity.audio_bytes) + QLatin1Char(':') +
           QString::number(identity.hash);
}

QString size_key(qint64 file_size, qint64 duration_ms) {
    return QString::number(file_size) + QLatin1Char(':') + QString::number(duration_ms);
}

// Sets of rows and files that match each other, directly or through others.
class Groups {
public:
    explicit Groups(std::size_t count) : parent_(count) {
        std::iota(parent_.begin(), parent_.end(), std::size_t(0));
    }
    std::size_t root(std::size_t i) {
        while (parent_[i] != i) {
            // Points the node at its grandparent, which shortens later walks and leaves the root
            // unchanged.
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    void join(std::size_t a, std::size_t b) { parent_[root(a)] = root(b); }

private:
    std::vector<std::size_t> parent_;
};

} // namespace

// Each row enters one index only, so a row with an identity is never matched by size, and
// matches() cannot give a row twice.
void MovedTracks::add_gone(Gone gone) {
    const std::size_t index = gone_.size();
    if (gone.identity) {
        by_identity_.insert(identity_key(*gone.identity), index);
    } else {
        by_size_.insert(size_key(gone.file_size, gone.duration_ms), index);
    }
    gone_.push_back(std::move(gone));
}

std::vector<std::size_t> MovedTracks::matches(const Found& found) const {
    std::vector<std::size_t> out;
    if (found.identity) {
        for (auto it = by_identity_.constFind(identity_key(*found.identity));
             it != by_identity_.constEnd() && it.key() == identity_key(*found.identity); ++it) {
            out.push_back(it.value());
        }
    }
    const QString key = size_key(found.file_size, found.duration_ms);
    for (auto it = by_size_.constFind(key); it != by_size_.constEnd() && it.key() == key; ++it) {
        const Gone& gone = gone_[it.value()];
        // Different tracks can share size and length, so the name or the title must agree too.
        if (gone.filename == found.filename || gone.title == found.title) {
            out.push_back(it.value());
        }
    }
    return out;
}

bool MovedTracks::may_match(const Found& found) const {
    return !gone_.empty() && !matches(found).empty();
}

MovedTracks::Decision MovedTracks::decide(const std::vector<Found>& found) const {
    // Gone rows are 0 .. gone_.size() - 1, found files follow.
    const std::size_t base = gone_.size();
    Groups groups(base + found.size());
    std::vector<std::vector<std::size_t>> matched(found.size());
    for (std::size_t f = 0; f < found.size(); ++f) {
        matched[f] = matches(found[f]);
        for (const std::size_t g : matched[f]) {
            groups.join(base + f, g);
        }
    }
    // A group of exactly one gone row and one file is a move; any larger one is ambiguous.
    QHash<std::size_t, std::pair<QList<std::size_t>, QList<std::size_t>>> members;
    for (std::size_t f = 0; f < found.size(); ++f) {
        if (!matched[f].empty()) {
            members[groups.root(base + f)].second.push_back(f);
        }
    }
    for (std::size_t g = 0; g < base; ++g) {
        const auto it = members.find(groups.root(g));
        if (it != members.end()) {
            it->first.push_back(g);
        }
    }
    Decision decision;
    decision.relink.resize(found.size());
    // In the order of the files, so the log reads as the listing does.
    for (std::size_t f = 0; f < found.size(); ++f) {
        if (matched[f].empty()) {
            continue;
        }
        // The lookup cannot miss: the loop above entered every matched file under its root, and no
        // join has happened since.
        const auto it = members.find(groups.root(base + f));
        const auto& [rows, files] = *it;
        if (rows.size() == 1 && files.size() == 1) {
            decision.relink[f] = rows.front();
        } else if (files.front() == f) {
            // Reported once, at the group's lowest file index. With one gone row matched by files
            // 0 and 1, the report is made at f = 0 and both relink slots stay empty.
            Ambiguous ambiguous;
            for (const std::size_t g : rows) {
                ambiguous.gone << gone_[g].stored;
            }
            for (const std::size_t other : files) {
                ambiguous.found << found[other].stored;
            }
            decision.ambiguous.push_back(std::move(ambiguous));
        }
    }
    return decision;
}
