/*
 * Runs the bad-mark jobs on an opened FAT32 volume: backing up the bad-cluster runs, restoring
 * marks from a backup, listing the runs, and marking a list of bad blocks. run_bad_mark_job
 * dispatches them, and each one ends through close_task_volume. mark_range_with_steps sets a
 * bad_mark_steps as the partition's freeing_steps for one mark_range call only. That object writes
 * an automatic backup before freeing and read- or write-tests clusters. Job failures go to the
 * task log and into the partition's reasons through log_refusal.
 */
#include "task/bad_mark_jobs.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <vector>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/path_separator.h"
#include "platform/state_files.h"
#include "platform/volume_management.h"
#include "platform/write_targets.h"
#include "task/backup_target.h"
#include "task/task_mark.h"
#include "task/task_runner.h"
#include "volume/base_windows_volume.h"
#include "volume/entry_texts.h"

namespace {

// Writes a job's failure to the task log and records it with what the
// partition met.
void log_refusal(krPartitionFAT32& partition, refusal_reason reason) {
    // The reason is written before it is moved into the partition's list, because the move leaves
    // it unusable.
    write_logged_refusal(reason);
    partition.reasons.logged(std::move(reason));
}

// Whole reads of a cluster are tried this often before it counts as unreadable.
constexpr int read_attempts = 3;

// The boot sector's label without its padding; "NO NAME" is no label.
std::string boot_sector_label(const krPartitionFAT32& partition) {
    std::string label(reinterpret_cast<const char*>(partition.volume_label),
                      sizeof partition.volume_label);
    // Trailing spaces and NULs are both stripped, so a padded "DATA" field becomes "DATA", and a
    // field of padding alone becomes empty.
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) {
        label.pop_back();
    }
    return label == "NO NAME" ? std::string() : label;
}

// The header of a backup of the volume, with the given runs.
bad_cluster_backup describe_volume(const krPartitionFAT32& partition, const std::wstring& volume_id,
                                   std::vector<cluster_run> runs) {
    bad_cluster_backup backup;
    backup.serial = to_utf8(serial_text(partition.volume_serial_number));
    // The label as the catalogue shows it (the file-system probe); the boot
    // sector's where the probe finds nothing.
    volume_info info;
    // The probe's label is used only when the probe's serial matches the boot sector's, so an
    // answer about some other volume is not taken.
    if (read_volume_information(volume_id.c_str(), info) &&
        info.serial_number == partition.volume_serial_number) {
        backup.label = to_utf8(info.label);
    } else {
        backup.label = boot_sector_label(partition);
    }
    backup.clusters = partition.count_of_clusters;
    backup.sectors_per_cluster = partition.sectors_per_cluster;
    backup.total_sectors = partition.total_sectors;
    backup.time = utc_now().iso;
    backup.volume = absolute_path(to_utf8(volume_id));
    backup.runs = std::move(runs);
    return backup;
}

// The automatic backup before freeing: a new file in the state folder named
// from the serial number and the time. Success, or why not.
system_failure write_automatic_backup(const bad_cluster_backup& backup, std::string& path) {
    const std::string folder = backup_directory();
    path = folder;
    // path is left empty here, so the caller's message names no file.
    if (folder.empty()) {
        return system_failure_for(failure_cause::not_found);
    }
    if (system_failure error = make_directories(folder); error.failed()) {
        return error;
    }
    const std::string text = format_backup(backup);
    std::string stem = folder;
    stem.append(1, static_cast<char>(path_separator))
        .append(backup.serial)
        .append("_")
        .append(utc_now().compact);
    // Names are tried in order: stem.txt, stem_2.txt, and so on up to stem_99.txt, where stem is
    // folder, separator, serial, "_", compact time. Only an "exists" failure moves on to the next
    // name; success or any other failure returns at once. For example, a second backup of
    // 1A2B-3C4D in the same second lands in a name ending "_2.txt".
    for (int n = 1; n < 100; ++n) {
        // Built by appending: g++ -O3 warns falsely (-Wrestrict) on a chain of +.
        path = stem;
        if (n > 1) {
            path.append("_").append(std::to_string(n));
        }
        path.append(".txt");
        system_failure error = write_file_durably(path, text, true);
        if (cause_of(error) != failure_cause::exists) {
            return error;
        }
    }
    return system_failure_for(failure_cause::exists);
}

