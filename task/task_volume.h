// The volume a task works on, from its opening to its closing, where both
// turn into the task's result, and the frame every job and range runs in.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "fat32/partition_fat32.h"
#include "task/task_mark.h"
#include "task/task_results.h"

class kr_base_windows_volume;

// What one step of work gives: its result, and whether the step went
// through, so that its weight counts as done (a result that leaves some
// items unmarked may still have gone through).
struct step_result {
    int32_t result = 0;
    bool went_through = false;
};

// The task's volume while the task works on it. The constructor opens it:
// read-only for a listing, a backup, the bad-run job and a dry run (whose
// FAT writes go to a dry_run_endpoint); a medium other than the one the task
// expects is refused before anything is written (the volume is then dropped
// unwritten); the task's progress is attached. finish() closes it and gives
// the task's result.
//
// Every path of the work ends in finish(r) with its own result. Destroyed
// without finish() (an exception leaving the work), it closes as a cancel
// does: what the work changed is written back, a write-back failure is
// recorded in the task's reasons, and the task no longer names the volume.
class task_volume {
public:
    explicit task_volume(Ttask_mark& task);
    ~task_volume();
    task_volume(const task_volume&) = delete;
    task_volume& operator=(const task_volume&) = delete;

    // False when the volume could not be opened or was refused.
    bool opened() const { return volume_ != nullptr; }
    // The result of a task whose volume did not open:
    // task_result_medium_changed or task_result_not_opened.
    int32_t not_opened_result() const;

    kr_base_windows_volume& volume() { return *volume_; }
    krPartitionFAT32& partition();

    // One step of the work, weighing 10000 of the task's progress: work()
    // gives an int32_t result (the step went through when it is 0) or a
    // step_result; the step's weight counts as done when it went through.
    template <class Work>
    int32_t step(Work work);

    // Closes the volume and gives the task's result for the work's result r:
    // a refused range takes the FAT engine's reason when the task recorded
    // none; a FAT sector that could not be written back (or made durable)
    // turns success into task_result_write_back_failed, and one that another
    // program changed into fat_changed_under_task.
    int32_t finish(int32_t r);

private:
    Ttask_mark& task_;
    std::unique_ptr<kr_base_windows_volume> volume_;
};

template <class Work>
int32_t task_volume::step(Work work) {
    task_.progress.set_step_weight(10000);
    step_result end;
    if constexpr (std::is_same_v<decltype(work()), step_result>) {
        end = work();
    } else {
        end.result = work();
        end.went_through = end.result == 0;
    }
    if (end.went_through) {
        task_.progress.step_done();
    }
    return end.result;
}

// Opens the task's volume, runs work(task_volume&) on it and closes it: the
// task's result. work gives its own result (see task_volume::finish).
template <class Work>
int32_t run_on_task_volume(Ttask_mark& task, Work work) {
    task_volume volume(task);
    if (!volume.opened()) {
        return volume.not_opened_result();
    }
    return volume.finish(work(volume));
}
