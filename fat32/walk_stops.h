// Where a walk over the FAT stops early: the task-log lines and the result of
// a cancel, of an entry that cannot be read and of one that cannot be written.
#pragma once

#include <cstdint>

// Cancelled at a cluster (fat_walk_cancelled); an entry that cannot be read
// (fat_entry_unreadable) or written (fat_entry_unwritable). With foreign set,
// another program wrote the FAT and its lines are already written: no line,
// fat_changed_under_task.
int32_t cancelled_at(int64_t cluster);
int32_t unreadable_at(bool foreign, int64_t cluster);
int32_t unwritable_at(bool foreign, int64_t cluster);
