#include <algorithm>
#include <cstring>
#include <ostream>

#include "engine/task_log.h"
#include "fat32/partition_fat32.h"

namespace {

constexpr uint32_t value_mask = 0x0FFFFFFF;
constexpr uint32_t reserved_bits = 0xF0000000;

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
// updated.
constexpr int32_t fsinfo_update_failed = -3;

bool same_sector(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, kr_sector_size) == 0;
}

}  // namespace

void krPartitionFAT32::report_foreign_write(int64_t fat_sector) {
    if (!foreign_write) {
        foreign_write = true;
        log_refusal({refusal_tags::foreign_write,
                     {(fat_sector >= 0 ? "FAT sector " + std::to_string(fat_sector)
                                       : std::string("The FSInfo sector")) +
                      " changed on the medium during the task: another program is writing "
                      "this volume"}});
    }
}

// Once per task: the two copies of a sector about to be written disagree in
// more than bad marks, which only a checker can sort out.
void krPartitionFAT32::note_copy_disagreement() {
    if (copies_differ_reported) {
        return;
    }
    for (int64_t i = 0; i < fat_entries_per_sector; ++i) {
        const uint32_t a = load_le32(fat_buffer.data() + i * 4) & value_mask;
        const uint32_t b = load_le32(fat_buffer2.data() + i * 4) & value_mask;
        if (a != b && (fat_entry_holds_data(a) || fat_entry_holds_data(b))) {
            copies_differ_reported = true;
            tlog() << L";Warning: the FAT copies differ in FAT sector "
                   << cached_sector - reserved_sectors
                   << L" by more than bad marks; check the volume with fsck.fat" << L"\n";
            return;
        }
    }
}

int32_t krPartitionFAT32::write_back() {
    if (!cache_valid || !cache_dirty) {
        return 0;
    }
    if (foreign_write) {
        return fat_changed_under_task;
    }
    // Another program may have written this sector since it was loaded; its
    // change must not be overwritten with what this task read before.
    const int64_t second = cached_sector + sectors_per_fat;
    uint8_t now[kr_sector_size];
    if (read_sector(cached_sector, now) != 0) {
        return -2;
    }
    bool changed = !same_sector(now, loaded_first.data());
    if (!changed) {
        if (read_sector(second, now) != 0) {
            return -2;
        }
        changed = !same_sector(now, loaded_second.data());
    }
    if (changed) {
        report_foreign_write(cached_sector - reserved_sectors);
        return fat_changed_under_task;
    }
    if (!free_count_prepared) {
        const int32_t prepared = prepare_free_count();
        if (prepared == fat_changed_under_task) {
            return prepared;
        }
        if (prepared != 0) {
            return -2;
        }
    }
    note_copy_disagreement();
    // First copy, then the second; each only where this task changed it.
    if (!same_sector(fat_buffer.data(), loaded_first.data())) {
        if (write_sector(cached_sector, fat_buffer.data()) != 0) {
            return -2;
        }
        loaded_first = fat_buffer;
    }
    if (!same_sector(fat_buffer2.data(), loaded_second.data())) {
        if (write_sector(second, fat_buffer2.data()) != 0) {
            return -2;
        }
        loaded_second = fat_buffer2;
    }
    // The read-ahead holds what is now on the medium.
    const int64_t index = cached_sector - reserved_sectors;
    if (index >= ahead_start && index < ahead_start + ahead_count) {
        const auto at = static_cast<size_t>((index - ahead_start) * kr_sector_size);
        std::memcpy(ahead_first.data() + at, fat_buffer.data(), kr_sector_size);
        std::memcpy(ahead_second.data() + at, fat_buffer2.data(), kr_sector_size);
    }
    cache_dirty = false;
    return 0;
}

// Fills fat_buffer and fat_buffer2 from the read-ahead, reading the next
// stretch of both copies when the sector is not held; false when the endpoint
// cannot read a stretch (the caller then reads the one sector).
bool krPartitionFAT32::load_from_read_ahead(int64_t sector) {
    const int64_t index = sector - reserved_sectors;
    if (index < 0 || index >= sectors_per_fat) {
        return false;
    }
    if (index < ahead_start || index >= ahead_start + ahead_count) {
        const int64_t count = std::min(read_ahead_sectors, sectors_per_fat - index);
        const auto bytes = static_cast<size_t>(count * kr_sector_size);
        ahead_first.resize(bytes);
        ahead_second.resize(bytes);
        ahead_count = 0;
        if (endpoint == nullptr ||
            endpoint->read_sectors(sector, count, ahead_first.data()) != 0 ||
            endpoint->read_sectors(sector + sectors_per_fat, count, ahead_second.data()) != 0) {
            return false;
        }
        ahead_start = index;
        ahead_count = count;
    }
    const auto at = static_cast<size_t>((index - ahead_start) * kr_sector_size);
    std::memcpy(fat_buffer.data(), ahead_first.data() + at, kr_sector_size);
    std::memcpy(fat_buffer2.data(), ahead_second.data() + at, kr_sector_size);
    return true;
}

int32_t krPartitionFAT32::load_fat_sector(int64_t sector) {
    if (cache_valid && cached_sector == sector) {
        return 0;
    }
    if (write_back() != 0) {
        return -4;
    }
    // Both copies side by side, so that each keeps its own entries.
    if (!(sequential_reads && load_from_read_ahead(sector)) &&
        (read_sector(sector, fat_buffer.data()) != 0 ||
         read_sector(sector + sectors_per_fat, fat_buffer2.data()) != 0)) {
        cache_valid = false;
        return -4;
    }
    loaded_first = fat_buffer;
    loaded_second = fat_buffer2;
    cached_sector = sector;
    cache_valid = true;
    cache_dirty = false;
    return 0;
}

