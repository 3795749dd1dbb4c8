// Turns a task text into running work on a worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "fat32/partition_fat32.h"
#include "task/task_mark.h"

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

// Worker side; exposed for tests.
uint32_t task_thread(Ttask_mark* task);
int32_t run_task(Ttask_mark* task);
int32_t run_mark(Ttask_mark* task);
int32_t run_list(Ttask_mark* task);
int32_t next_range(Ttask_mark* task, int64_t* first, int64_t* last);
int32_t mark_range(Ttask_mark* task, int64_t first, int64_t last);

// The reason a finished task's closing sentence says: why it refused its
// work when its result is 1 and that was recorded; else the reason its
// record chose (none when nothing was recorded).
const refusal_reason& closing_reason(const Ttask_mark& task);

class kr_base_windows_volume;
// Opens the task's volume (read-only for a listing) and attaches the task's
// progress; none, with the open failure reported, when it cannot be opened.
std::unique_ptr<kr_base_windows_volume> open_task_volume(Ttask_mark* task);
// The result of a task whose volume open_task_volume gave none:
// task_result_medium_changed or task_result_not_opened.
int32_t not_opened_result(const Ttask_mark* task);
// Closes the volume; a FAT sector that could not be written back (or made
// durable) turns a successful result r into a failure.
int32_t close_task_volume(Ttask_mark* task, std::unique_ptr<kr_base_windows_volume> volume,
                          int32_t r);

// Results of a task (Ttask_mark::result) besides 0, done. The FAT engine's
// results (fat32/partition_fat32.h) and backup_not_written (task/bad_mark_jobs.h)
// reach the caller as they are.
// A range refused because it holds data, or a task that names no command.
constexpr int32_t task_result_refused = fat_range_refused;
// The volume cannot be opened or is refused (the debug output says why).
constexpr int32_t task_result_not_opened = -1;
// The user cancelled the task; what was changed before was written back.
constexpr int32_t task_result_cancelled = fat_walk_cancelled;
// Every step went through but the FAT sectors the task changed could not all
// be written back when the volume was closed.
constexpr int32_t task_result_write_back_failed = -4;
// The medium opened is not the one examined before the task was made
// (another serial number, label, file system or size, another image file, or
// another medium behind the device); nothing was written.
constexpr int32_t task_result_medium_changed = -8;
