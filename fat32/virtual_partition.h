// The abstract partition: what the runner and the volume opening work
// against, with the sector transfers and marking by unit they share.
#pragma once

#include <cstdint>

#include "engine/progress.h"
#include "engine/refusal_texts.h"
#include "fat32/io_point.h"

// Called once per run of bad clusters: (first cluster, last cluster, user value).
using bad_run_callback = void (*)(int64_t first, int64_t last, intptr_t user);

class krVirtualPartition {
public:
    krVirtualPartition() = default;
    krVirtualPartition(const krVirtualPartition&) = delete;
    krVirtualPartition& operator=(const krVirtualPartition&) = delete;

    // State arguments point to a target state: 1 bad, 0 good.
    virtual int32_t write_sector(int64_t sector, const uint8_t* buffer);
    virtual int32_t read_sector(int64_t sector, uint8_t* buffer);
    virtual int32_t mark_sectors(int64_t first, const int32_t* state, int64_t last) = 0;
    virtual int32_t sector_is_bad(int64_t sector, int32_t* flag) = 0;
    virtual int32_t sectors_hold_data(int64_t first, int32_t* flag, int64_t last) = 0;
    virtual int32_t sector_to_cluster(int64_t sector, int64_t* cluster) = 0;
    virtual int32_t cluster_to_sector(int64_t cluster, int64_t* sector) = 0;
    virtual int32_t get_info(int32_t kind, int64_t* value) = 0;
    virtual int32_t mark_clusters(int64_t first, const int32_t* state, int64_t last) = 0;
    virtual int32_t cluster_is_bad(int64_t cluster, int32_t* flag) = 0;
    virtual int32_t clusters_hold_data(int64_t first, int32_t* flag, int64_t last) = 0;
    // unit 1 clusters, 2 sectors; first/last -1 mean from the first / up to the last.
    virtual int32_t mark_items(int32_t unit, int64_t first, const int32_t* state, int64_t last);
    virtual int32_t list_bad_runs(int64_t first, int64_t last, intptr_t user,
                                  bad_run_callback callback) = 0;
    virtual int32_t mount() = 0;
    virtual int32_t close() = 0;
    virtual int32_t flush() = 0;

    // Attaches the task's progress object; none attaches a plain one that the
    // partition owns.
    void attach_progress(Tprocessbase* new_progress);

    int32_t unit = 0;
    kr_io_point* endpoint = nullptr;
    Tprocessbase* progress = nullptr;
    // Set by flush to the code of a failed write-back at the end of a task
    // (sticky: a later success does not clear it), so the runner does not
    // report a task as done when its last FAT changes never reached the volume.
    int32_t write_back_error = 0;
    // The result of the last mark_clusters call, so that a caller can tell a
    // refused range (1) from a failure when mark_sectors reports -3.
    int32_t clusters_result = 0;
    // Why the last marking or listing refused its range (outside the volume,
    // holding data); none when it did not.
    refusal_reason range_refusal;
    // Why the mount, a walk or the work on the opened volume refused or
    // failed, as the trace and the task log said it.
    refusal_record reasons;

protected:
    ~krVirtualPartition();
};
