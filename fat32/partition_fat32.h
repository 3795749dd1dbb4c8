// The FAT32 partition: boot-sector validation, geometry, FAT entry access
// through its FAT window, and the marking of cluster and sector ranges.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fat32/bad_cluster_list.h"
#include "fat32/boot_sector.h"
#include "fat32/fat_results.h"
#include "fat32/fat_window.h"
#include "fat32/fsinfo_upkeep.h"
#include "fat32/referenced_clusters.h"
#include "fat32/virtual_partition.h"

constexpr int64_t fat32_max_clusters = 0x0FFFFFF5;

// Appends a cluster to ascending runs, joining it to the last run when adjacent.
inline void add_to_runs(std::vector<cluster_run>& runs, int64_t cluster) {
    if (!runs.empty() && runs.back().last == cluster - 1) {
        runs.back().last = cluster;
    } else {
        runs.push_back({cluster, cluster});
    }
}

class krPartitionFAT32 : public krVirtualPartition, public kr_boot_sector_FAT32 {
public:
    krPartitionFAT32() : fsinfo_(*this), window_(*this, fsinfo_) {}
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

    // FAT entries (value = the low 28 bits). read_fat_entry answers the first
    // copy; read_fat_entries both. write_fat_entry sets the value in both
    // copies, write_fat_entry_in in one (0 first, 1 second); each copy keeps the
    // top four bits of its own word.
    int32_t read_fat_entry(int64_t cluster, uint32_t* entry);
    int32_t read_fat_entries(int64_t cluster, uint32_t* first_copy, uint32_t* second_copy);
    // Both entries of a cluster whose FAT sector is the cached one.
    void cached_entries(int64_t cluster, uint32_t* first_copy, uint32_t* second_copy) const {
        window_.entries(cluster, first_copy, second_copy);
    }
    int32_t write_fat_entry(int64_t cluster, uint32_t value);
    int32_t write_fat_entry_in(int64_t cluster, int copy, uint32_t value);
    // Writes the cached FAT sector back, each copy where it changed, after
    // checking that neither copy changed on the medium since it was loaded.
    // 0; window_write_failed; fat_changed_under_task.
    int32_t write_back() { return window_.write_back(); }

    // The runs of clusters marked bad in either FAT copy, over the whole
    // volume, in ascending order; reads only. 0; -3 an entry cannot be read
    // (with its log lines); -5 cancelled. found, when given, gets each run as
    // soon as the walk has passed its end, so the runs before an entry that
    // cannot be read are shown all the same.
    using run_found_fn = std::function<void(const cluster_run&)>;
    int32_t collect_bad_runs(std::vector<cluster_run>& runs, const run_found_fn& found = {});
    // Marks bad, in both copies, each listed cluster that is free in both
    // copies and that the file system does not refer to; every other listed
    // cluster keeps its entry and gets a log line. restored counts the listed
    // clusters marked bad in both copies afterwards, not_restored the others.
    // 0 all restored; restore_incomplete; -3 read, -4 write failure; -5
    // cancelled; fat_changed_under_task.
    // The restore's log lines: one per cluster that keeps its entry, then the
    // count line.
    int32_t mark_listed_bad(const std::vector<cluster_run>& runs, int64_t* restored,
                            int64_t* not_restored);
    // The same walk without log lines of its own: each listed cluster that
    // keeps its entry goes to refusals as the walk meets it. 0 (refused
    // clusters included); -3 read, -4 write failure; -5 cancelled;
    // fat_changed_under_task.
    int32_t mark_listed_bad(const std::vector<cluster_run>& runs, listed_refusals& refusals,
                            listed_marking& counts);
    // Where the clusters lie, from the boot sector.
    cluster_geometry geometry() const {
        return {first_data_sector, sectors_per_cluster, count_of_clusters};
    }
    // Read-only: for each of the clusters (ascending), the path of the file or
    // directory whose cluster chain (along either FAT copy) holds it, found
    // by walking the directory tree from the root and each entry's chain
    // (each chain at most as long as the volume has clusters, a loop ends it).
    // The root directory's own chain is the path "". Clusters no chain holds
    // are left out. Quiet: the loops and unreadable directories it meets are
    // the reference walk's to report.
    std::map<int64_t, std::wstring> chain_owners(const std::vector<int64_t>& clusters);
    // A data cluster's sectors straight from and to the medium (see the
    // endpoint's medium transfers): 0; cluster_transfer_failed;
    // cluster_not_on_volume.
    int32_t read_cluster_from_medium(int64_t cluster, uint8_t* buffer) {
        return ::read_cluster_from_medium(endpoint, geometry(), cluster, buffer);
    }
    int32_t write_cluster_to_medium(int64_t cluster, const uint8_t* buffer) {
        return ::write_cluster_to_medium(endpoint, geometry(), cluster, buffer);
    }

