#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// What plays now, next and before: the list the user started (an album in album order, a
// selection, a playlist), the entry playing, and the entry handed on to follow it without a
// break. Entries whose file has gone are passed over when playing moves on; the end of the
// list stops. No widget and no player: the transport asks it and does what it answers.
class PlayOrder {
public:
    // True when the entry at a stored path can be played (its file is there).
    using Playable = std::function<bool(const QString& stored_path)>;

    explicit PlayOrder(Playable playable);

    // Takes a new list and makes entry index the current one; false (and nothing changed) when
    // index is outside the list. playlist_id names the playlist it came from (-1: the library).
    bool start(const QStringList& stored_paths, int index, qint64 playlist_id = -1);

    const QStringList& entries() const { return entries_; }
    qint64 playlist_id() const { return playlist_id_; }
    // The current entry; -1 before anything started.
    int current() const { return current_; }
    // Its stored path; empty when none.
    QString current_path() const;
    // The stored path of an entry; empty outside the list.
    QString path_at(int index) const;

    // The playable entry after the current one, or before it; -1 when there is none.
    int next_index() const;
    int previous_index() const;
    // Makes an entry of the list the current one (Next, Previous, the end of a track).
    void move_to(int index);

    // Picks the entry to hand on to follow the current one and remembers it; -1 when none.
    int choose_following();
    // Forgets the chosen entry (it could not be handed on).
    void drop_following() { following_ = -1; }
    // The current entry ended and the player went on into the chosen one, which becomes the
    // current; false when none was chosen.
    bool advance_to_following();

private:
    // The first playable entry from index on, going by step (1 or -1); -1 when there is none.
    int playable_from(int index, int step) const;

    Playable playable_;
    QStringList entries_;
    int current_ = -1;
    int following_ = -1;
    qint64 playlist_id_ = -1;
};
