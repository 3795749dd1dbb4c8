#include "fat32/partition_fat32.h"

namespace {

constexpr uint32_t value_mask = 0x0FFFFFFF;
constexpr uint32_t reserved_bits = 0xF0000000;
constexpr int64_t entries_per_sector = kr_sector_size / 4;

// FSInfo sector: three signatures and the free-cluster count.
constexpr int fsinfo_lead_signature_at = 0;
constexpr int fsinfo_struct_signature_at = 484;
constexpr int fsinfo_free_count_at = 488;
constexpr int fsinfo_trail_signature_at = 508;
constexpr uint32_t fsinfo_lead_signature = 0x41615252;
constexpr uint32_t fsinfo_struct_signature = 0x61417272;
constexpr uint32_t fsinfo_trail_signature = 0xAA550000;
constexpr uint32_t free_count_unknown = 0xFFFFFFFF;

// Code left in write_back_error when the FSInfo free count could not be
// marked unknown.
constexpr int32_t fsinfo_update_failed = -3;

}  // namespace

int32_t krPartitionFAT32::write_back() {
    if (!cache_valid || !cache_dirty) {
        return 0;
    }
    // The two copies are kept in step: first copy, then the same place in the second.
    if (write_sector(cached_sector, fat_buffer.data()) != 0 ||
        write_sector(cached_sector + sectors_per_fat, fat_buffer.data()) != 0) {
        return -2;
    }
    cache_dirty = false;
    return 0;
}

int32_t krPartitionFAT32::load_fat_sector(int64_t sector) {
    if (cache_valid && cached_sector == sector) {
        return 0;
    }
    if (write_back() != 0) {
        return -4;
    }
    if (read_sector(sector, fat_buffer.data()) != 0) {
        cache_valid = false;
        return -4;
    }
    cached_sector = sector;
    cache_valid = true;
    return 0;
}

int32_t krPartitionFAT32::read_fat_entry(int64_t cluster, uint32_t* entry) {
    // Negative clusters would address the reserved sectors before the FAT.
    if (cluster >= count_of_clusters + 2 || cluster < 0) {
        return -1;
    }
    if (load_fat_sector(reserved_sectors + cluster / entries_per_sector) != 0) {
        return -4;
    }
    *entry = load_le32(fat_buffer.data() + (cluster % entries_per_sector) * 4) & value_mask;
    return 0;
}

int32_t krPartitionFAT32::write_fat_entry(int64_t cluster, uint32_t value) {
    if (cluster >= count_of_clusters + 2 || cluster < 0) {
        return -2;
    }
    if (load_fat_sector(reserved_sectors + cluster / entries_per_sector) != 0) {
        return -4;
    }
    uint8_t* word = fat_buffer.data() + (cluster % entries_per_sector) * 4;
    store_le32(word, (load_le32(word) & reserved_bits) | value);
    cache_dirty = true;
    free_count_stale = true;
    return 0;
}

int32_t krPartitionFAT32::invalidate_free_count() {
    // The FSInfo sector lies among the reserved sectors, never on the boot
    // sector or the FAT; one outside that place is left alone.
    if (fsinfosector == 0 || fsinfosector >= reserved_sectors) {
        return 0;
    }
    uint8_t info[kr_sector_size];
    if (read_sector(fsinfosector, info) != 0) {
        return fsinfo_update_failed;
    }
    if (load_le32(info + fsinfo_lead_signature_at) != fsinfo_lead_signature ||
        load_le32(info + fsinfo_struct_signature_at) != fsinfo_struct_signature ||
        load_le32(info + fsinfo_trail_signature_at) != fsinfo_trail_signature) {
        return 0;
    }
    if (load_le32(info + fsinfo_free_count_at) == free_count_unknown) {
        return 0;
    }
    store_le32(info + fsinfo_free_count_at, free_count_unknown);
    if (write_sector(fsinfosector, info) != 0) {
        return fsinfo_update_failed;
    }
    return 0;
}

int32_t krPartitionFAT32::flush() {
    int32_t result = write_back();
    if (result != 0 && write_back_error == 0) {
        write_back_error = result;
    }
    // Our changes made the stored free-cluster count wrong: mark it unknown
    // so that the next driver or checker counts again.
    if (free_count_stale) {
        int32_t info_result = invalidate_free_count();
        if (info_result == 0) {
            free_count_stale = false;
        } else if (write_back_error == 0) {
            write_back_error = info_result;
        }
    }
    return 0;
}

int32_t krPartitionFAT32::close() {
    flush();
    return 0;
}

int32_t krPartitionFAT32::cluster_is_bad(int64_t cluster, int32_t* flag) {
    uint32_t entry = 0;
    if (read_fat_entry(cluster, &entry) != 0) {
        return -1;
    }
    *flag = entry == fat_bad_cluster ? 1 : 0;
    return 0;
}

int32_t krPartitionFAT32::clusters_hold_data(int64_t first, int32_t* flag, int64_t last) {
    if (first < 2) {
        return -2;
    }
    bool read_failed = false;
    for (int64_t cluster = first; cluster <= last; ++cluster) {
        uint32_t entry = 0;
        if (read_fat_entry(cluster, &entry) != 0) {
            read_failed = true;
            continue;
        }
        if (entry != fat_free_cluster && entry != fat_bad_cluster) {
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
        return -1;
    }
    if (sector_to_cluster(last, last_cluster) != 0) {
        return -2;
    }
    return 0;
}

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

int32_t krPartitionFAT32::get_info(int32_t kind, int64_t* value) {
    switch (kind) {
        case 0:
            *value = count_of_clusters;
            return 0;
        case 1:
            *value = total_sectors;
            return 0;
        case 2:
            *value = data_sectors;
            return 0;
        case 3:
        case 4: {
            int64_t bad = 0;
            for (int64_t cluster = 2; cluster <= count_of_clusters + 1; ++cluster) {
                int32_t flag = 0;
                if (cluster_is_bad(cluster, &flag) == 0 && flag == 1) {
                    ++bad;
                }
            }
            *value = kind == 3 ? bad : bad * sectors_per_cluster;
            return 0;
        }
        case 8:
            *value = sectors_per_cluster;
            return 0;
        default:
            return -1;
    }
}
