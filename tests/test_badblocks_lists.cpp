// Lists of bad blocks and dry runs. The block arithmetic on hand-made
// geometries; bad-runs --format=badblocks against mkfs.fat -l (which reads a
// list of 1024-byte blocks counted from the first byte of the volume) and
// against mark-bad --from on fresh images; the real badblocks on an image; a
// hand-made list with every kind of block; and dry runs of unmark, restore,
// mark-bad and run that leave the image byte for byte as it was while saying
// what a real run says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "fat32/bad_cluster_list.h"
#include "tests/support/byte_rule.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/memory_volume.h"
#include "tests/support/row_name.h"
#include "tests/support/scoped_env.h"
#include "volume/dry_run_endpoint.h"

namespace {

using fat_image::quote;

// FAT32 mark for a bad cluster. The hand-made list test compares it with each changed entry after
// masking off the top four bits, which FAT32 reserves.
constexpr uint32_t bad_word = 0x0FFFFFF7;

// ---------------------------------------------------------------------------
// Block arithmetic.

// fds 1265 (odd, as mkfs.fat -R 33 makes it), one sector per cluster: every
// 1024-byte block in the data region spans two clusters.
constexpr cluster_geometry odd_start{1265, 1, 78735};
// Two sectors per cluster from sector 1120: 1024-byte blocks are clusters.
constexpr cluster_geometry two_sector{1120, 2, 69440};
// Ten clusters of eight sectors: the clusters end at sector 1200, inside a
// 64 KiB block.
constexpr cluster_geometry short_tail{1120, 8, 10};

// One case for place_of_block: a block of block_size bytes on a geometry, with the sector span,
// cluster span and outside flags it must map to. Sectors are 512 bytes throughout, so a block
// covers block_size/512 sectors.
struct place_row {
    const char* name;
    cluster_geometry geometry;
    int64_t block_size;
    int64_t block;
    int64_t first_cluster;  // > last_cluster: none
    int64_t last_cluster;
    // before and past can be set together with a cluster span: largest_block_over_the_data_start
    // has clusters 2-17 and before set.
    bool before;
    bool past;
};

// gtest calls this to name a row in failure output instead of dumping its bytes; each row type
// below has one for the same reason.
void PrintTo(const place_row& row, std::ostream* os) {
    *os << row.name;
}

// In last_fat_sector_and_cluster_2, block 632 covers sectors 1264-1265. 1265 is odd_start's first
// data sector, so only cluster 2 is hit, and sector 1264 sets before. In
// largest_block_over_the_end, block 9 of 64 KiB covers sectors 1152-1279. (1152-1120)/8+2 gives
// cluster 6, and the data ends at sector 1120+8*10 = 1200, so the span stops at cluster 11 and
// past is set.
std::vector<place_row> place_rows() {
    return {
        {"boot_sector", odd_start, 1024, 0, 0, -1, true, false},
        {"last_fat_sector_and_cluster_2", odd_start, 1024, 632, 2, 2, true, false},
        {"two_clusters", odd_start, 1024, 700, 137, 138, false, false},
        {"last_two_clusters", odd_start, 1024, 39999, 78735, 78736, false, false},
        {"first_block_past_the_end", odd_start, 1024, 40000, 0, -1, false, true},
        {"sector_of_cluster_2", two_sector, 512, 1121, 2, 2, false, false},
        {"four_clusters", two_sector, 4096, 140, 2, 5, false, false},
        {"largest_block_before_the_data", two_sector, 65536, 0, 0, -1, true, false},
        {"largest_block_over_the_data_start", two_sector, 65536, 8, 2, 17, true, false},
        {"last_cluster_exactly", short_tail, 4096, 149, 11, 11, false, false},
        {"largest_block_over_the_end", short_tail, 65536, 9, 6, 11, false, true},
    };
}

class BlockPlace : public ::testing::TestWithParam<place_row> {};

TEST_P(BlockPlace, SectorsClustersAndWhatLiesOutside) {
    const place_row& row = GetParam();
    const block_place place = place_of_block(row.block, row.geometry, row.block_size);
    const int64_t per_block = row.block_size / 512;
    // The sector span depends only on the block number and size, never on the geometry.
    EXPECT_EQ(place.first_sector, row.block * per_block);
    EXPECT_EQ(place.last_sector, row.block * per_block + per_block - 1);
    // A row with no cluster only demands an empty span (first above last), not particular numbers.
    if (row.first_cluster > row.last_cluster) {
        EXPECT_GT(place.first_cluster, place.last_cluster) << "no cluster expected";
    } else {
        EXPECT_EQ(place.first_cluster, row.first_cluster);
        EXPECT_EQ(place.last_cluster, row.last_cluster);
    }
    EXPECT_EQ(place.before_clusters, row.before);
    EXPECT_EQ(place.past_clusters, row.past);
}

INSTANTIATE_TEST_SUITE_P(rows, BlockPlace, ::testing::ValuesIn(place_rows()), row_name());

// Cluster runs given to blocks_of_clusters, and the block runs they must turn into.
struct cover_row {
    const char* name;
    cluster_geometry geometry;
    int64_t block_size;
    std::vector<cluster_run> runs;
    std::vector<block_run> blocks;
};

void PrintTo(const cover_row& row, std::ostream* os) {
    *os << row.name;
}

// In two_runs_in_one_block, 64 KiB blocks are 128 sectors. Clusters 2 and 10 start at sectors 1120
// and 1136 (block 8), cluster 40 at 1196 (block 9), and cluster 1000 at 3116 (block 24). Blocks 8
// and 9 join, giving {8,9} and {24,24}.
std::vector<cover_row> cover_rows() {
    return {
        {"none", two_sector, 1024, {}, {}},
        {"clusters_are_blocks", two_sector, 1024, {{2, 2}, {5, 7}}, {{560, 560}, {563, 565}}},
        // Cluster 2 is the second half of block 632, cluster 3 the first of 633.
        {"runs_meeting_in_adjacent_blocks", odd_start, 1024, {{2, 2}, {3, 3}}, {{632, 633}}},
        {"gap_of_one_cluster_still_adjacent",
         odd_start,
         1024,
         {{137, 137}, {139, 139}},
         {{700, 701}}},
        {"two_runs_in_one_block",
         two_sector,
         65536,
         {{2, 2}, {10, 10}, {40, 40}, {1000, 1000}},
         {{8, 9}, {24, 24}}},
        {"sector_blocks", odd_start, 512, {{2, 4}, {10, 10}}, {{1265, 1267}, {1273, 1273}}},
    };
}

class BlocksOfClusters : public ::testing::TestWithParam<cover_row> {};

TEST_P(BlocksOfClusters, AscendingJoinedBlocks) {
    const cover_row& row = GetParam();
    // Comparing whole vectors checks order and joining too: runs must come out ascending, with
    // touching blocks merged into one run.
    EXPECT_EQ(blocks_of_clusters(row.runs, row.geometry, row.block_size), row.blocks);
}

INSTANTIATE_TEST_SUITE_P(rows, BlocksOfClusters, ::testing::ValuesIn(cover_rows()), row_name());

// Text fed to parse_block_list, and either the runs it must yield or the exact error it must give.
struct parse_row {
    const char* name;
    std::string text;
    int64_t block_size;
    std::vector<block_run> blocks;  // when accepted
    std::string error;              // empty: accepted
};

void PrintTo(const parse_row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<parse_row> parse_rows() {
    return {
        {"empty", "", 1024, {}, ""},
        {"blank_lines_and_blanks_around",
         "5\n\n  7 \n\t3\n5\r\n\n",
         1024,
         {{3, 3}, {5, 5}, {7, 7}},
         ""},
        {"no_final_line_end", "12", 1024, {{12, 12}}, ""},
        {"duplicates_once", "9\n9\n9\n", 1024, {{9, 9}}, ""},
        {"letter", "5\nx7\n", 1024, {}, "line 2: \"x7\" is not a block number"},
        {"minus", "\n-1\n", 1024, {}, "line 2: \"-1\" is not a block number"},
        {"two_numbers", "1 2\n", 1024, {}, "line 1: \"1 2\" is not a block number"},
        {"hexadecimal", "0x10\n", 1024, {}, "line 1: \"0x10\" is not a block number"},
        {"past_any_offset",
         "4\n99999999999999999999\n",
         1024,
         {},
         "line 2: block 99999999999999999999 is beyond any volume"},
        // 2^47 blocks of 64 KiB are 2^63 bytes.
        {"past_any_offset_of_large_blocks",
         "140737488355328\n",
         65536,
         {},
         "line 1: block 140737488355328 is beyond any volume"},
        {"large_block_that_fits",
         "140737488355326\n",
         65536,
         {{140737488355326, 140737488355326}},
         ""},
    };
}

class BlockListText : public ::testing::TestWithParam<parse_row> {};

TEST_P(BlockListText, AcceptedSortedOnceOrRefusedWithItsLine) {
    const parse_row& row = GetParam();
    std::vector<block_run> blocks;
    std::string error;
    // Returns whether the text was accepted; blocks or error is filled accordingly.
    const bool accepted = parse_block_list(row.text, row.block_size, blocks, error);
    // On a wrong verdict the message is printed, so an unexpected refusal shows its reason.
    EXPECT_EQ(accepted, row.error.empty()) << error;
    if (accepted) {
        EXPECT_EQ(blocks, row.blocks);
    } else {
        EXPECT_EQ(error, row.error);
    }
}

INSTANTIATE_TEST_SUITE_P(rows, BlockListText, ::testing::ValuesIn(parse_rows()), row_name());

TEST(BlockSize, PowersOfTwoFrom512To65536Only) {
    // Accepted sizes include both ends of the range, 512 and 65536.
    for (const int64_t bytes : {512, 1024, 2048, 4096, 32768, 65536}) {
        EXPECT_TRUE(block_size_usable(bytes)) << bytes;
    }
    // Refused: zero and negatives, 256 and 131072 just outside the range, and 1000, 1536 and
    // 65535, which are not powers of two.
    for (const int64_t bytes : {0, -1024, 256, 1000, 1536, 131072, 65535}) {
        EXPECT_FALSE(block_size_usable(bytes)) << bytes;
    }
}

// ---------------------------------------------------------------------------
// Through quorvane-cli on mkfs.fat images.

// The clusters marked bad in either FAT copy, read with the test's own reader.
std::set<int64_t> bad_clusters(const std::string& image) {
    // Union over both FAT copies, so a cluster marked in only one copy still counts as bad.
    std::set<int64_t> bad;
    for (int copy = 0; copy < 2; ++copy) {
        const std::vector<uint32_t> fat = fat_image::read_fat(image, copy);
        // Entries 0 and 1 of a FAT are not clusters, so the scan starts at 2.
        for (size_t c = 2; c < fat.size(); ++c) {
            if (byte_rule::is_bad(fat[c])) {
                bad.insert(static_cast<int64_t>(c));
            }
        }
    }
    return bad;
}

// The 512-byte sectors of a cluster, from the boot sector's layout.
int64_t first_sector_of(const fat_image::layout& geo, int64_t cluster) {
    // Cluster 2 is the first data cluster. With first_data_sector 1265 and one sector per cluster,
    // cluster 137 starts at sector 1400.
    return geo.first_data_sector + (cluster - 2) * geo.sectors_per_cluster;
}

// Which of the clusters have a sector in block b.
bool block_touches(const fat_image::layout& geo, int64_t block, int64_t block_size,
                   int64_t cluster) {
    const int64_t per_block = block_size / 512;
    const int64_t first = first_sector_of(geo, cluster);
    const int64_t last = first + geo.sectors_per_cluster - 1;
    // An inclusive overlap test of two sector spans. A 1024-byte block 700 covers sectors
    // 1400-1401, so with the geometry above it touches clusters 137 and 138.
    return block * per_block <= last && first <= block * per_block + per_block - 1;
}

std::string write_text(const std::string& path, const std::string& text) {
    // Binary mode keeps the text byte for byte, so tests can feed \r and blanks to the parser.
    // Truncation lets a path be reused.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Returning the path lets callers build the file inside an argument list.
    return path;
}

class BlockListCli : public ::testing::Test {
protected:
    // Each test gets its own temporary directory. XDG_STATE_HOME points inside it, so the tool's
    // state, such as the backups the dry runs look for, stays in that directory.
    void SetUp() override {
        dir = fat_image::temp_dir("badblocks");
        state = dir + "/state";
        // Held in an optional so it can be set here rather than at construction; it lasts as long
        // as the fixture.
        state_home.emplace("XDG_STATE_HOME", state);
    }

    cli_runner::result cli(const std::vector<std::string>& args) {
        return cli_runner::run(args, dir);
    }

    // bad-runs --format=badblocks: the numbers (every stdout line one), or a
    // failed expectation.
    std::vector<int64_t> listed_blocks(const std::string& image, int64_t block_size) {
        // An explicit block size is passed so callers choose the unit of the numbers.
        const auto listed = cli({"bad-runs", "--format=badblocks",
                                 "--block-size=" + std::to_string(block_size), image});
        EXPECT_EQ(listed.status, 0) << listed.err_text;
        std::vector<int64_t> blocks;
        for (const std::string& line : listed.out) {
            // Standard output must hold nothing but the numbers, one per line, so the output can
            // be given straight to mkfs.fat -l or mark-bad --from.
            EXPECT_FALSE(line.empty());
            EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos)
                << "only numbers on standard output: " << line;
            blocks.push_back(std::stoll(line));
        }
        EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
        // On a sorted vector, adjacent_find finds any repeat. Together with the check above, this
        // means strictly ascending.
        EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end())
            << "each block once";
        return blocks;
    }

