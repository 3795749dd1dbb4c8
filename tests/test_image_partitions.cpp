// Partitions inside disk images: the "IMAGE@N" name, the table read with
// libblkid from images laid out by sfdisk and filled by mkfs.fat --offset,
// which images count as disks, and the value lines of the refusals.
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

// One row of the name table: the text to split, whether it must split, and, only for rows that
// split, the image path and partition number expected; rows that must not split leave those as ""
// and 0.
struct name_case {
    const char* name;
    const char* text;
    bool splits;
    const char* image;
    uint32_t number;
};

// The rows pin down the name form: a number from 1 to 256 with no leading zero, sign or letters
// after a final '@', and a non-empty image before it. An '@' inside a folder stays part of the
// image path, so "/a@b/c.img@12" gives "/a@b/c.img" and 12.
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

// Rows that split must also join back to the same text, so each accepted name has exactly one
// spelling; this is why "card.img@01" is expected to be refused rather than read as 1.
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

// Each row's name becomes the test's suffix, so gtest requires them to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, ImagePartitionName, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An 80 MiB image: partition 1 an 8 MiB FAT16 volume at sector 2048, partition
// 2 a 64 MiB FAT32 volume at sector 20480, in an MBR or a GPT table.
std::string make_disk_image(const std::string& dir, const std::string& label) {
    // sfdisk reads start and size in 512-byte sectors: 2048 sectors is 1 MiB and 16384 is 8 MiB,
    // while 20480 is 10 MiB and 131072 is 64 MiB, so the second partition ends at 74 MiB, inside
    // the 80 MiB file.
    const std::string image = dir + "/disk.img";
    const std::string table = "label: " + label + "\nstart=2048, size=16384, type=" +
                              (label == "gpt" ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "6") +
                              "\nstart=20480, size=131072, type=" +
                              (label == "gpt" ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "c") +
                              "\n";
    // The steps are chained with &&, so the status is nonzero if any step fails. mkfs.fat takes
    // --offset in sectors and its block count in 1 KiB blocks, so 8192 and 65536 fill each
    // partition exactly: 8 MiB and 64 MiB.
    const auto made =
        run("truncate -s 80M " + quote(image) + " && printf %s " + quote(table) + " | sfdisk -q " +
            quote(image) + " && mkfs.fat -F 16 -s 1 --offset 2048 " + quote(image) +
            " 8192 && mkfs.fat -F 32 -s 1 --offset 20480 " + quote(image) + " 65536");
    // EXPECT and not ASSERT, since gtest's ASSERT macros only work in functions returning void; on
    // failure the path is still returned and the caller's checks fail.
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

// The sfdisk label to write and the partition_style that every listed entry must report for it.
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
    // The second argument is the image size in bytes: 80 << 20 is 83886080, the size that truncate
    // gave the file.
    const auto entries = read_image_partitions(fd, int64_t{80} << 20);
    ::close(fd);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].number, 1u);
    // Entries give byte offsets and lengths, not sectors: 2048 * 512 is 1048576.
    EXPECT_EQ(entries[0].start, 2048 * 512);
    EXPECT_EQ(entries[0].length, 16384 * 512);
    // file_system holds the type and version holds the FAT variant, which follows the -F option
    // each partition was made with.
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
    // The size passed is 40000 << 10 bytes, matching the 40000 KiB given to fat_image::make.
    EXPECT_TRUE(read_image_partitions(fd, int64_t{40000} << 10).empty());
    ::close(fd);
}

// Whether an image counts as a disk (its partitions are the volumes) or as one
// volume: only a table with entries and no FAT at byte 0 makes a disk.
struct disk_case {
    const char* name;
    // Makes the image in dir and gives its path.
    std::string (*make)(const std::string& dir);
    // Expected from image_is_partitioned, and also whether naming the whole image (partition 0) is
    // refused as partitioned.
    bool partitioned;
};

// Used both as a row of its own and as the base of the row whose boot sector is patched.
std::string whole_fat32(const std::string& dir) {
    const std::string image = dir + "/whole.img";
    EXPECT_EQ(fat_image::make(image, 40000).status, 0);
    return image;
}

