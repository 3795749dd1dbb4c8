// The referenced-cluster map: a bit vector over the clusters of a volume,
// filled by the reference finding and asked by the un-marking walks.
#include "fat32/referenced_clusters.h"

#include <cstddef>

void referenced_clusters::reset(int64_t last_cluster) {
    bits_.assign(static_cast<std::size_t>((last_cluster + 1) / 64 + 1), 0);
}

void referenced_clusters::release() {
    bits_.clear();
    bits_.shrink_to_fit();
}

bool referenced_clusters::contains(int64_t cluster) const {
    const auto index = static_cast<std::size_t>(cluster);
    return index / 64 < bits_.size() && ((bits_[index / 64] >> (index % 64)) & 1U) != 0;
}

bool referenced_clusters::add(int64_t cluster) {
    const auto index = static_cast<std::size_t>(cluster);
    if (index / 64 >= bits_.size()) {
        return false;
    }
    const uint64_t bit = uint64_t{1} << (index % 64);
    const bool was = (bits_[index / 64] & bit) != 0;
    bits_[index / 64] |= bit;
    return was;
}