    // One number per line with a final line end, the shape badblocks -o writes and mkfs.fat -l
    // reads.
    std::string list_file(const std::vector<int64_t>& blocks, const std::string& name) {
        std::string text;
        for (const int64_t b : blocks) {
            text += std::to_string(b) + "\n";
        }
        return write_text(dir + "/" + name, text);
    }

    std::string dir;
    std::string state;
    std::optional<scoped_env> state_home;
};

// The blocks listed for the bad clusters are exactly those that hold a
// sector of a bad cluster.
void expect_blocks_cover(const std::vector<int64_t>& blocks, const std::set<int64_t>& bad,
                         const fat_image::layout& geo, int64_t block_size) {
    // Each sector of each bad cluster, divided by per_block, names the block holding it. With
    // one-sector clusters, two bad neighbours can fall in one 1024-byte block, and that block is
    // expected once.
    const int64_t per_block = block_size / 512;
    std::set<int64_t> expected;
    for (const int64_t c : bad) {
        const int64_t first = first_sector_of(geo, c);
        for (int64_t s = first; s < first + geo.sectors_per_cluster; ++s) {
            expected.insert(s / per_block);
        }
    }
    // Compared as sets; order and repeats are already checked in listed_blocks.
    EXPECT_EQ(std::set<int64_t>(blocks.begin(), blocks.end()), expected);
}

