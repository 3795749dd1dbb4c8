// Partitions inside disk images: the "IMAGE@N" name, and the table read with
// libblkid from images laid out by sfdisk and filled by mkfs.fat --offset.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/image_partitions.h"
#include "tests/support/fat_image.h"

using fat_image::quote;
using fat_image::run;

namespace {

struct name_case {
    const char* name;
    const char* text;
    bool splits;
    const char* image;
    uint32_t number;
};

const name_case name_cases[] = {
    {"first", "card.img@1", true, "card.img", 1},
    {"last_allowed", "card.img@256", true, "card.img", 256},
    {"at_in_folder", "/a@b/c.img@12", true, "/a@b/c.img", 12},
    {"zero", "card.img@0", false, "", 0},
    {"leading_zero", "card.img@01", false, "", 0},
    {"too_high", "card.img@257", false, "", 0},
    {"four_digits", "card.img@1000", false, "", 0},
    {"no_number", "card.img@", false, "", 0},
    {"letters", "card.img@1a", false, "", 0},
    {"no_image", "@1", false, "", 0},
    {"no_at", "card.img", false, "", 0},
    {"sign", "card.img@+1", false, "", 0},
};

class ImagePartitionName : public ::testing::TestWithParam<name_case> {};

TEST_P(ImagePartitionName, SplitsOnlyAPartitionNumber) {
    const name_case& c = GetParam();
    auto split = split_image_partition_name(c.text);
    ASSERT_EQ(split.has_value(), c.splits) << c.text;
    if (c.splits) {
        EXPECT_EQ(split->image, c.image);
        EXPECT_EQ(split->number, c.number);
        EXPECT_EQ(join_image_partition_name(split->image, split->number), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ImagePartitionName, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An 80 MiB image: partition 1 an 8 MiB FAT16 volume at sector 2048, partition
// 2 a 64 MiB FAT32 volume at sector 20480, in an MBR or a GPT table.
std::string make_disk_image(const std::string& dir, const std::string& label) {
    const std::string image = dir + "/disk.img";
    const std::string table = "label: " + label +
                              "\nstart=2048, size=16384, type=" + (label == "gpt" ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "6") +
                              "\nstart=20480, size=131072, type=" + (label == "gpt" ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "c") + "\n";
    const auto made = run("truncate -s 80M " + quote(image) + " && printf %s " + quote(table) +
                          " | sfdisk -q " + quote(image) + " && mkfs.fat -F 16 -s 1 --offset 2048 " +
                          quote(image) + " 8192 && mkfs.fat -F 32 -s 1 --offset 20480 " + quote(image) +
                          " 65536");
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

struct table_case {
    const char* label;
    partition_style style;
};

class ImagePartitionTable : public ::testing::TestWithParam<table_case> {};

TEST_P(ImagePartitionTable, ListsEachEntryWithWhatItHolds) {
    const table_case& c = GetParam();
    const std::string image = make_disk_image(fat_image::temp_dir("image_partitions"), c.label);
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(image_has_partition_table(fd));
    const auto entries = read_image_partitions(fd, int64_t{80} << 20);
    ::close(fd);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].number, 1u);
    EXPECT_EQ(entries[0].start, 2048 * 512);
    EXPECT_EQ(entries[0].length, 16384 * 512);
    EXPECT_EQ(entries[0].file_system, "vfat");
    EXPECT_EQ(entries[0].version, "FAT16");
    EXPECT_EQ(entries[1].number, 2u);
    EXPECT_EQ(entries[1].start, 20480 * 512);
    EXPECT_EQ(entries[1].length, 131072 * 512);
    EXPECT_EQ(entries[1].file_system, "vfat");
    EXPECT_EQ(entries[1].version, "FAT32");
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.style, c.style);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ImagePartitionTable,
                         ::testing::Values(table_case{"dos", partition_style::mbr},
                                           table_case{"gpt", partition_style::gpt}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ImagePartitionTable, AVolumeWithoutTableHasNoEntries) {
    const std::string image = fat_image::temp_dir("image_partitions") + "/whole.img";
    ASSERT_EQ(fat_image::make(image, 40000).status, 0);
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(image_has_partition_table(fd));
    EXPECT_TRUE(read_image_partitions(fd, int64_t{40000} << 10).empty());
    ::close(fd);
}

}  // namespace