int32_t krPartitionFAT32::read_fat_entries(int64_t cluster, uint32_t* first_copy,
                                           uint32_t* second_copy) {
    // Negative clusters would address the reserved sectors before the FAT.
    if (cluster >= count_of_clusters + 2 || cluster < 0) {
        return -1;
    }
    if (load_fat_sector(reserved_sectors + cluster / fat_entries_per_sector) != 0) {
        return -4;
    }
    const int64_t at = (cluster % fat_entries_per_sector) * 4;
    *first_copy = load_le32(fat_buffer.data() + at) & value_mask;
    *second_copy = load_le32(fat_buffer2.data() + at) & value_mask;
    return 0;
}

int32_t krPartitionFAT32::read_fat_entry(int64_t cluster, uint32_t* entry) {
    uint32_t second_copy = 0;
    return read_fat_entries(cluster, entry, &second_copy);
}

int32_t krPartitionFAT32::write_fat_entry_in(int64_t cluster, int copy, uint32_t value) {
    if (cluster >= count_of_clusters + 2 || cluster < 0 || copy < 0 || copy > 1) {
        return -2;
    }
    if (load_fat_sector(reserved_sectors + cluster / fat_entries_per_sector) != 0) {
        return -4;
    }
    uint8_t* word = (copy == 0 ? fat_buffer.data() : fat_buffer2.data()) +
                    (cluster % fat_entries_per_sector) * 4;
    store_le32(word, (load_le32(word) & reserved_bits) | value);
    cache_dirty = true;
    return 0;
}

int32_t krPartitionFAT32::write_fat_entry(int64_t cluster, uint32_t value) {
    if (int32_t r = write_fat_entry_in(cluster, 0, value); r != 0) {
        return r;
    }
    return write_fat_entry_in(cluster, 1, value);
}

bool krPartitionFAT32::fsinfo_usable() const {
    // The FSInfo sector lies among the reserved sectors, never on the boot
    // sector or the FAT; one outside that place is left alone.
    return fsinfosector != 0 && fsinfosector < reserved_sectors;
}

// What the FSInfo sector holds when a walk begins, so that a change by another
// program before this task's first write can be seen.
void krPartitionFAT32::remember_fsinfo() {
    fsinfo_seen_valid = fsinfo_usable() && read_sector(fsinfosector, fsinfo_seen.data()) == 0;
}

// Before the first FAT sector is written: the stored free count becomes
// unknown and durable, so that an interrupted task never leaves a count that
// looks valid but is not.
int32_t krPartitionFAT32::prepare_free_count() {
    if (!fsinfo_usable()) {
        free_count_prepared = true;
        return 0;
    }
    uint8_t info[kr_sector_size];
    if (read_sector(fsinfosector, info) != 0) {
        return fsinfo_update_failed;
    }
    if (fsinfo_seen_valid && !same_sector(info, fsinfo_seen.data())) {
        report_foreign_write(-1);
        return fat_changed_under_task;
    }
    if (load_le32(info + fsinfo_lead_signature_at) != fsinfo_lead_signature ||
        load_le32(info + fsinfo_struct_signature_at) != fsinfo_struct_signature ||
        load_le32(info + fsinfo_trail_signature_at) != fsinfo_trail_signature) {
        free_count_prepared = true;
        return 0;
    }
    if (load_le32(info + fsinfo_free_count_at) != free_count_unknown) {
        store_le32(info + fsinfo_free_count_at, free_count_unknown);
        if (write_sector(fsinfosector, info) != 0 || endpoint->sync_medium() != 0) {
            return fsinfo_update_failed;
        }
    }
    std::memcpy(fsinfo_written.data(), info, kr_sector_size);
    fsinfo_tracked = true;
    free_count_prepared = true;
    return 0;
}

// After a walk that counted every free cluster and finished: the exact count
// replaces "unknown", unless another program wrote the sector meanwhile.
void krPartitionFAT32::write_exact_free_count() {
    uint8_t info[kr_sector_size];
    if (read_sector(fsinfosector, info) != 0) {
        if (write_back_error == 0) {
            write_back_error = fsinfo_update_failed;
        }
        return;
    }
    if (!same_sector(info, fsinfo_written.data())) {
        report_foreign_write(-1);
        if (write_back_error == 0) {
            write_back_error = fat_changed_under_task;
        }
        return;
    }
    store_le32(info + fsinfo_free_count_at, static_cast<uint32_t>(exact_free_count));
    if (write_sector(fsinfosector, info) != 0) {
        if (write_back_error == 0) {
            write_back_error = fsinfo_update_failed;
        }
        return;
    }
    std::memcpy(fsinfo_written.data(), info, kr_sector_size);
    exact_free_count = -1;
}

int32_t krPartitionFAT32::flush() {
    const int32_t result = write_back();
    if (result != 0 && write_back_error == 0) {
        write_back_error = result;
    }
    if (result == 0 && fsinfo_tracked && exact_free_count >= 0 && !foreign_write) {
        write_exact_free_count();
    }
    return 0;
}

int32_t krPartitionFAT32::close() {
    flush();
    return 0;
}

int32_t krPartitionFAT32::cluster_is_bad(int64_t cluster, int32_t* flag) {
    uint32_t first_copy = 0;
    uint32_t second_copy = 0;
    if (read_fat_entries(cluster, &first_copy, &second_copy) != 0) {
        return -1;
    }
    // A mark left in one copy only (an interrupted run) still counts.
    *flag = first_copy == fat_bad_cluster || second_copy == fat_bad_cluster ? 1 : 0;
    return 0;
}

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
                // An unreadable entry makes the count unknown, not smaller.
                if (cluster_is_bad(cluster, &flag) != 0) {
                    return -2;
                }
                bad += flag;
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
