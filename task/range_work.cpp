// The marking and the bad-run listing of a task text: its ranges handed out
// one by one and worked on in the frame of the task's volume.
#include "task/range_work.h"

#include <ostream>

#include "engine/task_log.h"
#include "task/freeing_steps.h"
#include "task/task_volume.h"
#include "volume/base_windows_volume.h"

namespace {

// Opens the volume, hands each range of the task to `step` until one fails,
// and closes the volume again.
template <class Step>
int32_t run_ranges(Ttask_mark* task, Step step) {
    return run_on_task_volume(*task, [task, &step](task_volume& volume) {
        int32_t r = 0;
        int64_t first = 0;
        int64_t last = 0;
        while (next_range(task, &first, &last) != 0) {
            r = volume.step([&] { return step(first, last); });
            if (r != 0) {
                break;
            }
        }
        return r;
    });
}

}  // namespace

int32_t run_mark(Ttask_mark* task) {
    return run_ranges(task, [task](int64_t first, int64_t last) {
        const attached_freeing_steps steps(*task->volume->partition, task->bad_marks,
                                           task->volume_id, task->progress);
        return mark_range(task, first, last);
    });
}

int32_t run_list(Ttask_mark* task) {
    return run_ranges(task, [task](int64_t first, int64_t last) {
        return task->volume->partition->list_bad_runs(first, last, 1, write_bad_run);
    });
}

void write_bad_run(int64_t first, int64_t last, intptr_t) {
    tlog() << first << L"-" << last << L"\t; bad" << std::endl;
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
