/*
 * Decides which track plays next or before, from a list, a queue and a history. start() stores the
 * list and makes walk_, an order of entry indexes in which pos_ marks the last list entry played.
 * next() and previous() only propose a step; go() carries it out and updates queue, history, walk
 * and current track together. A step holds row numbers, so it must reach go() before the queue or
 * history it was taken from changes. choose_following() keeps one proposal ahead of time, and the
 * calls that could alter the answer drop it.
 */
#include "playback/play_order.h"

#include <QHash>
#include <QRandomGenerator>
#include <algorithm>
#include <utility>

namespace {

// Enough to walk back through an evening's listening; older tracks are forgotten.
constexpr int HISTORY_LIMIT = 1000;

// The album an entry belongs to: the folder that holds it, as the library's layout keeps each
// album in a folder of its own.
QString album_of(const QString& stored_path) {
    // "a/b/c.flac" belongs to "a/b". Paths without a slash share the empty key and so count as one
    // album.
    const qsizetype slash = stored_path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : stored_path.left(slash);
}

} // namespace

PlayOrder::PlayOrder(Playable playable, Random random)
    : playable_(std::move(playable)), random_(std::move(random)) {}

bool PlayOrder::playable(const QString& stored_path) const {
    // With no callback set, each entry counts as playable.
    return !playable_ || playable_(stored_path);
}

quint32 PlayOrder::random_below(quint32 bound) const {
    // The remainder keeps a supplied generator's number below bound, as the swaps in walk_from()
    // use it as an index.
    return random_ ? random_(bound) % bound : QRandomGenerator::global()->bounded(bound);
}

QString PlayOrder::path_at(int index) const {
    return index >= 0 && index < entries_.size() ? entries_.at(index) : QString();
}

QList<int> PlayOrder::walk_from(int first) const {
    const int n = int(entries_.size());
    QList<int> walk;
    walk.reserve(n);
    // first plays no part here: the walk covers the whole list and the callers find their place in
    // it by index, so previous() can reach entries before the starting one.
    if (shuffle_ == ShuffleMode::Off) {
        for (int i = 0; i < n; ++i) {
            walk << i;
        }
        return walk;
    }
    if (shuffle_ == ShuffleMode::Tracks) {
        for (int i = 0; i < n; ++i) {
            // The first entry stays out of the shuffle and is put in front afterwards: with four
            // entries and first 2, only 0, 1 and 3 are mixed.
            if (i != first) {
                walk << i;
            }
        }
        // Fisher-Yates: every order equally likely.
        for (int i = int(walk.size()) - 1; i > 0; --i) {
            walk.swapItemsAt(i, int(random_below(quint32(i + 1))));
        }
        if (first >= 0 && first < n) {
            walk.prepend(first);
        }
        return walk;
    }
    // Albums: the albums in a random order, each album's entries in the list's order, the
    // album of the first entry first.
    QList<QList<int>> albums;
    // Maps a folder to its row in albums, so entries of one album are gathered even when they lie
    // apart in the list.
    QHash<QString, int> album_row;
    for (int i = 0; i < n; ++i) {
        const QString key = album_of(entries_.at(i));
        auto it = album_row.find(key);
        if (it == album_row.end()) {
            it = album_row.insert(key, int(albums.size()));
            albums.append(QList<int>());
        }
        albums[*it] << i;
    }
    // The whole album leads, not the entry itself. With entries 0 and 1 in one folder, 2 in
    // another and first 1, the walk is 0, 1, 2 and the caller sets pos_ to 1, so next() goes on
    // with 2.
    const int first_album =
        first >= 0 && first < n ? album_row.value(album_of(entries_.at(first))) : -1;
    QList<int> others;
    for (int a = 0; a < albums.size(); ++a) {
        if (a != first_album) {
            others << a;
        }
    }
    for (int i = int(others.size()) - 1; i > 0; --i) {
        others.swapItemsAt(i, int(random_below(quint32(i + 1))));
    }
    if (first_album >= 0) {
        others.prepend(first_album);
    }
    for (int a : others) {
        walk << albums.at(a);
    }
    return walk;
}

