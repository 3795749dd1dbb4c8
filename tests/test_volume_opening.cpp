// Opening and closing a volume for a task: device paths from ids, the debug
// lines of each failure in order, mounting a real FAT32 image, exclusive
// access (image locks, loop devices) and durability at close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/wide_text.h"
#include "platform/block_device.h"
#include "platform/drive_letters.h"
#include "tests/support/fat_image.h"
#include "tests/support/lock_holder.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"
#include "volume/base_windows_volume.h"

namespace fs = std::filesystem;

namespace {

// Copies each char into one wide character by its value, with no UTF-8 decoding. A path of n bytes
// becomes n wide characters, and the padding arithmetic of the too-long id relies on that.
std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Every failed open ends with these two lines: a tag line and then the error line.
// open_failed_with adds the system's message after them.
const std::vector<std::string> open_failed_lines = {"{A096DB7B-7B59-48e6-B7B4-2D92D555C4B8}",
                                                    "ERROR:Cant open windows volume"};

// Takes a by value, so the caller's vector is left unchanged, and appends b to it. For example,
// {x} joined with {y, z} gives {x, y, z}.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The closing lines of an opening whose system call failed with error.
std::vector<std::string> open_failed_with(int error) {
    // open_failed_with(ENOENT), for example, gives three lines: the tag, "ERROR:Cant open windows
    // volume" and the system's text for ENOENT.
    return joined(open_failed_lines, {std::strerror(error)});
}

// A fresh FAT32 image of 40000 KiB (about 79000 clusters of one sector).
std::string make_fat32(const std::string& stem) {
    const std::string image = fat_image::temp_dir(stem) + "/volume.img";
    auto made = fat_image::make(image, 40000);
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

TEST(volume_device_path, from_ids) {
    // volume_id_limit ASCII characters make exactly volume_id_limit UTF-8 bytes, which is the
    // longest id that is accepted.
    const std::wstring long_id(volume_id_limit, L'x');
    struct row {
        const wchar_t* id;
        int32_t result;
        std::wstring path;
    };
    // A drive letter opens the drive's device on Windows; Linux has none, so
    // there such an id is a file name, taken as it is.
    auto drive = [](const wchar_t* device, const wchar_t* id) {
        return std::wstring(system_has_drive_letters ? device : id);
    };
    // A lowercase drive letter keeps its case. Where there are drive letters, anything after the
    // letter and colon is dropped. "1:" is not a drive letter, so it passes unchanged. "C" without
    // a colon, the empty id and null are all refused with -2.
    const std::vector<row> rows = {
        {L"c:", 0, drive(L"\\\\?\\c:", L"c:")},
        {L"C:", 0, drive(L"\\\\?\\C:", L"C:")},
        {L"C:\\", 0, drive(L"\\\\?\\C:", L"C:\\")},
        {L"z:\\some\\dir", 0, drive(L"\\\\?\\z:", L"z:\\some\\dir")},
        {L"1:", 0, L"1:"},
        {L"/dev/sdb1", 0, L"/dev/sdb1"},
        {L"\\\\?\\Volume{abc}", 0, L"\\\\?\\Volume{abc}"},
        {long_id.c_str(), 0, long_id},
        {L"C", -2, L""},
        {L"", -2, L""},
        {nullptr, -2, L""},
    };
    for (const row& r : rows) {
        // path starts as "stale", so every row checks that the call overwrites it. On refusal it
        // must come back empty.
        std::wstring path = L"stale";
        EXPECT_EQ(volume_device_path(r.id, path), r.result)
            << (r.id ? to_utf8(r.id) : std::string("null"));
        EXPECT_EQ(path, r.path);
    }
    // One byte past the longest path the system accepts, counted in UTF-8: the
    // id is refused, with a line saying why.
    const std::vector<std::wstring> too_long = {long_id + L"x",
                                                std::wstring((volume_id_limit + 1) / 2, L'\u00e9')};
    for (const std::wstring& id : too_long) {
        log_capture capture;
        std::wstring path;
        EXPECT_EQ(volume_device_path(id.c_str(), path), -2);
        EXPECT_EQ(capture.debug_lines(),
                  std::vector<std::string>{"Volume id refused for its length (" +
                                           std::to_string(volume_id_limit + 1) +
                                           " bytes): " + std::strerror(ENAMETOOLONG)});
    }
    // PATH_MAX counts the terminating null byte, so the longest usable id is one byte shorter.
    EXPECT_EQ(volume_id_limit, static_cast<size_t>(PATH_MAX - 1));
}

TEST(open_volume, unusable_ids_fail_before_anything_is_opened) {
    const std::string image = make_fat32("open-short");
    // The image's path padded with slashes past what the system accepts.
    const std::wstring too_long =
        wide(image) + std::wstring(volume_id_limit + 1 - image.size(), L'/');
    for (const wchar_t* id : {static_cast<const wchar_t*>(nullptr), L"", L"C", too_long.c_str()}) {
        log_capture capture;
        kr_base_windows_volume volume;
        EXPECT_EQ(volume.open_volume(id, 0), -2);
        EXPECT_EQ(volume.open_volume(id, 1), -2);
        // Only the too-long id is logged, with one line for each of the two calls. The other ids
        // are refused without a line.
        EXPECT_EQ(capture.debug_lines().size(), id == too_long.c_str() ? 2u : 0u);
        // A refused id leaves the volume as it was: no partition object and no device handle.
        EXPECT_EQ(volume.partition, nullptr);
        EXPECT_FALSE(volume.handle);
    }
}

TEST(open_volume, unopenable_paths_give_every_line_in_order) {
    const std::vector<std::string> cant_open_query = {"ERROR:jVTD cant open volume",
                                                      "{E42A5DB6-3C61-4cfc-A5C7-B379164558D5}"};
    const std::string missing = fat_image::temp_dir("open-missing") + "/none.img";
    struct row {
        std::wstring id;
        int32_t media_relative;
        int expected;
        std::vector<std::string> lines;
    };
    // Where there are no drive letters, "C:" names a missing file, so it fails the same way as the
    // missing image, with -1 and ENOENT. With media_relative 1 the physical media must resolve.
    // When it cannot, the result is -3 and no open is attempted, so no ENOENT lines appear.
    const std::vector<row> rows = {
        {L"C:", 0, -1,
         joined(joined(cant_open_query,
                       {"Cant resolve physical media", "Cant resolve partition info"}),
                open_failed_with(ENOENT))},
        {L"C:", 1, -3,
         joined(cant_open_query,
                {"{2CB2C7FF-4A5A-4f96-ABA2-AD4A9B066FC1}", "ERROR:Cant resolve physical media"})},
        {wide(missing), 0, -1,
         joined(joined(cant_open_query,
                       {"Cant resolve physical media", "Cant resolve partition info"}),
                open_failed_with(ENOENT))},
    };
    for (const row& r : rows) {
        log_capture capture;
        kr_base_windows_volume volume;
        EXPECT_EQ(volume.open_volume(r.id.c_str(), r.media_relative), r.expected);
        EXPECT_EQ(capture.debug_lines(), r.lines);
        // A failure at this stage leaves no handle behind.
        EXPECT_FALSE(volume.handle);
    }
}

TEST(open_volume, mounts_a_fat32_image_which_has_no_physical_disk) {
    const std::string image = make_fat32("open-fat32");
    auto layout = fat_image::read_layout(image);
    ASSERT_TRUE(layout);
    {
        log_capture capture;
        kr_base_windows_volume volume;
        ASSERT_EQ(volume.open_volume(wide(image).c_str(), 0), 0);
        // An image has no physical disk. With media_relative 0 that is only noted in a line, and
        // the open still succeeds.
        EXPECT_EQ(capture.debug_lines(), std::vector<std::string>{"Cant resolve physical media"});
        ASSERT_NE(volume.partition, nullptr);
        // The partition points back at the volume that mounted it.
        EXPECT_EQ(volume.partition->endpoint, &volume);
        // The cluster count and first data sector are compared with the layout read from the image
        // on its own.
        EXPECT_EQ(volume.partition->count_of_clusters, layout->count_of_clusters);
        EXPECT_EQ(volume.partition->first_data_sector, layout->first_data_sector);
        // Without a partition table the style is none, the length is the whole file and the disk
        // number is 0.
        EXPECT_EQ(volume.partition_info.style, partition_style::none);
        EXPECT_EQ(volume.partition_info.partition_length,
                  static_cast<int64_t>(fs::file_size(image)));
        EXPECT_EQ(volume.disk_extent.disk_number, 0u);
        EXPECT_EQ(volume.close_volume(), 0);
        // The partition object is still readable after close. A clean close leaves
        // write_back_error at 0.
        EXPECT_EQ(volume.partition->write_back_error, 0);
    }
    // Positions counted from the physical media cannot be served by an image.
    log_capture capture;
    kr_base_windows_volume volume;
    EXPECT_EQ(volume.open_volume(wide(image).c_str(), 1), -3);
    EXPECT_EQ(capture.debug_lines(),
              (std::vector<std::string>{"{2CB2C7FF-4A5A-4f96-ABA2-AD4A9B066FC1}",
                                        "ERROR:Cant resolve physical media"}));
}

TEST(open_volume, a_volume_that_is_not_fat32_fails_with_the_mount_code) {
    const std::string dir = fat_image::temp_dir("open-not-fat32");
    struct row {
        const char* what;
        std::string make;  // shell command that makes dir/volume.img
        int expected;
        std::vector<std::string> mount_lines;
    };
    const std::string image = dir + "/volume.img";
    // A 4 MiB file of zeros fails with -26 at the signature check. A 1100-byte file fails with
    // -102 when reading sectors. Each row's mount lines sit between the physical-media line and
    // the open-failure lines.
    const std::vector<row> rows = {
        {"all zeros",
         "truncate -s 4M " + fat_image::quote(image),
         -26,
         {"{05FB7A3F-EDCD-4ad3-A0C1-B92E65EC0BCD}", "ERROR:signature", "0x00000000"}},
        {"too short to hold the boot region",
         "head -c 1100 /dev/zero > " + fat_image::quote(image),
         -102,
         {"{E1CAF374-21E1-49c4-AE7E-5C158918BBAB}", "ERROR:ReadSector2", "2"}},
    };
    for (const row& r : rows) {
        // Each row's command must build its file from nothing, so the previous row's image is
        // removed first.
        fs::remove(image);
        ASSERT_EQ(fat_image::run(r.make).status, 0) << r.what;
        log_capture capture;
        kr_base_windows_volume volume;
        EXPECT_EQ(volume.open_volume(wide(image).c_str(), 0), r.expected) << r.what;
        EXPECT_EQ(capture.debug_lines(),
                  joined(joined({"Cant resolve physical media"}, r.mount_lines), open_failed_lines))
            << r.what;
        // Unlike the failures before mounting, this one keeps the handle, because the device was
        // opened before the mount failed.
        EXPECT_TRUE(volume.handle) << r.what;  // the device itself was opened
    }
}

TEST(open_volume, a_locked_image_is_refused_until_the_lock_goes) {
    const std::string image = make_fat32("open-locked");
    // The other lock holder is a descriptor of this same process, so the line naming the holder
    // names this process.
    const std::vector<std::string> locked_lines =
        joined({"Cant resolve physical media", "{9EDCBBD4-70DF-4731-B37C-DFF5A12B8852}",
                "ERROR:Image is locked by another program", this_process_as_holder()},
               open_failed_with(EWOULDBLOCK));

    // Another holder of the lock, through a descriptor of its own.
    int other = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // LOCK_NB makes this step fail at once, instead of waiting, if something else already holds
    // the lock.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    {
        log_capture capture;
        kr_base_windows_volume volume;
        EXPECT_EQ(volume.open_volume(wide(image).c_str(), 0), -1);
        EXPECT_EQ(capture.debug_lines(), locked_lines);
    }
    ::close(other);

    // A second task on the same image is refused while the first holds it.
    kr_base_windows_volume first;
    // first keeps its lock for the rest of the test, so second meets the same refusal and the same
    // lines.
    ASSERT_EQ(first.open_volume(wide(image).c_str(), 0), 0);
    {
        log_capture capture;
        kr_base_windows_volume second;
        EXPECT_EQ(second.open_volume(wide(image).c_str(), 0), -1);
        EXPECT_EQ(capture.debug_lines(), locked_lines);
    }
}

TEST(open_volume_on_loop_devices, an_attached_image_is_refused) {
    const std::string image = make_fat32("open-loop-image");
    loop_device loop(image);
    // An empty device name means the image could not be attached, so the test is skipped rather
    // than failed.
    if (loop.device().empty()) {
        GTEST_SKIP() << "loop devices are not available here: " << loop.error();
    }
    log_capture capture;
    kr_base_windows_volume volume;
    // The image file itself is refused while a loop device exposes it, before any lock is tried.
    EXPECT_EQ(volume.open_volume(wide(image).c_str(), 0), -1);
    EXPECT_EQ(capture.debug_lines(),
              joined({"Cant resolve physical media", "{6DEE022A-22AF-4f6d-A199-9B6956793329}",
                      "ERROR:Image is attached to a loop device"},
                     open_failed_lines));
}

TEST(open_volume_on_loop_devices, opens_exclusively_and_refuses_a_second_opener) {
    const std::string image = make_fat32("open-loop-device");
    loop_device loop(image);
    if (loop.device().empty()) {
        GTEST_SKIP() << "loop devices are not available here: " << loop.error();
    }
    auto layout = fat_image::read_layout(image);
    ASSERT_TRUE(layout);
    {
        log_capture capture;
        kr_base_windows_volume volume;
        // Opened through the loop device with media_relative 1, the physical media resolves, so no
        // line is logged at all.
        ASSERT_EQ(volume.open_volume(wide(loop.device()).c_str(), 1), 0);
        EXPECT_TRUE(capture.debug_lines().empty());
        EXPECT_EQ(volume.partition->count_of_clusters, layout->count_of_clusters);
        // The extent covers the whole image: offset 0 and the length of the file.
        EXPECT_EQ(volume.disk_extent.starting_offset, 0);
        EXPECT_EQ(volume.disk_extent.extent_length, static_cast<int64_t>(fs::file_size(image)));

        // Another exclusive opener (a shell holding it, or a second task) is refused.
        std::unique_ptr<block_device> query = open_device_for_query(loop.device());
        EXPECT_TRUE(query) << "shared read-only queries still work";
        auto other =
            fat_image::run("exec 3<>" + fat_image::quote(loop.device()) + " && echo opened");
        EXPECT_EQ(other.status, 0) << "a non-exclusive opener is not refused: " << other.output;
        capture.clear();
        kr_base_windows_volume second;
        // A second exclusive opener gets -1, with EBUSY as the system's reason.
        EXPECT_EQ(second.open_volume(wide(loop.device()).c_str(), 0), -1);
        EXPECT_EQ(capture.debug_lines(), joined({"{4894C447-2DAB-4a56-B994-FA4F014D34FE}",
                                                 "ERROR:Volume is in use by another program"},
                                                open_failed_with(EBUSY)));
        EXPECT_EQ(volume.close_volume(), 0);
        EXPECT_EQ(volume.partition->write_back_error, 0);
    }
    // Released with the first volume object.
    kr_base_windows_volume again;
    EXPECT_EQ(again.open_volume(wide(loop.device()).c_str(), 0), 0);
}

TEST(open_volume_on_loop_devices, a_mounted_device_is_refused_as_mounted) {
    const std::string dir = fat_image::temp_dir("open-loop-mounted");
    const std::string image = dir + "/volume.img";
    const std::string mount_point = dir + "/mnt";
    fs::create_directories(mount_point);
    // Any file system the kernel here can mount will do: the refusal comes before any reading.
    if (fat_image::run("truncate -s 8M " + fat_image::quote(image) + " && mkfs.ext2 -q " +
                       fat_image::quote(image))
            .status != 0) {
        GTEST_SKIP() << "mkfs.ext2 is not available here";
    }
    loop_device loop(image);
    if (loop.device().empty()) {
        GTEST_SKIP() << "loop devices are not available here: " << loop.error();
    }
    auto mounted = fat_image::run("mount " + fat_image::quote(loop.device()) + " " +
                                  fat_image::quote(mount_point) + " 2>&1");
    if (mounted.status != 0) {
        GTEST_SKIP() << "cannot mount here: " << mounted.output;
    }
    // The destructor unmounts at every exit from the test body after this point, including failed
    // expectations.
    struct unmount_at_end {
        std::string point;
        ~unmount_at_end() { fat_image::run("umount " + fat_image::quote(point)); }
    } unmount{mount_point};

    log_capture capture;
    kr_base_windows_volume volume;
    EXPECT_EQ(volume.open_volume(wide(loop.device()).c_str(), 0), -1);
    EXPECT_EQ(capture.debug_lines(),
              joined({"{717EA22F-B3D2-4b1f-9A91-AC53A6CB0969}", "ERROR:Volume is mounted",
                      fs::canonical(mount_point).string()},
                     open_failed_with(EBUSY)));
}

// A device that counts its syncs and can fail them.
class sync_counting_device final : public block_device {
public:
    // Built on an empty handle of kind image_file, so no real device is touched. Only sync does
    // anything.
    sync_counting_device(int error, int& syncs)
        : block_device(owned_handle(), device_kind::image_file), error_(error), syncs_(syncs) {}
    system_failure sync() override {
        // Each call is counted, so the test can check that close syncs exactly once.
        ++syncs_;
        return system_failure_of(error_);
    }

private:
    int error_;
    // A reference to the test's counter. The counter is declared before the volume that owns this
    // device, so it outlives the device.
    int& syncs_;
};

TEST(close_volume, makes_writes_durable_and_reports_when_it_cannot) {
    struct row {
        int sync_error;
        int32_t earlier_error;  // write_back_error before close
        int32_t expected_error;
        std::vector<std::string> lines;
    };
    // A sync that succeeds gives no lines and no error. A failing sync (5) stores
    // volume_sync_failed and logs the error number. An earlier write-back error (-77) is kept in
    // place of volume_sync_failed.
    const std::vector<row> rows = {
        {0, 0, 0, {}},
        {5,
         0,
         volume_sync_failed,
         {"{47075A67-6576-4581-829E-68B7F58154ED}", "ERROR:Cant make volume writes durable", "5"}},
        // An earlier write-back failure keeps its own code.
        {5,
         -77,
         -77,
         {"{47075A67-6576-4581-829E-68B7F58154ED}", "ERROR:Cant make volume writes durable", "5"}},
    };
    for (const row& r : rows) {
        int syncs = 0;
        kr_base_windows_volume volume;
        volume.partition = new kr_volume_partition();
        // Set up as open_volume would leave it, with the partition pointing back at the volume.
        volume.partition->endpoint = &volume;
        volume.partition->write_back_error = r.earlier_error;
        volume.handle = std::make_unique<sync_counting_device>(r.sync_error, syncs);
        log_capture capture;
        // close_volume returns 0 even when the sync fails. The failure shows only in
        // write_back_error and the log.
        EXPECT_EQ(volume.close_volume(), 0);
        EXPECT_EQ(syncs, 1);
        EXPECT_EQ(volume.partition->write_back_error, r.expected_error);
        EXPECT_EQ(capture.debug_lines(), r.lines);
    }
    // Never opened: nothing to close.
    kr_base_windows_volume unopened;
    // A volume with no partition and no handle closes with 0.
    EXPECT_EQ(unopened.close_volume(), 0);
}

TEST(open_volume, a_task_through_the_volume_reaches_the_image) {
    const std::string image = make_fat32("open-mark");
    // 70000 bytes in clusters of 512 bytes need 137 clusters (70000 / 512 ≈ 136.7, rounded up), so
    // the chosen clusters lie past the file.
    const std::vector<uint8_t> contents(70000, 0x5A);
    ASSERT_EQ(fat_image::put_file(image, "DATA.BIN", contents).status, 0);
    // Clusters past the file's 137 clusters near the start of the data region.
    const std::vector<int64_t> bad = {1000, 1001, 1002, 5000, 60000};
    // Each chosen cluster must be free before marking. Otherwise the test would damage the file
    // instead of testing the un-marking.
    for (int64_t cluster : bad) {
        ASSERT_EQ(fat_image::read_entry(image, 0, cluster), std::optional<uint32_t>(0u))
            << "in use: " << cluster;
    }
    ASSERT_TRUE(fat_image::mark_bad(image, bad));
    {
        kr_base_windows_volume volume;
        ASSERT_EQ(volume.open_volume(wide(image).c_str(), 0), 0);
        // No progress sink is attached, so the task runs without reporting.
        volume.partition->attach_progress(nullptr);
        const int32_t good = 0;
        // The call returns 0, and the checks below show it rewrote each marked entry to 0.
        EXPECT_EQ(volume.partition->mark_items(1, -1, &good, -1), 0);
        EXPECT_EQ(volume.close_volume(), 0);
        EXPECT_EQ(volume.partition->write_back_error, 0);
    }
    for (int64_t cluster : bad) {
        // Both FAT copies (0 and 1) must be cleared, and fats_equal then confirms that no other
        // entry differs between them.
        EXPECT_EQ(fat_image::read_entry(image, 0, cluster), std::optional<uint32_t>(0u)) << cluster;
        EXPECT_EQ(fat_image::read_entry(image, 1, cluster), std::optional<uint32_t>(0u)) << cluster;
    }
    EXPECT_TRUE(fat_image::fats_equal(image));
    // The file written before marking must come back byte for byte, and fsck must find the image
    // consistent.
    EXPECT_EQ(fat_image::get_file(image, "DATA.BIN"),
              std::optional<std::vector<uint8_t>>(contents));
    auto checked = fat_image::fsck(image);
    EXPECT_EQ(checked.status, 0) << checked.output;
}

}  // namespace