// After marking a block list made from `original`, the bad clusters are the
// original ones and those sharing a listed block with one of them.
void expect_widened_by_blocks(const std::set<int64_t>& marked, const std::set<int64_t>& original,
                              const std::vector<int64_t>& blocks, const fat_image::layout& geo,
                              int64_t block_size) {
    // Marking by blocks may only add clusters; no cluster of the original set may disappear.
    for (const int64_t c : original) {
        EXPECT_EQ(marked.count(c), 1U) << "cluster " << c << " lost";
    }
    for (const int64_t c : marked) {
        if (original.count(c) != 0) {
            continue;
        }
        // An extra cluster is allowed only if one listed block touches both it and some cluster of
        // the original set, meaning it was swept in by a block it shares.
        const bool shares = std::any_of(blocks.begin(), blocks.end(), [&](int64_t b) {
            return block_touches(geo, b, block_size, c) &&
                   std::any_of(original.begin(), original.end(),
                               [&](int64_t o) { return block_touches(geo, b, block_size, o); });
        });
        EXPECT_TRUE(shares) << "cluster " << c << " marked without sharing a block";
    }
}

// A mkfs.fat geometry, the clusters to mark on it, and whether 1024-byte blocks map back to
// exactly those clusters.
struct mkfs_row {
    const char* name;
    int sectors_per_cluster;
    int64_t size_kib;
    std::vector<int64_t> bad;
    bool exact;  // 1024-byte blocks are whole clusters
};

