// The catalogue on real block devices: images attached as loop devices, one
// used whole and one with a partition table. Needs root and loop devices;
// skipped elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "engine/wide_text.h"
#include "tests/support/fake_system_tree.h"
#include "tests/support/fat_image.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"
#include "volume/entry_texts.h"
#include "volume/volume_catalogue.h"

namespace fs = std::filesystem;

namespace {

class CatalogueOnLoopDevices : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to attach loop devices";
        }
        if (!fs::exists("/dev/loop-control")) {
            GTEST_SKIP() << "no loop devices on this machine";
        }
        roots_.emplace("/sys", "/proc");
        set_catalogue_images({});
        dir_ = fat_image::temp_dir("catalogue-loop");
    }

    // Lists everything (up to the whole catalogue) and finds the entry of a volume name.
    const RT_P_INFO* listed(const std::wstring& volume_name) {
        volume_catalogue[0].limit = volume_catalogue_capacity;
        volume_catalogue[0].count = 0;
        EXPECT_EQ(list_volumes(volume_catalogue), 0);
        for (uint32_t i = 0; i < volume_catalogue[0].count; ++i) {
            if (volume_catalogue[i].volume_name == volume_name) {
                fill_entry_texts(volume_catalogue[i]);
                return &volume_catalogue[i];
            }
        }
        return nullptr;
    }

    // The machine's own sysfs and procfs while the test runs.
    std::optional<system_roots> roots_;
    std::string dir_;
};

TEST_F(CatalogueOnLoopDevices, AWholeLoopDeviceIsListedWithItsDiskAndSizes) {
    const std::string image = dir_ + "/whole.img";
    ASSERT_EQ(fat_image::make(image, 40000, 1, "-n WHOLELOOP -i 0042BEEF").status, 0);
    loop_device loop(image);
    if (loop.device().empty()) {
        GTEST_SKIP() << "losetup failed: " << loop.error();
    }
    const std::wstring device = from_utf8(loop.device());
    log_capture capture;
    const RT_P_INFO* entry = listed(device + L"/");
    ASSERT_NE(entry, nullptr) << loop.device() << " not listed";

    const int64_t size = static_cast<int64_t>(fs::file_size(image));
    EXPECT_EQ(entry->file_system, L"FAT32");
    EXPECT_EQ(entry->label, L"WHOLELOOP");
    EXPECT_EQ(entry->serial_text, L"0042-BEEF");
    // Not mounted: the device itself is the root.
    EXPECT_EQ(entry->root_directory, device + L"/");
    EXPECT_EQ(entry->root_device, device);
    EXPECT_EQ(entry->drive_resolved, 1u);
    EXPECT_EQ(entry->location_text, device);
    EXPECT_EQ(entry->disk_extent.starting_offset, 0);
    EXPECT_EQ(entry->disk_extent.extent_length, size);
    EXPECT_EQ(entry->volume_length, size);

    // The volume's own lines: no warnings about its disk, one path.
    auto lines = capture.lines();
    auto first =
        std::find(lines.begin(), lines.end(), "Volume found is \"" + loop.device() + "/\".");
    ASSERT_NE(first, lines.end());
    std::vector<std::string> own(first, std::min(lines.end(), first + 3));
    EXPECT_EQ(own, (std::vector<std::string>{"Volume found is \"" + loop.device() + "/\".",
                                             "FS: FAT32", "Path: " + loop.device() + "/"}));
}

TEST_F(CatalogueOnLoopDevices, APartitionIsListedOnItsDiskAndTheDiskIsNot) {
    const std::string image = dir_ + "/parted.img";
    const int64_t start_sectors = 2048;
    const int64_t partition_sectors = 100000;
    ASSERT_EQ(fat_image::run("truncate -s 64M " + fat_image::quote(image)).status, 0);
    auto table = fat_image::run("echo 'start=" + std::to_string(start_sectors) +
                                ", size=" + std::to_string(partition_sectors) +
                                ", type=c' | sfdisk -q " + fat_image::quote(image));
    if (table.status != 0) {
        GTEST_SKIP() << "sfdisk failed: " << table.output;
    }
    loop_device loop(image);
    if (loop.device().empty()) {
        GTEST_SKIP() << "losetup failed: " << loop.error();
    }
    // The kernel may not have read the table of a loop device: add its partitions.
    const std::string partition = loop.device() + "p1";
    if (!fs::exists(partition)) {
        fat_image::run("partx -a " + fat_image::quote(loop.device()));
    }
    if (!fs::exists(partition)) {
        GTEST_SKIP() << partition << " did not appear";
    }
    auto made = fat_image::run("mkfs.fat -F 32 -S 512 -s 1 -n PARTED -i 2468ACE0 " +
                               fat_image::quote(partition));
    ASSERT_EQ(made.status, 0) << made.output;

    const std::wstring device = from_utf8(loop.device());
    const RT_P_INFO* entry = listed(from_utf8(partition) + L"/");
    ASSERT_NE(entry, nullptr) << partition << " not listed";
    EXPECT_EQ(entry->file_system, L"FAT32");
    EXPECT_EQ(entry->label, L"PARTED");
    EXPECT_EQ(entry->serial_text, L"2468-ACE0");
    EXPECT_EQ(entry->drive_resolved, 1u);
    EXPECT_EQ(entry->location_text, device);
    EXPECT_EQ(entry->disk_extent.starting_offset, start_sectors * 512);
    EXPECT_EQ(entry->disk_extent.extent_length, partition_sectors * 512);
    EXPECT_EQ(entry->volume_length, partition_sectors * 512);

    // The disk holds a partition table, not a volume: it is not a candidate.
    for (uint32_t i = 0; i < volume_catalogue[0].count; ++i) {
        EXPECT_NE(volume_catalogue[i].volume_name, device + L"/");
    }
}

}  // namespace
