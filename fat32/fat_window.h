// The FAT window: the FAT sector in work (both copies), the read-ahead of
// ascending walks, the write-back in runs and the re-read that detects another writer.
#pragma once

#include <array>
#include <cstdint>
#include <new>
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

// Memory for sector transfers, aligned to 4 KiB: unbuffered volume handles
// take only sector-aligned buffers.
template <class T>
struct sector_aligned_allocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{4096};
    sector_aligned_allocator() = default;
    template <class U>
    explicit sector_aligned_allocator(const sector_aligned_allocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
    void deallocate(T* p, size_t) { ::operator delete(p, alignment); }
    bool operator==(const sector_aligned_allocator&) const { return true; }
};
using sector_buffer = std::vector<uint8_t, sector_aligned_allocator<uint8_t>>;

// One write command of a plan: sectors first..first+count-1 of a stretch.
struct fat_write_command {
    int64_t first = 0;
    int64_t count = 0;
    bool operator==(const fat_write_command&) const = default;
};

// The write plan for the changed sectors of a stretch of `changed.size()`
// sectors whose first lies at medium sector `medium_first`: each changed
// sector in exactly one command; unchanged sectors between two changed ones
// join the command while the gap is at most gap_limit sectors; a command
// starts and ends on a multiple of align sectors of the medium where the
// stretch and the size limit allow; no command is longer than size_limit
// sectors, and none overlaps another. Ascending.
std::vector<fat_write_command> plan_fat_writes(const std::vector<bool>& changed,
                                               int64_t medium_first, int64_t gap_limit,
                                               int64_t align, int64_t size_limit);

// A command of the plan for both copies: copy 0 or 1, and its range.
struct fat_copy_command {
    int copy = 0;
    fat_write_command range;
    bool operator==(const fat_copy_command&) const = default;
};

// The same changed sectors planned for each copy from the copy's own place on
// the medium (first_medium, second_medium), so that both copies' commands
// fall on its pages; the boundaries may differ between the copies. In the
// order they are written: a command of the second copy comes only after
// every command of the first copy that starts before its end, so no sector
// of the second copy is written before the first copy's.
std::vector<fat_copy_command> plan_fat_copy_writes(const std::vector<bool>& changed,
                                                   int64_t first_medium, int64_t second_medium,
                                                   int64_t gap_limit, int64_t align,
                                                   int64_t size_limit);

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

    // Ascending walks read a stretch of read_ahead_sectors FAT sectors of
    // each copy (1 MiB, starting on a multiple of it from the FAT's start) in
    // one transfer, where the endpoint offers it. Where the endpoint also
    // writes runs, the changed sectors of the stretch wait there and are
    // written back together by the write plan (plan_fat_copy_writes): the
    // plan's ranges of both copies are read again and checked against the
    // fingerprints of what the medium held, then written, no sector of the
    // second copy before the first's. Starting and ending drop what was read
    // ahead unless some of it waits to be written; pausing (set_read_ahead)
    // keeps it.
    static constexpr int64_t read_ahead_sectors = 2048;
    // The plan's figures. A flash medium takes each command at a cost worth
    // tens of KiB of transfer (an A1 card: 2 ms at 15 MB/s, 30 KB; a cheap
    // stick: 15 ms at 8 MB/s, 120 KB) and programs whole pages of 4 to 16
    // KiB: a gap of up to 64 KiB unchanged is written rather than split, in
    // commands on 4 KiB of the medium. The second pass reads and writes in
    // stretches of up to 3 MiB, where even the stick's command costs 4 % of
    // the transfer; both copies of such a stretch, 6 MiB, are what 16 MiB
    // leave beside the fingerprints, the reference bitmap and the list of bad
    // runs at 8.4 million clusters.
    static constexpr int64_t write_gap_sectors = 128;
    static constexpr int64_t write_align_sectors = 8;
    static constexpr int64_t second_pass_sectors = 6144;
    static constexpr int64_t write_command_sectors = second_pass_sectors;
    void start_read_ahead();
    void end_read_ahead();
    bool set_read_ahead(bool on) {
        const bool was = sequential_;
        sequential_ = on;
        return was;
    }

    // Two-pass walks, where the endpoint writes runs. The reading pass
    // (fingerprint_pass on) keeps a fingerprint of every FAT sector of both
    // copies as it reads them. The second pass (second_pass, with the FAT
    // sectors it will visit counted from the FAT's start, ascending) then
    // reads only the ranges the write plan would write for them, in
    // stretches of second_pass_sectors; that read is
    // checked against the fingerprints (another writer since the reading
    // pass) and is the source of the changes, which are written without a
    // further read unless the task paused or the walk waited (note_wait)
    // since. Ending the read-ahead ends both.
    void fingerprint_pass(bool on);
    void second_pass(std::vector<int64_t> sectors);
    void note_wait() { waited_ = true; }

    // Another program wrote the FAT or the FSInfo sector (fat_sector -1)
    // during the task: the first time, two log lines; sticky, and nothing more
    // is written afterwards.
    void report_other_writer(int64_t fat_sector);
    bool other_writer_seen() const { return other_writer_; }

    int64_t cached_sector() const { return cached_sector_; }
    bool valid() const { return valid_; }
    bool dirty() const { return dirty_; }