const disk_case disk_cases[] = {
    {"mbr_disk", [](const std::string& dir) { return make_disk_image(dir, "dos"); }, true},
    {"gpt_disk", [](const std::string& dir) { return make_disk_image(dir, "gpt"); }, true},
    {"whole_fat32", whole_fat32, false},
    // mkfs.fat can write a table into the boot sector that names the volume itself.
    {"fat32_with_its_own_table",
     [](const std::string& dir) {
         const std::string image = dir + "/own-table.img";
         // The table mkfs.fat writes here names the volume itself; with a FAT at byte 0 the image
         // is still one volume.
         EXPECT_EQ(fat_image::make(image, 40000, 1, "--mbr=y").status, 0);
         return image;
     },
     false},
    // A sector count no FAT32 can have: libblkid no longer sees vfat and reads
    // the boot sector as an empty MBR; the volume's own checks must refuse it.
    {"fat32_boot_sector_libblkid_passes_over",
     [](const std::string& dir) {
         const std::string image = whole_fat32(dir);
         // Byte 32 starts the boot sector's four-byte total sector count; all ones is far more
         // sectors than a 40000 KiB file holds.
         EXPECT_TRUE(fat_image::write_bytes(image, 32, {0xFF, 0xFF, 0xFF, 0xFF}));
         return image;
     },
     false},
    {"table_without_entries",
     [](const std::string& dir) {
         const std::string image = dir + "/empty-table.img";
         // Only the label line is given, so sfdisk writes a table with no entries, which must not
         // make a disk.
         const auto made = run("truncate -s 8M " + quote(image) +
                               " && echo 'label: dos' | sfdisk -q " + quote(image));
         EXPECT_EQ(made.status, 0) << made.output;
         return image;
     },
     false},
};

class ImageAsDisk : public ::testing::TestWithParam<disk_case> {};

TEST_P(ImageAsDisk, OnlyATableWithEntriesAndNoFatAtTheStartMakesADisk) {
    const disk_case& c = GetParam();
    const std::string image = c.make(fat_image::temp_dir("image_as_disk"));
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(image_is_partitioned(fd), c.partitioned);
    // Number 0 names the whole image. Every image that is not a disk gets kind none here,
    // including the one with the patched boot sector.
    const image_name_refusal whole = image_name_refusal_of(fd, image, 0);
    EXPECT_EQ(whole.kind,
              c.partitioned ? image_name_refusal::partitioned : image_name_refusal::none);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Images, ImageAsDisk, ::testing::ValuesIn(disk_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The value lines that the refusal sentences are made from.
struct refusal_text_case {
    const char* name;
    image_name_refusal refusal;
    // The exact value lines expected, compared as a whole vector, so both their count and their
    // order matter.
    std::vector<std::string> values;
};

// Sets only the fields the refusal lines read: number, type and version. The rest keep
// image_partition_entry's defaults.
image_partition_entry holding(uint32_t number, const char* type, const char* version) {
    image_partition_entry entry;
    entry.number = number;
    entry.file_system = type;
    entry.version = version;
    return entry;
}

// For partitioned, only entries whose version is FAT32 are named, in table order, as IMAGE@N
// (FAT32); if there are none, a fixed line is given instead. For no_partition, the lines are the
// number followed by the entries present: "partition 1" for one, "partitions 1, 2" for several,
// "no partition" for none. For not_fat32, the line names the partition and then its version for
// vfat, or its type otherwise.
const refusal_text_case refusal_text_cases[] = {
    {"disk_names_each_fat32_partition",
     {image_name_refusal::partitioned,
      "c.img",
      0,
      {holding(1, "vfat", "FAT16"), holding(2, "vfat", "FAT32"), holding(5, "vfat", "FAT32")}},
     {"c.img", "name a partition: c.img@2 (FAT32), c.img@5 (FAT32)"}},
    {"disk_without_fat32",
     {image_name_refusal::partitioned, "c.img", 0, {holding(1, "ext4", "1.0"), holding(2, "", "")}},
     {"c.img", "no partition holds FAT32"}},
    {"no_table", {image_name_refusal::no_partition_table, "c.img", 2, {}}, {"c.img", "c.img@2"}},
    {"missing_among_two",
     {image_name_refusal::no_partition, "c.img", 3, {holding(1, "", ""), holding(2, "", "")}},
     {"c.img", "3", "partitions 1, 2"}},
    {"missing_beside_one",
     {image_name_refusal::no_partition, "c.img", 2, {holding(1, "", "")}},
     {"c.img", "2", "partition 1"}},
    {"missing_in_an_empty_table",
     {image_name_refusal::no_partition, "c.img", 1, {}},
     {"c.img", "1", "no partition"}},
    {"fat16_by_its_version",
     {image_name_refusal::not_fat32, "c.img", 1, {holding(1, "vfat", "FAT16")}},
     {"c.img@1", "FAT16"}},
    {"other_file_system_by_its_type",
     {image_name_refusal::not_fat32, "c.img", 4, {holding(4, "ext4", "1.0")}},
     {"c.img@4", "ext4"}},
};

class ImageRefusalValues : public ::testing::TestWithParam<refusal_text_case> {};

TEST_P(ImageRefusalValues, NameWhatTheImageHolds) {
    EXPECT_EQ(image_name_refusal_values(GetParam().refusal), GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ImageRefusalValues, ::testing::ValuesIn(refusal_text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
