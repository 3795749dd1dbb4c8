// FAT entry access through the one-sector cache: bit handling, transfer
// counts, failure states, both copies, the FSInfo free count and queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/mounted_fat32.h"

namespace {

constexpr int64_t fsinfo_free_count_at = 512 + 488;

class FatAccess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(v.mount(), 0); }
    mounted_fat32 v;
    krPartitionFAT32& p = v.partition;
    log_capture capture;
};

TEST_F(FatAccess, TopFourBitsAreKeptOnWriteAndIgnoredOnRead) {
    struct row {
        int64_t cluster;
        uint32_t stored;
        uint32_t read_value;
        uint32_t written;
        uint32_t expected;
    };
    const row rows[] = {
        {10, 0xFFFFFFF7, 0x0FFFFFF7, 0, 0xF0000000},
        {11, 0x10000000, 0, 0x0FFFFFF7, 0x1FFFFFF7},
        {300, 0x0FFFFFF7, 0x0FFFFFF7, 0, 0},
        {301, 0xA0001234, 0x00001234, 0x0FFFFFF7, 0xAFFFFFF7},
    };
    for (const row& r : rows) {
        v.set_word(r.cluster, r.stored);
    }
    for (const row& r : rows) {
        uint32_t entry = 0xDEAD;
        ASSERT_EQ(p.read_fat_entry(r.cluster, &entry), 0);
        EXPECT_EQ(entry, r.read_value) << r.cluster;
        ASSERT_EQ(p.write_fat_entry(r.cluster, r.written), 0);
    }
    p.flush();
    for (const row& r : rows) {
        EXPECT_EQ(v.word(0, r.cluster), r.expected) << r.cluster;
        EXPECT_EQ(v.word(1, r.cluster), r.expected) << r.cluster;
    }
    EXPECT_EQ(p.write_back_error, 0);
}

TEST_F(FatAccess, ClustersBeyondTheVolumeAreRefusedWithoutIo) {
    const int64_t n = p.count_of_clusters;
    uint32_t entry = 0;
    EXPECT_EQ(p.read_fat_entry(n + 2, &entry), -1);
    EXPECT_EQ(p.read_fat_entry(-1, &entry), -1);
    EXPECT_EQ(p.write_fat_entry(n + 2, 0), -2);
    EXPECT_EQ(p.write_fat_entry(-128, 0), -2);
    EXPECT_EQ(v.volume.reads(), 0);
    EXPECT_EQ(p.read_fat_entry(n + 1, &entry), 0);
    EXPECT_EQ(p.read_fat_entry(0, &entry), 0);
    EXPECT_EQ(entry, 0x0FFFFFF8u);
}

TEST_F(FatAccess, EachSectorReadOncePerVisitWrittenOnceToEachCopy) {
    const int64_t a = v.fat_sector_of(0);
    const int64_t a2 = a + v.sectors_per_fat();
    uint32_t entry = 0;
    for (int64_t c = 0; c < 128; ++c) {
        ASSERT_EQ(p.read_fat_entry(c, &entry), 0);
    }
    // Both copies side by side, each once.
    EXPECT_EQ(v.volume.reads_of(a), 1u);
    EXPECT_EQ(v.volume.reads_of(a2), 1u);
    EXPECT_EQ(v.volume.reads(), 2);
    ASSERT_EQ(p.write_fat_entry(5, 0x0FFFFFF7), 0);
    ASSERT_EQ(p.write_fat_entry(6, 0x0FFFFFF7), 0);
    EXPECT_EQ(v.volume.writes(), 0) << "nothing reaches the volume before the cache moves";
    ASSERT_EQ(p.read_fat_entry(128, &entry), 0);
    // Before the write-back both copies are read again and compared, and the
    // free count is made unknown before the first FAT write.
    EXPECT_EQ(v.volume.reads_of(a), 2u);
    EXPECT_EQ(v.volume.reads_of(a2), 2u);
    EXPECT_EQ(v.volume.written_sectors(), (std::vector<int64_t>{1, a, a2}));
    EXPECT_EQ(v.volume.writes_of(a), 1u);
    EXPECT_EQ(v.volume.writes_of(a2), 1u);
    EXPECT_EQ(v.word(0, 5), 0x0FFFFFF7u);
    EXPECT_EQ(v.word(1, 6), 0x0FFFFFF7u);
    // Reading only, a clean sector is never written.
    ASSERT_EQ(p.read_fat_entry(300, &entry), 0);
    EXPECT_EQ(v.volume.writes(), 3);
}

