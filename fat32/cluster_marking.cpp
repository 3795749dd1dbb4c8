#include "fat32/partition_fat32.h"

#include <algorithm>
#include <ostream>

#include "engine/task_log.h"

namespace {

constexpr const wchar_t* data_check_tag = L"{0C2DDCBF-11A8-4250-9403-71617E6679AA}";
constexpr const wchar_t* cancel_tag = L"{BB6B0867-B83B-47d2-B949-3F319F043370}";
constexpr const wchar_t* entry_tag = L"{CD792E29-96E0-4871-99C5-CF1A49D3721F}";

}  // namespace

int32_t krPartitionFAT32::mark_clusters(int64_t first, const int32_t* state, int64_t last) {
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
        return 1;
    }
    const int32_t target = *state;

    if (target == 1) {
        int32_t holds_data = 0;
        if (clusters_hold_data(first, &holds_data, last) != 0) {
            log << L";Error " << data_check_tag << L"\n";
            return -2;
        }
        if (holds_data != 0) {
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
                return answer;
            }
        }
    }

    // A marking started without a progress object reports to a plain one.
    if (progress == nullptr) {
        attach_progress(nullptr);
    }
    progress->set_range(first, last);
    const uint32_t new_value = target == 1 ? fat_bad_cluster : fat_free_cluster;
    for (int64_t cluster = first; cluster <= last; ++cluster) {
        if (progress->set_position(cluster) != 0) {
            log << L";Error " << cancel_tag << L"\n";
            log << L";Process aborted by user" << cluster << L"\n";
            return -5;
        }
        int32_t flag = 0;
        if (cluster_is_bad(cluster, &flag) != 0) {
            log << L";Error " << entry_tag << L"\n";
            log << L";Can't read mark of cluster" << cluster << L"\n";
            return -3;
        }
        if (flag == target) {
            continue;
        }
        if (write_fat_entry(cluster, new_value) != 0) {
            log << L";Error " << entry_tag << L"\n";
            log << L";Can't write mark of cluster " << cluster << L"\n";
            return -4;
        }
    }
    log << L";" << display_first(first) << L"-" << display_last(last) << L"\t; " << unit_name()
        << L" are marked as " << (target == 1 ? L"bad" : L"good") << L" successfully." << L"\n";
    return 0;
}

int32_t krPartitionFAT32::mark_sectors(int64_t first, const int32_t* state, int64_t last) {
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
    return mark_clusters(first_cluster, state, last_cluster) != 0 ? -3 : 0;
}

int32_t krPartitionFAT32::list_bad_runs(int64_t first, int64_t last, intptr_t user,
                                        bad_run_callback callback) {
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
        return 1;
    }
    int32_t previous = 0;
    int64_t run_start = first;
    for (int64_t cluster = first; cluster <= last; ++cluster) {
        int32_t flag = previous;
        cluster_is_bad(cluster, &flag);  // an unreadable entry keeps the previous flag
        if (flag != previous) {
            if (flag == 1) {
                run_start = cluster;
            } else if (callback != nullptr) {
                callback(run_start, cluster - 1, user);
            }
        }
        previous = flag;
    }
    if (previous == 1 && callback != nullptr) {
        callback(run_start, last, user);
    }
    return 0;
}
