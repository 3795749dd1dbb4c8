/*
 * Validates a parsed task record before it may run. check_task picks the marking or listing
 * checker by command, and both apply the shared offset, object and range rules in a fixed order.
 * Each returns the negative code of the first rule broken, after logging its message. On success
 * the range is completed in place, so range_to holds the last object whenever a start was given.
 */
#include "task/task_check.h"

#include <limits>

#include "engine/task_log.h"

namespace {

using namespace task_code;

// Logs the message as its own line and passes the code through, so each rule's failure is a single
// return statement.
int32_t fail(const wchar_t* message, int32_t code) {
    tlog() << message << L'\n';
    return code;
}

// Last object of a range of `count` objects from `first`, saturating at the
// largest value rather than overflowing.
int64_t range_end_of(int64_t first, int64_t count) {
    int64_t last = 0;
    // The caller has already required a count of at least 1, so count - 1 cannot go below zero; a
    // start of 10 with a count of 5 gives 14.
    if (__builtin_add_overflow(first, count - 1, &last)) {
        return std::numeric_limits<int64_t>::max();
    }
    return last;
}

// The offset rules after the first two, the object rules and the range
// completion, shared by both checkers. 0 when they all pass.
int32_t check_offset_and_range(Ttask_mark* task) {
    // The rules run in this order and the first failure wins, so a task that breaks several
    // reports only the earliest code.
    if (task->media_relative != 0 && task->volume_relative != 0) {
        return fail(L"Incorrect offset (pointed twice)", -3);
    }
    if ((task->object == object_cluster || task->object == object_clusters) &&
        task->media_relative != 0) {
        return fail(L"Incorrect offset (can't use cluster as object of physical media)", -4);
    }
    if (task->file_given != 0 && task->from_given != 0) {
        return fail(L"Incorrect object pointed (file and number both pointed)", -5);
    }
    if (task->file_given == 0 && task->from_given == 0) {
        return fail(L"Object range not pointed (file of number)", -55);
    }
    if (task->file_given != 0 && (task->to_given != 0 || task->count_given != 0)) {
        return fail(L"Incorrect object pointed (file and range both pointed)", -6);
    }
    if (task->to_given != 0 && task->count_given != 0) {
        return fail(L"Incorrect object's range pointed (range and count both pointed)", -7);
    }
    // Equal ends are accepted, so a range written as all, stored as -1 to -1, passes here.
    if (task->from_given != 0 && task->to_given != 0 && task->range_from > task->range_to) {
        return fail(L"Incorrect object's range pointed (FROM less then TO)", -8);
    }
    if (task->count_given != 0 && task->item_count < 1) {
        return fail(L"Incorrect object's count (less then 1)", -9);
    }
    // With a count, the end is derived: a start of 7 with a count of 3 ends at 9. With only a
    // start, the range is that one object with a count of 1. A start with an explicit end is left
    // as parsed.
    if (task->count_given != 0) {
        task->range_to = range_end_of(task->range_from, task->item_count);
    } else if (task->to_given == 0 && task->from_given != 0) {
        task->range_to = task->range_from;
        task->item_count = 1;
    }
    return 0;
}

}  // namespace

int32_t check_task(Ttask_mark* task) {
    tlog() << L"* Checking task:" << L'\n';
    switch (task->command) {
        case command_mark: return check_mark_task(task);
        case command_list: return check_list_task(task);
        default: return fail(L"Command is missing (--mark, -backup)", -1000);
    }
}

int32_t check_mark_task(Ttask_mark* task) {
    // Unlike the listing checker, a missing object or offset base is a failure here. These are
    // checked before the shared rules, so they report -1 and -2.
    if (task->object == 0) {
        return fail(L"Missing object (cluster, sector)", -1);
    }
    if (task->media_relative == 0 && task->volume_relative == 0) {
        return fail(L"Can't resolve offset (not pointed)", -2);
    }
    if (const int32_t code = check_offset_and_range(task); code != 0) {
        return code;
    }
    // The location and state rules come after the range has been completed, so a failure here
    // still leaves range_to and item_count changed.
    if (task->volume_id_given != 0 && task->media_id_given != 0) {
        return fail(L"Incorrect location (volume and physical media both specified)", -10);
    }
    if (task->state == 0) {
        return fail(L"State not defined (bad, good, free, allocated)", -10);
    }
    tlog() << L"Success." << L'\n';
    return 0;
}

int32_t check_list_task(Ttask_mark* task) {
    if (task->object == 0) {
        tlog() << L"Missing object (cluster, sector)" << L'\n';
        // The defaults are written into the record itself, so later code sees object_cluster and a
        // volume-relative offset as if the task had named them.
        task->object = object_cluster;
        tlog() << L"Missing object (cluster, sector): clusters assumed" << L'\n';
    }
    if (task->media_relative == 0 && task->volume_relative == 0) {
        task->volume_relative = 1;
        tlog() << L"Can't resolve offset (not pointed): volume assumed" << L'\n';
    }
    if (const int32_t code = check_offset_and_range(task); code != 0) {
        return code;
    }
    tlog() << L"Check complete" << L'\n';
    return 0;
}
