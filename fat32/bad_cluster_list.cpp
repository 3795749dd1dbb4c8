// Bad-cluster lists: collecting the runs of bad clusters of both FAT copies,
// marking a list of clusters bad where nothing refers to them, and moving a
// data cluster's sectors straight to and from the medium.
#include <algorithm>
#include <ostream>

#include "engine/task_log.h"
#include "fat32/partition_fat32.h"

namespace {

// Sorted, with overlapping and adjacent runs joined.
std::vector<cluster_run> joined_runs(std::vector<cluster_run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const cluster_run& a, const cluster_run& b) { return a.first < b.first; });
    std::vector<cluster_run> joined;
    for (const cluster_run& run : runs) {
        if (!joined.empty() && run.first <= joined.back().last + 1) {
            joined.back().last = std::max(joined.back().last, run.last);
        } else {
            joined.push_back(run);
        }
    }
    return joined;
}

}  // namespace

int32_t krPartitionFAT32::collect_bad_runs(std::vector<cluster_run>& runs) {
    runs.clear();
    const int64_t last_cluster = count_of_clusters + 1;
    if (progress == nullptr) {
        attach_progress(nullptr);
    }
    progress->set_range(2, last_cluster);
    ahead_count = 0;
    sequential_reads = true;
    int32_t result = 0;
    for (int64_t sector_first = 2; sector_first <= last_cluster && result == 0;) {
        const int64_t sector_last =
            std::min(last_cluster, sector_first - sector_first % fat_entries_per_sector +
                                       fat_entries_per_sector - 1);
        uint32_t one = 0;
        uint32_t two = 0;
        if (progress->set_position(sector_first) != 0) {
            result = cancelled_at(sector_first);
        } else if (read_fat_entries(sector_first, &one, &two) != 0) {
            // An entry that cannot be read is never taken for a value.
            result = unreadable_at(false, sector_first);
        }
        for (int64_t cluster = sector_first; cluster <= sector_last && result == 0; ++cluster) {
            cached_entries(cluster, &one, &two);
            if (one != fat_bad_cluster && two != fat_bad_cluster) {
                continue;
            }
            add_to_runs(runs, cluster);
        }
        sector_first = sector_last + 1;
    }
    sequential_reads = false;
    ahead_count = 0;
    return result;
}

// Restoring marks. The reference finding of the un-marking runs first (FAT
// links of both copies, the root directory, the directory tree), so that a
// cluster something refers to is never marked bad even where the FAT says it
// is free; then each listed cluster is marked on its own, so one cluster that
// holds data does not keep the rest of its run from being restored.
int32_t krPartitionFAT32::mark_listed_bad(const std::vector<cluster_run>& runs,
                                          int64_t* restored, int64_t* not_restored) {
    *restored = 0;
    *not_restored = 0;
    const int64_t last_cluster = count_of_clusters + 1;
    const std::vector<cluster_run> listed = joined_runs(runs);
    if (progress == nullptr) {
        attach_progress(nullptr);
    }
    progress->set_range(2, last_cluster);
    remember_fsinfo();
    walk_counts = {};
    exact_free_count = -1;
    ahead_count = 0;
    sequential_reads = true;

    auto finish = [this](int32_t result) {
        sequential_reads = false;
        ahead_count = 0;
        referenced.clear();
        referenced.shrink_to_fit();
        return result;
    };

    link_scan scan;
    if (const int32_t found = find_references(2, last_cluster, scan); found != 0) {
        return finish(found);
    }
    find_directory_references(2, last_cluster);

    int64_t total = 0;
    for (const cluster_run& run : listed) {
        total += run.last - run.first + 1;
    }
    // The marking fills the second half of the progress range.
    const int64_t middle = 2 + (last_cluster - 2) / 2;
    const double scale =
        total > 0 ? static_cast<double>(last_cluster - middle) / static_cast<double>(total) : 0.0;
    int64_t done = 0;
    int64_t free_count = scan.free_count;
    int64_t marked = 0;
    for (const cluster_run& run : listed) {
        if (run.first < 2 || run.last > last_cluster) {
            const int64_t outside_first = run.first;
            const int64_t outside_last = run.last;
            const int64_t inside =
                std::max<int64_t>(0, std::min(run.last, last_cluster) - std::max<int64_t>(run.first, 2) + 1);
            *not_restored += (outside_last - outside_first + 1) - inside;
            tlog() << L";Clusters " << outside_first << L"-" << outside_last
                   << L": those outside 2-" << last_cluster
                   << L" are not restored: the volume has no such clusters" << L"\n";
        }
        for (int64_t cluster = std::max<int64_t>(run.first, 2);
             cluster <= std::min(run.last, last_cluster); ++cluster, ++done) {
            if (progress->set_position(middle + static_cast<int64_t>(static_cast<double>(done) *
                                                                     scale)) != 0) {
                return finish(cancelled_at(cluster));
            }
            uint32_t one = 0;
            uint32_t two = 0;
            if (read_fat_entries(cluster, &one, &two) != 0) {
                return finish(unreadable_at(foreign_write, cluster));
            }
            if (one == fat_bad_cluster && two == fat_bad_cluster) {
                ++*restored;  // the mark is there already
                continue;
            }
            if (fat_entry_holds_data(one) || fat_entry_holds_data(two)) {
                ++*not_restored;
                tlog() << L";Cluster " << cluster << L" not restored: it holds data" << L"\n";
                continue;
            }
            if (is_referenced(cluster)) {
                ++*not_restored;
                tlog() << L";Cluster " << cluster
                       << L" not restored: the file system refers to it" << L"\n";
                continue;
            }
            if ((one == fat_free_cluster && write_fat_entry_in(cluster, 0, fat_bad_cluster) != 0) ||
                (two == fat_free_cluster && write_fat_entry_in(cluster, 1, fat_bad_cluster) != 0)) {
                return finish(unwritable_at(foreign_write, cluster));
            }
            free_count -= one == fat_free_cluster ? 1 : 0;
            ++marked;
            ++*restored;
        }
    }
    exact_free_count = free_count;
    walk_counts = {marked, 0, 0, 0};
    tlog() << L";" << *restored << L" bad marks restored, " << *not_restored
           << L" could not be restored" << L"\n";
    return finish(*not_restored == 0 ? 0 : restore_incomplete);
}

int32_t krPartitionFAT32::read_cluster_from_medium(int64_t cluster, uint8_t* buffer) {
    int64_t sector = 0;
    if (cluster_to_sector(cluster, &sector) != 0) {
        return -2;
    }
    if (endpoint == nullptr ||
        endpoint->read_sectors_from_medium(sector, sectors_per_cluster, buffer) != 0) {
        return -1;
    }
    return 0;
}

int32_t krPartitionFAT32::write_cluster_to_medium(int64_t cluster, const uint8_t* buffer) {
    int64_t sector = 0;
    if (cluster_to_sector(cluster, &sector) != 0) {
        return -2;
    }
    if (endpoint == nullptr ||
        endpoint->write_sectors_to_medium(sector, sectors_per_cluster, buffer) != 0) {
        return -1;
    }
    return 0;
}
