/*
 * Counts a volume's bad clusters by opening it read-only, collecting the partition's bad runs,
 * closing it before checking that collection, and summing each run's inclusive length.
 */
#include "volume/bad_cluster_count.h"

#include <vector>

#include "volume/base_windows_volume.h"

int32_t count_bad_clusters(const std::wstring& volume_id, int64_t& count, refusal_reason& why) {
    count = 0;
    why = {};
    kr_base_windows_volume volume;
    volume.read_only_access = true;
    const int opened = volume.open_volume(volume_id.c_str(), 0);
    if (opened != 0) {
        why = volume.reasons().traced_reason();
        return opened;
    }
    std::vector<cluster_run> runs;
    const int32_t result = volume.partition->collect_bad_runs(runs);
    volume.close_volume();
    if (result != 0) {
        why = volume.reasons().traced_reason();
        return result;
    }
    for (const cluster_run& run : runs) {
        // Bounds are inclusive, so a run from 10 to 12 adds 3.
        count += run.last - run.first + 1;
    }
    return 0;
}
