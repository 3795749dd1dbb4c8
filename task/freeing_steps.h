// The steps an un-marking takes before it frees clusters: the automatic
// backup of the bad marks, and the test of each cluster to be freed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/progress.h"
#include "fat32/partition_fat32.h"
#include "task/job_settings.h"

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

// The freeing steps the settings ask for, attached to the partition for as
// long as this lives (none when neither a backup nor a test is asked for).
class attached_freeing_steps {
public:
    attached_freeing_steps(krPartitionFAT32& partition, const bad_mark_settings& settings,
                           const std::wstring& volume_id, Tprocess& progress);
    ~attached_freeing_steps();
    attached_freeing_steps(const attached_freeing_steps&) = delete;
    attached_freeing_steps& operator=(const attached_freeing_steps&) = delete;

private:
    krPartitionFAT32& partition_;
    std::optional<bad_mark_steps> steps_;
};
