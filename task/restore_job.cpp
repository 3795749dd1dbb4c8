// The restore job: the clusters a backup lists marked bad again where they
// are free, refused for a backup of another volume unless forced.
#include <ostream>
#include <string>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "task/bad_mark_jobs.h"
#include "task/task_volume.h"
#include "task/volume_backup.h"
#include "volume/entry_texts.h"

namespace {

// What differs between the backup and the volume ("what B in the backup, V
// on the volume", comma-separated); empty when it is the volume's backup.
std::wstring backup_differences(const bad_cluster_backup& backup,
                                const krPartitionFAT32& partition) {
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
    return differences;
}

step_result restore(Ttask_mark* task, krPartitionFAT32& partition) {
    const bad_cluster_backup& backup = task->bad_marks.restore_from;
    const std::wstring differences = backup_differences(backup, partition);
    if (!differences.empty()) {
        if (!task->bad_marks.force) {
            // No sentence of its own: the refusal below says it.
            write_logged_refusal({refusal_tags::backup_mismatch,
                                  {"The backup is of another volume: " + to_utf8(differences) +
                                   "; nothing restored (--force restores it anyway)"}});
            task->refusal = {refusal_tags::another_volume, {to_utf8(differences)}};
            return {1, false};
        }
        tlog() << L";The backup is of another volume: " << differences
               << L"; restoring anyway (--force), only where clusters are free" << L"\n";
    }
    int64_t restored = 0;
    int64_t not_restored = 0;
    const int32_t r = partition.mark_listed_bad(backup.runs, &restored, &not_restored);
    if (r == restore_incomplete) {
        // The others were restored: the closing sentence must not say nothing changed.
        log_job_refusal(partition,
                        {refusal_tags::marks_not_restored,
                         {std::to_string(not_restored) + " listed clusters were not restored"}});
    }
    return {r, r == 0 || r == restore_incomplete};
}

}  // namespace

int32_t run_restore_job(Ttask_mark* task) {
    return run_on_task_volume(*task, [task](task_volume& volume) {
        return volume.step([&] { return restore(task, volume.partition()); });
    });
}
