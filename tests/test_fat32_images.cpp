// Marking good on images made by mkfs.fat, checked with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat32/partition_fat32.h"
#include "tests/support/fat_image.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_volume.h"

namespace {

// Runs one marking over an image file through an in-memory copy and saves it back.
int32_t mark_image(const std::string& image, int32_t unit, int64_t first, int32_t state,
                   int64_t last, int32_t* write_back_error) {
    // The negative codes from -1000 to -1002 mark a failed load, mount or save, so they stay apart
    // from the values mark_items returns. On success the result of mark_items passes through
    // unchanged.
    memory_volume volume;
    if (!volume.load(image)) {
        return -1000;
    }
    krPartitionFAT32 partition;
    partition.endpoint = &volume;
    if (partition.mount() != 0) {
        return -1001;
    }
    partition.attach_progress(nullptr);
    int32_t result = partition.mark_items(unit, first, &state, last);
    // Changes to cached FAT sectors reach the in-memory volume at flush, so flush has to come
    // before the volume is saved back to the file.
    partition.flush();
    partition.close();
    *write_back_error = partition.write_back_error;
    return volume.save(image) ? result : -1002;
}

// One image layout per run: fat_image::make gets the sectors per cluster and the image size in
// KiB.
struct image_case {
    int sectors_per_cluster;
    int64_t size_kib;
};

class ImageMarking : public ::testing::TestWithParam<image_case> {};

TEST_P(ImageMarking, GoodFreesBadClustersAndKeepsFiles) {
    const image_case c = GetParam();
    const std::string dir = fat_image::temp_dir("mark-good");
    const std::string image = dir + "/v.img";
    auto made = fat_image::make(image, c.size_kib, c.sectors_per_cluster);
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(fat_image::make_dir(image, "DOCS").status, 0);
    // The files cover several cases: data spanning many clusters, a one-byte file, one in a
    // subdirectory, and an empty file that holds no cluster. All of them must read back unchanged
    // after the marking.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"A.BIN", fat_image::pattern(70000, 1)},
        {"DOCS/B.TXT", fat_image::pattern(1, 2)},
        {"DOCS/C.DAT", fat_image::pattern(512 * 300 + 17, 3)},
        {"EMPTY", {}},
    };
    for (const auto& [name, bytes] : files) {
        auto put = fat_image::put_file(image, name, bytes);
        ASSERT_EQ(put.status, 0) << name << ": " << put.output;
    }
    auto geo = fat_image::read_layout(image);
    ASSERT_TRUE(geo.has_value());
    // Data clusters are numbered from 2, so N clusters run from 2 to N+1. For example, 100
    // clusters give 2..101.
    const int64_t last = geo->count_of_clusters + 1;
    // Free clusters only, some sharing a FAT sector, some at sector edges, the last one.
    const std::vector<int64_t> bad = {1000, 1001, 1023, 1024, 5000, 40000, last - 1, last};
    // Every chosen cluster must be free before it is marked bad, so freeing it later cannot cut
    // into any file.
    std::vector<uint32_t> fat_before = fat_image::read_fat(image, 0);
    for (int64_t cluster : bad) {
        ASSERT_EQ(fat_before[static_cast<size_t>(cluster)], 0u)
            << "cluster " << cluster << " is in use";
    }
    ASSERT_TRUE(fat_image::mark_bad(image, bad));
    // The FAT is read again after the bad marks are written, so the comparison below starts from
    // entries that already hold them.
    fat_before = fat_image::read_fat(image, 0);