TEST_F(FatAccess, EachCopyKeepsItsOwnEntries) {
    // Copy two holds a chain the first copy lost, and a bad mark of its own.
    v.set_word(10, 0x0000000B, 1);
    v.set_word(11, 0x0FFFFFFF, 1);
    v.set_word(12, 0x0FFFFFF7, 1);
    v.set_word(13, 0x0FFFFFF7, 0);
    uint32_t one = 0;
    uint32_t two = 0;
    ASSERT_EQ(p.read_fat_entries(10, &one, &two), 0);
    EXPECT_EQ(one, 0u);
    EXPECT_EQ(two, 0x0Bu);
    ASSERT_EQ(p.write_fat_entry_in(12, 1, 0), 0);
    ASSERT_EQ(p.write_fat_entry_in(13, 0, 0), 0);
    p.flush();
    EXPECT_EQ(v.word(1, 10), 0x0000000Bu);
    EXPECT_EQ(v.word(1, 11), 0x0FFFFFFFu);
    EXPECT_EQ(v.word(0, 10), 0u);
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(v.word(copy, 12), 0u);
        EXPECT_EQ(v.word(copy, 13), 0u);
    }
    // The copies disagree in more than bad marks: said once.
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{";Warning: the FAT copies differ in FAT sector 0 by more "
                                       "than bad marks; check the volume with fsck.fat"});
}

TEST_F(FatAccess, ASectorChangedByAnotherWriterIsNotOverwritten) {
    // Another program writes each copy in turn between the load and the
    // write-back; the task stops and writes nothing more.
    for (int copy = 0; copy < 2; ++copy) {
        mounted_fat32 w;
        ASSERT_EQ(w.mount(), 0);
        log_capture lines;
        ASSERT_EQ(w.partition.write_fat_entry(7, 0x0FFFFFF7), 0);
        w.set_word(40, 0x00000029, copy);  // the other program's new chain
        const std::vector<uint8_t> before = w.volume.bytes();
        uint32_t entry = 0;
        EXPECT_EQ(w.partition.read_fat_entry(900, &entry), -4) << copy;
        EXPECT_EQ(w.partition.write_back(), fat_changed_under_task);
        w.partition.flush();
        w.partition.close();
        EXPECT_EQ(w.partition.write_back_error, fat_changed_under_task);
        EXPECT_EQ(w.volume.bytes(), before) << copy;
        EXPECT_EQ(w.volume.writes(), 0) << copy;
        EXPECT_EQ(lines.lines(),
                  (std::vector<std::string>{";Error {3F6C2A91-58D4-4E7B-B0A3-9D1E6C4F2875}",
                                            ";FAT sector 0 changed on the medium during the task: "
                                            "another program is writing this volume"}))
            << copy;
    }
}

TEST_F(FatAccess, FailedReadEmptiesTheCache) {
    uint32_t entry = 0;
    ASSERT_EQ(p.read_fat_entry(5, &entry), 0);
    v.volume.fail_read_at(1);
    EXPECT_EQ(p.read_fat_entry(200, &entry), -4);
    EXPECT_FALSE(p.cache_valid());
    // Cluster 5 must be read from the volume again, not taken from a buffer
    // that may hold part of another sector.
    v.set_word(5, 0x00000042);
    ASSERT_EQ(p.read_fat_entry(5, &entry), 0);
    EXPECT_EQ(entry, 0x42u);
    EXPECT_EQ(v.volume.reads_of(v.fat_sector_of(5)), 2u);
}

