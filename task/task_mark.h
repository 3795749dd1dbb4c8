// The task record: a parsed task text, its worker thread and its progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/progress.h"
#include "engine/refusal_texts.h"
#include "task/job_settings.h"

class kr_base_windows_volume;
class dry_run_endpoint;

// Command, object, state, location and argument-kind codes of the task language.
namespace task_code {
constexpr int32_t command_mark = 0x2002;
constexpr int32_t command_list = 0x2003;  // produced by no keyword
constexpr int32_t object_cluster = 0x3001;
constexpr int32_t object_clusters = 0x3002;
constexpr int32_t object_sector = 0x3011;
constexpr int32_t object_sectors = 0x3012;
constexpr int32_t state_bad = 0x407F;
constexpr int32_t state_good = 0x4002;
constexpr int32_t state_free = 0x4003;
constexpr int32_t state_allocated = 0x4004;
constexpr int32_t location_volume = 0x2002;
constexpr int32_t location_hdd = 0x2004;
constexpr int32_t count_keyword = 0x6007;
constexpr int32_t arg_number = 0x1001;
constexpr int32_t arg_file_name = 0x1002;
constexpr int32_t arg_volume_id = 0x1003;
constexpr int32_t arg_media_id = 0x1004;
constexpr int32_t arg_range = 0x1005;
constexpr int32_t arg_media_of_volume = 0x2004;
}  // namespace task_code

struct Ttask_mark {
    Ttask_mark();
    ~Ttask_mark();
    Ttask_mark(const Ttask_mark&) = delete;
    Ttask_mark& operator=(const Ttask_mark&) = delete;

    // Final result of the worker; published by `finished` (release/acquire).
    std::atomic<int64_t> result{0};
    std::atomic<int32_t> finished{0};
    // Why the task refused its work when its result is 1; written by the
    // worker before `finished`, like the result.
    refusal_reason refusal;
    // Why the opening, the FAT engine or a job refused or failed, as they
    // recorded it; written by the worker before `finished`.
    refusal_record reasons;
    kr_base_windows_volume* volume = nullptr;

    int32_t word_count = 0;
    std::vector<std::wstring> words;  // word 0 is the program word
    int32_t word_index = 0;

    int32_t command = 0;
    int32_t object = 0;
    int32_t state = 0;
    int32_t location = 0;
    int32_t count_keyword = 0;
    std::wstring volume_id;
    int32_t volume_offset = 0;
    int32_t volume_id_given = 0;
    int32_t volume_offset_given = 0;
    std::wstring media_id;
    int32_t media_id_given = 0;
    int32_t media_relative = 0;
    int32_t volume_relative = 0;
    std::wstring file_name;
    int64_t range_from = 0;
    int64_t range_to = 0;
    int64_t item_count = 0;
    int32_t file_given = 0;
    int32_t from_given = 0;
    int32_t to_given = 0;
    int32_t count_given = 0;
    std::wstring arg_file_name;
    int64_t arg_number = 0;
    int64_t arg_range_end = 0;
    std::wstring arg_id;
    int64_t ranges_done = 0;

    // Worker thread: it exists from `create_task` on but waits at the gate
    // until `resume` opens it.
    uint32_t thread_id = 0;
    std::thread thread;
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool gate_open = false;
    bool abandoned = false;  // the record goes before the thread was resumed
    bool pace = true;        // three seconds of pacing before the work
    bool log_lines = true;   // the worker's task-log lines are kept
    // What the medium opened must still be; set when it was not (the task's
    // result is then task_result_medium_changed).
    expected_volume expected;
    bool medium_changed = false;

    // Backup, restore, automatic backup and cluster tests (see bad_mark_jobs.h).
    bad_mark_settings bad_marks;
    // A dry run's endpoint, which keeps the FAT engine's writes from the volume.
    std::unique_ptr<dry_run_endpoint> dry_run_writes;

    Tprocess progress;
};
