// The FAT window: the FAT sector in work (both copies), the read-ahead of
// ascending walks, the write-back in runs and the re-read that detects another writer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fat32/boot_sector.h"
#include "fat32/fat_results.h"
#include "fat32/virtual_partition.h"

// Value of a FAT entry (low 28 bits) that marks a cluster as bad.
constexpr uint32_t fat_bad_cluster = 0x0FFFFFF7;
constexpr uint32_t fat_free_cluster = 0;
constexpr uint32_t fat_value_mask = 0x0FFFFFFF;

// FAT entries held by one FAT sector.
constexpr int64_t fat_entries_per_sector = kr_sector_size / 4;

// An entry value that is neither free nor bad: a chain link, an end-of-chain
// mark or a reserved value, so the cluster holds data.
inline bool fat_entry_holds_data(uint32_t value) {
    return value != fat_free_cluster && value != fat_bad_cluster;
}

class fsinfo_upkeep;

// Holds one FAT sector of each copy, side by side, as loaded and as changed.
// Sectors are volume sector numbers of the first copy; the second copy's twin
// lies sectors_per_fat further. Reads and writes go through the partition
// (and, for stretches, its endpoint).
class fat_window {
public:
    fat_window(krVirtualPartition& io, fsinfo_upkeep& fsinfo) : io_(io), fsinfo_(fsinfo) {}
    fat_window(const fat_window&) = delete;
    fat_window& operator=(const fat_window&) = delete;

    // Where the FAT lies, once the boot sector is known.
    void place(int64_t first_fat_sector, int64_t sectors_per_fat) {
        fat_start_ = first_fat_sector;
        sectors_per_fat_ = sectors_per_fat;
    }

    // Brings a sector into the window, writing the changed one back first:
    // 0; window_load_failed (the window keeps its changed sector, or is empty
    // when the read failed).
    int32_t load(int64_t sector);
    // Entry values (low 28 bits) of a cluster whose sector is in the window.
    // Inline: the walks ask for every cluster of the volume.
    void entries(int64_t cluster, uint32_t* first_copy, uint32_t* second_copy) const {
        const int64_t at = (cluster % fat_entries_per_sector) * 4;
        *first_copy = load_le32(first_.data() + at) & fat_value_mask;
        *second_copy = load_le32(second_.data() + at) & fat_value_mask;
    }
    // For walks that only read: both copies of a sector as the task sees it,
    // from the read-ahead without copying where it holds the sector, else
    // loaded into the window. Valid until the next load or peek. 0;
    // window_load_failed.
    int32_t peek(int64_t sector, const uint8_t** first_copy, const uint8_t** second_copy);
    // Sets the value of a cluster's entry in one copy (0 or 1), keeping the
    // top four bits of its word; the cluster's sector must be in the window.
    void set_entry(int64_t cluster, int copy, uint32_t value);
    // Writes back every changed sector the window holds, each copy where it
    // changed, after checking that neither copy changed on the medium since
    // it was loaded: 0; window_write_failed; fat_changed_under_task.
    int32_t write_back();
    // At the end of a walk: the sectors waiting in a stretch that writes runs
    // are written now, so that the walk's result tells of another writer. 0,
    // or fat_changed_under_task; any other failure is left for flush to report.
    int32_t write_back_waiting();

    // Ascending walks read up to read_ahead_sectors FAT sectors of each copy
    // in one transfer, where the endpoint offers it. Where the endpoint also
    // writes runs, the changed sectors of the stretch wait there and are
    // written back together: adjacent ones in one transfer per copy, after one
    // re-read of each copy of the run. Starting and ending drop what was read
    // ahead unless some of it waits to be written; pausing (set_read_ahead)
    // keeps it.
    static constexpr int64_t read_ahead_sectors = 128;
    void start_read_ahead();
    void end_read_ahead();
    bool set_read_ahead(bool on) {
        const bool was = sequential_;
        sequential_ = on;
        return was;
    }

    // Another program wrote the FAT or the FSInfo sector (fat_sector -1)
    // during the task: the first time, two log lines; sticky, and nothing more
    // is written afterwards.
    void report_other_writer(int64_t fat_sector);
    bool other_writer_seen() const { return other_writer_; }

    int64_t cached_sector() const { return cached_sector_; }
    bool valid() const { return valid_; }
    bool dirty() const { return dirty_; }

private:
    bool load_from_read_ahead(int64_t sector);
    void note_copy_disagreement(const uint8_t* first, const uint8_t* second, int64_t fat_sector);
    // Before the first FAT write: the FSInfo sector's free count becomes
    // unknown (fsinfo_upkeep::prepare). 0; window_write_failed;
    // fat_changed_under_task, reported here.
    int32_t prepare_fsinfo();
    // The sector in the window alone (outside a stretch that writes runs).
    int32_t write_back_sector();
    // The waiting sectors of the stretch, run by run.
    int32_t write_back_runs();
    // Whether changed sectors wait in the stretch, and whether it holds a sector.
    bool writes_runs() const { return runs_ && ahead_count_ > 0; }
    bool stretch_holds(int64_t sector) const {
        const int64_t index = sector - fat_start_;
        return index >= ahead_start_ && index < ahead_start_ + ahead_count_;
    }
    // The sector in the window goes into the stretch, to wait there.
    void stash();
    void drop_stretch_unless_waiting();

    krVirtualPartition& io_;
    fsinfo_upkeep& fsinfo_;
    int64_t fat_start_ = 0;
    int64_t sectors_per_fat_ = 0;

    // The sector of each copy (cached_sector_ is the first copy's volume
    // sector), and both as they were read from the medium.
    std::array<uint8_t, kr_sector_size> first_{};
    std::array<uint8_t, kr_sector_size> second_{};
    std::array<uint8_t, kr_sector_size> loaded_first_{};
    std::array<uint8_t, kr_sector_size> loaded_second_{};
    int64_t cached_sector_ = 0;
    bool valid_ = false;
    bool dirty_ = false;

    bool sequential_ = false;
    std::vector<uint8_t> ahead_first_;
    std::vector<uint8_t> ahead_second_;
    int64_t ahead_start_ = 0;  // first FAT sector (from the start of the FAT) held
    int64_t ahead_count_ = 0;
    // Where the endpoint writes runs: the stretch as it is on the medium, and
    // for each of its sectors whether it changed and waits to be written.
    // Until a first sector waits, the read-ahead itself is what the medium
    // holds, and the stretch is not copied (medium_apart_ false).
    bool runs_ = false;
    bool medium_apart_ = false;
    std::vector<uint8_t> medium_first_;
    std::vector<uint8_t> medium_second_;
    std::vector<bool> waiting_;
    // What the re-read before a write-back found, per copy.
    std::array<std::vector<uint8_t>, 2> reread_;
    int64_t waiting_count_ = 0;

    bool other_writer_ = false;
    bool copies_differ_reported_ = false;
};