TEST_F(FatAccess, FailedWriteBackKeepsTheSectorChanged) {
    // The free count's, the first copy's or the second copy's write failing
    // is a failed write-back.
    for (int failing_write : {1, 2, 3}) {
        mounted_fat32 w;
        ASSERT_EQ(w.mount(), 0);
        krPartitionFAT32& q = w.partition;
        ASSERT_EQ(q.write_fat_entry(7, 0x0FFFFFF7), 0);
        w.volume.fail_write_at(failing_write);
        uint32_t entry = 0;
        EXPECT_EQ(q.read_fat_entry(900, &entry), -4) << failing_write;
        EXPECT_TRUE(q.cache_valid());
        EXPECT_TRUE(q.cache_dirty());
        EXPECT_EQ(q.cached_sector(), w.fat_sector_of(7));
        EXPECT_EQ(w.volume.reads_of(w.fat_sector_of(900)), 0u)
            << "the next sector is not read over the changes";
        EXPECT_EQ(w.volume.writes(), failing_write)
            << "free count, then the first copy, then the second";
        EXPECT_EQ(q.flush(), 0);
        EXPECT_EQ(q.write_back_error, 0) << "the retry succeeded";
        EXPECT_EQ(w.word(0, 7), 0x0FFFFFF7u);
        EXPECT_EQ(w.word(1, 7), 0x0FFFFFF7u);
    }
}

TEST_F(FatAccess, FlushReportsAFailedWriteBackToTheRunner) {
    ASSERT_EQ(p.write_fat_entry(7, 0x0FFFFFF7), 0);
    v.volume.fail_write_at(1);
    EXPECT_EQ(p.flush(), 0);
    EXPECT_EQ(p.write_back_error, -2);
    EXPECT_EQ(v.word(0, 7), 0u);
    EXPECT_EQ(p.close(), 0);  // retried and written now, the error stays
    EXPECT_EQ(p.write_back_error, -2);
    EXPECT_EQ(v.word(0, 7), 0x0FFFFFF7u);
}

TEST_F(FatAccess, FlushWithNothingChangedWritesNothing) {
    EXPECT_EQ(p.flush(), 0);  // empty cache
    uint32_t entry = 0;
    ASSERT_EQ(p.read_fat_entry(3, &entry), 0);
    EXPECT_EQ(p.flush(), 0);  // clean cache
    EXPECT_EQ(p.close(), 0);
    EXPECT_EQ(v.volume.writes(), 0);
    EXPECT_EQ(load_le32(v.volume.bytes().data() + fsinfo_free_count_at),
              v.geometry.fsinfo_free_count);
}