// The refusal of a backup file that is the volume's image, disk or device,
// backs its loop device, or is no file, traced with its tag and values.
bool backup_target_refused_for(Ttask_mark* task, kr_base_windows_volume& volume) {
    const std::string& file = task->bad_marks.backup_file;
    // Output to "-" needs no check, and without an open handle there is no medium to compare
    // against.
    if (file == "-" || !volume.handle) {
        return false;
    }
    const backup_target_refusal refusal =
        refusal_for_backup_target(file, to_utf8(task->volume_id), examine_path(absolute_path(file)),
                                  examine_medium(*volume.handle));
    if (refusal.kind == backup_target_refusal::none) {
        return false;
    }
    // The reason is traced and kept in the partition's traced reasons, not written to the task log
    // as log_refusal does.
    refusal_reason reason{refusal.tag, refusal.values};
    trace_refusal(reason, L"Backup file refused");
    volume.partition->reasons.traced(std::move(reason));
    return true;
}

// Collects the bad runs and formats them as a backup. The text is then handed to the caller's
// output (file "-") or written durably to the absolute path. The volume is closed with the result
// on every path.
int32_t run_backup(Ttask_mark* task) {
    auto volume = open_task_volume(task);
    if (!volume) {
        return not_opened_result(task);
    }
    // The target is checked before any runs are collected.
    if (backup_target_refused_for(task, *volume)) {
        return close_task_volume(task, std::move(volume), backup_target_refused);
    }
    task->progress.set_step_weight(10000);
    std::vector<cluster_run> runs;
    int32_t r = volume->partition->collect_bad_runs(runs);
    if (r == 0) {
        const bad_cluster_backup backup =
            describe_volume(*task->volume->partition, task->volume_id, std::move(runs));
        const std::string text = format_backup(backup);
        const std::string& file = task->bad_marks.backup_file;
        std::wstring where = L"standard output";
        if (file == "-") {
            if (task->bad_marks.output) {
                task->bad_marks.output->backup_text = text;
            }
        } else {
            const std::string path = absolute_path(file);
            where = from_utf8(path);
            if (const system_failure error = write_file_durably(path, text, false);
                error.failed()) {
                log_refusal(*volume->partition,
                            {refusal_tags::backup_failed,
                             {"Can't write the backup to " + path + ": " + error.text}});
                // A failed write still closes the volume normally, with backup_not_written as the
                // result.
                r = backup_not_written;
            }
        }
        // backup_written records the file as given, which may be "-".
        if (r == 0) {
            if (task->bad_marks.output) {
                task->bad_marks.output->backup_written = file;
            }
            tlog() << L";" << clusters_in(backup.runs) << L" bad clusters in " << backup.runs.size()
                   << L" runs written to " << where << L"\n";
            task->progress.step_done();
        }
    }
    return close_task_volume(task, std::move(volume), r);
}

// Compares the backup's serial number (ignoring case), cluster count and sectors per cluster with
// the volume, and gathers every difference into one sentence. For example: "clusters 1000 in the
// backup, 1020 on the volume, sectors per cluster 8 in the backup, 4 on the volume". Without
// force, any difference closes the volume with 1 before any mark is written.
int32_t run_restore(Ttask_mark* task) {
    auto volume = open_task_volume(task);
    if (!volume) {
        return not_opened_result(task);
    }
    task->progress.set_step_weight(10000);
    krPartitionFAT32& partition = *volume->partition;
    const bad_cluster_backup& backup = task->bad_marks.restore_from;
    const std::string serial = to_utf8(serial_text(partition.volume_serial_number));
    std::wstring differences;
    auto differ = [&differences](const std::wstring& what, const std::wstring& in_backup,
                                 const std::wstring& on_volume) {
        differences += (differences.empty() ? L"" : L", ") + what + L" " + in_backup +
                       L" in the backup, " + on_volume + L" on the volume";
    };
    if (!same_serial(backup.serial, serial)) {
        differ(L"serial number", from_utf8(backup.serial), from_utf8(serial));
    }
    if (backup.clusters != partition.count_of_clusters) {
        differ(L"clusters", std::to_wstring(backup.clusters),
               std::to_wstring(partition.count_of_clusters));
    }
    if (backup.sectors_per_cluster != partition.sectors_per_cluster) {
        differ(L"sectors per cluster", std::to_wstring(backup.sectors_per_cluster),
               std::to_wstring(partition.sectors_per_cluster));
    }
    if (!differences.empty()) {
        if (!task->bad_marks.force) {
            // No sentence of its own: the refusal below says it.
            write_logged_refusal({refusal_tags::backup_mismatch,
                                  {"The backup is of another volume: " + to_utf8(differences) +
                                   "; nothing restored (--force restores it anyway)"}});
            task->refusal = {refusal_tags::another_volume, {to_utf8(differences)}};
            return close_task_volume(task, std::move(volume), 1);
        }
        tlog() << L";The backup is of another volume: " << differences
               << L"; restoring anyway (--force), only where clusters are free" << L"\n";
    }
    int64_t restored = 0;
    int64_t not_restored = 0;
    const int32_t r = partition.mark_listed_bad(backup.runs, &restored, &not_restored);
    if (r == restore_incomplete) {
        // The others were restored: the closing sentence must not say nothing changed.
        log_refusal(partition,
                    {refusal_tags::marks_not_restored,
                     {std::to_string(not_restored) + " listed clusters were not restored"}});
    }
    // Only a full or a partial restore completes the progress step.
    if (r == 0 || r == restore_incomplete) {
        task->progress.step_done();
    }
    return close_task_volume(task, std::move(volume), r);
}

