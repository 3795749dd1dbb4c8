// Cluster marking: the walks that mark a range bad or good (the un-marking
// with its reference finding), sector ranges, and the listing of bad runs.
#include <algorithm>
#include <ostream>

#include "engine/task_log.h"
#include "fat32/partition_fat32.h"

namespace {

// Positions reported to the progress object while a walk is `done` of
// `total` units through the range first..last (a multiplication per cluster,
// no division).
class scaled_position {
public:
    scaled_position(int64_t first, int64_t last, int64_t total)
        : first_(first),
          scale_(total > 0 && last > first
                     ? static_cast<double>(last - first) / static_cast<double>(total)
                     : 0.0),
          limit_(std::max(first, last)) {}
    int64_t at(int64_t done) const {
        return std::min(limit_, first_ + static_cast<int64_t>(static_cast<double>(done) * scale_));
    }

private:
    int64_t first_;
    double scale_;
    int64_t limit_;
};

// Whether every byte of a FAT sector is zero: all its entries free.
bool all_zero(const uint8_t* sector) {
    uint8_t any = 0;
    for (int64_t i = 0; i < kr_sector_size; ++i) {
        any |= sector[i];
    }
    return any == 0;
}

}  // namespace

int32_t krPartitionFAT32::mark_clusters(int64_t first, const int32_t* state, int64_t last) {
    range_refusal = {};
    clusters_result = mark_clusters_walk(first, *state, last);
    return clusters_result;
}

int32_t krPartitionFAT32::mark_clusters_walk(int64_t first, int32_t target, int64_t last) {
    const int64_t last_cluster = count_of_clusters + 1;
    if (first == -1) {
        first = 2;
    }
    if (last == -1) {
        last = last_cluster;
    }
    std::wostream& log = tlog();
    if (first < 2 || last > last_cluster) {
        log << display_first(first) << L"-" << display_last(last)
            << L"\t; clusters out of correct range [" << 2 << L"-" << last_cluster << L"]" << L"\n";
        range_refusal = {refusal_tags::out_of_range,
                         {std::to_string(first) + "-" + std::to_string(last),
                          std::to_string(last_cluster)}};
        return fat_range_refused;
    }

    if (target == 1) {
        int32_t data = 0;
        if (clusters_hold_data(first, &data, last) != 0) {
            log_refusal({refusal_tags::data_check_failed, {}});
            return fat_data_check_failed;
        }
        if (data != 0) {
            int32_t answer = 0;
            if (root_dir_1st_cluster >= first && root_dir_1st_cluster <= last) {
                answer = task_log->veto_root_cluster(first, last);
            }
            if (answer == 0) {
                answer = task_log->veto_allocated(first, last);
            }
            if (answer != 0) {
                log << display_first(first) << L"-" << display_last(last) << L"\t; " << unit_name()
                    << L" not touched: least one of items allocated with data" << L"\n";
                range_refusal = {refusal_tags::holds_data, {}};
                return answer;
            }
        }
    }

    // A marking started without a progress object reports to a plain one.
    if (progress == nullptr) {
        attach_progress(nullptr);
    }
    progress->set_range(first, last);
    begin_walk();
    int32_t walked = target == 1 ? mark_bad_walk(first, last) : unmark_walk(first, last);
    if (walked == 0) {
        walked = window_.write_back_waiting();
    }
    window_.end_read_ahead();
    if (walked == fat_walk_cancelled) {
        // What the walk changed before the user stopped it stays changed.
        log << L";" << walk_counts_.changed;
        if (dry_run) {
            log << (target == 1 ? L" clusters would have been marked bad before the cancel"
                                : L" clusters would have been freed before the cancel");
        } else {
            log << (target == 1 ? L" clusters marked bad before the cancel"
                                : L" clusters freed before the cancel");
        }
        log << L"\n";
    }
    if (walked != 0) {
        return walked;
    }
    log << L";" << display_first(first) << L"-" << display_last(last) << L"\t; " << unit_name()
        << L" are marked as " << (target == 1 ? L"bad" : L"good") << L" successfully." << L"\n";
    if (target == 1) {
        log << L";" << walk_counts_.changed
            << (dry_run ? L" clusters would be marked bad" : L" clusters marked bad") << L"\n";
    } else {
        log << L";" << walk_counts_.changed
            << (dry_run ? L" clusters would be freed, " : L" clusters freed, ");
        if (freeing_steps != nullptr && freeing_steps->tests_clusters()) {
            log << walk_counts_.still_bad << L" still bad, ";
        }
        log << walk_counts_.kept << L" kept because the file system refers to them, "
            << walk_counts_.one_copy << L" bad marks were in one FAT copy only" << L"\n";
    }
    return 0;
}