bool PlayOrder::start(const QStringList& stored_paths, int index, qint64 playlist_id) {
    // Checked before anything is assigned, so a refused call leaves the old list playing.
    if (index < 0 || index >= stored_paths.size()) {
        return false;
    }
    entries_ = stored_paths;
    playlist_id_ = playlist_id;
    // What was played from the last list is played again as a track of its own.
    for (PlayStep& played : history_) {
        // The old index counted into the list just replaced. With -1 the track can still be played
        // again by its path, but go() won't move pos_ for it.
        played.index = -1;
    }
    if (current_.path == stored_paths.at(index)) {
        // The track that plays goes on in the new list: it did not play twice.
        current_ = {};
    } else if (current_.valid()) {
        current_.index = -1;
    }
    // Needs the new entries_ and must come before go(), which looks up pos_ in this walk.
    walk_ = walk_from(index);
    next_round_.clear();
    PlayStep step;
    step.path = entries_.at(index);
    step.index = index;
    step.order_pos = int(walk_.indexOf(index));
    go(step);
    return true;
}

void PlayOrder::set_shuffle(ShuffleMode mode) {
    shuffle_ = mode;
    // While a queued track plays, current_ has no index, so the last list entry played anchors the
    // new walk and the list later resumes after it.
    const int first = current_.index >= 0                ? current_.index
                      : pos_ >= 0 && pos_ < walk_.size() ? walk_.at(pos_)
                                                         : -1;
    walk_ = walk_from(first);
    pos_ = first >= 0 ? int(walk_.indexOf(first)) : -1;
    // A prepared round was ordered under the old mode.
    next_round_.clear();
    following_ = {};
}

void PlayOrder::set_repeat(RepeatMode mode) {
    repeat_ = mode;
    following_ = {};
}

void PlayOrder::play_next(const QStringList& stored_paths) {
    // The new tracks go ahead of those already waiting, in their own order.
    queue_ = stored_paths + queue_;
    following_ = {};
}

void PlayOrder::add_to_queue(const QStringList& stored_paths) {
    queue_ += stored_paths;
    following_ = {};
}

void PlayOrder::remove_from_queue(int row) {
    if (row >= 0 && row < queue_.size()) {
        queue_.removeAt(row);
        following_ = {};
    }
}

void PlayOrder::move_in_queue(int from, int to) {
    if (from >= 0 && from < queue_.size() && to >= 0 && to < queue_.size() && from != to) {
        queue_.move(from, to);
        following_ = {};
    }
}

void PlayOrder::clear_queue() {
    queue_.clear();
    following_ = {};
}

void PlayOrder::set_queue(const QStringList& stored_paths) {
    queue_ = stored_paths;
    following_ = {};
}

PlayStep PlayOrder::list_step_from(const QList<int>& walk, int pos, int step_by) const {
    // Both bounds are tested because step_by may be -1. The search stops at the end of the walk;
    // starting over is left to next().
    for (int p = pos; p >= 0 && p < walk.size(); p += step_by) {
        const int index = walk.at(p);
        if (playable(entries_.at(index))) {
            PlayStep step;
            step.path = entries_.at(index);
            step.index = index;
            step.order_pos = p;
            return step;
        }
    }
    return {};
}

PlayStep PlayOrder::next(Reason reason) const {
    if (!current_.valid()) {
        return {};
    }
    // Only a track that ran to its end repeats; when the user asks for the next one, the queue and
    // list below are tried even under Repeat One.
    if (reason == Reason::TrackEnded && repeat_ == RepeatMode::One && playable(current_.path)) {
        PlayStep again = current_;
        again.from = PlayStep::From::Again;
        return again;
    }
    for (int row = 0; row < queue_.size(); ++row) {
        if (playable(queue_.at(row))) {
            PlayStep step;
            step.path = queue_.at(row);
            step.from = PlayStep::From::Queue;
            // go() uses the row to remove this track together with the unplayable ones before it.
            step.queue_row = row;
            return step;
        }
    }
    if (const PlayStep step = list_step_from(walk_, pos_ + 1); step.valid()) {
        return step;
    }
    if (repeat_ != RepeatMode::All || entries_.isEmpty()) {
        return {};
    }
    // A new round: shuffled again, so that every entry plays once more before any repeats.
    if (next_round_.isEmpty()) {
        // Kept between calls, so that asking twice gives the same answer and go() can take over
        // the very walk the step came from.
        next_round_ = shuffle_ == ShuffleMode::Off ? walk_ : walk_from(-1);
        // Not the track that just ended again at once, when there is another.
        if (shuffle_ == ShuffleMode::Tracks && next_round_.size() > 1 &&
            next_round_.first() == current_.index) {
            // If the current entry is 3 and the new round is 3, 1, 2, it becomes 2, 1, 3.
            next_round_.swapItemsAt(0, int(next_round_.size()) - 1);
        }
    }
    PlayStep step = list_step_from(next_round_, 0);
    step.new_round = step.valid();
    return step;
}

