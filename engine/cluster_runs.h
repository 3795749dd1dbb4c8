// Runs of cluster and block numbers and where a volume's clusters lie: the
// plain values the FAT engine, the jobs and the programs exchange.
#pragma once

#include <cstdint>

// A run of cluster numbers, first to last.
struct cluster_run {
    int64_t first = 0;
    int64_t last = 0;
    bool operator==(const cluster_run&) const = default;
};

// A run of block numbers, first to last.
struct block_run {
    int64_t first = 0;
    int64_t last = 0;
    bool operator==(const block_run&) const = default;
};

// Where the clusters lie: the volume sector of cluster 2, the cluster size in
// sectors and the number of clusters (2 .. clusters + 1), from the boot sector.
struct cluster_geometry {
    int64_t first_data_sector = 0;
    int64_t sectors_per_cluster = 1;
    int64_t clusters = 0;
};
