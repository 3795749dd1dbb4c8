// Marking cluster and sector ranges: the entries changed, the task-log lines,
// vetoes, cancel, bad-run listing and injected I/O failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/mounted_fat32.h"

namespace {

const int32_t bad = 1;
const int32_t good = 0;

// The task's progress object: not owned by the partition; cancels at the n-th
// position reported (1 = the first).
struct cancelling_progress : Tprocessbase {
    explicit cancelling_progress(int64_t at) : cancel_at(at) { guard = 0; }
    void set_range(int64_t from, int64_t to) override { ranges.emplace_back(from, to); }
    int32_t set_position(int64_t position) override {
        positions.push_back(position);
        return static_cast<int64_t>(positions.size()) == cancel_at ? -1 : 0;
    }
    int64_t cancel_at;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<int64_t> positions;
};

class Marking : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(v.mount(), 0); }
    std::vector<uint32_t> fat(int copy) const {
        std::vector<uint32_t> words;
        for (int64_t c = 0; c < p.count_of_clusters + 2; ++c) {
            words.push_back(v.word(copy, c));
        }
        return words;
    }
    mounted_fat32 v;
    krPartitionFAT32& p = v.partition;
    log_capture capture;
};

TEST_F(Marking, GoodOverACleanVolumeReadsEachFatSectorOnceWritesNone) {
    const int64_t n = p.count_of_clusters;
    // Clean as mkfs.fat leaves it: the FSInfo count is the exact one (a
    // wrong count would be corrected by this walk).
    uint32_t free = 0;
    for (int64_t c = 2; c < n + 2; ++c) {
        free += v.word(0, c) == 0 ? 1 : 0;
    }
    uint8_t* count = v.volume.sector_data(v.geometry.fsinfo_sector) + 488;
    count[0] = static_cast<uint8_t>(free);
    count[1] = static_cast<uint8_t>(free >> 8);
    count[2] = static_cast<uint8_t>(free >> 16);
    count[3] = static_cast<uint8_t>(free >> 24);
    v.volume.reset_counts();
    EXPECT_EQ(p.mark_items(1, -1, &good, -1), 0);
    p.flush();
    // Each sector of both copies once, and the FSInfo sector; no directory walk.
    const int64_t fat_sectors = (n + 2 + 127) / 128;
    EXPECT_EQ(v.volume.reads(), 2 * fat_sectors + 1);
    for (int64_t s = 0; s < fat_sectors; ++s) {
        ASSERT_EQ(v.volume.reads_of(v.geometry.reserved_sectors + s), 1u) << s;
        ASSERT_EQ(v.volume.reads_of(v.geometry.reserved_sectors + v.sectors_per_fat() + s), 1u)
            << s;
    }
    EXPECT_EQ(v.volume.writes(), 0);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  ";2-" + std::to_string(n + 1) + "\t; clusters are marked as good successfully.",
                  ";0 clusters freed, 0 kept because the file system refers to them, 0 bad marks "
                  "were in one FAT copy only"}));
}

TEST_F(Marking, GoodFreesExactlyTheBadEntriesInBothCopies) {
    std::vector<int64_t> bad_clusters = {3, 127, 128, 129, 1000, 4000, p.count_of_clusters + 1};
    for (int64_t c : bad_clusters) {
        v.set_word(c, 0x0FFFFFF7);
    }
    v.set_word(500, 0xFFFFFFF7);  // reserved top bits set
    v.set_word(40, 0x00000029);   // chain 40 -> 41 -> end
    v.set_word(41, 0x0FFFFFFF);
    v.set_word(42, 0x0FFFFFF8);  // another end-of-chain mark
    v.set_word(43, 0x0FFFFFF6);  // reserved value, not bad
    std::vector<uint32_t> expected = fat(0);
    for (int64_t c : bad_clusters) {
        expected[static_cast<size_t>(c)] = 0;
    }
    expected[500] = 0xF0000000;

    EXPECT_EQ(p.mark_items(1, -1, &good, -1), 0);
    p.flush();
    p.close();
    EXPECT_EQ(fat(0), expected);
    EXPECT_EQ(fat(1), expected);
}

