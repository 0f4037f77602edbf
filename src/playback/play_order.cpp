#include "playback/play_order.h"

#include <utility>

PlayOrder::PlayOrder(Playable playable) : playable_(std::move(playable)) {}

bool PlayOrder::start(const QStringList& stored_paths, int index, qint64 playlist_id) {
    if (index < 0 || index >= stored_paths.size()) {
        return false;
    }
    entries_ = stored_paths;
    playlist_id_ = playlist_id;
    move_to(index);
    return true;
}

QString PlayOrder::current_path() const {
    return path_at(current_);
}

QString PlayOrder::path_at(int index) const {
    return index >= 0 && index < entries_.size() ? entries_.at(index) : QString();
}

int PlayOrder::next_index() const {
    return current_ < 0 ? -1 : playable_from(current_ + 1, 1);
}

int PlayOrder::previous_index() const {
    return current_ <= 0 ? -1 : playable_from(current_ - 1, -1);
}

void PlayOrder::move_to(int index) {
    if (index < 0 || index >= entries_.size()) {
        return;
    }
    current_ = index;
    following_ = -1;
}

int PlayOrder::choose_following() {
    following_ = next_index();
    return following_;
}

bool PlayOrder::advance_to_following() {
    if (following_ < 0) {
        return false;
    }
    current_ = following_;
    following_ = -1;
    return true;
}

int PlayOrder::playable_from(int index, int step) const {
    for (; index >= 0 && index < entries_.size(); index += step) {
        if (!playable_ || playable_(entries_.at(index))) {
            return index;
        }
    }
    return -1;
}
