// The FAT32 partition: boot-sector validation, geometry, FAT entry access
// through a one-sector cache, and the marking of cluster and sector ranges.
#pragma once

#include <array>
#include <cstdint>

#include "fat32/boot_sector.h"
#include "fat32/virtual_partition.h"

// Value of a FAT entry (low 28 bits) that marks a cluster as bad.
constexpr uint32_t fat_bad_cluster = 0x0FFFFFF7;
constexpr uint32_t fat_free_cluster = 0;

// Result of mount when one FAT copy cannot hold an entry for every cluster.
constexpr int32_t mount_fat_too_small = -29;

class krPartitionFAT32 : public krVirtualPartition, public kr_boot_sector_FAT32 {
  public:
    krPartitionFAT32() = default;
    ~krPartitionFAT32() = default;

    int32_t mark_sectors(int64_t first, const int32_t* state, int64_t last) override;
    int32_t sector_is_bad(int64_t sector, int32_t* flag) override;
    int32_t sectors_hold_data(int64_t first, int32_t* flag, int64_t last) override;
    int32_t sector_to_cluster(int64_t sector, int64_t* cluster) override;
    int32_t cluster_to_sector(int64_t cluster, int64_t* sector) override;
    int32_t get_info(int32_t kind, int64_t* value) override;
    int32_t mark_clusters(int64_t first, const int32_t* state, int64_t last) override;
    int32_t cluster_is_bad(int64_t cluster, int32_t* flag) override;
    int32_t clusters_hold_data(int64_t first, int32_t* flag, int64_t last) override;
    int32_t list_bad_runs(int64_t first, int64_t last, intptr_t user,
                          bad_run_callback callback) override;
    int32_t mount() override;
    int32_t close() override;
    int32_t flush() override;

    // FAT entries of the first copy (value = the low 28 bits).
    int32_t read_fat_entry(int64_t cluster, uint32_t* entry);
    int32_t write_fat_entry(int64_t cluster, uint32_t value);
    // Writes the cached FAT sector, when changed, to both FAT copies.
    int32_t write_back();

    // Range numbers and unit word of the task-log lines.
    int64_t display_first(int64_t cluster);
    int64_t display_last(int64_t cluster);
    const wchar_t* unit_name() const;

    std::array<uint8_t, kr_sector_size> fat_buffer{};
    int64_t cached_sector = 0;
    bool cache_valid = false;
    bool cache_dirty = false;
    std::array<uint8_t, 2048> scratch{};
    // Set when an entry was changed; cleared once the FSInfo free count has
    // been marked unknown.
    bool free_count_stale = false;

  private:
    int32_t load_fat_sector(int64_t sector);
    // The clusters holding the first and last sector: 0; -1 or -2 when the
    // first or the last sector lies outside the data region.
    int32_t sectors_to_clusters(int64_t first, int64_t last, int64_t* first_cluster,
                                int64_t* last_cluster);
    int32_t invalidate_free_count();
};
