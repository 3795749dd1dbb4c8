// Where a walk over the FAT stops early: the task-log lines of each stop, the
// reason recorded for the task, and the walk's result.
#include <string>

#include "engine/refusal_texts.h"
#include "fat32/fat_results.h"
#include "fat32/partition_fat32.h"

int32_t krPartitionFAT32::cancelled_at(int64_t cluster) {
    log_refusal({refusal_tags::cancelled, {"Process aborted by user" + std::to_string(cluster)}});
    return fat_walk_cancelled;
}

int32_t krPartitionFAT32::unreadable_at(bool foreign, int64_t cluster) {
    if (foreign) {
        return fat_changed_under_task;  // its lines are already written
    }
    log_refusal(
        {refusal_tags::entry_transfer, {"Can't read mark of cluster" + std::to_string(cluster)}});
    return fat_entry_unreadable;
}

int32_t krPartitionFAT32::unwritable_at(bool foreign, int64_t cluster) {
    if (foreign) {
        return fat_changed_under_task;
    }
    log_refusal(
        {refusal_tags::entry_transfer, {"Can't write mark of cluster " + std::to_string(cluster)}});
    return fat_entry_unwritable;
}

void krPartitionFAT32::log_refusal(refusal_reason reason) {
    write_logged_refusal(reason);
    reasons.logged(std::move(reason));
}
