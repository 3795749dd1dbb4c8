// The device queries on image files and unopenable paths, the sysfs rules for
// disks, partitions and loop devices on fixture trees, partition tables read
// from real images, and (where loop devices can be attached) a real loop device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/block_device.h"
#include "platform/disk_topology.h"
#include "platform/partition_probe.h"
#include "platform/sysfs.h"
#include "tests/support/fake_system_tree.h"
#include "tests/support/fat_image.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"
#include "volume/device_queries.h"

namespace fs = std::filesystem;

namespace {

// Widens each char to one wchar_t with no decoding, so a multibyte UTF-8 path would become one
// wide character per byte.
std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// The ofstream temporary creates or truncates the file, and resize_file then extends it, so the
// new bytes read as zeros and a reused path starts empty each time.
std::string make_zero_image(const std::string& stem, int64_t bytes) {
    const std::string path = fat_image::temp_dir(stem) + "/disk.img";
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, static_cast<uintmax_t>(bytes));
    return path;
}

// --- queries on image files and unopenable paths ---------------------------

TEST(device_queries, image_file_has_a_length_but_no_physical_disk) {
    // 3 MiB plus one 512-byte sector, 3145728 + 512 = 3146240 bytes, so a length rounded to whole
    // megabytes would not match.
    const int64_t size = 3 * 1024 * 1024 + 512;
    const std::string image = make_zero_image("query-image", size);
    log_capture capture;
    // Nonzero starting values, so the zero checks below show that the call cleared every field of
    // the extent.
    disk_extent_record extent{77, 88, 99};
    // A negative start shows that the length was written through the pointer.
    int64_t length = -5;
    // -4 means the path has a length but no physical disk behind it, and the length is still
    // reported.
    EXPECT_EQ(resolve_physical_media(wide(image).c_str(), extent, &length), -4);
    EXPECT_EQ(length, size);
    EXPECT_EQ(extent.disk_number, 0u);
    EXPECT_EQ(extent.starting_offset, 0);
    EXPECT_EQ(extent.extent_length, 0);
    // Not being a disk is not logged as an error here, unlike the unopenable paths in the next
    // test.
    EXPECT_TRUE(capture.debug_lines().empty());

    // The preset number and offset must be overwritten: an image gives style none, offset 0,
    // number 0 and the whole file size as the partition length.
    partition_info_record info;
    info.partition_number = 9;
    info.starting_offset = 4096;
    ASSERT_EQ(read_partition_info(wide(image).c_str(), info), 0);
    EXPECT_EQ(info.style, partition_style::none);
    EXPECT_EQ(info.starting_offset, 0);
    EXPECT_EQ(info.partition_length, size);
    EXPECT_EQ(info.partition_number, 0u);
}

TEST(device_queries, unopenable_paths_fail_with_two_lines_and_zeroed_outputs) {
    const std::string dir = fat_image::temp_dir("query-missing");
    // Three kinds of unopenable path: a missing file in an existing directory, a drive path in
    // another system's syntax, and the empty string.
    const std::vector<std::string> paths = {
        dir + "/no-such-volume.img",
        "\\\\?\\C:",  // a drive path of another system names nothing here
        "",
    };
    for (const std::string& path : paths) {
        // A fresh capture for each path keeps the logged lines of one iteration from adding up
        // with the next.
        log_capture capture;
        // Nonzero presets, so the test sees the failed call zero every output.
        disk_extent_record extent{1, 2, 3};
        int64_t length = 1234;
        // A failed open gives -2, unlike the -3 and -4 results for paths that do open.
        EXPECT_EQ(resolve_physical_media(wide(path).c_str(), extent, &length), -2) << path;
        EXPECT_EQ(length, 0) << path;
        EXPECT_EQ(extent.disk_number, 0u);
        EXPECT_EQ(extent.starting_offset, 0);
        EXPECT_EQ(extent.extent_length, 0);
        // Each failed open logs exactly these two lines, in this order.
        EXPECT_EQ(capture.debug_lines(),
                  (std::vector<std::string>{"ERROR:jVTD cant open volume",
                                            "{E42A5DB6-3C61-4cfc-A5C7-B379164558D5}"}))
            << path;

        // Fields are preset to GPT-like values, including a name, so the failed read is seen to
        // reset style, number and name instead of leaving stale data.
        partition_info_record info;
        info.style = partition_style::gpt;
        info.partition_number = 4;
        info.gpt_name = "left over";
        // The same unopenable path gives -1 here, a different code from the -2 of
        // resolve_physical_media.
        EXPECT_EQ(read_partition_info(wide(path).c_str(), info), -1) << path;
        EXPECT_EQ(info.style, partition_style::none);
        EXPECT_EQ(info.partition_number, 0u);
        EXPECT_TRUE(info.gpt_name.empty());
    }
}

