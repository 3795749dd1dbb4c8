// The bad-run job: the runs of a volume's bad clusters (either FAT copy) and
// where its clusters lie, for the caller and, when asked, the task log.
#include <ostream>
#include <vector>

#include "engine/task_log.h"
#include "task/bad_mark_jobs.h"
#include "task/range_work.h"
#include "task/task_volume.h"

namespace {

int32_t collect_runs(Ttask_mark* task, krPartitionFAT32& partition) {
    std::vector<cluster_run> runs;
    // Each run's line as soon as it is complete, as a listing writes it.
    krPartitionFAT32::run_found_fn write_run;
    if (task->bad_marks.log_runs) {
        write_run = [](const cluster_run& run) { write_bad_run(run.first, run.last); };
    }
    const int32_t r = partition.collect_bad_runs(runs, write_run);
    if (r != 0) {
        return r;
    }
    tlog() << L";" << clusters_in(runs) << L" bad clusters in all" << L"\n";
    if (task->bad_marks.output) {
        task->bad_marks.output->runs = std::move(runs);
        task->bad_marks.output->geometry = partition.geometry();
    }
    return 0;
}

}  // namespace

int32_t run_bad_runs_job(Ttask_mark* task) {
    return run_on_task_volume(*task, [task](task_volume& volume) {
        return volume.step([&] { return collect_runs(task, volume.partition()); });
    });
}
