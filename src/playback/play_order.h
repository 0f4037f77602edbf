#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// How the list is walked: in its order, tracks in a random order, or whole albums in a random
// order with each album's tracks in their order.
enum class ShuffleMode { Off, Tracks, Albums };
// What happens at the end: stop, start the list again, or play the same track again.
enum class RepeatMode { Off, All, One };

// One move of the play order: the track to play and where it comes from.
struct PlayStep {
    enum class From {
        List,    // an entry of the list
        Queue,   // the queue's first playable track
        History, // a track played before (Previous)
        Again    // the current track once more (Repeat One)
    };
    QString path;   // stored path; empty: no step
    int index = -1; // the entry in the list; -1 for a track not from the list
    From from = From::List;
    int order_pos = -1;     // List: its place in the walk
    int queue_row = -1;     // Queue: its row in the queue
    int history_row = -1;   // History: its row among the tracks played before
    bool new_round = false; // List: the first entry of a new round (Repeat All)

    bool valid() const { return !path.isEmpty(); }
};

// What plays now, next and before: the list the user started (an album in album order, a
// selection, a playlist) walked in order or shuffled, the queue that plays before the list goes
// on, the tracks played so far (Previous walks back through them), repeat, and the track handed
// on to follow the current one without a break. Entries whose file has gone are passed over.
// No widget and no player: the transport asks it and does what it answers.
class PlayOrder {
public:
    // True when the entry at a stored path can be played (its file is there).
    using Playable = std::function<bool(const QString& stored_path)>;
    // A random number below bound (bound > 0), for the shuffle.
    using Random = std::function<quint32(quint32 bound)>;
    // Why the order moves on: a track played to its end, or the user asked for the next.
    enum class Reason { TrackEnded, User };

    explicit PlayOrder(Playable playable, Random random = {});

    // Takes a new list and plays entry index; false (and nothing changed) when index is outside
    // the list. playlist_id names the playlist it came from (-1: the library).
    bool start(const QStringList& stored_paths, int index, qint64 playlist_id = -1);

    const QStringList& entries() const { return entries_; }
    qint64 playlist_id() const { return playlist_id_; }
    // The list entry playing; -1 when none does (nothing started, or a queued track plays).
    int current() const { return current_.index; }
    // The stored path of the track playing; empty when none.
    QString current_path() const { return current_.path; }
    // The stored path of an entry; empty outside the list.
    QString path_at(int index) const;

    ShuffleMode shuffle() const { return shuffle_; }
    // A new walk from the current entry on; the chosen following track is forgotten.
    void set_shuffle(ShuffleMode mode);
    RepeatMode repeat() const { return repeat_; }
    void set_repeat(RepeatMode mode);

    // The queue: stored paths that play, first to last, before the list goes on.
    const QStringList& queue() const { return queue_; }
    void play_next(const QStringList& stored_paths);
    void add_to_queue(const QStringList& stored_paths);
    void remove_from_queue(int row);
    void move_in_queue(int from, int to);
    void clear_queue();
    // The queue as it was kept (a restart).
    void set_queue(const QStringList& stored_paths);

    // The step that follows the current track, or the one before it; invalid when none.
    PlayStep next(Reason reason) const;
    PlayStep previous() const;
    // Plays a step that next() or previous() answered.
    void go(const PlayStep& step);

    // Picks the step to hand on to follow the current track and remembers it; invalid when
    // none.
    PlayStep choose_following();
    // Forgets the chosen step (it could not be handed on).
    void drop_following() { following_ = {}; }
    // The current track ended and the player went on into the chosen step, which becomes the
    // current; false when none was chosen.
    bool advance_to_following();

private:
    bool playable(const QString& stored_path) const;
    quint32 random_below(quint32 bound) const;
    // A walk of the list beginning with entry first (-1: any), in the shuffle's order.
    QList<int> walk_from(int first) const;
    // The first playable entry of walk from position pos on, going by step_by (1 or -1); an
    // invalid step when none.
    PlayStep list_step_from(const QList<int>& walk, int pos, int step_by = 1) const;

    Playable playable_;
    Random random_;
    QStringList entries_;
    qint64 playlist_id_ = -1;
    ShuffleMode shuffle_ = ShuffleMode::Off;
    RepeatMode repeat_ = RepeatMode::Off;
    QList<int> walk_;               // entries in the order they play this round
    int pos_ = -1;                  // the place in walk_ of the last list entry played
    mutable QList<int> next_round_; // the walk of the next round, once asked for
    QStringList queue_;
    QList<PlayStep> history_; // played before the current, oldest first
    PlayStep current_;
    PlayStep following_;
};
