// Work on a volume's bad marks that the task language has no keyword for:
// the backup of the bad-cluster list, its restore, the automatic backup
// before an un-marking frees clusters, and the testing of clusters before
// they are freed. The runner hands a task to these when its settings ask.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "engine/progress.h"
#include "fat32/partition_fat32.h"
#include "task/backup_file.h"

struct Ttask_mark;

enum class verify_mode {
    none,
    read,   // every sector of the cluster is read from the medium
    write,  // read, then test patterns written, read back and compared; left zeroed
};

enum class bad_mark_job {
    none,     // the task's own command
    backup,   // write the bad-cluster list (reads only)
    restore,  // mark the listed clusters bad again
    // the runs of bad clusters and where the clusters lie, for a block list
    // (reads only)
    collect_runs,
    // mark bad the clusters that the listed blocks touch
    mark_blocks,
};

// What the work leaves for the caller that asked for it.
struct bad_mark_output {
    std::string backup_text;     // a backup to "-": the text to put out
    std::string backup_written;  // the file a backup (automatic or asked for) went to
    // collect_runs: the runs of bad clusters (either copy) and their geometry.
    std::vector<cluster_run> runs;
    cluster_geometry geometry;
};

struct bad_mark_settings {
    // An un-marking that frees clusters first writes a backup to the state
    // folder (see backup_directory); without one nothing is freed.
    bool backup_before_freeing = true;
    verify_mode verify = verify_mode::none;
    bad_mark_job job = bad_mark_job::none;
    // backup: the file to write; "-" leaves the text in output->backup_text.
    std::string backup_file;
    // restore: the backup read, and whether a backup of another volume is taken.
    bad_cluster_backup restore_from;
    bool force = false;
    // mark_blocks: the listed blocks (ascending runs, each block once) and
    // their size in bytes.
    std::vector<block_run> blocks;
    int64_t block_size = 1024;
    // Everything but the writes: the volume is opened read-only, the FAT
    // engine writes to a dry_run_endpoint, no automatic backup is written,
    // and the count lines say what would change.
    bool dry_run = false;
    // Shared with the caller; none when nobody asks.
    std::shared_ptr<bad_mark_output> output;
};

// Task result when the backup could not be written (nothing was freed).
constexpr int32_t backup_not_written = -7;
// Task result when the backup's file is refused before the volume is read: it
// is the volume's image, disk or device, backs its loop device, or is no file
// (the debug output says which).
constexpr int32_t backup_target_refused = -9;

// Runs the task's job (backup, restore, collect_runs, mark_blocks) on its
// volume: 0 done; 1 refused or (restore, mark_blocks) some clusters or blocks
// not marked; -1 the volume cannot be opened; otherwise a failure.
int32_t run_bad_mark_job(Ttask_mark* task);

// mark_range with the task's freeing steps (automatic backup, cluster tests)
// attached to the partition for the walk.
int32_t mark_range_with_steps(Ttask_mark* task, int64_t first, int64_t last);

// The freeing steps of an un-marking that its settings ask for: the automatic
// backup before the first cluster is freed, and the test of each cluster.
class bad_mark_steps final : public unmark_steps {
public:
    // volume_id names the volume in the backup's header; progress carries the
    // pause and cancel requests the tests obey.
    bad_mark_steps(krPartitionFAT32& partition, const bad_mark_settings& settings,
                   std::wstring volume_id, Tprocess& progress);
    ~bad_mark_steps() = default;

    int32_t before_freeing() override;
    bool tests_clusters() const override;
    int32_t test(int64_t cluster, bool holds_data) override;

private:
    int64_t first_sector(int64_t cluster);
    int32_t keeps(int64_t cluster, const std::wstring& why);
    int32_t read_test(int64_t cluster);

    krPartitionFAT32& partition_;
    const bad_mark_settings& settings_;
    std::wstring volume_id_;
    Tprocess& progress_;
    std::vector<uint8_t> read_back_;
    std::vector<uint8_t> pattern_;
};