PlayStep PlayOrder::previous() const {
    // Newest first, passing over tracks that can't be played now.
    for (int i = int(history_.size()) - 1; i >= 0; --i) {
        if (playable(history_.at(i).path)) {
            PlayStep step = history_.at(i);
            step.from = PlayStep::From::History;
            step.history_row = i;
            return step;
        }
    }
    // Nothing played before it: the entry before it in the list, as the list's order goes.
    if (current_.index < 0) {
        return {};
    }
    PlayStep step = list_step_from(walk_, pos_ - 1, -1);
    // history_row stays -1, which tells go() to cut nothing from the history. An invalid step
    // stays invalid, as its path is empty.
    step.from = PlayStep::From::History;
    return step;
}

void PlayOrder::go(const PlayStep& step) {
    if (!step.valid()) {
        return;
    }
    // Whatever was chosen followed the track now being left.
    following_ = {};
    switch (step.from) {
    case PlayStep::From::Again:
        // Same track, same place: history, queue and walk stay as they are.
        return;
    case PlayStep::From::History:
        if (step.history_row >= 0 && step.history_row < history_.size()) {
            // Removes the chosen track and all newer ones. With A, B, C played and C unplayable,
            // going back to B leaves just A. The current track isn't added, or the next Previous
            // would return to it.
            history_.erase(history_.begin() + step.history_row, history_.end());
        }
        break;
    case PlayStep::From::Queue:
        if (current_.valid()) {
            history_ << current_;
        }
        if (step.queue_row >= 0 && step.queue_row < queue_.size()) {
            // Tracks before it were passed over: their files are gone.
            queue_.erase(queue_.begin(), queue_.begin() + step.queue_row + 1);
        }
        break;
    case PlayStep::From::List:
        if (current_.valid()) {
            history_ << current_;
        }
        if (step.new_round) {
            // The step's order_pos counts in the new walk, so the swap must come before pos_ is
            // set and before next_round_ is cleared.
            walk_ = next_round_;
        }
        break;
    }
    next_round_.clear();
    if (history_.size() > HISTORY_LIMIT) {
        history_.erase(history_.begin(), history_.begin() + (history_.size() - HISTORY_LIMIT));
    }
    current_ = step;
    // A list entry reached through Previous counts as a plain list entry again.
    current_.from =
        step.from == PlayStep::From::History && step.index >= 0 ? PlayStep::From::List : step.from;
    current_.new_round = false;
    // A queued track has no index and leaves pos_ alone: with the walk 0, 1, 2 and pos_ at 0,
    // entry 1 follows once the queue is done.
    if (step.index >= 0) {
        // A step from the history may carry a place in an earlier walk. It is used only if the
        // same entry still stands there; otherwise the entry is searched for.
        const int at = step.order_pos >= 0 && step.order_pos < walk_.size() &&
                               walk_.at(step.order_pos) == step.index
                           ? step.order_pos
                           : int(walk_.indexOf(step.index));
        if (at >= 0) {
            pos_ = at;
        }
    }
}

PlayStep PlayOrder::choose_following() {
    // Asked as if the track had ended, so Repeat One hands on the same track.
    following_ = next(Reason::TrackEnded);
    return following_;
}

bool PlayOrder::advance_to_following() {
    if (!following_.valid()) {
        return false;
    }
    // A copy is needed because go() takes a reference and clears following_ before it reads the
    // step.
    const PlayStep step = following_;
    go(step);
    return true;
}
