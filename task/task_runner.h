// Turns a task text into running work on a worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "fat32/partition_fat32.h"
#include "task/task_mark.h"
#include "task/task_results.h"

struct task_options {
    // The wizard's worker paces itself for three seconds before the work; the
    // command-line tool does not.
    bool pace = true;
    // Run the command as the bad-run listing (no keyword of the language names it).
    bool list_bad_runs = false;
    // Backup, restore, automatic backup and cluster tests; by default an
    // un-marking that frees clusters writes the automatic backup first.
    bad_mark_settings bad_marks;
    // The volume as it was examined; a medium that differs is refused.
    expected_volume expected;
};

// Splits, parses and checks the text and creates the worker thread, which
// waits until `resume_task`. Returns none when the text does not parse or check,
// or when the thread cannot be created.
std::unique_ptr<Ttask_mark> create_task(std::wstring_view text, const task_options& options = {});

// Creates the worker thread of a job asked for directly (request.settings.job
// names it; none runs nothing and is refused); it waits until `resume_task`.
// Returns none when the thread cannot be created.
std::unique_ptr<Ttask_mark> create_job(job_request request);

// Lets the worker thread begin; a second call does nothing.
void resume_task(Ttask_mark& task);

// True once the worker has stored its result (acquire: the result is visible).
inline bool task_finished(const Ttask_mark& task) {
    return task.finished.load(std::memory_order_acquire) != 0;
}

// Blocks until the worker thread has ended.
void wait_for_task(Ttask_mark& task);

// Worker side; exposed for tests. run_task hands the task to its job
// (task/bad_mark_jobs.h) or to the range work of its command
// (task/range_work.h).
uint32_t task_thread(Ttask_mark* task);
int32_t run_task(Ttask_mark* task);

// The reason a finished task's closing sentence says: why it refused its
// work when its result is 1 and that was recorded; else the reason its
// record chose (none when nothing was recorded).
const refusal_reason& closing_reason(const Ttask_mark& task);
