// Islands of bodies joined by contacts, found by union-find over a parent
// array (parent[i] == i at a root).
#pragma once

#include <cstddef>
#include <vector>

namespace torvik::kit::detail {

// The root of i's set, halving the path on the way up.
inline int rootOf(std::vector<int>& parent, int i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
        int& p = parent[static_cast<std::size_t>(i)];
        p = parent[static_cast<std::size_t>(p)];
        i = p;
    }
    return i;
}

}  // namespace torvik::kit::detail