TEST_F(Marking, BadOverFreeClustersMarksEveryOne) {
    v.set_word(60, 0x10000000);
    v.set_word(61, 0x0FFFFFF7);
    EXPECT_EQ(p.mark_items(1, 50, &bad, 70), 0);
    p.flush();
    for (int64_t c = 50; c <= 70; ++c) {
        const uint32_t expected = c == 60 ? 0x1FFFFFF7 : 0x0FFFFFF7;
        EXPECT_EQ(v.word(0, c), expected) << c;
        EXPECT_EQ(v.word(1, c), expected) << c;
    }
    EXPECT_EQ(v.word(0, 49), 0u);
    EXPECT_EQ(v.word(0, 71), 0u);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{";50-70\t; clusters are marked as bad successfully.",
                                        ";20 clusters marked bad"}));
}

TEST_F(Marking, BadOverDataIsVetoed) {
    struct row {
        int64_t first;
        int64_t last;
        int64_t data_cluster;
    };
    // With and without the root directory's cluster in the range.
    for (const row& r : {row{100, 200, 150}, row{2, 20, 15}}) {
        mounted_fat32 w;
        ASSERT_EQ(w.mount(), 0);
        w.set_word(r.data_cluster, 0x0FFFFFFF);
        std::vector<uint8_t> before = w.volume.bytes();
        log_capture lines;
        EXPECT_EQ(w.partition.mark_items(1, r.first, &bad, r.last), 1);
        w.partition.flush();
        EXPECT_EQ(w.volume.bytes(), before);
        EXPECT_EQ(lines.lines(),
                  std::vector<std::string>{std::to_string(r.first) + "-" + std::to_string(r.last) +
                                           "\t; clusters not touched: least one of items allocated "
                                           "with data"});
    }
}

TEST_F(Marking, OutOfRangeReadsNothing) {
    const int64_t n = p.count_of_clusters;
    const std::string tail = "\t; clusters out of correct range [2-" + std::to_string(n + 1) + "]";
    struct row {
        int64_t first;
        int64_t last;
        std::string line;
    };
    const row rows[] = {
        {1, 10, "1-10" + tail},
        {10, n + 2, "10-" + std::to_string(n + 2) + tail},
        {0, -1, "0-" + std::to_string(n + 1) + tail},
    };
    for (const row& r : rows) {
        for (const int32_t* state : {&bad, &good}) {
            capture.clear();
            EXPECT_EQ(p.mark_items(1, r.first, state, r.last), 1);
            EXPECT_EQ(capture.lines(), std::vector<std::string>{r.line});
        }
    }
    EXPECT_EQ(p.list_bad_runs(1, 10, 0, nullptr), 1);
    EXPECT_EQ(v.volume.reads(), 0);
}

TEST_F(Marking, ReversedRangeChangesNothingAndSucceeds) {
    v.set_word(70, 0x0FFFFFF7);
    EXPECT_EQ(p.mark_items(1, 100, &good, 50), 0);
    p.flush();
    EXPECT_EQ(v.word(0, 70), 0x0FFFFFF7u);
    EXPECT_EQ(v.volume.writes(), 0);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{";100-50\t; clusters are marked as good successfully.",
                                        ";0 clusters freed, 0 kept because the file system refers "
                                        "to them, 0 bad marks were in one FAT copy only"}));
}

TEST(Cancel, StopsBeforeTheCluster) {
    // The first pass reports once per FAT sector (512 here); the second
    // before each bad cluster (130, 250, 256): cancel on reaching 256.
    const int64_t n = 65525;
    cancelling_progress progress(512 + 3);  // outlives the partition
    mounted_fat32 v;
    ASSERT_EQ(v.mount(), 0);
    ASSERT_EQ(v.partition.count_of_clusters, n);
    krPartitionFAT32& p = v.partition;
    for (int64_t c : std::vector<int64_t>{130, 250, 256, 300}) {
        v.set_word(c, 0x0FFFFFF7);
    }
    log_capture capture;
    p.attach_progress(&progress);
    EXPECT_EQ(p.mark_items(1, 100, &good, 400), -5);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{";Error {BB6B0867-B83B-47d2-B949-3F319F043370}",
                                        ";Process aborted by user256",
                                        ";2 clusters freed before the cancel"}));
    p.flush();
    EXPECT_EQ(v.word(0, 130), 0u);
    EXPECT_EQ(v.word(1, 250), 0u);
    EXPECT_EQ(v.word(0, 250), 0u) << "changed in the cached sector, written at flush";
    EXPECT_EQ(v.word(0, 256), 0x0FFFFFF7u);
    EXPECT_EQ(v.word(0, 300), 0x0FFFFFF7u);
    EXPECT_EQ(progress.ranges, (std::vector<std::pair<int64_t, int64_t>>{{100, 400}}));
    // Positions stay within the range and never go back.
    EXPECT_EQ(progress.positions.front(), 100);
    for (size_t i = 1; i < progress.positions.size(); ++i) {
        ASSERT_GE(progress.positions[i], progress.positions[i - 1]) << i;
        ASSERT_LE(progress.positions[i], 400) << i;
    }
}