void krPartitionFAT32::begin_walk() {
    fsinfo_.remember();
    walk_counts_ = {};
    fsinfo_.set_exact_count(-1);  // known again only once this walk has counted
    // The walks read the FAT in ascending order: read ahead, from a fresh start.
    window_.start_read_ahead();
}

int32_t krPartitionFAT32::find_references(int64_t first, int64_t last, link_scan& scan) {
    const int64_t last_cluster = count_of_clusters + 1;
    referenced_.reset(last_cluster);
    seen_bad_runs.clear();
    scan = {};
    // Reports once per FAT sector: the pass changes nothing, and a cancel or
    // pause still takes effect within 128 clusters.
    const scaled_position position(first, last, 2 * count_of_clusters);
    window_.fingerprint_pass(true);
    for (int64_t sector_first = 2; sector_first <= last_cluster;) {
        const int64_t sector_last =
            std::min(last_cluster, sector_first - sector_first % fat_entries_per_sector +
                                       fat_entries_per_sector - 1);
        if (progress->set_position(position.at(sector_first - 2)) != 0) {
            return cancelled_at(sector_first);
        }
        // Both copies straight from the read-ahead: the pass reads every
        // sector of the FAT once and changes none.
        const uint8_t* copy_one = nullptr;
        const uint8_t* copy_two = nullptr;
        if (window_.peek(reserved_sectors + sector_first / fat_entries_per_sector, &copy_one,
                         &copy_two) != 0) {
            return unreadable_at(window_.other_writer_seen(), sector_first);
        }
        // Free space, the common case: nothing links, nothing is bad.
        if (all_zero(copy_one) && all_zero(copy_two)) {
            scan.free_count += sector_last - sector_first + 1;
            sector_first = sector_last + 1;
            continue;
        }
        for (int64_t cluster = sector_first; cluster <= sector_last; ++cluster) {
            const int64_t at = (cluster % fat_entries_per_sector) * 4;
            const uint32_t one = load_le32(copy_one + at) & fat_value_mask;
            const uint32_t two = load_le32(copy_two + at) & fat_value_mask;
            if ((one | two) == fat_free_cluster) {
                ++scan.free_count;
                continue;
            }
            scan.free_count += one == fat_free_cluster ? 1 : 0;
            if ((one == fat_free_cluster || two == fat_free_cluster) && one != fat_bad_cluster &&
                two != fat_bad_cluster) {
                scan.free_counts_differ = true;
            }
            if (one >= 2 && one <= last_cluster) {
                referenced_.add(one);
            }
            if (two != one && two >= 2 && two <= last_cluster) {
                referenced_.add(two);
            }
            if (one == fat_bad_cluster || two == fat_bad_cluster) {
                add_to_runs(seen_bad_runs, cluster);
                if (cluster >= first && cluster <= last) {
                    if (scan.bad_first < 0) {
                        scan.bad_first = cluster;
                    }
                    scan.bad_last = cluster;
                }
            }
        }
        sector_first = sector_last + 1;
    }
    window_.fingerprint_pass(false);
    return 0;
}

void krPartitionFAT32::find_directory_references(int64_t first, int64_t last) {
    referenced_.add(root_dir_1st_cluster);
    // The directory walk reads entries here and there.
    const bool sequential = window_.set_read_ahead(false);
    walk_directories(first, last);
    window_.set_read_ahead(sequential);
}

bool krPartitionFAT32::frees_some(int64_t first, int64_t last) const {
    for (const cluster_run& run : seen_bad_runs) {
        for (int64_t cluster = std::max(run.first, first); cluster <= std::min(run.last, last);
             ++cluster) {
            if (!referenced_.contains(cluster)) {
                return true;
            }
        }
    }
    return false;
}

