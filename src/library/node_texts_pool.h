#pragma once

#include "library/tree_node.h"

#include <unordered_set>

// One shared copy of each distinct set of node texts: a library has far fewer albums than
// tracks, so the tree keeps a pointer per node in place of four strings.
class NodeTextsPool {
public:
    // The pooled copy of texts; it stays where it is for the pool's lifetime.
    const NodeTexts* intern(NodeTexts texts);

private:
    struct Hash {
        size_t operator()(const NodeTexts& t) const;
    };
    std::unordered_set<NodeTexts, Hash> set_;
    const NodeTexts* last_ = nullptr;
};
