// Bad-cluster lists: collecting the runs of bad clusters of both FAT copies,
// marking a list of clusters bad where nothing refers to them, and the blocks
// of a bad-block list and their place among the clusters.
#include <algorithm>
#include <limits>
#include <ostream>

#include "engine/task_log.h"
#include "engine/text_lines.h"
#include "fat32/partition_fat32.h"

namespace {

// Sorted, with overlapping and adjacent runs joined.
std::vector<cluster_run> joined_runs(std::vector<cluster_run> runs) {
    // Sorting by first alone is enough, because the loop joins a run to the previous one when it
    // starts at most one past its end. For example, 5-9 followed by 10-12 becomes 5-12, and 5-9
    // followed by 7-8 stays 5-9, since last takes the larger end.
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

// (bytes & (bytes - 1)) is zero only for a power of two. With the bounds, 512, 1024 and so on up
// to 65536 pass, and 1536 does not.
bool block_size_usable(int64_t bytes) {
    return bytes >= smallest_block_size && bytes <= largest_block_size &&
           (bytes & (bytes - 1)) == 0;
}

std::vector<block_run> blocks_of_clusters(const std::vector<cluster_run>& runs,
                                          const cluster_geometry& geometry, int64_t block_size) {
    const int64_t sectors_per_block = block_size / kr_sector_size;
    std::vector<block_run> blocks;
    for (const cluster_run& run : runs) {
        // Cluster c starts at first_data_sector + (c - 2) * sectors_per_cluster, and run.last ends
        // one sector before cluster run.last + 1 starts. Example: with first_data_sector 100, 8
        // sectors per cluster and 4096-byte blocks (8 sectors each), run 3-4 spans sectors
        // 108-123, which is blocks 13-15.
        const int64_t first_sector =
            geometry.first_data_sector + (run.first - 2) * geometry.sectors_per_cluster;
        const int64_t last_sector =
            geometry.first_data_sector + (run.last - 1) * geometry.sectors_per_cluster - 1;
        int64_t first = first_sector / sectors_per_block;
        const int64_t last = last_sector / sectors_per_block;
        if (!blocks.empty() && first <= blocks.back().last + 1) {
            // The block where the previous run ended may hold this run's start.
            blocks.back().last = std::max(blocks.back().last, last);
            continue;
        }
        blocks.push_back({first, last});
    }
    return blocks;
}

block_place place_of_block(int64_t block, const cluster_geometry& geometry, int64_t block_size) {
    const int64_t sectors_per_block = block_size / kr_sector_size;
    block_place place;
    // Blocks count from the volume's first sector, so with k sectors per block, block b covers
    // sectors b*k to b*k+k-1.
    place.first_sector = block * sectors_per_block;
    place.last_sector = place.first_sector + sectors_per_block - 1;
    // The clusters occupy sectors first_data_sector up to clusters_end - 1.
    const int64_t clusters_end =
        geometry.first_data_sector + geometry.clusters * geometry.sectors_per_cluster;
    place.before_clusters = place.first_sector < geometry.first_data_sector;
    place.past_clusters = place.last_sector >= clusters_end;
    // The block's sectors are clipped to the cluster area. When they miss it, first exceeds last
    // and the clusters keep the defaults 0 and -1. Example: with first_data_sector 100, 8 sectors
    // per cluster and 512-byte blocks, block 117 is sector 117, which lies in cluster 17/8 + 2 =
    // 4.
    const int64_t first = std::max(place.first_sector, geometry.first_data_sector);
    const int64_t last = std::min(place.last_sector, clusters_end - 1);
    if (first <= last) {
        place.first_cluster =
            (first - geometry.first_data_sector) / geometry.sectors_per_cluster + 2;
        place.last_cluster = (last - geometry.first_data_sector) / geometry.sectors_per_cluster + 2;
    }
    return place;
}

block_list_reader::block_list_reader(int64_t block_size)
    : lines_([this](std::string_view line, int64_t number) { return take(line, number); }),
      // The highest block whose last byte still has a 63-bit offset.
      highest_(std::numeric_limits<int64_t>::max() / block_size - 1) {}

bool block_list_reader::take(std::string_view line, int64_t number) {
    // Only spaces and tabs are trimmed. Any other byte, such as a sign or a letter, makes the line
    // fail as a block number.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && blank(line.back())) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return true;
    }
    int64_t block = 0;
    for (const char c : line) {
        if (c < '0' || c > '9') {
            error_ = "line " + std::to_string(number) + ": \"" + shown_line(line) +
                     "\" is not a block number";
            return false;
        }
        // This test keeps block * 10 + digit at most highest_ without overflowing. With highest_
        // 1000, block 100 and digit 1, (1000 - 1) / 10 is 99, which is below 100, so 1001 is
        // refused. Digit 0 gives 100, so 1000 is accepted.
        if (block > (highest_ - (c - '0')) / 10) {
            error_ = "line " + std::to_string(number) + ": block " + shown_line(line) +
                     " is beyond any volume";
            return false;
        }
        block = block * 10 + (c - '0');
    }
    // Ascending lists (as badblocks writes them) grow the last run.
    if (!runs_.empty() && block >= runs_.back().first && block <= runs_.back().last + 1) {
        runs_.back().last = std::max(runs_.back().last, block);
    } else {
        // A block below the last run's first, or more than one past its end, starts a new run. A
        // block repeated inside the last run changes nothing. finish sorts and joins these runs.
        runs_.push_back({block, block});
    }
    return true;
}

bool block_list_reader::feed(std::string_view bytes) {
    if (!lines_.feed(bytes)) {
        // When take refused the line it has already set error_. Only a line over the limit leaves
        // error_ to be set here.
        if (lines_.too_long() != 0) {
            error_ = line_too_long_reason(lines_.too_long());
        }
        return false;
    }
    return true;
}

bool block_list_reader::finish(std::vector<block_run>& blocks) {
    blocks.clear();
    // lines_.finish may hand the last unterminated line to take, which can set error_ and refuse
    // it. blocks is then left empty.
    if (!error_.empty() || !lines_.finish()) {
        return false;
    }
    // Runs out of order, from a descending list or a block listed again later, are joined here the
    // same way joined_runs joins clusters.
    std::sort(runs_.begin(), runs_.end(),
              [](const block_run& a, const block_run& b) { return a.first < b.first; });
    for (const block_run& run : runs_) {
        if (!blocks.empty() && run.first <= blocks.back().last + 1) {
            blocks.back().last = std::max(blocks.back().last, run.last);
        } else {
            blocks.push_back(run);
        }
    }
    runs_.clear();
    return true;
}

bool parse_block_list(std::string_view text, int64_t block_size, std::vector<block_run>& blocks,
                      std::string& error) {
    block_list_reader reader(block_size);
    // feed's result can be ignored because every failure it reports leaves error_ set, and finish
    // then refuses.
    reader.feed(text);
    const bool read = reader.finish(blocks);
    error = reader.error();
    return read;
}

int32_t krPartitionFAT32::collect_bad_runs(std::vector<cluster_run>& runs,
                                           const run_found_fn& found) {
    runs.clear();
    size_t passed = 0;  // runs handed to found
    // Clusters are numbered from 2, so the last one is count_of_clusters + 1.
    const int64_t last_cluster = count_of_clusters + 1;
    // progress is used below without a null check.
    if (progress == nullptr) {
        attach_progress(nullptr);
    }
    progress->set_range(2, last_cluster);
    window_.start_read_ahead();
    int32_t result = 0;
    // sector_first is the first cluster whose FAT entry lies in the current FAT sector. Each pass
    // reads that entry through read_fat_entries and the sector's later entries through
    // cached_entries. Example: with 128 entries per sector, passes start at 2, 128, 256 and so on,
    // and the first pass covers 2-127.
    for (int64_t sector_first = 2; sector_first <= last_cluster && result == 0;) {
        const int64_t sector_last =
            std::min(last_cluster, sector_first - sector_first % fat_entries_per_sector +
                                       fat_entries_per_sector - 1);
        uint32_t one = 0;
        uint32_t two = 0;
        // A cancel or a read failure sets result. That skips the cluster loop and the hand-over
        // and ends the walk.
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
        // The runs ending before the sector's last cluster are complete.
        for (; found && result == 0 && passed < runs.size() && runs[passed].last < sector_last;
             ++passed) {
            // A run ending before sector_last was followed by a cluster found not bad, so no later
            // cluster can join it. A run that reaches sector_last waits for the next sector.
            found(runs[passed]);
        }
        sector_first = sector_last + 1;
    }
    window_.end_read_ahead();
    // After the last sector no run can grow, so every run not yet passed goes to found. A failed
    // walk passes none of them.
    for (; found && result == 0 && passed < runs.size(); ++passed) {
        found(runs[passed]);
    }
    return result;
}

// Marking a list bad (a restore, a list of bad blocks). The reference
// finding of the un-marking runs first (FAT links of both copies, the root
// directory, the directory tree), so that a cluster something refers to is
// never marked bad even where the FAT says it is free; then each listed
// cluster is marked on its own, so one cluster that holds data does not keep
// the rest of its run from being marked.
int32_t krPartitionFAT32::mark_listed_bad(const std::vector<cluster_run>& runs,
                                          listed_refusals& refusals, listed_marking& counts) {
    counts = {};
    const int64_t last_cluster = count_of_clusters + 1;
    // Joined runs list each cluster once and in ascending order, so the counts and the sector list
    // below hold no duplicates.
    const std::vector<cluster_run> listed = joined_runs(runs);
    if (progress == nullptr) {
        attach_progress(nullptr);
    }
    progress->set_range(2, last_cluster);
    begin_walk();

    // Every return after begin_walk goes through finish, which ends the read-ahead and releases
    // referenced_ whatever the result.
    auto finish = [this](int32_t result) {
        window_.end_read_ahead();
        referenced_.release();
        return result;
    };

    link_scan scan;
    if (const int32_t found = find_references(2, last_cluster, scan); found != 0) {
        return finish(found);
    }
    find_directory_references(2, last_cluster);
    std::vector<int64_t> sectors;
    for (const cluster_run& run : listed) {
        // This collects the FAT sectors holding the listed entries, clipped to clusters
        // 2..last_cluster, once each and in ascending order. The max with back() + 1 skips sectors
        // the previous run already added. Example: with 128 entries per sector, runs 100-130 and
        // 200-300 give sectors 0-1, then only 2.
        const int64_t from = std::max<int64_t>(run.first, 2) / fat_entries_per_sector;
        const int64_t to = std::min(run.last, last_cluster) / fat_entries_per_sector;
        for (int64_t sector = std::max(from, sectors.empty() ? from : sectors.back() + 1);
             sector <= to; ++sector) {
            sectors.push_back(sector);
        }
    }
    window_.second_pass(std::move(sectors));

    // total also counts listed clusters that lie outside the volume.
    int64_t total = 0;
    for (const cluster_run& run : listed) {
        total += run.last - run.first + 1;
    }
    // The marking fills the second half of the progress range.
    const int64_t middle = 2 + (last_cluster - 2) / 2;
    // scale maps done onto middle..last_cluster. With last_cluster 1001, middle is 501; 250 listed
    // clusters give a scale of 2.0, so after 100 clusters the position is 701.
    const double scale =
        total > 0 ? static_cast<double>(last_cluster - middle) / static_cast<double>(total) : 0.0;
    int64_t done = 0;
    int64_t free_count = scan.free_count;
    for (const cluster_run& run : listed) {
        // Example: run 0-5 has inside = 5 - 2 + 1 = 4. So 2 clusters are refused as outside,
        // clusters 2-5 go on to the loop, and the refusal reports the whole run 0-5.
        if (run.first < 2 || run.last > last_cluster) {
            const int64_t inside = std::max<int64_t>(0, std::min(run.last, last_cluster) -
                                                            std::max<int64_t>(run.first, 2) + 1);
            counts.refused += (run.last - run.first + 1) - inside;
            refusals.refused(run.first, run.last, listed_refusal::outside);
        }
        for (int64_t cluster = std::max<int64_t>(run.first, 2);
             cluster <= std::min(run.last, last_cluster); ++cluster, ++done) {
            if (progress->set_position(
                    middle + static_cast<int64_t>(static_cast<double>(done) * scale)) != 0) {
                // A cancel keeps the marks written so far and records counts.marked in
                // walk_counts_.
                walk_counts_ = {counts.marked, 0, 0, 0};
                return finish(cancelled_at(cluster));
            }
            uint32_t one = 0;
            uint32_t two = 0;
            if (read_fat_entries(cluster, &one, &two) != 0) {
                return finish(unreadable_at(window_.other_writer_seen(), cluster));
            }
            // The tests run in this order. A cluster marked in both copies counts as already. A
            // data entry in either copy refuses the cluster before the reference test. Only a
            // cluster that passes all three is written.
            if (one == fat_bad_cluster && two == fat_bad_cluster) {
                ++counts.already;
                continue;
            }
            if (fat_entry_holds_data(one) || fat_entry_holds_data(two)) {
                ++counts.refused;
                refusals.refused(cluster, cluster, listed_refusal::holds_data);
                continue;
            }
            if (referenced_.contains(cluster)) {
                ++counts.refused;
                refusals.refused(cluster, cluster, listed_refusal::referenced);
                continue;
            }
            // Only a copy whose entry is free is written, so a cluster marked bad in one copy and
            // free in the other gets just its missing mark. The || skips the second write when the
            // first fails.
            if ((one == fat_free_cluster && write_fat_entry_in(cluster, 0, fat_bad_cluster) != 0) ||
                (two == fat_free_cluster && write_fat_entry_in(cluster, 1, fat_bad_cluster) != 0)) {
                return finish(unwritable_at(window_.other_writer_seen(), cluster));
            }
            // free_count follows copy one: it falls by one only when that copy's entry was free
            // before the mark.
            free_count -= one == fat_free_cluster ? 1 : 0;
            ++counts.marked;
        }
    }
    fsinfo_.set_exact_count(free_count, !scan.free_counts_differ);
    walk_counts_ = {counts.marked, 0, 0, 0};
    // The result of writing back the waiting FAT sectors becomes the walk's result.
    return finish(window_.write_back_waiting());
}

namespace {

// The lines of a restore for the listed clusters that keep their entry.
class restore_lines final : public listed_refusals {
public:
    explicit restore_lines(int64_t last_cluster) : last_cluster_(last_cluster) {}
    // Each logged line starts with ';'. An outside run is logged once with its whole range; the
    // other refusals are logged once per cluster.
    void refused(int64_t first, int64_t last, listed_refusal why) override {
        switch (why) {
            case listed_refusal::outside:
                tlog() << L";Clusters " << first << L"-" << last << L": those outside 2-"
                       << last_cluster_ << L" are not restored: the volume has no such clusters"
                       << L"\n";
                break;
            case listed_refusal::holds_data:
                tlog() << L";Cluster " << first << L" not restored: it holds data" << L"\n";
                break;
            case listed_refusal::referenced:
                tlog() << L";Cluster " << first << L" not restored: the file system refers to it"
                       << L"\n";
                break;
        }
    }

private:
    int64_t last_cluster_;
};

}  // namespace

int32_t krPartitionFAT32::mark_listed_bad(const std::vector<cluster_run>& runs, int64_t* restored,
                                          int64_t* not_restored) {
    // The refusals go straight to the task log through restore_lines while the walk runs.
    restore_lines lines(count_of_clusters + 1);
    listed_marking counts;
    const int32_t r = mark_listed_bad(runs, lines, counts);
    // A mark that was there already counts as restored.
    *restored = counts.marked + counts.already;
    *not_restored = counts.refused;
    // On an error, restored and not_restored are still filled in, but the summary line is not
    // logged.
    if (r != 0) {
        return r;
    }
    tlog() << L";" << *restored
           << (dry_run ? L" bad marks would be restored, " : L" bad marks restored, ")
           << *not_restored << L" could not be restored" << L"\n";
    // Any refused cluster makes the result restore_incomplete, even when all other marks were
    // restored.
    return *not_restored == 0 ? 0 : restore_incomplete;
}