    // A dry run: the walks and their lines are those of a real run, but the
    // count lines say what would change. (The endpoint of a dry run keeps the
    // writes from the medium; this flag only words the lines.)
    bool dry_run = false;

    // Steps an un-marking walk runs before it frees a cluster; none by default.
    unmark_steps* freeing_steps = nullptr;
    // The runs of bad clusters (either copy) over the whole volume, as the
    // first pass of the last un-marking walk found them before any change.
    std::vector<cluster_run> seen_bad_runs;

    // Range numbers and unit word of the task-log lines.
    int64_t display_first(int64_t cluster);
    int64_t display_last(int64_t cluster);
    const wchar_t* unit_name() const;

    // The state of the FAT window: the volume sector of the first copy's
    // sector in it, whether it holds that sector, whether it was changed.
    int64_t cached_sector() const { return window_.cached_sector(); }
    bool cache_valid() const { return window_.valid(); }
    bool cache_dirty() const { return window_.dirty(); }

private:
    // What the last marking walk changed: clusters freed or marked bad, bad
    // clusters kept because something refers to them, marks in one copy only.
    struct marking_counts {
        int64_t changed = 0;
        int64_t kept = 0;
        int64_t one_copy = 0;
        int64_t still_bad = 0;  // bad clusters that failed the freeing steps' test
    };

    int32_t load_fat_sector(int64_t sector);
    int32_t mark_clusters_walk(int64_t first, int32_t target, int64_t last);
    int32_t unmark_walk(int64_t first, int64_t last);
    // The first pass of an un-marking: reads both copies of the whole FAT,
    // counts free clusters, sets `referenced_` for every cluster an entry links
    // to, finds the first and last bad cluster in first..last and records
    // seen_bad_runs. Reports progress over the first half of first..last.
    struct link_scan {
        int64_t free_count = 0;
        // Some cluster is free in one copy and holds data in the other: the
        // copies do not tell one free count.
        bool free_counts_differ = false;
        int64_t bad_first = -1;
        int64_t bad_last = -1;
    };
    int32_t find_references(int64_t first, int64_t last, link_scan& scan);
    // The clusters directory entries name, and the root directory's first
    // cluster, join `referenced_`.
    void find_directory_references(int64_t first, int64_t last);
    // Whether a bad cluster the reading pass found between first and last is
    // referred to by nothing, so that the walk would free it.
    bool frees_some(int64_t first, int64_t last) const;
    int32_t mark_bad_walk(int64_t first, int64_t last);
    void walk_directories(int64_t first, int64_t last);
    // The directory tree from the root, each reachable entry (not "." or "..",
    // no volume label, no long-name piece) once: visit(path, first cluster,
    // is a directory) for entries naming a cluster 2..last. A directory's
    // clusters are those its chain reaches in either FAT copy, each read once
    // (copy 2 is followed where a link differs). A directory named
    // again (a loop, a cross-link) is not entered twice. With quiet unset, the
    // loops and unreadable directories get a log line.
    template <class Visit>
    void visit_directory_tree(bool quiet, Visit visit);
    // Where the walks begin: the FSInfo sector remembered, no counts yet,
    // reading ahead from a fresh start.
    void begin_walk();
    // The log lines and result of a walk that stops at a cluster: cancelled (-5),
    // an entry that cannot be read (-3) or written (-4); with foreign set,
    // another program wrote the FAT and its lines are already written.
    int32_t cancelled_at(int64_t cluster);
    int32_t unreadable_at(bool foreign, int64_t cluster);
    int32_t unwritable_at(bool foreign, int64_t cluster);
    // Writes a failure's lines to the task log and records its reason.
    void log_refusal(refusal_reason reason);
    // Traces a refused mount and records its reason.
    void refuse_mount(refusal_reason reason, const wchar_t* message);
    // The clusters holding the first and last sector: 0; -1 or -2 when the
    // first or the last sector lies outside the data region.
    int32_t sectors_to_clusters(int64_t first, int64_t last, int64_t* first_cluster,
                                int64_t* last_cluster);

    fsinfo_upkeep fsinfo_;
    fat_window window_;  // writes the FSInfo sector's "unknown" before its first write
    referenced_clusters referenced_;
    marking_counts walk_counts_;
    // Volume sectors 1 and 2 as mount reads them; nothing reads them afterwards.
    std::array<uint8_t, 2048> scratch_{};
};