TEST(device_queries, a_path_without_a_length_fails_the_length_query_only_when_asked) {
    // A directory opens read-only but is neither a block device nor an image.
    const std::string dir = fat_image::temp_dir("query-dir");
    log_capture capture;
    disk_extent_record extent;
    int64_t length = 0;
    // When a length is asked for and none can be found, the result is -3.
    EXPECT_EQ(resolve_physical_media(wide(dir).c_str(), extent, &length), -3);
    // With nullptr no length is asked, so the same directory only gets -4, not a physical disk.
    EXPECT_EQ(resolve_physical_media(wide(dir).c_str(), extent, nullptr), -4);
    // Neither of the two results above logs anything.
    EXPECT_TRUE(capture.debug_lines().empty());
    partition_info_record info;
    // A directory has no partition information, so the read fails with -1.
    EXPECT_EQ(read_partition_info(wide(dir).c_str(), info), -1);
}

// --- sysfs fixture trees ---------------------------------------------------

// A fixture laid out like /sys and /proc: disk sdx (8:16) with partitions
// sdx1 (8:17) and sdx2 (8:18), loop3 (7:3) backed by a file, a device-mapper
// device dm-0 (253:0) over sdx2, and a partition whose parent has no "dev".
class sysfs_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string disk = "devices/pci0/block/sdx";
        device(disk, "sdx", 8, 16, 2000000);
        // An empty slaves directory marks sdx as resting on nothing, while dm-0 gets a slaves
        // entry naming sdx2, and the extent test expects no extent for dm-0.
        fs::create_directories(tree.sys() / disk / "slaves");
        // Start and size are in 512-byte sectors; the extent test multiplies them by 512.
        partition(disk + "/sdx1", "sdx1", 8, 17, 1, 2048, 409600);
        partition(disk + "/sdx2", "sdx2", 8, 18, 2, 411648, 1000000);
        device("devices/virtual/block/loop3", "loop3", 7, 3, 81920);
        device("devices/virtual/block/dm-0", "dm-0", 253, 0, 1000000);
        tree.file("sys/devices/virtual/block/dm-0/slaves/sdx2", "");
        // A partition whose disk directory says nothing about itself.
        fs::create_directories(tree.sys() / "devices/broken/block/sdy");
        // sdy1 is created below a disk directory that has no device entries of its own, so its
        // parent disk cannot be identified.
        partition("devices/broken/block/sdy/sdy1", "sdy1", 8, 33, 1, 64, 128);

        // The backing file is a real file, so stat on it gives a real device and inode for
        // loop_device_backed_by; the sysfs line ends in a newline as the kernel writes it.
        backing_file = tree.file("backing.img", "image").string();
        tree.file("sys/block/loop3/loop/backing_file", backing_file + "\n");
        fs::create_directories(tree.sys() / "block/sdx");
        // Field three of each mountinfo line is major:minor, so sdx2 (8:18) and loop3 (7:3) are
        // mounted; 0:21 matches no device in the fixture.
        tree.mountinfo(
            "22 1 0:21 / /proc rw,relatime - proc proc rw\n"
            "98 29 8:18 / /media/stick rw,relatime - vfat /dev/sdx2 rw\n"
            "99 29 7:3 / /mnt/image rw - vfat /dev/loop3 rw\n");
    }

    // A device folder below sys/ and its dev/block link.
    void device(const std::string& dir, const std::string& name, uint32_t major, uint32_t minor,
                int64_t size) {
        tree.block_device(dir, name, major, minor, size);
        // The dev/block link is what lets a lookup by major:minor reach the folder created just
        // above.
        tree.link_dev_block(dir, major, minor);
    }
    void partition(const std::string& dir, const std::string& name, uint32_t major, uint32_t minor,
                   int number, int64_t start, int64_t size) {
        tree.partition(dir, name, major, minor, number, start, size);
        tree.link_dev_block(dir, major, minor);
    }

    fake_system_tree tree{"sysfs-fixture"};
    std::string backing_file;
};