TEST(SectorMarking, LinesAndWidening) {
    synthetic_geometry geometry;
    geometry.sectors_per_cluster = 8;
    geometry.root_cluster = 7;  // clusters 2 to 6 are free
    mounted_fat32 v(geometry);
    ASSERT_EQ(v.mount(), 0);
    krPartitionFAT32& p = v.partition;
    const int64_t fds = p.first_data_sector;
    const int64_t end = fds + p.data_sectors;
    const std::string before = "\t; sectors excluded: not in data region of volume (before it)";
    const std::string after = "\t; sectors excluded: not in data region of volume (after it)";
    const auto s = [](int64_t x) { return std::to_string(x); };
    struct row {
        int64_t first;
        int64_t last;
        int32_t result;
        std::vector<std::string> lines;
        int64_t changed_first;  // clusters marked bad, or 0 for none
        int64_t changed_last;
    };
    const std::vector<row> rows = {
        {0, 5, 0, {"0-5" + before}, 0, 0},
        {0,
         fds + 9,
         0,
         {"0-" + s(fds - 1) + before,
          ";" + s(fds) + "-" + s(fds + 15) + "\t; sectors are marked as bad successfully.",
          ";2 clusters marked bad"},
         2,
         3},
        {fds + 17,
         fds + 18,
         0,
         {";" + s(fds + 16) + "-" + s(fds + 23) + "\t; sectors are marked as bad successfully.",
          ";1 clusters marked bad"},
         4,
         4},
        {end - 3,
         end + 40,
         0,
         {s(end) + "-" + s(end + 40) + after,
          ";" + s(end - 8) + "-" + s(end - 1) + "\t; sectors are marked as bad successfully.",
          ";1 clusters marked bad"},
         p.count_of_clusters + 1,
         p.count_of_clusters + 1},
        {end + 5, end + 9, 0, {s(end + 5) + "-" + s(end + 9) + after}, 0, 0},
    };
    for (const row& r : rows) {
        mounted_fat32 w(geometry);
        ASSERT_EQ(w.mount(), 0);
        log_capture capture;
        EXPECT_EQ(w.partition.mark_items(2, r.first, &bad, r.last), r.result) << r.first;
        w.partition.flush();
        EXPECT_EQ(capture.lines(), r.lines) << r.first;
        for (int64_t c = 2; c <= 6; ++c) {
            const bool changed =
                r.changed_first != 0 && c >= r.changed_first && c <= r.changed_last;
            EXPECT_EQ(w.word(0, c), changed ? 0x0FFFFFF7u : 0u) << r.first << " " << c;
        }
        if (r.changed_first > 6) {
            EXPECT_EQ(w.word(1, r.changed_first), 0x0FFFFFF7u);
        }
        EXPECT_EQ(w.partition.unit, 0);
    }
}

TEST(SectorMarking, FailedClusterMarkingGivesMinusThree) {
    mounted_fat32 v;
    ASSERT_EQ(v.mount(), 0);
    v.set_word(20, 0x00000015);
    log_capture capture;
    const int64_t fds = v.partition.first_data_sector;
    EXPECT_EQ(v.partition.mark_items(2, fds + 10, &bad, fds + 30), -3);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{std::to_string(fds + 10) + "-" + std::to_string(fds + 30) +
                                       "\t; sectors not touched: least one of items allocated with "
                                       "data"});
}

void collect_run(int64_t first, int64_t last, intptr_t user) {
    reinterpret_cast<std::vector<std::pair<int64_t, int64_t>>*>(user)->emplace_back(first, last);
}

