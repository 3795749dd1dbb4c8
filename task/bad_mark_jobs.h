// Work on a volume's bad marks that the task language has no keyword for:
// the backup of the bad-cluster list, its restore, the automatic backup
// before an un-marking frees clusters, and the testing of clusters before
// they are freed. The runner hands a task to these when its settings ask.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "engine/progress.h"
#include "fat32/partition_fat32.h"
#include "task/job_settings.h"

struct Ttask_mark;

// Runs the task's job (backup, restore, bad_runs, mark_blocks) on its
// volume: 0 done; 1 refused or (restore, mark_blocks) some clusters or blocks
// not marked; -1 the volume cannot be opened; otherwise a failure.
int32_t run_bad_mark_job(Ttask_mark* task);

// mark_range with the task's freeing steps (automatic backup, cluster tests)
// attached to the partition for the walk.
int32_t mark_range_with_steps(Ttask_mark* task, int64_t first, int64_t last);

// The freeing steps of an un-marking that its settings ask for: the automatic
// backup before the first cluster is freed, and the test of each cluster.
class bad_mark_steps final : public unmark_steps {
public:
    // volume_id names the volume in the backup's header; progress carries the
    // pause and cancel requests the tests obey.
    bad_mark_steps(krPartitionFAT32& partition, const bad_mark_settings& settings,
                   std::wstring volume_id, Tprocess& progress);
    ~bad_mark_steps() = default;

    int32_t before_freeing() override;
    bool tests_clusters() const override;
    int32_t test(int64_t cluster, bool holds_data) override;

private:
    int64_t first_sector(int64_t cluster);
    int32_t keeps(int64_t cluster, const std::wstring& why);
    int32_t read_test(int64_t cluster);

    krPartitionFAT32& partition_;
    const bad_mark_settings& settings_;
    std::wstring volume_id_;
    Tprocess& progress_;
    std::vector<uint8_t> read_back_;
    std::vector<uint8_t> pattern_;
};
