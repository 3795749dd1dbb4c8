// The abstract partition's own operations: sector transfers through the
// endpoint, marking by unit, and the progress object it may own.
#include "fat32/virtual_partition.h"

#include "fat32/fat_results.h"

int32_t krVirtualPartition::write_sector(int64_t sector, const uint8_t* buffer) {
    if (endpoint == nullptr) {
        return -1;
    }
    return endpoint->write_sector(sector, buffer);
}

int32_t krVirtualPartition::read_sector(int64_t sector, uint8_t* buffer) {
    if (endpoint == nullptr) {
        return -1;
    }
    return endpoint->read_sector(sector, buffer);
}

int32_t krVirtualPartition::mark_items(int32_t new_unit, int64_t first, const int32_t* state,
                                       int64_t last) {
    if (new_unit != 1 && new_unit != 2) {
        return unit_unknown;
    }
    unit = new_unit;
    int32_t result =
        new_unit == 1 ? mark_clusters(first, state, last) : mark_sectors(first, state, last);
    unit = 0;
    return result;
}

void krVirtualPartition::attach_progress(Tprocessbase* new_progress) {
    if (new_progress != nullptr && new_progress == progress) {
        return;
    }
    // A plain progress object is ours; the task's own one belongs to the task.
    if (progress != nullptr && progress->is_default() != 0) {
        delete progress;
    }
    progress = new_progress != nullptr ? new_progress : new Tprocessbase();
}

krVirtualPartition::~krVirtualPartition() {
    if (progress != nullptr && progress->is_default() != 0) {
        delete progress;
    }
    progress = nullptr;
}