TEST_F(Marking, ListBadRuns) {
    const int64_t n = p.count_of_clusters + 1;
    for (int64_t c : std::vector<int64_t>{10, 11, 12, 127, 128, n - 1, n}) {
        v.set_word(c, 0x0FFFFFF7);
    }
    v.set_word(200, 0xFFFFFFF7);
    struct row {
        int64_t first;
        int64_t last;
        std::vector<std::pair<int64_t, int64_t>> runs;
    };
    v.set_word(300, 0x0FFFFFF7, 1);  // a mark left in the second copy only
    const std::vector<row> rows = {
        {-1, -1, {{10, 12}, {127, 128}, {200, 200}, {300, 300}, {n - 1, n}}},
        {11, 127, {{11, 12}, {127, 127}}},
        {13, 126, {}},
    };
    for (const row& r : rows) {
        std::vector<std::pair<int64_t, int64_t>> runs;
        capture.clear();
        EXPECT_EQ(p.list_bad_runs(r.first, r.last, reinterpret_cast<intptr_t>(&runs), collect_run),
                  0);
        EXPECT_EQ(runs, r.runs) << r.first << "-" << r.last;
        int64_t total = 0;
        for (const auto& run : r.runs) {
            total += run.second - run.first + 1;
        }
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{";" + std::to_string(total) + " bad clusters in all"});
    }
}

TEST_F(Marking, ListBadRunsStopsAtAnUnreadableEntry) {
    // Clusters 120..127 bad; the sector of 128..255 cannot be read. No run may
    // be made up from a value that was never read.
    for (int64_t c = 120; c <= 127; ++c)
        v.set_word(c, 0x0FFFFFF7);
    for (int64_t c = 256; c <= 260; ++c)
        v.set_word(c, 0x0FFFFFF7);
    v.volume.fail_read_at(3);  // copy one of the second sector
    std::vector<std::pair<int64_t, int64_t>> runs;
    EXPECT_EQ(p.list_bad_runs(100, 300, reinterpret_cast<intptr_t>(&runs), collect_run), -3);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{";Error {CD792E29-96E0-4871-99C5-CF1A49D3721F}",
                                        ";Can't read mark of cluster128"}));
}