// Marking good. A first pass reads both FAT copies side by side: it counts
// the free clusters, notes every cluster that an entry links to and finds the
// bad clusters of the range. Only when there are some does the directory walk
// run and a second pass free the bad entries of each copy, keeping those the
// file system still refers to.
int32_t krPartitionFAT32::unmark_walk(int64_t first, int64_t last) {
    link_scan scan;
    if (const int32_t found = find_references(first, last, scan); found != 0) {
        referenced_.release();
        return found;
    }
    int64_t free_count = scan.free_count;
    const int64_t bad_first = scan.bad_first;
    const int64_t bad_last = scan.bad_last;

    int64_t freed = 0;
    int64_t kept = 0;
    int64_t one_copy = 0;
    int64_t still_bad = 0;
    bool steps_begun = false;
    if (bad_first >= 0) {
        find_directory_references(first, last);
        // The steps' preparation (the backup of the bad marks) comes before
        // the second pass, whose stretches then need not share the memory
        // with it; only where some bad cluster of the range is not referred to.
        if (freeing_steps != nullptr && frees_some(bad_first, bad_last)) {
            steps_begun = true;
            if (const int32_t r = freeing_steps->before_freeing(); r != 0) {
                referenced_.release();
                return r;
            }
        }
        // The second pass fills the other half of the range.
        const scaled_position position(first, last, 2 * count_of_clusters);
        const scaled_position second(position.at(count_of_clusters), last,
                                     bad_last - bad_first + 1);
        // Only the clusters the first pass found bad are read again: the
        // rest of the FAT need not pass through the window a second time.
        std::vector<int64_t> sectors;
        for (const cluster_run& run : seen_bad_runs) {
            const int64_t from = std::max(run.first, bad_first) / fat_entries_per_sector;
            const int64_t to = std::min(run.last, bad_last) / fat_entries_per_sector;
            for (int64_t sector = std::max(from, sectors.empty() ? from : sectors.back() + 1);
                 sector <= to; ++sector) {
                sectors.push_back(sector);
            }
        }
        window_.second_pass(std::move(sectors));
        for (const cluster_run& run : seen_bad_runs) {
            if (run.last < bad_first) {
                continue;
            }
            if (run.first > bad_last) {
                break;
            }
            const int64_t run_last = std::min(run.last, bad_last);
            for (int64_t cluster = std::max(run.first, bad_first); cluster <= run_last; ++cluster) {
                // Progress before each cluster that may change: a cancel takes
                // effect before the next change.
                if (progress->set_position(second.at(cluster - bad_first)) != 0) {
                    referenced_.release();
                    walk_counts_ = {freed, kept, one_copy, still_bad};
                    return cancelled_at(cluster);
                }
                uint32_t one = 0;
                uint32_t two = 0;
                if (read_fat_entries(cluster, &one, &two) != 0) {
                    referenced_.release();
                    return unreadable_at(window_.other_writer_seen(), cluster);
                }
                const bool bad_one = one == fat_bad_cluster;
                const bool bad_two = two == fat_bad_cluster;
                if (!bad_one && !bad_two) {
                    continue;
                }
                if (referenced_.contains(cluster)) {
                    ++kept;
                    tlog() << L";Cluster " << cluster << L" keeps its bad mark: "
                           << (cluster == root_dir_1st_cluster ? L"the root directory starts there"
                                                               : L"the file system refers to it")
                           << L"\n";
                    continue;
                }
                if (freeing_steps != nullptr) {
                    // The steps touch neither the FAT nor its cache.
                    if (!steps_begun) {
                        steps_begun = true;
                        if (const int32_t r = freeing_steps->before_freeing(); r != 0) {
                            referenced_.release();
                            return r;
                        }
                    }
                    const int32_t tested =
                        freeing_steps->test(cluster,
                                            fat_entry_holds_data(one) || fat_entry_holds_data(two));
                    // A test on the medium takes its time: the FAT is read again
                    // before it is written.
                    if (freeing_steps->tests_clusters()) {
                        window_.note_wait();
                    }
                    if (tested == fat_walk_cancelled) {
                        referenced_.release();
                        walk_counts_ = {freed, kept, one_copy, still_bad};
                        return cancelled_at(cluster);
                    }
                    if (tested != 0) {
                        ++still_bad;
                        continue;
                    }
                }
                if ((bad_one && write_fat_entry_in(cluster, 0, fat_free_cluster) != 0) ||
                    (bad_two && write_fat_entry_in(cluster, 1, fat_free_cluster) != 0)) {
                    referenced_.release();
                    return unwritable_at(window_.other_writer_seen(), cluster);
                }
                free_count += bad_one ? 1 : 0;
                ++freed;
                one_copy += bad_one != bad_two ? 1 : 0;
            }
        }
    }
    referenced_.release();
    // Without FAT writes the count is settled only by a walk of the whole
    // volume's range.
    const bool whole_volume = first == 2 && last == count_of_clusters + 1;
    fsinfo_.set_exact_count(free_count, whole_volume && !scan.free_counts_differ);
    walk_counts_ = {freed, kept, one_copy, still_bad};
    return 0;
}

