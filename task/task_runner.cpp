#include "task/task_runner.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "fat32/virtual_partition.h"
#include "platform/task_text_split.h"
#include "platform/volume_management.h"
#include "task/bad_mark_jobs.h"
#include "task/task_check.h"
#include "task/task_parser.h"
#include "volume/base_windows_volume.h"
#include "volume/dry_run_endpoint.h"
#include "volume/entry_texts.h"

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

std::wstring number_text(int64_t value) {
    return std::to_wstring(value);
}

// What differs between the medium behind the name as it was examined and as
// the task found it, one phrase each; nothing is compared that either side
// does not know.
void compare_medium(const medium_identity& seen, const medium_identity& now,
                    std::vector<std::wstring>& changes) {
    if (!seen.known || !now.known) {
        return;
    }
    if (seen.file_known && now.file_known &&
        (seen.file_device != now.file_device || seen.file_inode != now.file_inode)) {
        if (!seen.backing_file.empty() || !now.backing_file.empty()) {
            changes.push_back(L"loop device backing file " + from_utf8(seen.backing_file) +
                              L", now " + from_utf8(now.backing_file) + L" (another file)");
        } else {
            changes.push_back(L"another image file under the same name");
        }
    }
    if (seen.disk != now.disk) {
        changes.push_back(L"disk " + from_utf8(seen.disk) + L", now " + from_utf8(now.disk));
        return;
    }
    if (seen.disk_sequence >= 0 && now.disk_sequence >= 0 &&
        seen.disk_sequence != now.disk_sequence) {
        changes.push_back(L"the medium of " + from_utf8(now.disk) + L" was changed (medium " +
                          number_text(seen.disk_sequence) + L", now " +
                          number_text(now.disk_sequence) + L")");
    }
    if (!seen.disk_serial.empty() && !now.disk_serial.empty() &&
        seen.disk_serial != now.disk_serial) {
        changes.push_back(L"disk serial number " + from_utf8(seen.disk_serial) + L", now " +
                          from_utf8(now.disk_serial));
    }
    if (!seen.disk_wwid.empty() && !now.disk_wwid.empty() && seen.disk_wwid != now.disk_wwid) {
        changes.push_back(L"disk WWID " + from_utf8(seen.disk_wwid) + L", now " +
                          from_utf8(now.disk_wwid));
    }
    if (seen.disk_sectors >= 0 && now.disk_sectors >= 0 && seen.disk_sectors != now.disk_sectors) {
        changes.push_back(L"disk size " + number_text(seen.disk_sectors * 512) + L" bytes, now " +
                          number_text(now.disk_sectors * 512));
    }
}

// The changes the task finds on its opened volume. mounted: the FAT32 volume
// opened, so its boot sector's serial number is read; otherwise only what the
// file-system probe reads is compared.
std::vector<std::wstring> medium_changes(const expected_volume& expected,
                                         const kr_base_windows_volume& volume, bool mounted) {
    std::vector<std::wstring> changes;
    compare_medium(expected.medium, medium_identity_of(*volume.handle), changes);
    volume_info info;
    const bool probed = read_volume_information_of(*volume.handle, info);
    if (!probed && !mounted) {
        return changes;
    }
    if (expected.file_system && probed && info.file_system != *expected.file_system) {
        changes.push_back(L"file system " + *expected.file_system + L", now " + info.file_system);
    }
    if (expected.serial_number) {
        const uint32_t serial =
            mounted ? volume.partition->volume_serial_number : info.serial_number;
        if ((mounted || probed) && serial != *expected.serial_number) {
            changes.push_back(L"serial number " + serial_text(*expected.serial_number) + L", now " +
                              serial_text(serial));
        }
    }
    if (expected.label && probed && info.label != *expected.label) {
        changes.push_back(L"label \"" + *expected.label + L"\", now \"" + info.label + L"\"");
    }
    if (expected.volume_length) {
        const std::optional<int64_t> length = device_length(*volume.handle);
        if (length && *length != *expected.volume_length) {
            changes.push_back(L"size " + number_text(*expected.volume_length) + L" bytes, now " +
                              number_text(*length));
        }
    }
    return changes;
}

void write_bad_run(int64_t first, int64_t last, intptr_t) {
    tlog() << first << L"-" << last << L"\t; bad" << std::endl;
}

}  // namespace

namespace {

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
    if (task->bad_marks.job != bad_mark_job::none) {
        return run_bad_mark_job(task);
    }
    switch (task->command & 0xFFF) {
        case 0x002: return run_mark(task);
        case 0x003: return run_list(task);
        default: task->refusal = {refusal_tags::no_command, {}}; return task_result_refused;
    }
}