// Fails the n-th read or write of a marking walk plus its flush, for every n.
// Nothing outside the FAT (and the FSInfo free count) may change, each entry
// of each copy is either as it was or freed, the result names the failure, and
// a second run without faults finishes the job.
TEST(FaultInjection, EveryReadAndWriteOfASmallWalk) {
    const std::vector<int64_t> bad_clusters = {5, 100, 130, 200, 300, 390, 510};
    const int64_t first = 2;
    const int64_t last = 520;  // FAT sectors 0 to 4
    auto prepare = [&](mounted_fat32& w) {
        for (int64_t c : bad_clusters)
            w.set_word(c, 0x0FFFFFF7);
        w.set_word(50, 0x00000033);
        w.set_word(51, 0x0FFFFFFF);
        w.set_word(260, 0x0FFFFFF7, 1);  // left in the second copy by an earlier cut
    };
    // A clean run gives the number of transfers to fault.
    mounted_fat32 clean;
    prepare(clean);
    ASSERT_EQ(clean.mount(), 0);
    ASSERT_EQ(clean.partition.mark_items(1, first, &good, last), 0);
    clean.partition.flush();
    clean.partition.close();
    const int64_t all_reads = clean.volume.reads();
    const int64_t all_writes = clean.volume.writes();
    ASSERT_GT(all_writes, 0);

    const size_t fat_begin = 32 * 512;
    const size_t fat_end = fat_begin + 2 * 512 * 512;
    const size_t free_count_at = 512 + 488;
    for (int kind = 0; kind < 2; ++kind) {
        const int64_t count = kind == 0 ? all_reads : all_writes;
        for (int64_t n = 1; n <= count; ++n) {
            mounted_fat32 w;
            prepare(w);
            ASSERT_EQ(w.mount(), 0);
            const std::vector<uint8_t> before = w.volume.bytes();
            if (kind == 0) {
                w.volume.fail_read_at(n);
            } else {
                w.volume.fail_write_at(n);
            }
            int32_t result = 0;
            std::vector<std::string> lines;
            {
                log_capture capture;
                result = w.partition.mark_items(1, first, &good, last);
                w.partition.flush();
                w.partition.close();
                lines = capture.lines();
            }
            const std::string what = (kind == 0 ? "read " : "write ") + std::to_string(n);
            if (result == 0) {
                // Every failure after the walk shows at the end, except a read
                // of the root directory, which only ends the directory walk, and
                // the first read, of the FSInfo sector as the walk begins, which
                // serves only to notice another writer.
                const bool walk_line =
                    !lines.empty() && lines.front().rfind(";Directory walk: ", 0) == 0;
                const bool fsinfo_look = kind == 0 && n == 1;
                EXPECT_TRUE(w.partition.write_back_error != 0 || walk_line || fsinfo_look) << what;
            } else {
                EXPECT_TRUE(result == -3 || result == -4) << what << ": " << result;
                ASSERT_GE(lines.size(), 2u) << what;
                EXPECT_EQ(lines[lines.size() - 2], ";Error {CD792E29-96E0-4871-99C5-CF1A49D3721F}")
                    << what;
            }
            const std::vector<uint8_t>& after = w.volume.bytes();
            for (size_t i = 0; i < after.size(); ++i) {
                if ((i >= fat_begin && i < fat_end) ||
                    (i >= free_count_at && i < free_count_at + 4)) {
                    continue;
                }
                ASSERT_EQ(after[i], before[i]) << what << ": byte " << i;
            }
            for (int64_t c = 0; c < 600; ++c) {
                for (int copy = 0; copy < 2; ++copy) {
                    const uint32_t was =
                        load_le32(before.data() + synthetic::entry_offset(w.geometry, copy, c));
                    const uint32_t now = w.word(copy, c);
                    EXPECT_TRUE(now == was || (was == 0x0FFFFFF7 && now == 0))
                        << what << " cluster " << c << " copy " << copy;
                }
            }

            // The next run, without faults, leaves no bad mark and equal copies.
            log_capture quiet;
            krPartitionFAT32 again;
            again.endpoint = &w.volume;
            ASSERT_EQ(again.mount(), 0) << what;
            EXPECT_EQ(again.mark_items(1, first, &good, last), 0) << what;
            again.flush();
            again.close();
            EXPECT_EQ(again.write_back_error, 0) << what;
            for (int64_t c = 0; c < 600; ++c) {
                EXPECT_EQ(w.word(0, c), w.word(1, c)) << what << " cluster " << c;
                EXPECT_NE(w.word(0, c), 0x0FFFFFF7u) << what << " cluster " << c;
            }
        }
    }
}

}  // namespace

