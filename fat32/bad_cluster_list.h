// Lists of bad clusters: runs of cluster numbers as the bad-cluster listing,
// the backup and the restore exchange them, and the optional steps an
// un-marking walk runs before it frees a cluster.
#pragma once

#include <cstdint>

struct cluster_run {
    int64_t first = 0;
    int64_t last = 0;
    bool operator==(const cluster_run&) const = default;
};

// What the caller of an un-marking adds to the walk. Both steps run only for
// a cluster that is about to be freed: marked bad and referred to by nothing.
class unmark_steps {
  public:
    // Once, before the first such cluster is tested or freed: 0 goes on; any
    // other value ends the walk with that result before anything is freed.
    virtual int32_t before_freeing() = 0;
    // Whether the walk tests clusters (the count line then tells the failures).
    virtual bool tests_clusters() const = 0;
    // Decides whether the cluster may be freed: 0 yes; 1 no, it keeps its bad
    // mark (the step has written the log line); -5 the task was cancelled.
    // holds_data: one FAT copy says the cluster holds data (the other one
    // marks it bad), so the cluster must not be written.
    virtual int32_t test(int64_t cluster, bool holds_data) = 0;

  protected:
    ~unmark_steps() = default;
};

// The log lines and result of a walk that stops at a cluster: cancelled (-5),
// an entry that cannot be read (-3) or written (-4); with foreign set,
// another program wrote the FAT and its lines are already written.
int32_t cancelled_at(int64_t cluster);
int32_t unreadable_at(bool foreign, int64_t cluster);
int32_t unwritable_at(bool foreign, int64_t cluster);

// Result of a restore walk that left some listed clusters without their mark.
constexpr int32_t restore_incomplete = 1;
