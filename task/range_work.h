// The work of a task text's command on its ranges: the marking (with the
// freeing steps its settings ask for) and the bad-run listing.
#pragma once

#include <cstdint>

#include "task/task_mark.h"

// The marking and the listing: each range of the task in turn on its volume,
// until one fails; the task's result.
int32_t run_mark(Ttask_mark* task);
int32_t run_list(Ttask_mark* task);
// Hands out the task's next range: 1 with first and last set, 0 when none is left.
int32_t next_range(Ttask_mark* task, int64_t* first, int64_t* last);
// Marks one range on the task's open volume as its object and state say.
int32_t mark_range(Ttask_mark* task, int64_t first, int64_t last);
// The task log's line of one run of bad clusters ("FIRST-LAST\t; bad"), as
// the listing and the bad-run job write it; the listing's run callback.
void write_bad_run(int64_t first, int64_t last, intptr_t user = 0);