TEST_F(FatAccess, FreeCountMarkedUnknownOnceAfterAChange) {
    std::vector<uint8_t> before = v.volume.bytes();
    ASSERT_EQ(p.write_fat_entry(9, 0x0FFFFFF7), 0);
    p.flush();
    p.close();
    const std::vector<uint8_t>& after = v.volume.bytes();
    EXPECT_EQ(load_le32(after.data() + fsinfo_free_count_at), 0xFFFFFFFFu);
    // Everything else outside the FAT is as it was.
    const size_t fat_begin = static_cast<size_t>(v.geometry.reserved_sectors) * 512;
    for (size_t i = 0; i < fat_begin; ++i) {
        if (i < fsinfo_free_count_at || i >= fsinfo_free_count_at + 4) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(v.volume.writes_of(1), 1u);
    EXPECT_EQ(v.volume.writes_of(0), 0u);
}

TEST(FreeCount, LeftAloneWhenTheSignaturesAreWrong) {
    for (int64_t signature_at : {0, 484, 508}) {
        mounted_fat32 v;
        v.volume.bytes()[static_cast<size_t>(512 + signature_at)] ^= 0x01;
        ASSERT_EQ(v.mount(), 0);
        std::vector<uint8_t> info(v.volume.bytes().begin() + 512, v.volume.bytes().begin() + 1024);
        ASSERT_EQ(v.partition.write_fat_entry(9, 0x0FFFFFF7), 0);
        v.partition.flush();
        EXPECT_EQ(std::vector<uint8_t>(v.volume.bytes().begin() + 512,
                                       v.volume.bytes().begin() + 1024),
                  info)
            << signature_at;
        EXPECT_EQ(v.volume.writes_of(1), 0u);
        EXPECT_EQ(v.partition.write_back_error, 0);
    }
}

TEST(FreeCount, NoFatWriteBeforeTheCountIsUnknown) {
    // Reads after the load: the two copies again, then the FSInfo sector.
    mounted_fat32 v;
    ASSERT_EQ(v.mount(), 0);
    ASSERT_EQ(v.partition.write_fat_entry(9, 0x0FFFFFF7), 0);
    v.volume.fail_read_at(3);
    EXPECT_EQ(v.partition.flush(), 0);
    EXPECT_NE(v.partition.write_back_error, 0);
    EXPECT_EQ(v.word(0, 9), 0u);
    EXPECT_EQ(v.volume.writes(), 0);
}

TEST(FreeCount, AnFsinfoSectorOnTheFatIsNeverWritten) {
    // fsinfosector equal to reserved_sectors names the first FAT sector.
    synthetic_geometry geometry;
    geometry.fsinfo_sector = geometry.reserved_sectors;
    mounted_fat32 v(geometry);
    // Even when that sector happens to carry the three FSInfo signatures (as
    // FAT entries 0, 121 and 127), its entry 122 is not a free count.
    uint8_t* first_fat = v.volume.sector_data(geometry.reserved_sectors);
    store_le32(first_fat + 0, 0x41615252);
    store_le32(first_fat + 484, 0x61417272);
    store_le32(first_fat + 508, 0xAA550000);
    ASSERT_EQ(v.mount(), 0);
    ASSERT_EQ(v.partition.write_fat_entry(9, 0x0FFFFFF7), 0);
    v.partition.flush();
    EXPECT_EQ(v.partition.write_back_error, 0);
    EXPECT_EQ(v.volume.written_sectors(),
              (std::vector<int64_t>{geometry.reserved_sectors,
                                    geometry.reserved_sectors + v.sectors_per_fat()}));
    EXPECT_EQ(v.volume.writes(), 2) << "the FAT sector was also written as a free count";
    EXPECT_EQ(load_le32(v.volume.bytes().data() + geometry.reserved_sectors * 512 + 488), 0u);
}

TEST_F(FatAccess, ClustersHoldData) {
    v.set_word(20, 0x0FFFFFF7);
    v.set_word(21, 0x00000016);  // chain link
    v.set_word(22, 0x0FFFFFFF);  // end of chain
    v.set_word(23, 0x0FFFFFF7);
    struct row {
        int64_t first;
        int64_t last;
        int32_t result;
        int32_t flag;
    };
    const row rows[] = {
        {3, 20, 0, 0},  {20, 20, 0, 0},  {20, 21, 0, 1},
        {22, 22, 0, 1}, {23, 500, 0, 0}, {2, 2, 0, 1},  // the root directory
        {30, 25, 0, 0}, {1, 5, -2, -9},  {0, 5, -2, -9},
    };
    for (const row& r : rows) {
        int32_t flag = -9;
        EXPECT_EQ(p.clusters_hold_data(r.first, &flag, r.last), r.result)
            << r.first << "-" << r.last;
        EXPECT_EQ(flag, r.flag) << r.first << "-" << r.last;
    }
}

TEST_F(FatAccess, ClustersHoldDataPassesOverUnreadableEntries) {
    // Clusters 120..130 span two FAT sectors; the first sector's read fails.
    struct row {
        uint32_t later_word;
        int32_t result;
        int32_t flag;
    };
    const row rows[] = {{0, -1, -9}, {0x0FFFFFF7, -1, -9}, {0x00000099, 0, 1}};
    for (const row& r : rows) {
        mounted_fat32 w;
        ASSERT_EQ(w.mount(), 0);
        w.set_word(129, r.later_word);
        w.volume.fail_read_at(1);
        int32_t flag = -9;
        EXPECT_EQ(w.partition.clusters_hold_data(120, &flag, 130), r.result)
            << std::hex << r.later_word;
        EXPECT_EQ(flag, r.flag);
    }
}

TEST_F(FatAccess, SectorQueries) {
    const int64_t fds =
        p.first_data_sector;  // one sector per cluster: sector fds + k is cluster k + 2
    const int64_t end = fds + p.data_sectors;
    v.set_word(12, 0x0FFFFFF7);
    v.set_word(14, 0x00000005);
    struct bad_row {
        int64_t sector;
        int32_t result;
        int32_t flag;
    };
    for (const bad_row& r : {bad_row{fds + 10, 0, 1}, bad_row{fds + 11, 0, 0},
                             bad_row{fds - 1, -1, -9}, bad_row{end, -1, -9}}) {
        int32_t flag = -9;
        EXPECT_EQ(p.sector_is_bad(r.sector, &flag), r.result) << r.sector;
        EXPECT_EQ(flag, r.flag) << r.sector;
    }
    struct data_row {
        int64_t first;
        int64_t last;
        int32_t result;
        int32_t flag;
    };
    for (const data_row& r : {data_row{fds + 5, fds + 11, 0, 0}, data_row{fds + 10, fds + 12, 0, 1},
                              data_row{fds - 1, fds + 3, -1, -9}, data_row{fds + 3, end, -2, -9}}) {
        int32_t flag = -9;
        EXPECT_EQ(p.sectors_hold_data(r.first, &flag, r.last), r.result)
            << r.first << "-" << r.last;
        EXPECT_EQ(flag, r.flag) << r.first << "-" << r.last;
    }
    v.volume.fail_read_at(1);
    int32_t flag = -9;
    EXPECT_EQ(p.sector_is_bad(fds + 300, &flag), -2);
    v.volume.fail_read_at(1);
    EXPECT_EQ(p.sectors_hold_data(fds + 400, &flag, fds + 401), -3);
}

}  // namespace