// value() throws std::bad_optional_access for a pair that cannot be represented; every pair passed
// here is small enough to fit.
uint32_t number_of(uint32_t major, uint32_t minor) {
    return disk_number_of(major, minor).value();
}

TEST_F(sysfs_fixture, extent_of_partitions_disks_and_loop_devices) {
    struct row {
        uint32_t major, minor;
        std::optional<disk_extent_record> expected;
        const char* what;
    };
    // Each expected extent is a sector count from SetUp times 512: sdx1 starts at 2048 * 512 =
    // 1048576 bytes and spans 409600 * 512 = 209715200 bytes, while a whole disk or loop device is
    // its own disk from offset 0.
    const std::vector<row> rows = {
        {8, 17, disk_extent_record{number_of(8, 16), 2048 * 512, 409600 * 512}, "first partition"},
        {8, 18, disk_extent_record{number_of(8, 16), int64_t{411648} * 512, int64_t{1000000} * 512},
         "second partition"},
        {8, 16, disk_extent_record{number_of(8, 16), 0, int64_t{2000000} * 512}, "whole disk"},
        {7, 3, disk_extent_record{number_of(7, 3), 0, int64_t{81920} * 512}, "loop device"},
        {253, 0, std::nullopt, "mapped onto another device"},
        {8, 33, std::nullopt, "parent disk unknown"},
        {8, 99, std::nullopt, "not in sysfs"},
    };
    for (const row& r : rows) {
        auto got = sysfs_disk_extent(r.major, r.minor);
        // ASSERT stops at the first row whose presence differs, so the dereference of expected
        // below never reaches an empty optional.
        ASSERT_EQ(got.has_value(), r.expected.has_value()) << r.what;
        if (got) {
            EXPECT_EQ(got->disk_number, r.expected->disk_number) << r.what;
            EXPECT_EQ(got->starting_offset, r.expected->starting_offset) << r.what;
            EXPECT_EQ(got->extent_length, r.expected->extent_length) << r.what;
        }
    }
}

TEST_F(sysfs_fixture, disk_numbers_turn_back_into_device_paths) {
    // A disk number maps back to its /dev node; a partition's number gives the partition's own
    // node, and a pair unknown to sysfs gives an empty string.
    EXPECT_EQ(disk_device_path(number_of(8, 16)), "/dev/sdx");
    EXPECT_EQ(disk_device_path(number_of(7, 3)), "/dev/loop3");
    EXPECT_EQ(disk_device_path(number_of(8, 17)), "/dev/sdx1");
    EXPECT_EQ(disk_device_path(number_of(9, 9)), "");
}

TEST(disk_numbers, are_non_negative_and_reversible) {
    struct row {
        uint32_t major, minor;
        bool representable;
    };
    // The limits show 11 bits of major (2047) and 20 bits of minor, 31 bits in all; major 2048 or
    // minor 1 << 20 would need a 32nd bit.
    const std::vector<row> rows = {
        {8, 0, true},
        {8, 16, true},
        {259, 1, true},
        {7, 1000, true},
        {2047, (1u << 20) - 1, true},
        {2048, 0, false},
        {8, 1u << 20, false},
    };
    for (const row& r : rows) {
        auto number = disk_number_of(r.major, r.minor);
        ASSERT_EQ(number.has_value(), r.representable) << r.major << ":" << r.minor;
        if (number) {
            // Checked as int32 because resolve_physical_media returns the disk number as its
            // signed result, where negative values are error codes.
            EXPECT_GE(static_cast<int32_t>(*number), 0);
            EXPECT_EQ(disk_number_major(*number), r.major);
            EXPECT_EQ(disk_number_minor(*number), r.minor);
        }
    }
    EXPECT_NE(disk_number_of(8, 16), disk_number_of(8, 17));
    // Swapping major and minor must not give the same number.
    EXPECT_NE(disk_number_of(8, 16), disk_number_of(16, 8));
}