// Marking bad: an entry becomes bad, in each copy where it is free, only when
// neither copy says the cluster holds data.
int32_t krPartitionFAT32::mark_bad_walk(int64_t first, int64_t last) {
    const bool whole_volume = first == 2 && last == count_of_clusters + 1;
    int64_t free_count = 0;
    int64_t marked = 0;
    bool counts_differ = false;
    for (int64_t cluster = first; cluster <= last; ++cluster) {
        if (progress->set_position(cluster) != 0) {
            walk_counts_ = {marked, 0, 0};
            return cancelled_at(cluster);
        }
        uint32_t one = 0;
        uint32_t two = 0;
        if (read_fat_entries(cluster, &one, &two) != 0) {
            return unreadable_at(window_.other_writer_seen(), cluster);
        }
        counts_differ = counts_differ || ((one == fat_free_cluster) != (two == fat_free_cluster) &&
                                          one != fat_bad_cluster && two != fat_bad_cluster);
        if (fat_entry_holds_data(one) || fat_entry_holds_data(two) ||
            (one == fat_bad_cluster && two == fat_bad_cluster)) {
            free_count += one == fat_free_cluster ? 1 : 0;
            continue;
        }
        if ((one == fat_free_cluster && write_fat_entry_in(cluster, 0, fat_bad_cluster) != 0) ||
            (two == fat_free_cluster && write_fat_entry_in(cluster, 1, fat_bad_cluster) != 0)) {
            return unwritable_at(window_.other_writer_seen(), cluster);
        }
        ++marked;
    }
    if (whole_volume) {
        fsinfo_.set_exact_count(free_count, !counts_differ);
    }
    walk_counts_ = {marked, 0, 0};
    return 0;
}

int32_t krPartitionFAT32::mark_sectors(int64_t first, const int32_t* state, int64_t last) {
    clusters_result = 0;
    const int64_t data_end =
        first_data_sector + data_sectors;  // first sector after the data region
    if (first == -1) {
        first = first_data_sector;
    }
    if (last == -1) {
        last = data_end - 1;
    }
    std::wostream& log = tlog();
    const int64_t requested_first = first;
    const int64_t requested_last = last;
    if (first < first_data_sector) {
        log << requested_first << L"-" << std::min(first_data_sector - 1, requested_last)
            << L"\t; sectors excluded: not in data region of volume (before it)" << L"\n";
        first = first_data_sector;
    }
    if (last >= data_end) {
        log << std::max(requested_first, data_end) << L"-" << requested_last
            << L"\t; sectors excluded: not in data region of volume (after it)" << L"\n";
        last = data_end - 1;
    }
    if (first > last) {
        return 0;
    }
    int64_t first_cluster = 0;
    int64_t last_cluster = 0;
    if (int32_t r = sectors_to_clusters(first, last, &first_cluster, &last_cluster); r != 0) {
        return r;
    }
    return mark_clusters(first_cluster, state, last_cluster) != 0 ? fat_sectors_not_marked : 0;
}

int32_t krPartitionFAT32::list_bad_runs(int64_t first, int64_t last, intptr_t user,
                                        bad_run_callback callback) {
    range_refusal = {};
    const int64_t last_cluster = count_of_clusters + 1;
    if (first == -1) {
        first = 2;
    }
    if (last == -1) {
        last = last_cluster;
    }
    if (first < 2 || last > last_cluster) {
        tlog() << display_first(first) << L"-" << display_last(last)
               << L"\t; clusters out of correct range [" << 2 << L"-" << last_cluster << L"]"
               << L"\n";
        range_refusal = {refusal_tags::out_of_range,
                         {std::to_string(first) + "-" + std::to_string(last),
                          std::to_string(last_cluster)}};
        return fat_range_refused;
    }
    int32_t previous = 0;
    int64_t run_start = first;
    int64_t total = 0;
    window_.start_read_ahead();
    for (int64_t cluster = first; cluster <= last; ++cluster) {
        int32_t flag = 0;
        // An entry that cannot be read is never taken for a value.
        if (cluster_is_bad(cluster, &flag) != 0) {
            window_.set_read_ahead(false);
            return unreadable_at(false, cluster);
        }
        total += flag;
        if (flag != previous) {
            if (flag == 1) {
                run_start = cluster;
            } else if (callback != nullptr) {
                callback(run_start, cluster - 1, user);
            }
        }
        previous = flag;
    }
    window_.set_read_ahead(false);
    if (previous == 1 && callback != nullptr) {
        callback(run_start, last, user);
    }
    tlog() << L";" << total << L" bad clusters in all" << L"\n";
    return 0;
}
