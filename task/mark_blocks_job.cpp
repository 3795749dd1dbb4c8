// The mark-blocks job: a list of bad blocks turned into the clusters they
// touch and marked bad, with a line for each block or cluster left unmarked.
#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "task/bad_mark_jobs.h"
#include "task/task_volume.h"
#include "task/volume_backup.h"

namespace {

// The lines of a block list's marking for the clusters that keep their entry:
// the first listed block on the cluster, and the file or directory that owns
// a cluster holding data.
class block_list_lines final : public listed_refusals {
public:
    block_list_lines(const std::map<int64_t, int64_t>& first_block,
                     const std::map<int64_t, std::wstring>& owners, int64_t root_cluster)
        : first_block_(first_block), owners_(owners), root_cluster_(root_cluster) {}

    void refused(int64_t first, int64_t last, listed_refusal why) override {
        std::wostream& log = tlog();
        log << L";Cluster " << first;
        if (last != first) {
            log << L"-" << last;
        }
        if (const auto block = first_block_.find(first); block != first_block_.end()) {
            log << L" (block " << block->second << L")";
        }
        log << L" not marked: ";
        switch (why) {
            case listed_refusal::outside: log << L"the volume has no such cluster"; break;
            case listed_refusal::holds_data:
                if (const auto owner = owners_.find(first); owner == owners_.end()) {
                    log << L"it holds data that no file or directory reachable from the root owns";
                } else if (owner->second.empty()) {
                    log << L"it holds the root directory";
                } else {
                    log << L"it holds data of " << escaped_controls(owner->second);
                }
                break;
            case listed_refusal::referenced:
                log << (first == root_cluster_ ? L"the root directory starts there"
                                               : L"the file system refers to it");
                break;
        }
        log << L"\n";
    }

private:
    const std::map<int64_t, int64_t>& first_block_;
    const std::map<int64_t, std::wstring>& owners_;
    int64_t root_cluster_;
};

// Marking a list of bad blocks: each block becomes the clusters it touches;
// a block (or the part of it) outside the clusters gets a line and is never
// marked; the clusters go through the walk that marks a list bad, which keeps
// every cluster that holds data or that the file system refers to.
step_result mark_blocks(Ttask_mark* task, krPartitionFAT32& partition) {
    const cluster_geometry geometry = partition.geometry();
    const bad_mark_settings& settings = task->bad_marks;
    const int64_t clusters_end =
        geometry.first_data_sector + geometry.clusters * geometry.sectors_per_cluster;

    std::vector<cluster_run> runs;
    std::map<int64_t, int64_t> first_block;
    int64_t outside = 0;
    // Blocks below before_end lie wholly before cluster 2, blocks from
    // past_from on wholly past the last cluster: each run of them gets one
    // line, however many blocks it holds.
    const int64_t sectors_per_block = settings.block_size / kr_sector_size;
    const int64_t before_end = geometry.first_data_sector / sectors_per_block;
    const int64_t past_from = (clusters_end + sectors_per_block - 1) / sectors_per_block;
    auto outside_run = [&](int64_t first, int64_t last, bool before) {
        if (first > last) {
            return;
        }
        outside += last - first + 1;
        const wchar_t* where =
            before ? L"before the first cluster (boot sector, reserved sectors or FAT)"
                   : L"past the last cluster";
        if (first == last) {
            tlog() << L";Block " << first << L" not marked: it lies " << where << L"\n";
        } else {
            tlog() << L";Blocks " << first << L"-" << last << L" not marked: they lie " << where
                   << L"\n";
        }
    };
    for (const block_run& listed : settings.blocks) {
        outside_run(listed.first, std::min(listed.last, before_end - 1), true);
        const int64_t inside_last = std::min(listed.last, past_from - 1);
        for (int64_t block = std::max(listed.first, before_end); block <= inside_last; ++block) {
            const block_place place = place_of_block(block, geometry, settings.block_size);
            if (place.first_cluster > place.last_cluster) {
                outside_run(block, block, place.before_clusters);
                continue;
            }
            if (place.before_clusters || place.past_clusters) {
                ++outside;
                const int64_t first = place.before_clusters ? place.first_sector : clusters_end;
                const int64_t last =
                    place.before_clusters ? geometry.first_data_sector - 1 : place.last_sector;
                tlog() << L";Block " << block << L": sectors " << first << L"-" << last
                       << (place.before_clusters ? L" lie before the first cluster"
                                                 : L" lie past the last cluster")
                       << L" and are not marked" << L"\n";
            }
            for (int64_t cluster = place.first_cluster; cluster <= place.last_cluster; ++cluster) {
                if (first_block.emplace(cluster, block).second) {
                    add_to_runs(runs, cluster);
                }
            }
        }
        outside_run(std::max(listed.first, past_from), listed.last, false);
    }

    // The owners of listed clusters that hold data, for their lines; found
    // before the marking walk so that each line comes as the walk meets it.
    std::vector<int64_t> holding;
    for (const auto& [cluster, block] : first_block) {
        uint32_t one = 0;
        uint32_t two = 0;
        if (partition.read_fat_entries(cluster, &one, &two) == 0 &&
            (fat_entry_holds_data(one) || fat_entry_holds_data(two))) {
            holding.push_back(cluster);
        }
    }
    const std::map<int64_t, std::wstring> owners = partition.chain_owners(holding);

    block_list_lines lines(first_block, owners, partition.root_dir_1st_cluster);
    listed_marking counts;
    int32_t r = partition.mark_listed_bad(runs, lines, counts);
    if (r != 0) {
        return {r, false};
    }
    tlog() << L";" << counts.marked
           << (settings.dry_run ? L" clusters would be marked bad, " : L" clusters marked bad, ")
           << counts.already << L" already marked bad, " << counts.refused
           << L" kept because they hold data or the file system refers to them, " << outside
           << L" blocks outside the clusters" << L"\n";
    if (counts.refused + outside > 0) {
        log_job_refusal(partition, {refusal_tags::blocks_not_marked,
                                    {std::to_string(counts.refused) + " listed clusters and " +
                                     std::to_string(outside) + " listed blocks were not marked"}});
        r = restore_incomplete;
    }
    return {r, true};
}

}  // namespace

int32_t run_mark_blocks_job(Ttask_mark* task) {
    return run_on_task_volume(*task, [task](task_volume& volume) {
        return volume.step([&] { return mark_blocks(task, volume.partition()); });
    });
}
