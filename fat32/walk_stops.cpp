// Where a walk over the FAT stops early: the two task-log lines of each stop
// and its result.
#include "fat32/walk_stops.h"

#include <ostream>

#include "engine/task_log.h"
#include "fat32/fat_results.h"

namespace {

constexpr const wchar_t* cancel_tag = L"{BB6B0867-B83B-47d2-B949-3F319F043370}";
constexpr const wchar_t* entry_tag = L"{CD792E29-96E0-4871-99C5-CF1A49D3721F}";

}  // namespace

int32_t cancelled_at(int64_t cluster) {
    tlog() << L";Error " << cancel_tag << L"\n";
    tlog() << L";Process aborted by user" << cluster << L"\n";
    return fat_walk_cancelled;
}

int32_t unreadable_at(bool foreign, int64_t cluster) {
    if (foreign) {
        return fat_changed_under_task;  // its lines are already written
    }
    tlog() << L";Error " << entry_tag << L"\n";
    tlog() << L";Can't read mark of cluster" << cluster << L"\n";
    return fat_entry_unreadable;
}

int32_t unwritable_at(bool foreign, int64_t cluster) {
    if (foreign) {
        return fat_changed_under_task;
    }
    tlog() << L";Error " << entry_tag << L"\n";
    tlog() << L";Can't write mark of cluster " << cluster << L"\n";
    return fat_entry_unwritable;
}