// Logs each run as a FIRST-LAST line when log_runs is set, then the total. Runs and geometry are
// then handed to the caller's output.
int32_t run_bad_runs(Ttask_mark* task) {
    auto volume = open_task_volume(task);
    if (!volume) {
        return not_opened_result(task);
    }
    task->progress.set_step_weight(10000);
    krPartitionFAT32& partition = *volume->partition;
    std::vector<cluster_run> runs;
    const int32_t r = partition.collect_bad_runs(runs);
    if (r == 0) {
        if (task->bad_marks.log_runs) {
            for (const cluster_run& run : runs) {
                tlog() << run.first << L"-" << run.last << L"\t; bad" << std::endl;
            }
        }
        tlog() << L";" << clusters_in(runs) << L" bad clusters in all" << L"\n";
        if (task->bad_marks.output) {
            task->bad_marks.output->runs = std::move(runs);
            task->bad_marks.output->geometry = partition.geometry();
        }
        task->progress.step_done();
    }
    return close_task_volume(task, std::move(volume), r);
}

// The lines of a block list's marking for the clusters that keep their entry:
// the first listed block on the cluster, and the file or directory that owns
// a cluster holding data.
class block_list_lines final : public listed_refusals {
public:
    // Holds references to both maps, so they must outlive this object; run_mark_blocks keeps both
    // in its own scope.
    block_list_lines(const std::map<int64_t, int64_t>& first_block,
                     const std::map<int64_t, std::wstring>& owners, int64_t root_cluster)
        : first_block_(first_block), owners_(owners), root_cluster_(root_cluster) {}

