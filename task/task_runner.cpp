// The task's worker thread: created from a task text or a job request,
// resumed, waited for, and handed to the job or command the task names.
#include "task/task_runner.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "engine/task_log.h"
#include "platform/task_text_split.h"
#include "task/bad_mark_jobs.h"
#include "task/range_work.h"
#include "task/task_check.h"
#include "task/task_parser.h"

namespace {

std::atomic<uint32_t> next_thread_id{1};

// The thread exists from creation on but begins `task_thread` only once the
// gate is opened; a record destroyed before that lets it leave unrun.
void worker_main(Ttask_mark* task) {
    {
        std::unique_lock<std::mutex> lock(task->gate_mutex);
        task->gate.wait(lock, [task] { return task->gate_open; });
        if (task->abandoned) {
            return;
        }
    }
    task_thread(task);
    if (task->log_lines) {
        detach_thread_log();
    }
}

// Starts the record's worker thread, which waits at the gate; false when the
// system gives no thread.
bool start_worker(Ttask_mark& task) {
    try {
        task.thread = std::thread(worker_main, &task);
    } catch (const std::system_error&) {
        return false;
    }
    task.thread_id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace

std::unique_ptr<Ttask_mark> create_task(std::wstring_view text, const task_options& options) {
    auto task = std::make_unique<Ttask_mark>();
    task->pace = options.pace;
    task->expected = options.expected;
    task->bad_marks = options.bad_marks;

    std::vector<std::wstring> words = split_task_text(text);
    const auto word_count = static_cast<int32_t>(words.size());
    const int32_t parsed = parse_task(task.get(), word_count, std::move(words));
    if (parsed < 0) {
        return nullptr;
    }
    if (parsed == 0) {
        if (options.list_bad_runs && task->command == task_code::command_mark) {
            task->command = task_code::command_list;
        }
        if (check_task(task.get()) < 0) {
            return nullptr;
        }
    }

    // A record without a thread would never finish.
    if (!start_worker(*task)) {
        return nullptr;
    }
    return task;
}

std::unique_ptr<Ttask_mark> create_job(job_request request) {
    if (request.settings.job == bad_mark_job::none) {
        return nullptr;
    }
    auto task = std::make_unique<Ttask_mark>();
    task->pace = request.pace;
    task->log_lines = request.log;
    task->expected = std::move(request.expected);
    task->bad_marks = std::move(request.settings);
    task->volume_id = std::move(request.volume_id);
    task->volume_id_given = 1;
    if (!start_worker(*task)) {
        return nullptr;
    }
    return task;
}

void resume_task(Ttask_mark& task) {
    {
        std::lock_guard<std::mutex> lock(task.gate_mutex);
        task.gate_open = true;
    }
    task.gate.notify_all();
}

void wait_for_task(Ttask_mark& task) {
    if (task.thread.joinable()) {
        task.thread.join();
    }
}

uint32_t task_thread(Ttask_mark* task) {
    // A thread without a line buffer drops what it writes to the task log.
    if (task->log_lines) {
        attach_thread_log();
    }
    Tprocess& progress = task->progress;
    progress.reset();
    progress.set_total_weight(10300);
    progress.set_step_weight(300);
    progress.set_range(0, 30);
    if (task->pace) {
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            progress.set_position(i);
        }
    }
    progress.step_done();

    const int32_t r = run_task(task);
    task->result.store(r, std::memory_order_relaxed);
    task->finished.fetch_add(1, std::memory_order_release);
    return static_cast<uint32_t>(r);
}

int32_t run_task(Ttask_mark* task) {
    switch (task->bad_marks.job) {
        case bad_mark_job::backup: return run_backup_job(task);
        case bad_mark_job::restore: return run_restore_job(task);
        case bad_mark_job::bad_runs: return run_bad_runs_job(task);
        case bad_mark_job::mark_blocks: return run_mark_blocks_job(task);
        case bad_mark_job::none: break;
    }
    switch (task->command & 0xFFF) {
        case 0x002: return run_mark(task);
        case 0x003: return run_list(task);
        default: task->refusal = {refusal_tags::no_command, {}}; return task_result_refused;
    }
}

const refusal_reason& closing_reason(const Ttask_mark& task) {
    const int64_t result = task.result.load(std::memory_order_acquire);
    if (result == task_result_refused && task.refusal.recorded()) {
        return task.refusal;
    }
    return task.reasons.chosen();
}
