#include "library/node_texts_pool.h"

#include <QHashFunctions>

size_t NodeTextsPool::Hash::operator()(const NodeTexts& t) const {
    return qHashMulti(0, t.album, t.artist, t.genre, t.composer);
}

const NodeTexts* NodeTextsPool::intern(NodeTexts texts) {
    // Tracks come album by album, so the last one usually matches without hashing.
    if (last_ && *last_ == texts) {
        return last_;
    }
    // Elements of an unordered_set keep their address when it grows.
    last_ = &*set_.insert(std::move(texts)).first;
    return last_;
}
