// Named results of the FAT engine: the numbers its operations answer, named
// once so that a number that means different things in two places reads so.
#pragma once

#include <cstdint>

// The FAT window (loading a FAT sector, writing it back).
constexpr int32_t window_load_failed = -4;   // the sector could not be read
constexpr int32_t window_write_failed = -2;  // a transfer of the write-back failed

// FAT entries: read_fat_entry / read_fat_entries, write_fat_entry / _in.
constexpr int32_t entry_read_outside = -1;   // read: the volume has no such cluster
constexpr int32_t entry_write_outside = -2;  // write: the volume has no such cluster
constexpr int32_t entry_not_loaded = window_load_failed;

// Cluster and sector arithmetic of the partition.
constexpr int32_t sector_before_data = -1;     // sector_to_cluster: before cluster 2
constexpr int32_t sector_after_data = -2;      // sector_to_cluster: past the last cluster
constexpr int32_t sector_past_clusters = -3;   // sector_to_cluster: index past the count
constexpr int32_t cluster_past_last = -1;      // cluster_to_sector: above the last cluster
constexpr int32_t cluster_before_first = -2;   // cluster_to_sector: below cluster 2
constexpr int32_t sectors_first_outside = -1;  // a range's first sector not in the data region
constexpr int32_t sectors_last_outside = -2;   // a range's last sector not in the data region
constexpr int32_t unit_unknown = -1;           // mark_items: a unit other than 1 or 2
constexpr int32_t info_kind_unknown = -1;      // get_info: no such kind
constexpr int32_t info_count_unreadable = -2;  // get_info 3/4: an entry cannot be read

// Results of the FAT engine that the layers above tell apart (with
// fat_changed_under_task below).
constexpr int32_t fat_data_check_failed = -2;  // marking bad: the data check failed
constexpr int32_t fat_entry_unreadable = -3;   // a FAT entry cannot be read (its lines are written)
constexpr int32_t fat_entry_unwritable = -4;   // a FAT entry cannot be written
constexpr int32_t fat_walk_cancelled = -5;     // cancelled; what was changed before stays changed
// A range refused: outside the volume, or (the task log's veto) holding data.
constexpr int32_t fat_range_refused = 1;
// mark_sectors: the clusters of the sectors were not all marked; the
// partition's clusters_result tells a refused range (1) from a failure.
constexpr int32_t fat_sectors_not_marked = -3;

// Result of a walk or write-back that found a FAT sector changed on the medium
// since it was loaded: another program writes the volume.
constexpr int32_t fat_changed_under_task = -6;

// Left in write_back_error when the FSInfo free count could not be updated.
constexpr int32_t fsinfo_update_failed = -3;

// Result of a restore walk that left some listed clusters without their mark.
constexpr int32_t restore_incomplete = 1;

// Moving a data cluster straight to and from the medium.
constexpr int32_t cluster_transfer_failed = -1;
constexpr int32_t cluster_not_on_volume = -2;

// Results of mount beyond the boot-sector checks.
constexpr int32_t mount_fat_too_small = -29;      // one FAT copy cannot hold every entry
constexpr int32_t mount_beyond_medium = -30;      // total_sectors past the end of the medium
constexpr int32_t mount_too_many_clusters = -31;  // more clusters than FAT32 can number