private:
    // 1 loaded; 0 the endpoint reads no stretches (the caller reads the one
    // sector); -1 another writer changed the FAT since the reading pass.
    int load_from_read_ahead(int64_t sector);
    // The second pass's read of the plan's range around a FAT sector (from
    // the FAT's start): as load_from_read_ahead.
    int read_planned(int64_t index);
    void fingerprint(int64_t first, int64_t count);
    // Whether the held stretch is as the medium holds it now: read by the
    // second pass, and neither a pause nor a wait since.
    bool stretch_fresh() const;
    void note_copy_disagreement(const uint8_t* first, const uint8_t* second, int64_t fat_sector);
    // Before the first FAT write: the FSInfo sector's free count becomes
    // unknown (fsinfo_upkeep::prepare). 0; window_write_failed;
    // fat_changed_under_task, reported here.
    int32_t prepare_fsinfo();
    // The sector in the window alone (outside a stretch that writes runs).
    int32_t write_back_sector();
    // The waiting sectors of the stretch, command by command of the plan.
    int32_t write_back_runs();
    // Whether one copy's range is on the medium as this task read it or as
    // it meant to write it: 0; window_write_failed; fat_changed_under_task.
    int32_t check_range(int copy, const fat_write_command& range);
    // The medium fingerprints of the stretch's sectors, from what it holds.
    void print_stretch(int64_t first, int64_t count);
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
    alignas(kr_sector_size) std::array<uint8_t, kr_sector_size> first_{};
    alignas(kr_sector_size) std::array<uint8_t, kr_sector_size> second_{};
    std::array<uint8_t, kr_sector_size> loaded_first_{};
    std::array<uint8_t, kr_sector_size> loaded_second_{};
    int64_t cached_sector_ = 0;
    bool valid_ = false;
    bool dirty_ = false;

    bool sequential_ = false;
    sector_buffer ahead_first_;
    sector_buffer ahead_second_;
    int64_t ahead_start_ = 0;  // first FAT sector (from the start of the FAT) held
    int64_t ahead_count_ = 0;
    // Where the endpoint writes runs: for each sector of the stretch whether
    // it waits to be written, and in which copies it changed (bit 0 the
    // first, bit 1 the second; kept once set); and the fingerprints of both
    // copies of each of its sectors as the medium holds them, which the
    // checks before a write compare with, so that no second copy of the
    // stretch is held.
    bool runs_ = false;
    std::vector<bool> waiting_;
    std::vector<uint8_t> changed_;
    std::vector<uint64_t> medium_prints_;
    // What the check before a write read again.
    sector_buffer reread_;
    int64_t waiting_count_ = 0;

    bool other_writer_ = false;
    bool copies_differ_reported_ = false;

    bool fingerprinting_ = false;
    std::vector<uint64_t> fingerprints_;  // per FAT sector: first copy, second copy
    int64_t fingerprinted_ = 0;           // sectors 0.. of the FAT fingerprinted
    bool second_pass_ = false;
    std::vector<int64_t> second_sectors_;
    bool read_by_second_pass_ = false;
    bool waited_ = false;
    int64_t pauses_at_read_ = 0;
};
