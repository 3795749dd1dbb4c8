// FAT entry access of the partition: reading and writing the entries of both
// copies through the FAT window, flush and close, and the cluster queries.
#include "fat32/partition_fat32.h"

int32_t krPartitionFAT32::load_fat_sector(int64_t sector) {
    return window_.load(sector);
}

// Valid clusters run from 0 to count_of_clusters + 1, and the entry's FAT sector follows from the
// cluster number. For example, with 128 entries per sector, cluster 300 lies in sector
// reserved_sectors + 2. Both copies are then read from the window.
int32_t krPartitionFAT32::read_fat_entries(int64_t cluster, uint32_t* first_copy,
                                           uint32_t* second_copy) {
    // Negative clusters would address the reserved sectors before the FAT.
    if (cluster >= count_of_clusters + 2 || cluster < 0) {
        return entry_read_outside;
    }
    if (load_fat_sector(reserved_sectors + cluster / fat_entries_per_sector) != 0) {
        return entry_not_loaded;
    }
    window_.entries(cluster, first_copy, second_copy);
    return 0;
}

// Only the first copy is returned; the second is read into a local and dropped.
int32_t krPartitionFAT32::read_fat_entry(int64_t cluster, uint32_t* entry) {
    uint32_t second_copy = 0;
    return read_fat_entries(cluster, entry, &second_copy);
}

// Changes the window's copy only: set_entry keeps the old word's top four bits, ORs in the value
// and marks the sector dirty. Nothing reaches the medium until the window is written back.
int32_t krPartitionFAT32::write_fat_entry_in(int64_t cluster, int copy, uint32_t value) {
    if (cluster >= count_of_clusters + 2 || cluster < 0 || copy < 0 || copy > 1) {
        return entry_write_outside;
    }
    if (load_fat_sector(reserved_sectors + cluster / fat_entries_per_sector) != 0) {
        return entry_not_loaded;
    }
    window_.set_entry(cluster, copy, value);
    return 0;
}

// Both copies share one window sector, so the second load finds it already held. If the first copy
// fails, the second is left untouched.
int32_t krPartitionFAT32::write_fat_entry(int64_t cluster, uint32_t value) {
    if (int32_t r = write_fat_entry_in(cluster, 0, value); r != 0) {
        return r;
    }
    return write_fat_entry_in(cluster, 1, value);
}

// Always answers 0. The first error is kept in write_back_error, and later errors never replace
// it.
int32_t krPartitionFAT32::flush() {
    int32_t result = write_back();
    // After a walk that counted every free cluster and finished: the exact
    // count replaces "unknown", unless another program wrote the sector meanwhile.
    if (result == 0 && fsinfo_.exact_count_pending() && !window_.other_writer_seen()) {
        result = fsinfo_.write_exact_count();
        if (result == fat_changed_under_task) {
            // -1 makes the report name the FSInfo sector rather than a FAT sector.
            window_.report_other_writer(-1);
        }
    }
    if (result != 0 && write_back_error == 0) {
        write_back_error = result;
    }
    return 0;
}

// flush's result is not checked here; errors stay in write_back_error.
int32_t krPartitionFAT32::close() {
    flush();
    return 0;
}

// On failure, flag is left as it was.
int32_t krPartitionFAT32::cluster_is_bad(int64_t cluster, int32_t* flag) {
    uint32_t first_copy = 0;
    uint32_t second_copy = 0;
    if (read_fat_entries(cluster, &first_copy, &second_copy) != 0) {
        return -1;  // the entry cannot be read
    }
    // A mark left in one copy only (an interrupted run) still counts.
    *flag = first_copy == fat_bad_cluster || second_copy == fat_bad_cluster ? 1 : 0;
    return 0;
}

// An unreadable entry does not stop the scan. A data entry found further on still gives flag 1 and
// result 0. Only when no data is found and some read failed is the result -1, and then flag is not
// set. If last is below first, the answer is flag 0.
int32_t krPartitionFAT32::clusters_hold_data(int64_t first, int32_t* flag, int64_t last) {
    if (first < 2) {
        return -2;
    }
    bool read_failed = false;
    for (int64_t cluster = first; cluster <= last; ++cluster) {
        uint32_t first_copy = 0;
        uint32_t second_copy = 0;
        if (read_fat_entries(cluster, &first_copy, &second_copy) != 0) {
            read_failed = true;
            continue;
        }
        if (fat_entry_holds_data(first_copy) || fat_entry_holds_data(second_copy)) {
            *flag = 1;
            return 0;
        }
    }
    if (read_failed) {
        return -1;
    }
    *flag = 0;
    return 0;
}

// -1 means the sector has no cluster. -2 means the cluster's entry cannot be read.
int32_t krPartitionFAT32::sector_is_bad(int64_t sector, int32_t* flag) {
    int64_t cluster = 0;
    if (sector_to_cluster(sector, &cluster) != 0) {
        return -1;
    }
    if (cluster_is_bad(cluster, flag) != 0) {
        return -2;
    }
    return 0;
}

int32_t krPartitionFAT32::sectors_to_clusters(int64_t first, int64_t last, int64_t* first_cluster,
                                              int64_t* last_cluster) {
    if (sector_to_cluster(first, first_cluster) != 0) {
        return sectors_first_outside;
    }
    if (sector_to_cluster(last, last_cluster) != 0) {
        return sectors_last_outside;
    }
    return 0;
}

// The sector range's errors pass through unchanged. Any failure of the cluster scan becomes -3.
int32_t krPartitionFAT32::sectors_hold_data(int64_t first, int32_t* flag, int64_t last) {
    int64_t first_cluster = 0;
    int64_t last_cluster = 0;
    if (int32_t r = sectors_to_clusters(first, last, &first_cluster, &last_cluster); r != 0) {
        return r;
    }
    if (clusters_hold_data(first_cluster, flag, last_cluster) != 0) {
        return -3;
    }
    return 0;
}

// Kinds 0, 1, 2 and 8 are stored fields. Kind 3 counts the bad clusters from 2 to
// count_of_clusters + 1, reading every FAT sector through the window. Kind 4 gives the same count
// in sectors: 5 bad clusters at 8 sectors per cluster give 40.
int32_t krPartitionFAT32::get_info(int32_t kind, int64_t* value) {
    switch (kind) {
        case 0: *value = count_of_clusters; return 0;
        case 1: *value = total_sectors; return 0;
        case 2: *value = data_sectors; return 0;
        case 3:
        case 4: {
            int64_t bad = 0;
            for (int64_t cluster = 2; cluster <= count_of_clusters + 1; ++cluster) {
                int32_t flag = 0;
                // An unreadable entry makes the count unknown, not smaller.
                if (cluster_is_bad(cluster, &flag) != 0) {
                    return info_count_unreadable;
                }
                bad += flag;
            }
            *value = kind == 3 ? bad : bad * sectors_per_cluster;
            return 0;
        }
        case 8: *value = sectors_per_cluster; return 0;
        default: return info_kind_unknown;
    }
}