    // Called for each run the marking keeps. The block shown is the one recorded for the run's
    // first cluster. For example, run 500-502 first reached by block 4000 logs "Cluster 500-502
    // (block 4000) not marked: ...".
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
                // No owner means the cluster was not found from the root. An empty owner name
                // stands for the root directory itself.
                if (const auto owner = owners_.find(first); owner == owners_.end()) {
                    log << L"it holds data that no file or directory reachable from the root owns";
                } else if (owner->second.empty()) {
                    log << L"it holds the root directory";
                } else {
                    log << L"it holds data of " << owner->second;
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
int32_t run_mark_blocks(Ttask_mark* task) {
    auto volume = open_task_volume(task);
    if (!volume) {
        return not_opened_result(task);
    }
    task->progress.set_step_weight(10000);
    krPartitionFAT32& partition = *volume->partition;
    const cluster_geometry geometry = partition.geometry();
    const bad_mark_settings& settings = task->bad_marks;
    // The first sector past the last cluster. For example, data at sector 2048 and 1000 clusters
    // of 8 sectors give 2048 + 8000 = 10048.
    const int64_t clusters_end =
        geometry.first_data_sector + geometry.clusters * geometry.sectors_per_cluster;

    std::vector<cluster_run> runs;
    std::map<int64_t, int64_t> first_block;
    int64_t outside = 0;
    // Blocks below before_end lie wholly before cluster 2, blocks from
    // past_from on wholly past the last cluster: each run of them gets one
    // line, however many blocks it holds.
    const int64_t sectors_per_block = settings.block_size / kr_sector_size;
    // before_end rounds down and past_from rounds up, so a block straddling either boundary falls
    // in neither outside range and goes to place_of_block. For example, with data at 2044 and 8
    // sectors per block, before_end is 255 (block 255 covers 2040-2047), and clusters_end 10048
    // gives past_from 1256.
    const int64_t before_end = geometry.first_data_sector / sectors_per_block;
    const int64_t past_from = (clusters_end + sectors_per_block - 1) / sectors_per_block;
    auto outside_run = [&](int64_t first, int64_t last, bool before) {
        // An empty part, where first > last, is dropped; this is the case when a listed run does
        // not reach that side.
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
    // Each listed run is split into three parts: the part before before_end, the blocks placed one
    // by one, and the part from past_from on.
    for (const block_run& listed : settings.blocks) {
        outside_run(listed.first, std::min(listed.last, before_end - 1), true);
        const int64_t inside_last = std::min(listed.last, past_from - 1);
        for (int64_t block = std::max(listed.first, before_end); block <= inside_last; ++block) {
            const block_place place = place_of_block(block, geometry, settings.block_size);
            // A block in the checked part that still touches no cluster is logged as outside, on
            // the side place_of_block reports.
            if (place.first_cluster > place.last_cluster) {
                outside_run(block, block, place.before_clusters);
                continue;
            }
            // A straddling block counts once as outside. Its line names only its sectors beyond
            // the clusters, and its clusters are still marked.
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
                // Only the first block to reach a cluster, in list order, is recorded and added to
                // the runs. So a cluster touched by several blocks is added once, and its line
                // names that first block.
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
    // A cluster counts as holding data if either FAT copy says so. A cluster whose entries cannot
    // be read is left out of holding.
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
    // The walk reports each kept run through lines and tallies marked, already-bad and refused
    // clusters in counts.
    int32_t r = partition.mark_listed_bad(runs, lines, counts);
    if (r == 0) {
        tlog() << L";" << counts.marked
               << (settings.dry_run ? L" clusters would be marked bad, "
                                    : L" clusters marked bad, ")
               << counts.already << L" already marked bad, " << counts.refused
               << L" kept because they hold data or the file system refers to them, " << outside
               << L" blocks outside the clusters" << L"\n";
        // Kept clusters or outside blocks turn a successful marking into restore_incomplete. The
        // summary line is written first.
        if (counts.refused + outside > 0) {
            log_refusal(partition, {refusal_tags::blocks_not_marked,
                                    {std::to_string(counts.refused) + " listed clusters and " +
                                     std::to_string(outside) + " listed blocks were not marked"}});
            r = restore_incomplete;
        }
        task->progress.step_done();
    }
    return close_task_volume(task, std::move(volume), r);
}

}  // namespace

// Keeps references to partition, settings and progress, so it must not outlive them;
// mark_range_with_steps keeps it as a local for one call.
bad_mark_steps::bad_mark_steps(krPartitionFAT32& partition, const bad_mark_settings& settings,
                               std::wstring volume_id, Tprocess& progress)
    : partition_(partition),
      settings_(settings),
      volume_id_(std::move(volume_id)),
      progress_(progress) {}

// Builds the backup from the partition's seen_bad_runs. On failure it returns backup_not_written,
// and the message says nothing was freed.
int32_t bad_mark_steps::before_freeing() {
    // A dry run writes no backup: nothing is freed.
    if (!settings_.backup_before_freeing || settings_.dry_run) {
        return 0;
    }
    const bad_cluster_backup backup =
        describe_volume(partition_, volume_id_, partition_.seen_bad_runs);
    std::string path;
    const system_failure error = write_automatic_backup(backup, path);
    if (error.failed()) {
        log_refusal(partition_, {refusal_tags::backup_failed,
                                 {"Can't write the backup of the bad marks to " + path + ": " +
                                  error.text + "; nothing was freed"}});
        return backup_not_written;
    }
    if (settings_.output) {
        settings_.output->backup_written = path;
    }
    tlog() << L";Backup of the bad marks written to " << from_utf8(path) << L"\n";
    return 0;
}

bool bad_mark_steps::tests_clusters() const {
    return settings_.verify != verify_mode::none;
}

// Returns 0 when the cluster passes. It returns 1 (through keeps) when the cluster must keep its
// bad mark, or fat_walk_cancelled. In write mode each fill is written, read back and compared.
int32_t bad_mark_steps::test(int64_t cluster, bool holds_data) {
    if (!tests_clusters()) {
        return 0;
    }
    const auto bytes = static_cast<size_t>(partition_.sectors_per_cluster * kr_sector_size);
    read_back_.resize(bytes);
    // The read test comes first even in write mode, so a cluster that cannot be read is never
    // written.
    if (const int32_t r = read_test(cluster); r != 0) {
        return r;
    }
    if (settings_.verify != verify_mode::write) {
        return 0;
    }
    // Data is never overwritten: such a cluster keeps its mark, with a line saying why.
    if (holds_data) {
        return keeps(cluster, L"a FAT copy says it holds data, so it is not written");
    }
    // Two patterns that flip every bit, then zeros, which stay.
    for (const uint8_t fill : {uint8_t{0x55}, uint8_t{0xAA}, uint8_t{0x00}}) {
        if (progress_.wait_while_paused() != 0) {
            return fat_walk_cancelled;
        }
        pattern_.assign(bytes, fill);
        if (partition_.write_cluster_to_medium(cluster, pattern_.data()) != 0) {
            return keeps(cluster, L"it cannot be written");
        }
        if (const int32_t r = read_test(cluster); r != 0) {
            return r;
        }
        if (std::memcmp(read_back_.data(), pattern_.data(), bytes) != 0) {
            // The memcmp mismatch guarantees the scan stops inside the buffer. The byte offset
            // divided by the sector size gives the sector within the cluster. For example, offset
            // 1030 with 512-byte sectors is 2 sectors past the first.
            size_t at = 0;
            while (read_back_[at] == pattern_[at]) {
                ++at;
            }
            const int64_t sector =
                first_sector(cluster) + static_cast<int64_t>(at) / kr_sector_size;
            return keeps(cluster, L"sector " + std::to_wstring(sector) +
                                      L" reads back other bytes than were written");
        }
    }
    return 0;
}

int64_t bad_mark_steps::first_sector(int64_t cluster) {
    int64_t sector = 0;
    partition_.cluster_to_sector(cluster, &sector);
    return sector;
}

int32_t bad_mark_steps::keeps(int64_t cluster, const std::wstring& why) {
    tlog() << L";Cluster " << cluster << L" keeps its bad mark: " << why << L"\n";
    return 1;
}

// Reads the whole cluster into read_back_, retrying a failed read; when every
// attempt fails, names the first sector that cannot be read.
int32_t bad_mark_steps::read_test(int64_t cluster) {
    // Makes up to read_attempts whole-cluster reads, each after a pause check; the first success
    // ends the test.
    for (int attempt = 0; attempt < read_attempts; ++attempt) {
        if (progress_.wait_while_paused() != 0) {
            return fat_walk_cancelled;
        }
        if (partition_.read_cluster_from_medium(cluster, read_back_.data()) == 0) {
            return 0;
        }
    }
    // Once every attempt has failed, sectors are read one at a time to name the first unreadable
    // one. If each sector reads on its own, the cluster still keeps its mark as unreliable.
    const int64_t first = first_sector(cluster);
    for (int64_t s = 0; s < partition_.sectors_per_cluster; ++s) {
        if (partition_.endpoint->read_sectors_from_medium(first + s, 1,
                                                          read_back_.data() + s * kr_sector_size) !=
            0) {
            return keeps(cluster, L"sector " + std::to_wstring(first + s) + L" cannot be read");
        }
    }
    return keeps(cluster, L"it cannot be read reliably");
}

// bad_mark_job::none falls out of the switch and gives 1.
int32_t run_bad_mark_job(Ttask_mark* task) {
    switch (task->bad_marks.job) {
        case bad_mark_job::backup: return run_backup(task);
        case bad_mark_job::restore: return run_restore(task);
        case bad_mark_job::bad_runs: return run_bad_runs(task);
        case bad_mark_job::mark_blocks: return run_mark_blocks(task);
        case bad_mark_job::none: break;
    }
    return 1;
}

// With no backup to write (or in a dry run) and no verification, mark_range runs alone. Otherwise
// a stack bad_mark_steps is set on the partition only for the mark_range call and cleared right
// after it returns.
int32_t mark_range_with_steps(Ttask_mark* task, int64_t first, int64_t last) {
    const bad_mark_settings& settings = task->bad_marks;
    if ((!settings.backup_before_freeing || settings.dry_run) &&
        settings.verify == verify_mode::none) {
        return mark_range(task, first, last);
    }
    bad_mark_steps steps(*task->volume->partition, settings, task->volume_id, task->progress);
    krPartitionFAT32& partition = *task->volume->partition;
    partition.freeing_steps = &steps;
    const int32_t r = mark_range(task, first, last);
    partition.freeing_steps = nullptr;
    return r;
}
