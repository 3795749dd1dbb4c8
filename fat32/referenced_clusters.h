// The referenced-cluster map: one bit per cluster that the file system refers
// to (a FAT link, a directory entry, the root directory), for one walk.
#pragma once

#include <cstdint>
#include <vector>

class referenced_clusters {
public:
    // Clusters 0..last_cluster, none referenced.
    void reset(int64_t last_cluster);
    // Gives the memory back.
    void release();
    bool contains(int64_t cluster) const;
    // Sets a cluster's bit; answers whether it was set before. Clusters
    // outside the map are ignored (and answer false).
    bool add(int64_t cluster);

private:
    std::vector<uint64_t> bits_;
};