namespace {

// An endpoint that also reads stretches of sectors in one call, as the device
// endpoint does, and counts those calls.
class stretch_endpoint final : public kr_io_point {
public:
    explicit stretch_endpoint(memory_volume& inner) : inner(inner) {}
    int write_sector(int64_t sector, const uint8_t* buffer) override {
        return inner.write_sector(sector, buffer);
    }
    int read_sector(int64_t sector, uint8_t* buffer) override {
        return inner.read_sector(sector, buffer);
    }
    int read_sectors(int64_t first, int64_t count, uint8_t* buffer) override {
        ++stretches;
        for (int64_t i = 0; i < count; ++i) {
            if (inner.read_sector(first + i, buffer + i * kr_sector_size) != 0) {
                return -1;
            }
        }
        return 0;
    }
    memory_volume& inner;
    int64_t stretches = 0;
};

TEST(ReadAhead, GivesTheSameVolumeAsSectorBySectorReads) {
    auto prepare = [](mounted_fat32& w) {
        for (int64_t c : {5, 100, 130, 200, 300, 390, 510, 20000, 65526}) {
            w.set_word(c, 0x0FFFFFF7);
        }
        w.set_word(700, 0x0FFFFFF7, 1);
        w.set_word(50, 300);  // keeps 300
    };
    mounted_fat32 plain;
    prepare(plain);
    ASSERT_EQ(plain.mount(), 0);
    mounted_fat32 ahead;
    prepare(ahead);
    stretch_endpoint stretch(ahead.volume);
    ahead.partition.endpoint = &stretch;
    ASSERT_EQ(ahead.partition.mount(), 0);
    ahead.partition.attach_progress(nullptr);
    std::vector<std::string> plain_lines;
    std::vector<std::string> ahead_lines;
    for (mounted_fat32* w : {&plain, &ahead}) {
        log_capture capture;
        EXPECT_EQ(w->partition.mark_items(1, -1, &good, -1), 0);
        w->partition.flush();
        w->partition.close();
        (w == &plain ? plain_lines : ahead_lines) = capture.lines();
    }
    EXPECT_EQ(ahead.volume.bytes(), plain.volume.bytes());
    EXPECT_EQ(ahead_lines, plain_lines);
    EXPECT_EQ(ahead.word(0, 300), 0x0FFFFFF7u);
    EXPECT_EQ(ahead.word(1, 700), 0u);
    // 512 FAT sectors per copy, less than a stretch: the first pass reads
    // each copy in one stretch, and so does the second (this endpoint writes
    // no runs, so the second pass reads whole stretches).
    EXPECT_EQ(stretch.stretches, 2 * (1 + 1));
}

// An endpoint that moves runs of sectors both ways, as the device endpoint
// does, and lets a test act as another program after a given read of a run.
class run_endpoint final : public kr_io_point {
public:
    explicit run_endpoint(memory_volume& inner) : inner(inner) {}
    int write_sector(int64_t sector, const uint8_t* buffer) override {
        return write_sectors(sector, 1, buffer);
    }
    int read_sector(int64_t sector, uint8_t* buffer) override {
        return inner.read_sector(sector, buffer);
    }
    int read_sectors(int64_t first, int64_t count, uint8_t* buffer) override {
        for (int64_t i = 0; i < count; ++i) {
            if (inner.read_sector(first + i, buffer + i * kr_sector_size) != 0) {
                return -1;
            }
        }
        if (++runs_read == meddle_after) {
            meddle();
        }
        return 0;
    }
    int write_sectors(int64_t first, int64_t count, const uint8_t* buffer) override {
        ++runs_written;
        for (int64_t i = 0; i < count; ++i) {
            if (inner.write_sector(first + i, buffer + i * kr_sector_size) != 0) {
                return -1;
            }
        }
        return 0;
    }
    bool writes_runs() const override { return true; }

    memory_volume& inner;
    int64_t runs_read = 0;
    int64_t runs_written = 0;
    int64_t meddle_after = -1;
    std::function<void()> meddle;
};

// Another program changes a FAT sector between the reading pass (both copies
// in one run each) and the second pass: the second pass's read finds it, and
// the task stops before anything is written, wherever the sector lies in the
// range the second pass reads.
TEST(TwoPasses, AnotherWriterBetweenThePassesStopsTheTaskBeforeAnyWrite) {
    struct row {
        const char* name;
        int copy;
        int64_t cluster;  // whose entry the other program sets
    };
    const row rows[] = {
        {"the bad cluster's own sector, first copy", 0, 140},
        {"the bad cluster's own sector, second copy", 1, 141},
        {"an unchanged sector between two bad ones", 0, 300},
        {"the last sector of the range", 1, 1023},
    };
    for (const row& r : rows) {
        mounted_fat32 w;
        w.set_word(130, 0x0FFFFFF7);
        w.set_word(900, 0x0FFFFFF7);
        run_endpoint runs(w.volume);
        w.partition.endpoint = &runs;
        ASSERT_EQ(w.partition.mount(), 0) << r.name;
        w.partition.attach_progress(nullptr);
        runs.meddle_after = runs.runs_read + 2;
        runs.meddle = [&] { w.set_word(r.cluster, 0x0FFFFFFF, r.copy); };
        log_capture capture;
        EXPECT_EQ(w.partition.mark_items(1, -1, &good, -1), fat_changed_under_task) << r.name;
        w.partition.flush();
        w.partition.close();
        EXPECT_EQ(runs.runs_written, 0) << r.name;
        EXPECT_EQ(w.volume.writes(), 0) << r.name;
        EXPECT_EQ(w.word(0, 130), 0x0FFFFFF7u) << r.name;
        EXPECT_EQ(w.word(r.copy, r.cluster), 0x0FFFFFFFu) << r.name;
        const std::vector<std::string> lines = capture.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            ";FAT sector " + std::to_string(r.cluster / 128) +
                                " changed on the medium during the task: another program is "
                                "writing this volume"),
                  lines.end())
            << r.name;
    }
}

}  // namespace