// The write plan of a stretch, case by case: (changed sectors, where the
// stretch starts on the medium, stretch length) and the commands expected,
// with a gap limit of 4 sectors, 4-sector alignment and commands of at most
// 12 sectors.
TEST(WritePlan, JoinsNearChangesAlignsAndLimitsCommands) {
    struct row {
        const char* name;
        std::vector<int64_t> changed;
        int64_t medium_first;
        int64_t length;
        std::vector<fat_write_command> expected;
    };
    const std::vector<row> rows = {
        {"nothing changed", {}, 0, 16, {}},
        {"one sector, aligned around it", {5}, 0, 16, {{4, 4}}},
        {"a gap of four joins", {1, 6}, 0, 16, {{0, 8}}},
        {"a gap of five splits", {1, 7}, 0, 16, {{0, 4}, {4, 4}}},
        {"alignment follows the medium", {1}, 2, 16, {{0, 2}}},
        {"alignment stops at the stretch's end", {14}, 0, 15, {{12, 3}}},
        {"the size limit splits a long run", {0, 3, 6, 9, 12, 15}, 0, 16, {{0, 12}, {12, 4}}},
        {"a split command never overlaps the last", {0, 3, 7, 11, 13}, 2, 16, {{0, 12}, {12, 2}}},
        {"every sector", {0, 1, 2, 3, 4, 5, 6, 7}, 0, 8, {{0, 8}}},
    };
    for (const row& r : rows) {
        std::vector<bool> changed(static_cast<size_t>(r.length), false);
        for (int64_t sector : r.changed) {
            changed[static_cast<size_t>(sector)] = true;
        }
        EXPECT_EQ(plan_fat_writes(changed, r.medium_first, 4, 4, 12), r.expected) << r.name;
    }
}

// Both copies' commands for the same changed sectors, each copy aligned from
// its own place on the medium (the second copy lies sectors_per_fat further,
// which need not be a multiple of the alignment), in the order written: a
// command of the second copy waits for every command of the first copy that
// starts before its end. Same limits as above.
TEST(WritePlan, AlignsEachCopyFromItsOwnPlaceAndWritesTheFirstCopyAhead) {
    struct row {
        const char* name;
        std::vector<int64_t> changed;
        int64_t first_medium;
        int64_t second_medium;
        int64_t length;
        std::vector<fat_copy_command> expected;
    };
    const std::vector<row> rows = {
        {"nothing changed", {}, 0, 6, 16, {}},
        {"same place, same commands", {5}, 0, 4, 16, {{0, {4, 4}}, {1, {4, 4}}}},
        {"the second copy's pages lie elsewhere", {5}, 0, 2, 16, {{0, {4, 4}}, {1, {2, 4}}}},
        {"the second copy's first command ends before the first copy's second",
         {0, 3, 6, 9, 12, 15},
         0,
         2,
         16,
         {{0, {0, 12}}, {1, {0, 10}}, {0, {12, 4}}, {1, {10, 6}}}},
        {"a second-copy command reaching into a later first-copy command waits for it",
         {1, 7},
         0,
         3,
         16,
         {{0, {0, 4}}, {0, {4, 4}}, {1, {1, 4}}, {1, {5, 4}}}},
    };
    for (const row& r : rows) {
        std::vector<bool> changed(static_cast<size_t>(r.length), false);
        for (int64_t sector : r.changed) {
            changed[static_cast<size_t>(sector)] = true;
        }
        EXPECT_EQ(plan_fat_copy_writes(changed, r.first_medium, r.second_medium, 4, 4, 12),
                  r.expected)
            << r.name;
    }
}
