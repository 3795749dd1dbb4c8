// What a job on a volume's bad marks is asked to do and what it leaves for
// its caller; a job is asked for with a task text or directly, as a request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cluster_runs.h"
#include "platform/medium_identity.h"
#include "task/backup_file.h"

enum class verify_mode {
    none,
    read,   // every sector of the cluster is read from the medium
    write,  // read, then test patterns written, read back and compared; left zeroed
};

enum class bad_mark_job {
    none,     // the task's own command
    backup,   // write the bad-cluster list (reads only)
    restore,  // mark the listed clusters bad again
    // the runs of bad clusters and where the clusters lie (reads only): the
    // bad-run listing, the block list, the wizard's count
    bad_runs,
    // mark bad the clusters that the listed blocks touch
    mark_blocks,
};

// What the work leaves for the caller that asked for it.
struct bad_mark_output {
    std::string backup_text;     // a backup to "-": the text to put out
    std::string backup_written;  // the file a backup (automatic or asked for) went to
    // bad_runs: the runs of bad clusters (either copy) and their geometry.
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
    // bad_runs: each run also gets its line in the task log ("FIRST-LAST\t; bad").
    bool log_runs = false;
    // Everything but the writes: the volume is opened read-only, the FAT
    // engine writes to a dry_run_endpoint, no automatic backup is written,
    // and the count lines say what would change.
    bool dry_run = false;
    // Shared with the caller; none when nobody asks.
    std::shared_ptr<bad_mark_output> output;
};

// The volume as it was examined before the task was made (by the user on the
// wizard's information page, or by a script naming its serial number). The
// worker compares it with what it finds when it opens the volume and refuses
// a medium that no longer matches, before anything is written. Fields left
// empty, and a medium identity not known, are not compared.
struct expected_volume {
    std::optional<uint32_t> serial_number;
    std::optional<std::wstring> label;
    std::optional<std::wstring> file_system;
    std::optional<int64_t> volume_length;  // bytes
    medium_identity medium;
};

// A job asked for directly, without a task text: the job and its settings
// (settings.job is the job run), the volume as a task names it (a device
// path, an image path or IMAGE@N) and what it must still be.
struct job_request {
    std::wstring volume_id;
    bad_mark_settings settings;
    expected_volume expected;
    // Three seconds of pacing before the work, as the wizard's worker does.
    bool pace = false;
    // The job's lines go to the task log; without it they are dropped (a
    // count the wizard shows in its own words).
    bool log = true;
};

// Task result when the backup could not be written (nothing was freed).
constexpr int32_t backup_not_written = -7;
// Task result when the backup's file is refused before the volume is read: it
// is the volume's image, disk or device, backs its loop device, or is no file
// (the debug output says which).
constexpr int32_t backup_target_refused = -9;