// Opens the task's volume and attaches its progress; on failure the volume is
// gone and the task's result is task_result_not_opened.
std::unique_ptr<kr_base_windows_volume> open_task_volume(Ttask_mark* task) {
    auto volume = std::make_unique<kr_base_windows_volume>();
    // A listing and a backup only read: they work on a volume the user may
    // read but not write.
    // So does a dry run, whose FAT writes go to an endpoint that keeps them.
    const bad_mark_job job = task->bad_marks.job;
    volume->read_only_access = (task->command & 0xFFF) == 0x003 || task->bad_marks.dry_run ||
                               job == bad_mark_job::backup || job == bad_mark_job::bad_runs;
    const int rc = volume->open_volume(task->volume_id.c_str(), task->media_relative);
    // The medium is compared before anything is written; what it holds may
    // also be why the opening failed.
    if (volume->handle) {
        const std::vector<std::wstring> changes = medium_changes(task->expected, *volume, rc == 0);
        if (!changes.empty()) {
            std::wstring said;
            for (const std::wstring& change : changes) {
                said += (said.empty() ? L"" : L"; ") + change;
            }
            task->reasons.take(volume->reasons());
            refusal_reason changed{refusal_tags::medium_changed, {to_utf8(said)}};
            write_logged_refusal(changed);
            task->reasons.logged(std::move(changed));
            task->medium_changed = true;
            // Destroyed without close_volume: nothing is written back.
            return nullptr;
        }
    }
    if (rc != 0) {
        task->reasons.take(volume->reasons());
        task_log->on_open_failed(task->volume_id.c_str(), rc);
        return nullptr;
    }
    if (task->bad_marks.dry_run) {
        task->dry_run_writes = std::make_unique<dry_run_endpoint>(*volume);
        volume->partition->endpoint = task->dry_run_writes.get();
        volume->partition->dry_run = true;
    }
    task->volume = volume.get();
    volume->partition->attach_progress(&task->progress);
    return volume;
}

const refusal_reason& closing_reason(const Ttask_mark& task) {
    const int64_t result = task.result.load(std::memory_order_acquire);
    if (result == task_result_refused && task.refusal.recorded()) {
        return task.refusal;
    }
    return task.reasons.chosen();
}

int32_t not_opened_result(const Ttask_mark* task) {
    return task->medium_changed ? task_result_medium_changed : task_result_not_opened;
}

// Closes the volume; a FAT sector that could not be written back (or made
// durable) turns a successful result into a failure.
int32_t close_task_volume(Ttask_mark* task, std::unique_ptr<kr_base_windows_volume> volume,
                          int32_t r) {
    // The FAT engine recorded why it refused a range.
    if (r == task_result_refused && !task->refusal.recorded()) {
        task->refusal = volume->partition->range_refusal;
    }
    task->volume = nullptr;
    volume->close_volume();
    task->reasons.take(volume->reasons());
    const int32_t error = volume->partition->write_back_error;
    if (error == fat_changed_under_task) {
        // The FAT engine has said which sector another program changed.
        return r == 0 ? error : r;
    }
    if (error != 0) {
        refusal_reason unwritten{refusal_tags::write_back_failed, {"Can't write back the FAT"}};
        write_logged_refusal(unwritten);
        task->reasons.logged(std::move(unwritten));
        if (r == 0) {
            r = task_result_write_back_failed;
        }
    }
    return r;
}

namespace {

// Opens the volume, hands each range of the task to `step` until one fails,
// and closes the volume again.
template <class Step>
int32_t run_ranges(Ttask_mark* task, Step step) {
    auto volume = open_task_volume(task);
    if (!volume) {
        return not_opened_result(task);
    }
    int32_t r = 0;
    int64_t first = 0;
    int64_t last = 0;
    while (next_range(task, &first, &last) != 0) {
        task->progress.set_step_weight(10000);
        r = step(first, last);
        if (r != 0) {
            break;
        }
        task->progress.step_done();
    }
    return close_task_volume(task, std::move(volume), r);
}

}  // namespace

int32_t run_mark(Ttask_mark* task) {
    return run_ranges(task, [task](int64_t first, int64_t last) {
        return mark_range_with_steps(task, first, last);
    });
}

int32_t run_list(Ttask_mark* task) {
    return run_ranges(task, [task](int64_t first, int64_t last) {
        return task->volume->partition->list_bad_runs(first, last, 1, write_bad_run);
    });
}

int32_t next_range(Ttask_mark* task, int64_t* first, int64_t* last) {
    if (task->from_given == 0 || task->ranges_done != 0) {
        return 0;
    }
    *first = task->range_from;
    *last = task->range_to;
    ++task->ranges_done;
    return 1;
}

int32_t mark_range(Ttask_mark* task, int64_t first, int64_t last) {
    int32_t unit = 0;
    if (task->object == task_code::object_cluster || task->object == task_code::object_clusters) {
        unit = 1;
    } else if (task->object == task_code::object_sector ||
               task->object == task_code::object_sectors) {
        unit = 2;
    }
    int32_t value = 0;
    switch (task->state & 0xFFF) {
        case 0x002: value = 0; break;
        case 0x07F: value = 1; break;
        default: return 0;
    }
    const int32_t r = task->volume->partition->mark_items(unit, first, &value, last);
    // A sector range is marked as the clusters it covers: a refusal of those
    // clusters (they hold data) is a refused range, as it is for clusters.
    if (unit == 2 && r == fat_sectors_not_marked &&
        task->volume->partition->clusters_result == fat_range_refused) {
        return task_result_refused;
    }
    return r;
}