    int32_t write_back_error = -1;
    log_capture capture;
    // Unit 1 counts clusters and state 0 means good. First and last both -1 cover the whole range,
    // which the log reports as 2 to last.
    ASSERT_EQ(mark_image(image, 1, -1, 0, -1, &write_back_error), 0);
    EXPECT_EQ(write_back_error, 0);
    // All eight bad clusters are freed. None are kept, since no file refers to them and mark_bad
    // wrote both copies.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  ";2-" + std::to_string(last) + "\t; clusters are marked as good successfully.",
                  ";" + std::to_string(bad.size()) +
                      " clusters freed, 0 kept because the file system refers to them, 0 bad "
                      "marks were in one FAT copy only"}));

    const std::vector<uint32_t> fat_after = fat_image::read_fat(image, 0);
    ASSERT_EQ(fat_after.size(), fat_before.size());
    for (size_t i = 0; i < fat_after.size(); ++i) {
        // An entry counts as bad when its low 28 bits equal 0x0FFFFFF7 and it lies in the data
        // range. Freeing keeps the top four bits, so 0xFFFFFFF7 would become 0xF0000000. Every
        // other entry must stay exactly as it was.
        const bool was_bad =
            (fat_before[i] & 0x0FFFFFFF) == 0x0FFFFFF7 && i >= 2 && static_cast<int64_t>(i) <= last;
        ASSERT_EQ(fat_after[i], was_bad ? (fat_before[i] & 0xF0000000) : fat_before[i])
            << "entry " << i;
    }
    // Both FAT copies must agree after the run.
    EXPECT_TRUE(fat_image::fats_equal(image));
    for (const auto& [name, bytes] : files) {
        auto back = fat_image::get_file(image, name);
        ASSERT_TRUE(back.has_value()) << name;
        EXPECT_TRUE(*back == bytes) << name;
    }
    // fsck must pass, and its output must report no differing FAT copies and nothing wrong.
    auto checked = fat_image::fsck(image);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output.find("differ"), std::string::npos) << checked.output;
    EXPECT_EQ(checked.output.find("wrong"), std::string::npos) << checked.output;
}

// The image size doubles along with the cluster size, so the cluster count stays about the same.
// The fixed cluster numbers, up to 40000, therefore stay inside the volume.
INSTANTIATE_TEST_SUITE_P(Geometries, ImageMarking,
                         ::testing::Values(image_case{1, 34000}, image_case{2, 68000}),
                         [](const auto& info) {
                             return "spc" + std::to_string(info.param.sectors_per_cluster);
                         });

TEST(ImageMarkingBad, OverFilesIsVetoedAndLeavesTheImageAlone) {
    const std::string dir = fat_image::temp_dir("mark-bad");
    const std::string image = dir + "/v.img";
    ASSERT_EQ(fat_image::make(image, 34000, 1).status, 0);
    ASSERT_EQ(fat_image::put_file(image, "F.BIN", fat_image::pattern(4000, 9)).status, 0);
    // This is a snapshot of the first 2 MiB, which must be identical after the vetoed run.
    const std::vector<uint8_t> before = fat_image::read_bytes(image, 0, 2 * 1024 * 1024);
    int32_t write_back_error = -1;
    log_capture capture;
    // State 1 means bad, over clusters 2 to 100 where the new file lies. The veto returns 1,
    // writes a single log line and leaves the image as it was.
    EXPECT_EQ(mark_image(image, 1, 2, 1, 100, &write_back_error), 1);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{
                  "2-100\t; clusters not touched: least one of items allocated with data"});
    EXPECT_EQ(fat_image::read_bytes(image, 0, 2 * 1024 * 1024), before);
    EXPECT_EQ(fat_image::fsck(image).status, 0);
}

TEST(ImageMarkingBad, FreeRangeBecomesBadInBothCopies) {
    const std::string dir = fat_image::temp_dir("mark-bad-free");
    const std::string image = dir + "/v.img";
    ASSERT_EQ(fat_image::make(image, 34000, 1).status, 0);
    int32_t write_back_error = -1;
    log_capture capture;
    ASSERT_EQ(mark_image(image, 1, 3000, 1, 3300, &write_back_error), 0);
    // The neighbours 2999 and 3301 must stay free, which shows that both ends of the range are
    // inclusive and nothing beyond them changes.
    for (int64_t cluster : {2999, 3000, 3150, 3300, 3301}) {
        const uint32_t expected = cluster >= 3000 && cluster <= 3300 ? 0x0FFFFFF7u : 0u;
        EXPECT_EQ(fat_image::read_entry(image, 0, cluster), expected) << cluster;
        EXPECT_EQ(fat_image::read_entry(image, 1, cluster), expected) << cluster;
    }
    auto checked = fat_image::fsck(image);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output.find("wrong"), std::string::npos) << checked.output;
}

}  // namespace
