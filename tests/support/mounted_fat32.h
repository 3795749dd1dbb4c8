// A mounted partition over a synthetic in-memory FAT32 volume, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "fat32/partition_fat32.h"
#include "tests/support/memory_volume.h"
#include "tests/support/synthetic_fat32.h"

struct mounted_fat32 {
    explicit mounted_fat32(const synthetic_geometry& g = synthetic_geometry{})
        : geometry(g), volume(synthetic::build(g)) {}

    // Mounts, attaches a plain progress object and forgets the mount's reads.
    int32_t mount() {
        partition.endpoint = &volume;
        int32_t result = partition.mount();
        partition.attach_progress(nullptr);
        volume.reset_counts();
        return result;
    }

    // Stored word of a cluster's entry in FAT copy 0 or 1.
    uint32_t word(int copy, int64_t cluster) const {
        return load_le32(volume.bytes().data() + synthetic::entry_offset(geometry, copy, cluster));
    }
    // Stores a word in both copies (copy -1) or in one.
    void set_word(int64_t cluster, uint32_t value, int copy = -1) {
        for (int c = 0; c < 2; ++c) {
            if (copy == -1 || copy == c) {
                store_le32(volume.bytes().data() + synthetic::entry_offset(geometry, c, cluster),
                           value);
            }
        }
    }
    int64_t fat_sector_of(int64_t cluster) const {
        return geometry.reserved_sectors + cluster / 128;
    }
    int64_t sectors_per_fat() const { return synthetic::fat_sectors_for(geometry); }

    synthetic_geometry geometry;
    memory_volume volume;
    krPartitionFAT32 partition;
};