void PrintTo(const mkfs_row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<mkfs_row> mkfs_rows() {
    return {
        {"two_sector_clusters",
         2,
         70000,
         {3000, 3001, 3002, 3003, 5000, 20000, 20001, 69000},
         true},
        // A lone cluster shares its block with a neighbour, which both
        // mkfs.fat -l and mark-bad then mark too.
        {"one_sector_clusters", 1, 40000, {3000, 3001, 5000, 20001, 78000}, false},
    };
}

class BlockListMkfs : public BlockListCli, public ::testing::WithParamInterface<mkfs_row> {};

TEST_P(BlockListMkfs, ListReadByMkfsGivesTheSameBadClustersAsMarkBad) {
    const mkfs_row& row = GetParam();
    const std::string options = "-i 1A2B3C4D";
    const std::string image = dir + "/marked.img";
    ASSERT_EQ(fat_image::make(image, row.size_kib, row.sectors_per_cluster, options).status, 0);
    ASSERT_EQ(fat_image::put_file(image, "PHOTO.JPG", fat_image::pattern(70000, 2)).status, 0);
    ASSERT_TRUE(fat_image::mark_bad(image, row.bad));
    const std::set<int64_t> original(row.bad.begin(), row.bad.end());
    // Snapshot taken before listing, to show that bad-runs leaves the image untouched.
    const std::vector<uint8_t> before = fat_image::read_all(image);
    const auto geo = fat_image::read_layout(image);
    ASSERT_TRUE(geo);

    // A first listing at the default block size, checked only for its tally on standard error.
    // Here N is the size of row.bad, for example 8 for two_sector_clusters.
    const auto listed = cli({"bad-runs", "--format=badblocks", image});
    ASSERT_EQ(listed.status, 0) << listed.err_text;
    EXPECT_TRUE(cli_runner::has_line(listed.err,
                                     ";" + std::to_string(row.bad.size()) + " bad clusters in all"))
        << "the count line goes to standard error: " << listed.err_text;
    // The 1024-byte listing is what mkfs.fat -l expects.
    const std::vector<int64_t> blocks = listed_blocks(image, 1024);
    EXPECT_EQ(fat_image::read_all(image), before) << "listing only reads";
    expect_blocks_cover(blocks, original, *geo, 1024);
    const std::string list = list_file(blocks, "bad.list");

    // mkfs.fat -l marks the clusters of each listed block on a fresh volume
    // of the same geometry.
    const std::string by_mkfs = dir + "/by-mkfs.img";
    // Same size, cluster size and options as the marked image. The two assertions below confirm
    // the layout matches, since otherwise the same block numbers would land on other clusters.
    const auto made = fat_image::make(by_mkfs, row.size_kib, row.sectors_per_cluster,
                                      options + " -l " + quote(list));
    ASSERT_EQ(made.status, 0) << made.output;
    const auto mkfs_geo = fat_image::read_layout(by_mkfs);
    ASSERT_TRUE(mkfs_geo);
    ASSERT_EQ(mkfs_geo->first_data_sector, geo->first_data_sector);
    ASSERT_EQ(mkfs_geo->count_of_clusters, geo->count_of_clusters);
    const std::set<int64_t> mkfs_bad = bad_clusters(by_mkfs);
    // With exact rows, the round trip through blocks gives back row.bad. Otherwise mkfs.fat must
    // have marked more, and only clusters that share a block with a bad one.
    if (row.exact) {
        EXPECT_EQ(mkfs_bad, original);
    } else {
        EXPECT_NE(mkfs_bad, original) << "the row is meant to widen";
        expect_widened_by_blocks(mkfs_bad, original, blocks, *geo, 1024);
    }

    // mark-bad reads the same list the same way.
    const std::string by_cli = dir + "/by-cli.img";
    ASSERT_EQ(fat_image::make(by_cli, row.size_kib, row.sectors_per_cluster, options).status, 0);
    // No --block-size here, so mark-bad must read the list in the 1024-byte units mkfs.fat uses
    // and reach the very same set.
    const auto marked = cli({"mark-bad", "--from=" + list, by_cli});
    EXPECT_EQ(marked.status, 0) << marked.err_text;
    EXPECT_EQ(bad_clusters(by_cli), mkfs_bad);
    // Both FAT copies must agree, and fsck must pass the result.
    EXPECT_TRUE(fat_image::fats_equal(by_cli));
    const auto checked = fat_image::fsck(by_cli);
    EXPECT_EQ(checked.status, 0) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(rows, BlockListMkfs, ::testing::ValuesIn(mkfs_rows()), row_name());

struct size_row {
    const char* name;
    int sectors_per_cluster;
    int64_t size_kib;
    int64_t block_size;
};

void PrintTo(const size_row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<size_row> size_rows() {
    return {
        {"sectors_on_one_sector_clusters", 1, 40000, 512},
        {"sectors_on_two_sector_clusters", 2, 70000, 512},
        {"4096_on_one_sector_clusters", 1, 40000, 4096},
        {"4096_on_two_sector_clusters", 2, 70000, 4096},
        {"65536_on_two_sector_clusters", 2, 70000, 65536},
    };
}

class BlockSizes : public BlockListCli, public ::testing::WithParamInterface<size_row> {};

TEST_P(BlockSizes, ListedThenMarkedOnAFreshVolume) {
    const size_row& row = GetParam();
    // A pair of neighbours (3005, 3006) and isolated clusters spread over the volume.
    const std::vector<int64_t> bad = {3000, 3005, 3006, 4100, 20001, 60000};
    const std::string image = dir + "/marked.img";
    ASSERT_EQ(fat_image::make(image, row.size_kib, row.sectors_per_cluster, "-i 11112222").status,
              0);
    ASSERT_TRUE(fat_image::mark_bad(image, bad));
    const auto geo = fat_image::read_layout(image);
    ASSERT_TRUE(geo);
    const std::set<int64_t> original(bad.begin(), bad.end());
    const std::vector<int64_t> blocks = listed_blocks(image, row.block_size);
    expect_blocks_cover(blocks, original, *geo, row.block_size);

    const std::string fresh = dir + "/fresh.img";
    ASSERT_EQ(fat_image::make(fresh, row.size_kib, row.sectors_per_cluster, "-i 11112222").status,
              0);
    // Snapshot of the fresh image, so byte_rule can check that marking changed only what it may.
    const std::vector<uint8_t> before = fat_image::read_all(fresh);
    const auto marked = cli({"mark-bad", "--block-size=" + std::to_string(row.block_size),
                             "--from=" + list_file(blocks, "bad.list"), fresh});
    EXPECT_EQ(marked.status, 0) << marked.err_text;
    const std::set<int64_t> now = bad_clusters(fresh);
    // A 512-byte block is one sector and lies in one cluster, so the marks come back unchanged.
    // Larger blocks can span several clusters, up to 128 one-sector clusters for 65536 bytes, and
    // widen the set.
    if (row.block_size == 512) {
        EXPECT_EQ(now, original) << "a sector lies in one cluster";
    } else {
        expect_widened_by_blocks(now, original, blocks, *geo, row.block_size);
    }
    const auto broken =
        byte_rule::violations(before, fat_image::read_all(fresh), byte_rule::mode::mark_bad);
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    // The fresh image holds no file and no mark, so every touched cluster is newly marked and
    // every other count is zero.
    EXPECT_TRUE(cli_runner::has_line(
        marked.out, ";" + std::to_string(now.size()) +
                        " clusters marked bad, 0 already marked bad, 0 kept because they hold "
                        "data or the file system refers to them, 0 blocks outside the clusters"));
}

INSTANTIATE_TEST_SUITE_P(rows, BlockSizes, ::testing::ValuesIn(size_rows()), row_name());

TEST_F(BlockListCli, TheRealBadblocksFindsNothingAndMarkBadMarksNothing) {
    // Skipped rather than failed where badblocks is not installed; the sbin paths are checked
    // because it is often installed there.
    if (fat_image::run(
            "command -v badblocks || test -x /usr/sbin/badblocks || test -x /sbin/badblocks")
            .status != 0) {
        GTEST_SKIP() << "badblocks (e2fsprogs) is not installed";
    }
    const std::string image = dir + "/card.img";
    ASSERT_EQ(fat_image::make(image, 40000).status, 0);
    ASSERT_EQ(fat_image::put_file(image, "PHOTO.JPG", fat_image::pattern(70000, 2)).status, 0);
    const std::string list = dir + "/found.list";
    // The sbin directories are added to PATH for the same reason. -b 1024 makes the list's units
    // match mark-bad's default.
    const auto scanned = fat_image::run("PATH=$PATH:/usr/sbin:/sbin badblocks -b 1024 -o " +
                                        quote(list) + " " + quote(image));
    ASSERT_EQ(scanned.status, 0) << scanned.output;
    std::ifstream in(list, std::ios::binary);
    ASSERT_TRUE(in.good()) << "badblocks wrote no list";
    // An empty output file: an image file yields no read errors.
    EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << "an image has no bad blocks";

    const std::vector<uint8_t> before = fat_image::read_all(image);
    // "--from" given as its own argument, the two-word form of the option.
    const auto marked = cli({"mark-bad", "--from", list, image});
    EXPECT_EQ(marked.status, 0) << marked.err_text;
    EXPECT_TRUE(cli_runner::has_line(marked.out,
                                     ";0 clusters marked bad, 0 already marked bad, 0 kept because "
                                     "they hold data or the file system refers to them, 0 blocks "
                                     "outside the clusters"));
    // Marking an empty list changes no byte.
    EXPECT_EQ(fat_image::read_all(image), before);
}

TEST_F(BlockListCli, AHandMadeListMarksOnlyFreeClustersAndNamesEveryOtherBlock) {
    // -R 33 puts cluster 2 at an odd sector: each 1024-byte block in the data
    // region spans two clusters, and one spans the FAT's end and cluster 2.
    const std::string image = dir + "/card.img";
    ASSERT_EQ(fat_image::make(image, 40000, 1, "-R 33 -i 1A2B3C4D").status, 0);
    ASSERT_EQ(fat_image::make_dir(image, "DOCS").status, 0);
    ASSERT_EQ(fat_image::put_file(image, "DOCS/LETTER.TXT", fat_image::pattern(5000, 1)).status, 0);
    ASSERT_EQ(fat_image::put_file(image, "PHOTO.JPG", fat_image::pattern(70000, 2)).status, 0);
    const auto geo = fat_image::read_layout(image);
    ASSERT_TRUE(geo);
    // Asserted because the expected lines below rely on two clusters sharing each data block.
    ASSERT_EQ(geo->first_data_sector % 2, 1)
        << "the image must start its clusters at an odd sector";
    // With one sector per cluster, a 1024-byte block is two sectors. A cluster's block is its
    // first sector halved: with first_data_sector 1265, clusters 137 and 138 (sectors 1400 and
    // 1401) both map to block 700.
    auto block_of = [&](int64_t cluster) { return first_sector_of(*geo, cluster) / 2; };
    // One sector per cluster, so this is the first sector past the last cluster.
    const int64_t clusters_end = geo->first_data_sector + geo->count_of_clusters;

    // A cluster in the middle of each file's chain, and the cluster the block
    // of it shares with it (both in the same file: the chains are contiguous).
    const auto photo_first = fat_image::first_cluster_of(image, "/PHOTO.JPG");
    const auto letter_first = fat_image::first_cluster_of(image, "/DOCS/LETTER.TXT");
    ASSERT_TRUE(photo_first && letter_first);
    const std::vector<int64_t> photo = fat_image::chain_of(image, 0, *photo_first);
    const std::vector<int64_t> letter = fat_image::chain_of(image, 0, *letter_first);
    ASSERT_GE(photo.size(), 100U);
    ASSERT_GE(letter.size(), 8U);
    const int64_t photo_block = block_of(photo[60]);
    const int64_t letter_block = block_of(letter[4]);
    // The inverse of block_of for an odd first data sector: sector 2b belongs to cluster 2b-fds+2
    // and sector 2b+1 to the next. For block 700 and fds 1265 that is 1400-1265+2 = 137, then 138.
    auto pair_of = [&](int64_t block) {
        const int64_t first = block * 2 - geo->first_data_sector + 2;
        return std::vector<int64_t>{first, first + 1};
    };
    // Both halves of each chosen block must be in the same file, so each block yields two clusters
    // refused for that file.
    for (const int64_t c : pair_of(photo_block)) {
        ASSERT_NE(std::find(photo.begin(), photo.end(), c), photo.end()) << c;
    }
    for (const int64_t c : pair_of(letter_block)) {
        ASSERT_NE(std::find(letter.begin(), letter.end(), c), letter.end()) << c;
    }
    // A cluster that holds data no file owns (a lost chain of one), and a
    // pair already marked bad.
    const int64_t lost_block = block_of(40001);
    // Only the first half gets an end-of-chain entry in both copies, with no directory entry
    // pointing at it: a lost chain of one. The second half stays free and is marked.
    const int64_t lost = pair_of(lost_block)[0];
    ASSERT_TRUE(fat_image::write_entry(image, 0, lost, 0x0FFFFFFF));
    ASSERT_TRUE(fat_image::write_entry(image, 1, lost, 0x0FFFFFFF));
    const int64_t already_block = block_of(50001);
    // A pair marked before the run counts as "already marked bad", not as newly marked.
    ASSERT_TRUE(fat_image::mark_bad(image, pair_of(already_block)));
    const int64_t free_block = block_of(30001);
    // Covers sectors fds-1, the last sector before the data, and fds, which is cluster 2. Only
    // that sector is reported as outside; cluster 2 is refused separately.
    const int64_t straddling_block = geo->first_data_sector / 2;
    // Ten blocks past the last cluster; it is listed twice.
    const int64_t past_block = clusters_end / 2 + 10;
    // A block a few sectors past the reserved area, in the FAT region, wholly before the first
    // cluster.
    const int64_t fat_block = (geo->reserved_sectors + 5) / 2;

    // The text mixes an empty line, surrounding blanks and repeats of free_block and past_block,
    // so parsing and de-duplication are exercised along with every kind of block.
    const std::string text =
        "0\n" + std::to_string(fat_block) + "\n\n" + std::to_string(straddling_block) + "\n  " +
        std::to_string(free_block) + "  \n" + std::to_string(free_block) + "\n" +
        std::to_string(photo_block) + "\n" + std::to_string(letter_block) + "\n" +
        std::to_string(lost_block) + "\n" + std::to_string(already_block) + "\n" +
        std::to_string(past_block) + "\n" + std::to_string(past_block) + "\n";
    const std::string list = write_text(dir + "/hand.list", text);
    const std::vector<uint8_t> before = fat_image::read_all(image);

    const auto marked = cli({"mark-bad", "--from=" + list, image});
    // Exit status 1: the run completes, but some listed clusters or blocks were left unmarked.
    EXPECT_EQ(marked.status, 1) << marked.err_text;
    const std::string before_clusters =
        " not marked: it lies before the first cluster (boot sector, reserved sectors or FAT)";
    // Expected tally: marked 3 (the free pair and the lost block's second half); already 2; kept 6
    // (cluster 2, two of the letter, two of the photo and the lost cluster); outside 4 (block 0,
    // fat_block, the straddling block and past_block counted once).
    const std::vector<std::string> lines = {
        ";Block 0" + before_clusters,
        ";Block " + std::to_string(fat_block) + before_clusters,
        ";Block " + std::to_string(straddling_block) + ": sectors " +
            std::to_string(geo->first_data_sector - 1) + "-" +
            std::to_string(geo->first_data_sector - 1) +
            " lie before the first cluster and are not marked",
        ";Block " + std::to_string(past_block) + " not marked: it lies past the last cluster",
        ";Cluster 2 (block " + std::to_string(straddling_block) +
            ") not marked: it holds the root directory",
        ";Cluster " + std::to_string(pair_of(letter_block)[0]) + " (block " +
            std::to_string(letter_block) + ") not marked: it holds data of /DOCS/LETTER.TXT",
        ";Cluster " + std::to_string(pair_of(letter_block)[1]) + " (block " +
            std::to_string(letter_block) + ") not marked: it holds data of /DOCS/LETTER.TXT",
        ";Cluster " + std::to_string(pair_of(photo_block)[0]) + " (block " +
            std::to_string(photo_block) + ") not marked: it holds data of /PHOTO.JPG",
        ";Cluster " + std::to_string(pair_of(photo_block)[1]) + " (block " +
            std::to_string(photo_block) + ") not marked: it holds data of /PHOTO.JPG",
        ";Cluster " + std::to_string(lost) + " (block " + std::to_string(lost_block) +
            ") not marked: it holds data that no file or directory reachable from the root owns",
        // Free: the other half of the lost cluster's block, and the free pair.
        ";3 clusters marked bad, 2 already marked bad, 6 kept because they hold data or the "
        "file system refers to them, 4 blocks outside the clusters",
    };
    for (const std::string& line : lines) {
        EXPECT_TRUE(cli_runner::has_line(marked.out, line)) << line << "\n"
                                                            << cli_runner::joined(marked.out);
    }
    // One line per refused block or cluster, whatever the duplicates.
    EXPECT_EQ(cli_runner::count_prefixed(marked.out, ";Block "), 4);
    EXPECT_EQ(cli_runner::count_prefixed(marked.out, ";Cluster "), 6)
        << cli_runner::joined(marked.out);
    EXPECT_TRUE(cli_runner::has_line(
        marked.err,
        "quorvane-cli: 6 listed clusters and 4 listed blocks were not marked; the "
        "task log above says why"))
        << marked.err_text;

    // Exactly the free clusters changed, free to bad, in both copies.
    const std::vector<uint8_t> after = fat_image::read_all(image);
    const auto broken = byte_rule::violations(before, after, byte_rule::mode::mark_bad);
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    std::set<std::pair<int, int64_t>> changed;
    // Each changed FAT entry, in either copy, must have become the bad mark.
    for (const byte_rule::entry_change& change : byte_rule::fat_entry_changes(before, after)) {
        changed.insert({change.copy, change.cluster});
        EXPECT_EQ(change.after & 0x0FFFFFFF, bad_word);
    }
    std::set<std::pair<int, int64_t>> expected;
    // Exactly the three newly marked clusters, in both copies, and nothing else.
    for (const int64_t c :
         {pair_of(free_block)[0], pair_of(free_block)[1], pair_of(lost_block)[1]}) {
        expected.insert({0, c});
        expected.insert({1, c});
    }
    EXPECT_EQ(changed, expected) << byte_rule::describe(
        byte_rule::fat_entry_changes(before, after));
    // Both files still read back with their original contents.
    EXPECT_EQ(fat_image::get_file(image, "DOCS/LETTER.TXT"), fat_image::pattern(5000, 1));
    EXPECT_EQ(fat_image::get_file(image, "PHOTO.JPG"), fat_image::pattern(70000, 2));
}

// ---------------------------------------------------------------------------
// Dry runs.

// The endpoint of a dry run keeps every write from the medium and answers
// the written sectors back, alone and within longer reads.
TEST(DryRunEndpoint, KeepsWritesAndAnswersThemBack) {
    // Sixteen sectors, each filled with its own index, so any byte read back shows which sector it
    // came from.
    memory_volume medium(16);
    for (int64_t s = 0; s < 16; ++s) {
        std::fill_n(medium.sector_data(s), 512, static_cast<uint8_t>(s));
    }
    medium.medium_length = 16;
    const std::vector<uint8_t> original = medium.bytes();
    dry_run_endpoint dry(medium);

    std::vector<uint8_t> sector(512, 0xA5);
    EXPECT_EQ(dry.write_sector(3, sector.data()), 0);
    std::vector<uint8_t> two(1024, 0x5A);
    // Writes sectors 7 and 8, which, with sector 3, makes the three held sectors counted below.
    EXPECT_EQ(dry.write_sectors_to_medium(7, 2, two.data()), 0);
    EXPECT_EQ(dry.sync_medium(), 0);
    // Outside the medium, as the volume's own endpoint answers.
    EXPECT_EQ(dry.write_sector(16, sector.data()), -1);
    EXPECT_EQ(dry.write_sector(-5, sector.data()), -1);
    EXPECT_EQ(medium.writes(), 0);
    EXPECT_EQ(medium.bytes(), original);
    EXPECT_EQ(dry.sectors_held(), 3U);
    EXPECT_EQ(dry.medium_sectors(), 16);

    std::vector<uint8_t> read(512);
    ASSERT_EQ(dry.read_sector(3, read.data()), 0);
    EXPECT_EQ(read, sector);
    ASSERT_EQ(dry.read_sector(4, read.data()), 0);
    EXPECT_EQ(read, std::vector<uint8_t>(512, 4));
    // A longer read from the medium: held sectors over what the medium holds.
    std::vector<uint8_t> run(6 * 512);
    ASSERT_EQ(dry.read_sectors_from_medium(2, 6, run.data()), 0);
    // Sectors 2 to 7 in order: 2, 4, 5 and 6 come from the medium, while 3 and 7 come from the
    // held writes.
    const std::vector<uint8_t> expected_fill = {2, 0xA5, 4, 5, 6, 0x5A};
    for (size_t i = 0; i < expected_fill.size(); ++i) {
        EXPECT_EQ(std::count(run.begin() + static_cast<std::ptrdiff_t>(i * 512),
                             run.begin() + static_cast<std::ptrdiff_t>((i + 1) * 512),
                             expected_fill[i]),
                  512)
            << "sector " << i + 2;
    }
    // The medium offers no longer transfers; neither does the dry endpoint.
    EXPECT_EQ(dry.read_sectors(0, 4, run.data()), -2);
}

// A command run with --dry-run, the matching real command, and the words that alone may differ
// between their outputs.
struct dry_row {
    const char* name;
    // Arguments of the dry run and of the real one; IMAGE, BACKUP and LIST
    // stand for the files the test makes.
    std::vector<std::string> dry;
    std::vector<std::string> real;
    std::string dry_words;   // in the dry run's count line
    std::string real_words;  // in its place in the real run's
    // The byte rule the real run's changes must obey: unmark frees marks, while restore and
    // marking set them.
    byte_rule::mode mode;
};

void PrintTo(const dry_row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<dry_row> dry_rows() {
    return {
        {"unmark",
         {"unmark", "--dry-run", "IMAGE"},
         {"unmark", "--no-backup", "IMAGE"},
         " clusters would be freed, ",
         " clusters freed, ",
         byte_rule::mode::mark_good},
        {"unmark_with_read_test",
         {"unmark", "--dry-run", "--verify", "IMAGE"},
         {"unmark", "--verify", "--no-backup", "IMAGE"},
         " clusters would be freed, ",
         " clusters freed, ",
         byte_rule::mode::mark_good},
        {"restore",
         {"restore", "--dry-run", "IMAGE", "BACKUP"},
         {"restore", "IMAGE", "BACKUP"},
         " bad marks would be restored, ",
         " bad marks restored, ",
         byte_rule::mode::mark_bad},
        {"mark_bad_list",
         {"mark-bad", "--dry-run", "--from=LIST", "IMAGE"},
         {"mark-bad", "--from=LIST", "IMAGE"},
         " clusters would be marked bad, ",
         " clusters marked bad, ",
         byte_rule::mode::mark_bad},
        {"run_marking_bad",
         {"run", "--dry-run", "--mark as bad cluster 40000 count 9 on volume IMAGE"},
         {"run", "--mark as bad cluster 40000 count 9 on volume IMAGE"},
         " clusters would be marked bad",
         " clusters marked bad",
         byte_rule::mode::mark_bad},
    };
}

class DryRun : public BlockListCli, public ::testing::WithParamInterface<dry_row> {
protected:
    // Replaces the first placeholder found in each argument, once, so it also works inside longer
    // arguments: "--from=LIST" becomes "--from=" followed by the list's path.
    std::vector<std::string> with_files(const std::vector<std::string>& args) {
        std::vector<std::string> filled;
        for (std::string arg : args) {
            for (const auto& [word, path] : {std::pair<std::string, std::string>{"IMAGE", image},
                                             {"BACKUP", backup},
                                             {"LIST", list}}) {
                if (const size_t at = arg.find(word); at != std::string::npos) {
                    arg.replace(at, word.size(), path);
                    break;
                }
            }
            filled.push_back(arg);
        }
        return filled;
    }

    std::string image;
    std::string backup;
    std::string list;
};

TEST_P(DryRun, WritesNothingAndSaysWhatTheRealRunSays) {
    const dry_row& row = GetParam();
    image = dir + "/card.img";
    backup = dir + "/card.bad";
    ASSERT_EQ(fat_image::make(image, 40000, 1, "-i 1A2B3C4D").status, 0);
    ASSERT_EQ(fat_image::put_file(image, "PHOTO.JPG", fat_image::pattern(70000, 2)).status, 0);
    const auto photo_first = fat_image::first_cluster_of(image, "/PHOTO.JPG");
    ASSERT_TRUE(photo_first);
    // Bad runs, one of them where PHOTO.JPG starts (kept by an un-marking,
    // and by a list whose block holds it).
    ASSERT_TRUE(fat_image::mark_bad(image, {3000, 3001, 3002, 5000, 20000, 20001, *photo_first}));
    // Backed up before any unmarking, so restore has marks to put back.
    ASSERT_EQ(cli({"backup", image, backup}).status, 0);
    if (row.mode == byte_rule::mode::mark_bad) {
        // Something left to mark: the marks that nothing refers to are gone.
        ASSERT_EQ(cli({"unmark", "--no-backup", image}).status, 0);
    }
    const auto geo = fat_image::read_layout(image);
    ASSERT_TRUE(geo);
    std::vector<int64_t> blocks;
    // Built with one sector per cluster, so a cluster's first sector halved is its 1024-byte
    // block. int64_t{} gives the initializer list one element type alongside *photo_first.
    for (const int64_t c : {int64_t{3000}, int64_t{5000}, int64_t{20000}, *photo_first}) {
        blocks.push_back(first_sector_of(*geo, c) / 2);
    }
    // Sorted because the photo's cluster may lie anywhere among the others.
    std::sort(blocks.begin(), blocks.end());
    list = list_file(blocks, "bad.list");

    const std::vector<uint8_t> before = fat_image::read_all(image);
    const auto dry = cli(with_files(row.dry));
    EXPECT_EQ(fat_image::read_all(image), before) << "a dry run writes nothing";
    // No backups directory may appear under the state directory set in SetUp.
    EXPECT_NE(fat_image::run("test -e " + quote(state + "/quorvane/backups")).status, 0)
        << "a dry run writes no backup";
    // Task log lines start with ';'; a dry run must still print them.
    EXPECT_GT(cli_runner::count_prefixed(dry.out, ";"), 0);

    const auto real = cli(with_files(row.real));
    EXPECT_EQ(real.status, dry.status) << real.err_text;
    const std::vector<uint8_t> after = fat_image::read_all(image);
    // Proves the dry run had real work that it declined to do, rather than having nothing to
    // change.
    EXPECT_NE(after, before) << "the real run had something to change";
    const auto broken = byte_rule::violations(before, after, row.mode);
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);

    // The same lines, the count line's words apart.
    std::vector<std::string> expected = dry.out;
    int worded = 0;
    for (std::string& line : expected) {
        if (const size_t at = line.find(row.dry_words); at != std::string::npos) {
            line.replace(at, row.dry_words.size(), row.real_words);
            ++worded;
        }
    }
    // Exactly one line, the count line, may carry the dry-run wording.
    EXPECT_EQ(worded, 1) << cli_runner::joined(dry.out);
    EXPECT_EQ(real.out, expected) << "dry:\n"
                                  << cli_runner::joined(dry.out) << "real:\n"
                                  << cli_runner::joined(real.out);
}

INSTANTIATE_TEST_SUITE_P(rows, DryRun, ::testing::ValuesIn(dry_rows()), row_name());

// A refused command, its exit status and a piece of its error text.
struct usage_row {
    const char* name;
    std::vector<std::string> args;  // IMAGE and LIST stand for the test's files
    int status;
    std::string said;  // part of standard error
};

void PrintTo(const usage_row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<usage_row> usage_rows() {
    return {
        {"block_size_not_a_power_of_two",
         {"bad-runs", "--format=badblocks", "--block-size=1000", "IMAGE"},
         2,
         "1000 is not a block size in bytes: a power of two from 512 to 65536"},
        {"block_size_too_small",
         {"mark-bad", "--block-size=256", "--from=LIST", "IMAGE"},
         2,
         "256 is not a block size"},
        {"block_size_too_large",
         {"mark-bad", "--block-size=131072", "--from=LIST", "IMAGE"},
         2,
         "131072 is not a block size"},
        {"block_size_of_the_runs_format",
         {"bad-runs", "--block-size=4096", "IMAGE"},
         2,
         "--block-size: needs --format=badblocks"},
        {"unknown_format", {"bad-runs", "--format=blocks", "IMAGE"}, 2, "--format"},
        {"list_line_refused",
         {"mark-bad", "--from=BADLIST", "IMAGE"},
         2,
         "bad.txt: line 3: \"12a\" is not a block number"},
        {"list_missing",
         {"mark-bad", "--from=/nonexistent/list", "IMAGE"},
         2,
         "quorvane-cli: /nonexistent/list: No such file or directory"},
        {"list_required", {"mark-bad", "IMAGE"}, 2, "--from is required"},
        {"dry_run_with_write_test",
         {"unmark", "--dry-run", "--verify=write", "IMAGE"},
         2,
         "--dry-run: cannot be combined with --verify=write"},
        {"volume_missing",
         {"mark-bad", "--from=LIST", "/nonexistent/card.img"},
         3,
         "quorvane-cli: /nonexistent/card.img: No such file or directory"},
    };
}

class BlockListUsage : public BlockListCli, public ::testing::WithParamInterface<usage_row> {};

TEST_P(BlockListUsage, RefusedWithAPlainLineAndNothingWritten) {
    const usage_row& row = GetParam();
    const std::string image = dir + "/card.img";
    ASSERT_EQ(fat_image::make(image, 40000).status, 0);
    // One existing mark, so any stray write to the FAT would change the bytes compared below.
    ASSERT_TRUE(fat_image::mark_bad(image, {3000}));
    const std::string list = write_text(dir + "/good.txt", "5000\n");
    const std::string bad_list = write_text(dir + "/bad.txt", "5000\n\n12a\n6000\n");
    std::vector<std::string> args;
    // BADLIST is tried before LIST because "BADLIST" contains "LIST"; the other order would leave
    // "BAD" in front of the good list's path.
    for (std::string arg : row.args) {
        for (const auto& [word, path] : {std::pair<std::string, std::string>{"IMAGE", image},
                                         {"BADLIST", bad_list},
                                         {"LIST", list}}) {
            if (const size_t at = arg.find(word); at != std::string::npos) {
                arg.replace(at, word.size(), path);
                break;
            }
        }
        args.push_back(arg);
    }
    const std::vector<uint8_t> before = fat_image::read_all(image);
    const auto refused = cli(args);
    EXPECT_EQ(refused.status, row.status) << refused.err_text;
    EXPECT_NE(refused.err_text.find(row.said), std::string::npos) << refused.err_text;
    // Whatever the reason for refusal, the image is left as it was.
    EXPECT_EQ(fat_image::read_all(image), before);
}

INSTANTIATE_TEST_SUITE_P(rows, BlockListUsage, ::testing::ValuesIn(usage_rows()), row_name());

}  // namespace
