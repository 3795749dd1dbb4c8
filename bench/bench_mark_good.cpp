// Marking good every cluster of a large in-memory FAT32 volume. The counter
// "per_cluster" is the time per cluster walked.
#include <benchmark/benchmark.h>

#include <iostream>

#include "fat32/partition_fat32.h"
#include "tests/support/memory_volume.h"
#include "tests/support/synthetic_fat32.h"

namespace {

const int32_t good = 0;

void mark_all_good(benchmark::State& state) {
    synthetic_geometry geometry;
    geometry.count_of_clusters = state.range(0);
    geometry.sectors_per_cluster = 8;
    // range(1) sets the spacing of bad entries written before each timed pass; 0 leaves every
    // entry as the synthetic volume built it, and 100 marks one cluster in every hundred.
    const int64_t bad_every = state.range(1);  // 0: no bad clusters
    memory_volume volume(synthetic::build(geometry));
    krPartitionFAT32 partition;
    partition.endpoint = &volume;
    // A volume that fails to mount skips the whole benchmark with an error, so the timed loop
    // never runs.
    if (partition.mount() != 0) {
        state.SkipWithError("mount failed");
        return;
    }
    partition.attach_progress(nullptr);
    auto mark_bad_entries = [&] {
        if (bad_every == 0) {
            return;
        }
        // The loop runs from cluster 3 through the last cluster number, count_of_clusters + 1.
        // With 4,000,000 clusters and bad_every 100, it visits 3, 103, …, 3,999,903, which is
        // 40,000 clusters.
        for (int64_t c = 3; c <= geometry.count_of_clusters + 1; c += bad_every) {
            // Both FAT copies get the same bad value, so every pass meets bad entries in each
            // copy.
            for (int copy = 0; copy < 2; ++copy) {
                store_le32(volume.bytes().data() + synthetic::entry_offset(geometry, copy, c),
                           fat_bad_cluster);
            }
        }
    };
    for (auto _ : state) {
        // The bad entries are rewritten with timing paused, so every timed pass starts from the
        // same FAT contents whatever the previous pass changed.
        state.PauseTiming();
        mark_bad_entries();
        state.ResumeTiming();
        int32_t result = partition.mark_items(1, -1, &good, -1);
        // The flush sits inside the timed region, so writing the changed entries back counts
        // toward each iteration.
        partition.flush();
        benchmark::DoNotOptimize(result);
        if (result != 0) {
            state.SkipWithError("marking failed");
            break;
        }
    }
    // An iteration-invariant rate gives clusters per second over all iterations, and kInvert turns
    // it into seconds per cluster. For example, 4,000,000 clusters in 200 ms gives 50 ns per
    // cluster.
    state.counters["per_cluster"] =
        benchmark::Counter(static_cast<double>(geometry.count_of_clusters),
                           benchmark::Counter::kIsIterationInvariantRate |
                               benchmark::Counter::kInvert);
}

BENCHMARK(mark_all_good)
    ->Args({4'000'000, 0})
    ->Args({4'000'000, 100})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The task log takes over the standard output stream, so results are
// reported on the standard error stream.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
