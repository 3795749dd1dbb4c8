// The results a task's worker stores (Ttask_mark::result) besides 0, done,
// and those of the FAT engine and the jobs that reach the caller as they are.
#pragma once

#include <cstdint>

#include "fat32/fat_results.h"

// The FAT engine's results (fat32/fat_results.h) and backup_not_written
// (task/job_settings.h) reach the caller as they are.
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
