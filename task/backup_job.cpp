// The backup job: the list of a volume's bad clusters written to a file (or
// left for the caller), refused when the file is the volume's own medium.
#include <ostream>
#include <string>
#include <vector>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/state_files.h"
#include "platform/write_targets.h"
#include "task/backup_target.h"
#include "task/bad_mark_jobs.h"
#include "task/task_volume.h"
#include "task/volume_backup.h"
#include "volume/base_windows_volume.h"

namespace {

// The refusal of a backup file that is the volume's image, disk or device,
// backs its loop device, or is no file, traced with its tag and values.
bool backup_target_refused_for(Ttask_mark* task, kr_base_windows_volume& volume) {
    const std::string& file = task->bad_marks.backup_file;
    if (file == "-" || !volume.handle) {
        return false;
    }
    const backup_target_refusal refusal =
        refusal_for_backup_target(file, to_utf8(task->volume_id), examine_path(absolute_path(file)),
                                  examine_medium(*volume.handle));
    if (refusal.kind == backup_target_refusal::none) {
        return false;
    }
    refusal_reason reason{refusal.tag, refusal.values};
    trace_refusal(reason, L"Backup file refused");
    volume.partition->reasons.traced(std::move(reason));
    return true;
}

// Collects the runs and writes the backup; 0, or why not.
int32_t write_backup(Ttask_mark* task, krPartitionFAT32& partition) {
    std::vector<cluster_run> runs;
    int32_t r = partition.collect_bad_runs(runs);
    if (r != 0) {
        return r;
    }
    const bad_cluster_backup backup = describe_volume(partition, task->volume_id, std::move(runs));
    const std::string text = format_backup(backup);
    const std::string& file = task->bad_marks.backup_file;
    std::wstring where = L"standard output";
    if (file == "-") {
        if (task->bad_marks.output) {
            task->bad_marks.output->backup_text = text;
        }
    } else {
        const std::string path = absolute_path(file);
        where = from_utf8(escaped_bytes(path));
        if (const system_failure error = write_file_durably(path, text, false); error.failed()) {
            log_job_refusal(partition, {refusal_tags::backup_failed,
                                        {"Can't write the backup to " + path + ": " + error.text}});
            r = backup_not_written;
        }
    }
    if (r == 0) {
        if (task->bad_marks.output) {
            task->bad_marks.output->backup_written = file;
        }
        tlog() << L";" << clusters_in(backup.runs) << L" bad clusters in " << backup.runs.size()
               << L" runs written to " << where << L"\n";
    }
    return r;
}

}  // namespace

int32_t run_backup_job(Ttask_mark* task) {
    return run_on_task_volume(*task, [task](task_volume& volume) {
        if (backup_target_refused_for(task, volume.volume())) {
            return backup_target_refused;
        }
        return volume.step([&] { return write_backup(task, volume.partition()); });
    });
}
