// Task checking: the second pass over a parsed task. It rejects contradictory
// or incomplete tasks with a one-line reason in the task log and completes the
// object range so that the runner can work from range_from and range_to alone.
#pragma once

#include <cstdint>

#include "task/task_mark.h"

// Writes "* Checking task:" and checks by command; -1000 when there is none.
// A negative result means the task must not run.
int32_t check_task(Ttask_mark* task);

// The marking checker: 0 when the task may run, else the negative code of the
// first rule that failed. Changes only range_to and item_count.
int32_t check_mark_task(Ttask_mark* task);

// The listing checker: like the marking checker, but assumes clusters when no
// object is named and the volume when no offset base is, has no location and
// state rules, and ends with "Check complete". No keyword leads to it.
int32_t check_list_task(Ttask_mark* task);