TEST_F(sysfs_fixture, mounted_devices_and_disks_with_mounted_partitions) {
    struct row {
        uint32_t major, minor;
        bool mounted;
    };
    // 8:16 counts as mounted because its partition 8:18 is; 253:0 rests on the mounted sdx2 but is
    // not mounted itself.
    const std::vector<row> rows = {
        {8, 18, true}, {8, 16, true}, {8, 17, false}, {7, 3, true}, {253, 0, false}, {8, 33, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(device_is_mounted(r.major, r.minor), r.mounted) << r.major << ":" << r.minor;
    }
}

TEST_F(sysfs_fixture, loop_device_found_by_its_backing_file) {
    struct stat backing {};
    ASSERT_EQ(::stat(backing_file.c_str(), &backing), 0);
    // The loop device is found through the st_dev and st_ino of its recorded backing file, not
    // through the path text.
    EXPECT_EQ(loop_device_backed_by(backing.st_dev, backing.st_ino),
              std::optional<std::string>("loop3"));

    // A second file in the same tree shares st_dev but has a different inode, so matching on the
    // device alone would wrongly find loop3.
    const std::string other = tree.file("other.img", "other").string();
    struct stat other_info {};
    ASSERT_EQ(::stat(other.c_str(), &other_info), 0);
    EXPECT_EQ(loop_device_backed_by(other_info.st_dev, other_info.st_ino), std::nullopt);
}

// --- partition tables of real disk images ----------------------------------

struct table_case {
    const char* what;
    const char* script;  // sfdisk input; empty: no table
    // Partition number to probe; 0 asks about the disk itself.
    uint32_t number;
    // Expected return value of probe_partition_table.
    bool found;
    partition_style style;
    uint8_t mbr_type;
    bool boot;
    // The GPT type is expected back in lower case, although the script writes it in upper case.
    const char* gpt_type;
    const char* gpt_name;
};

TEST(partition_tables, read_from_disk_images) {
    const char* mbr =
        "label: dos\nstart=2048, size=4096, type=c, bootable\nstart=8192, size=2048, type=83\n";
    const char* gpt =
        "label: gpt\nstart=2048, size=4096, type=EBD0A0A2-B9E5-4433-87C0-68B9B26799C7, "
        "name=\"data\"\n";
    // Asking for entry 3 of a two-entry table returns false but still reports style mbr; number 0
    // succeeds with the type fields left at zero.
    const std::vector<table_case> cases = {
        {"mbr first", mbr, 1, true, partition_style::mbr, 0x0c, true, "", ""},
        {"mbr second", mbr, 2, true, partition_style::mbr, 0x83, false, "", ""},
        {"mbr absent entry", mbr, 3, false, partition_style::mbr, 0, false, "", ""},
        {"mbr disk itself", mbr, 0, true, partition_style::mbr, 0, false, "", ""},
        {"gpt entry", gpt, 1, true, partition_style::gpt, 0, false,
         "ebd0a0a2-b9e5-4433-87c0-68b9b26799c7", "data"},
        {"no table", "", 0, true, partition_style::none, 0, false, "", ""},
        {"no table, entry asked", "", 1, false, partition_style::none, 0, false, "", ""},
    };
    for (const table_case& c : cases) {
        const std::string image = make_zero_image("table", 8 * 1024 * 1024);
        // An empty script means no table, so the image stays all zeros.
        if (*c.script != '\0') {
            // printf '%s' passes the script unchanged into sfdisk's standard input; both the
            // script and the path are quoted before they enter the shell command.
            auto made = fat_image::run("printf '%s' " + fat_image::quote(c.script) +
                                       " | sfdisk -q " + fat_image::quote(image));
            ASSERT_EQ(made.status, 0) << c.what << ": " << made.output;
        }
        auto device = open_device_for_query(image);
        ASSERT_TRUE(device) << c.what;
        partition_info_record info;
        // The probe works on the native handle of the opened image rather than on a path.
        EXPECT_EQ(probe_partition_table(device->handle().native(), c.number, info), c.found)
            << c.what;
        EXPECT_EQ(info.style, c.style) << c.what;
        EXPECT_EQ(info.mbr_partition_type, c.mbr_type) << c.what;
        EXPECT_EQ(info.mbr_boot_indicator, c.boot) << c.what;
        EXPECT_EQ(info.gpt_partition_type, c.gpt_type) << c.what;
        EXPECT_EQ(info.gpt_name, c.gpt_name) << c.what;
    }
}

// --- a real loop device ----------------------------------------------------

TEST(loop_device_queries, partition_of_a_loop_device_lies_on_the_loop_disk) {
    const std::string image = make_zero_image("loop-table", 16 * 1024 * 1024);
    // One MBR partition from sector 2048 for 8192 sectors: offset 2048 * 512 = 1048576 bytes and
    // length 8192 * 512 = 4194304 bytes, inside a 16 MiB image.
    auto made =
        fat_image::run("printf 'label: dos\\nstart=2048, size=8192, type=c\\n' | sfdisk -q " +
                       fat_image::quote(image));
    ASSERT_EQ(made.status, 0) << made.output;
    loop_device loop(image, true);
    // An empty device path means attaching failed, so the test is skipped rather than failed.
    if (loop.device().empty()) {
        GTEST_SKIP() << "loop devices are not available here: " << loop.error();
    }
    // A loop device's partition node is its path with p1 appended.
    const std::string partition = loop.device() + "p1";
    // Partition scanning creates the node asynchronously.
    if (fat_image::run("udevadm settle 2>/dev/null; test -b " + fat_image::quote(partition))
            .status != 0) {
        GTEST_SKIP() << "no partition node " << partition
                     << " appeared (partition scanning of loop devices is off here)";
    }
    struct stat disk {};
    ASSERT_EQ(::stat(loop.device().c_str(), &disk), 0);
    // The disk number of the whole loop device comes from the st_rdev of its node.
    const uint32_t disk_number = disk_number_of(major(disk.st_rdev), minor(disk.st_rdev)).value();

    disk_extent_record extent;
    int64_t length = 0;
    // For a partition, the result is the number of the disk it lies on, and the extent is the
    // partition's byte range on that disk.
    EXPECT_EQ(resolve_physical_media(wide(partition).c_str(), extent, &length),
              static_cast<int32_t>(disk_number));
    EXPECT_EQ(extent.disk_number, disk_number);
    EXPECT_EQ(extent.starting_offset, 2048 * 512);
    EXPECT_EQ(extent.extent_length, 8192 * 512);
    EXPECT_EQ(length, 8192 * 512);
    // The disk number maps back to the whole loop device, not to the partition node.
    EXPECT_EQ(disk_device_path(disk_number), loop.device());

    partition_info_record info;
    ASSERT_EQ(read_partition_info(wide(partition).c_str(), info), 0);
    EXPECT_EQ(info.style, partition_style::mbr);
    EXPECT_EQ(info.partition_number, 1u);
    EXPECT_EQ(info.starting_offset, 2048 * 512);
    EXPECT_EQ(info.partition_length, 8192 * 512);
    EXPECT_EQ(info.mbr_partition_type, 0x0c);
}

TEST(loop_device_queries, a_whole_loop_device_is_its_own_disk_from_offset_zero) {
    const std::string image = make_zero_image("loop-whole", 16 * 1024 * 1024);
    auto made =
        fat_image::run("printf 'label: dos\\nstart=2048, size=8192, type=c\\n' | sfdisk -q " +
                       fat_image::quote(image));
    ASSERT_EQ(made.status, 0) << made.output;
    loop_device loop(image, true);
    if (loop.device().empty()) {
        GTEST_SKIP() << "loop devices are not available here: " << loop.error();
    }
    struct stat disk {};
    ASSERT_EQ(::stat(loop.device().c_str(), &disk), 0);
    const uint32_t disk_number = disk_number_of(major(disk.st_rdev), minor(disk.st_rdev)).value();

    disk_extent_record extent;
    int64_t length = 0;
    // A whole device is its own disk: offset 0, and the extent and length both cover the full
    // 16777216 bytes.
    EXPECT_EQ(resolve_physical_media(wide(loop.device()).c_str(), extent, &length),
              static_cast<int32_t>(disk_number));
    EXPECT_EQ(extent.disk_number, disk_number);
    EXPECT_EQ(extent.starting_offset, 0);
    EXPECT_EQ(extent.extent_length, 16 * 1024 * 1024);
    EXPECT_EQ(length, 16 * 1024 * 1024);
    EXPECT_EQ(disk_device_path(disk_number), loop.device());

    partition_info_record info;
    ASSERT_EQ(read_partition_info(wide(loop.device()).c_str(), info), 0);
    // Partition number 0 marks the whole device, yet the style is still read from the table on it.
    EXPECT_EQ(info.partition_number, 0u);
    EXPECT_EQ(info.starting_offset, 0);
    EXPECT_EQ(info.partition_length, 16 * 1024 * 1024);
    EXPECT_EQ(info.style, partition_style::mbr);  // the table on the loop disk itself
}

}  // namespace
