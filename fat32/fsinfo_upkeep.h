// The FSInfo upkeep: the free count marked unknown before the first FAT
// write, and the exact count written at the end once a walk has counted it
// (also after a walk that wrote no FAT sector, when the count was not right).
#pragma once

#include <array>
#include <cstdint>

#include "fat32/fat_results.h"
#include "fat32/virtual_partition.h"

class fsinfo_upkeep {
public:
    explicit fsinfo_upkeep(krVirtualPartition& io) : io_(io) {}
    fsinfo_upkeep(const fsinfo_upkeep&) = delete;
    fsinfo_upkeep& operator=(const fsinfo_upkeep&) = delete;

    // Where the FSInfo sector lies, once the boot sector is known.
    void place(int64_t fsinfo_sector, int64_t reserved_sectors) {
        sector_ = fsinfo_sector;
        reserved_sectors_ = reserved_sectors;
    }

    // At a walk's start: what the sector holds, so that a change by another
    // program before this task's first write can be seen.
    void remember();
    // Before the first FAT sector is written: the stored free count becomes
    // unknown and durable. 0 (also when there is no usable FSInfo sector);
    // fsinfo_update_failed; fat_changed_under_task (the caller reports it).
    int32_t prepare();
    bool prepared() const { return prepared_; }

    // The free count a finished walk counted over the whole volume (in the
    // first copy), or none (-1) while no walk has; settled when the walk
    // covered the whole volume's range and no cluster is free in one copy
    // and holds data in the other.
    void set_exact_count(int64_t free_clusters, bool settled = true) {
        exact_free_count_ = free_clusters;
        settled_ = settled;
    }
    // The exact count waits to be written: in place of "unknown" after FAT
    // writes, or, when the walk wrote nothing, in place of a count that is
    // not right (an earlier run cut before its last write left "unknown").
    // A walk that wrote nothing leaves the count alone where it is not
    // settled: a part of the volume, or copies that disagree on what is free.
    bool exact_count_pending() const {
        return exact_free_count_ >= 0 && (tracked_ || (!prepared_ && seen_valid_ && settled_));
    }
    // Writes it where it differs from the sector's count, unless another
    // program wrote the sector meanwhile: 0; fsinfo_update_failed;
    // fat_changed_under_task (the caller reports it).
    int32_t write_exact_count();

private:
    bool usable() const;

    krVirtualPartition& io_;
    int64_t sector_ = 0;
    int64_t reserved_sectors_ = 0;
    bool prepared_ = false;
    bool tracked_ = false;
    bool seen_valid_ = false;
    std::array<uint8_t, kr_sector_size> seen_{};
    std::array<uint8_t, kr_sector_size> written_{};
    int64_t exact_free_count_ = -1;
    bool settled_ = true;
};
