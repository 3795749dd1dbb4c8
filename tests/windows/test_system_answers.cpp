// The Windows platform reading the system's answers about drives, with the
// replies shaped as Windows gives them (answering_drive): a card reader with
// a card and without one, a fixed disk with a GPT, a volume on two disks, a
// lock refused while files are open, a dismount that fails. Each drive's
// device reads and writes a small file, the medium.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <fstream>
#include <string>
#include <vector>

#include "answering_drive.h"
#include "platform/block_device.h"
#include "platform/disk_topology.h"
#include "platform/medium_identity.h"
#include "platform/volume_management.h"
#include "platform/volume_name.h"
#include "volume/device_queries.h"
#include "volume/entry_texts.h"

namespace {

using answers::answering_drive;
using answers::drive;

// The card's partition starts at byte 4,194,304, which leaves a volume of 31,910,789,120 bytes.
// The queries report these sizes while the device reads and writes only the 64 KiB medium.
constexpr int64_t card_bytes = 31'914'983'424;  // a 32 GB card
constexpr int64_t card_start = 8192 * 512;      // its one partition at sector 8192
constexpr int64_t card_volume = card_bytes - card_start;
constexpr int64_t disk_bytes = 256'060'514'304;
constexpr int64_t efi_start = 1'048'576;
constexpr int64_t efi_bytes = 104'857'600;

// The EFI system partition's type GUID and a partition id.
constexpr GUID efi_type = {0xC12A7328,
                           0xF81F,
                           0x11D2,
                           {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
// Any fixed id serves here, since the partition checks compare style, offsets, number, type and
// name but not this id.
constexpr GUID efi_id = {0x0A1B2C3D,
                         0x4E5F,
                         0x6071,
                         {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

class system_answers_test : public ::testing::Test {
protected:
    // Each test gets a fresh 64 KiB medium filled with 0x5A, so comparing it afterwards shows
    // whether anything was written. TearDown deletes the file.
    void SetUp() override {
        wchar_t folder[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
        medium_ = std::wstring(folder) + L"quorvane_answered_medium.img";
        std::vector<char> bytes(64 * 1024, '\x5A');
        std::ofstream out(medium_.c_str(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    void TearDown() override { DeleteFileW(medium_.c_str()); }

    // Builds the card reader the tests start from: letter X by default and no volume GUID name, so
    // the volume walk is the system's. The identity test expects the serial's surrounding spaces
    // to be gone once it is read.
    drive card_reader() const {
        drive d;
        d.medium = medium_;
        d.type = answers::drive_removable;
        d.length = card_volume;
        d.extents = {{2, card_start, card_volume}};
        d.partition = answers::mbr_partition(card_start, card_volume, 1, 0x0C);
        d.disk_number = 2;
        d.disk_serial = "  058F63666485  ";
        d.disk_size = card_bytes;
        return d;
    }
    // Reads the whole medium file as it now stands.
    std::vector<char> medium_bytes() const {
        std::ifstream in(medium_.c_str(), std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }

    std::wstring medium_;
};

// What the platform reads of a drive, query by query, for each kind of drive.
struct drive_case {
    const char* name;
    // Turns the card reader into this case's drive.
    drive (*make)(drive card);
    // Holds the volume length expected, or nothing when the length query fails.
    std::optional<int64_t> length;
    int32_t disk;  // resolve_physical_media: the disk number or its failure
    // Holds the extent expected back; it stays default-constructed when resolution fails.
    disk_extent_record extent;
    partition_style style;
    int64_t partition_start;
    int64_t partition_length;
    uint8_t mbr_type;
    std::string gpt_type;
    std::string gpt_name;
    // Holds the error a dry run's open is expected to fail with.
    int task_open_error;  // of a dry run's open: the system's error, 0 when it opens
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const drive_case& c, std::ostream* out) {
    *out << c.name;
}

// Each case starts from the card reader. The two-disk case keeps the MBR partition, so only disk
// resolution fails there, with -4. The reader without a card fails every query: length, resolution
// with -3, the partition read and the dry run's open.
const drive_case drive_cases[] = {
    {"card_reader_with_a_32_gb_card",
     [](drive d) { return d; },
     card_volume,
     2,
     {2, card_start, card_volume},
     partition_style::mbr,
     card_start,
     card_volume,
     0x0C,
     "",
     "",
     0},
    {"fixed_disk_with_a_gpt_and_an_efi_partition",
     [](drive d) {
         // Makes a fixed disk 0 whose volume is a 104,857,600-byte EFI partition starting at
         // 1,048,576, described by a GPT reply.
         d.type = answers::drive_fixed;
         d.length = efi_bytes;
         d.disk_number = 0;
         d.disk_size = disk_bytes;
         d.extents = {{0, efi_start, efi_bytes}};
         d.partition = answers::gpt_partition(efi_start, efi_bytes, 1, efi_type, efi_id,
                                              L"EFI system partition");
         return d;
     },
     efi_bytes,
     0,
     {0, efi_start, efi_bytes},
     partition_style::gpt,
     efi_start,
     efi_bytes,
     0,
     "c12a7328-f81f-11d2-ba4b-00a0c93ec93b",
     "EFI system partition",
     0},
    {"volume_spanning_two_disks",
     [](drive d) {
         // Makes two extents of half the volume each, on disks 2 and 3.
         d.extents = {{2, card_start, card_volume / 2}, {3, card_start, card_volume / 2}};
         return d;
     },
     card_volume,
     -4,
     {},
     partition_style::mbr,
     card_start,
     card_volume,
     0x0C,
     "",
     "",
     0},
    {"card_reader_without_a_card",
     [](drive d) {
         // Makes every query about the medium fail as not ready.
         d.every_query_error = answers::error_not_ready;
         return d;
     },
     std::nullopt,
     -3,
     {},
     partition_style::unknown,
     0,
     0,
     0,
     "",
     "",
     static_cast<int>(answers::error_not_ready)},
};

class drive_queries : public system_answers_test,
                      public ::testing::WithParamInterface<drive_case> {};

TEST_P(drive_queries, read_as_the_system_answers) {
    const drive_case& c = GetParam();
    // The answering drive lives for the whole test, so every platform query below reaches it.
    answering_drive system(c.make(card_reader()));

    std::unique_ptr<block_device> device = open_device_for_query("\\\\.\\X:");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->kind(), device_kind::block_device);
    if (c.length) {
        EXPECT_EQ(device_length(*device), c.length);
    }

    device_open_failure failure;
    // A dry run opens only when no error is expected, and the failure then carries the system's
    // error number.
    EXPECT_EQ(open_device_for_task("\\\\.\\X:", device_access::dry_run, failure) != nullptr,
              c.task_open_error == 0);
    EXPECT_EQ(failure.error.code, c.task_open_error);

    disk_extent_record extent;
    int64_t length = -1;
    // Expects the disk number or a negative failure. When no length is known, the length is
    // expected to be reset from -1 to 0.
    EXPECT_EQ(resolve_physical_media(L"\\\\.\\X:", extent, &length), c.disk);
    EXPECT_EQ(length, c.length.value_or(0));
    EXPECT_EQ(extent.disk_number, c.extent.disk_number);
    EXPECT_EQ(extent.starting_offset, c.extent.starting_offset);
    EXPECT_EQ(extent.extent_length, c.extent.extent_length);

    partition_info_record info;
    const int32_t read = read_partition_info(L"\\\\.\\X:", info);
    // An unknown style stands for a failed read (-1); otherwise every field is compared, and the
    // partition number is 1 in all cases.
    EXPECT_EQ(read, c.style == partition_style::unknown ? -1 : 0);
    if (read == 0) {
        EXPECT_EQ(info.style, c.style);
        EXPECT_EQ(info.starting_offset, c.partition_start);
        EXPECT_EQ(info.partition_length, c.partition_length);
        EXPECT_EQ(info.partition_number, 1u);
        EXPECT_EQ(info.mbr_partition_type, c.mbr_type);
        EXPECT_EQ(info.gpt_partition_type, c.gpt_type);
        EXPECT_EQ(info.gpt_name, c.gpt_name);
    }
}

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P(drives, drive_queries, ::testing::ValuesIn(drive_cases),
                         [](const ::testing::TestParamInfo<drive_case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(system_answers_test, the_card_reader_names_its_disk_and_drive_type) {
    answering_drive system(card_reader());
    // The drive type comes from names_root on "X:\", the disk name from device number 2, and the
    // sector count from the geometry's disk size: 31,914,983,424 / 512 = 62,333,952.
    EXPECT_EQ(drive_type(L"X:\\"), drive_type_removable);
    std::unique_ptr<block_device> device = open_device_for_query("\\\\.\\X:");
    ASSERT_TRUE(device);
    const medium_identity identity = medium_identity_of(*device);
    EXPECT_EQ(identity.disk, "PHYSICALDRIVE2");
    EXPECT_EQ(identity.disk_serial, "058F63666485");
    EXPECT_EQ(identity.disk_sectors, card_bytes / 512);
    // The location the catalogue shows for the disk the extent names.
    EXPECT_EQ(location_text(2, 1), L"\\\\.\\PHYSICALDRIVE2");
    EXPECT_EQ(location_text(2, 0), L"Unknown");
}

TEST_F(system_answers_test, the_length_of_a_card_that_is_not_there_is_not_guessed) {
    drive d = card_reader();
    d.every_query_error = answers::error_not_ready;
    answering_drive system(d);
    device_open_failure failure;
    // The read-write open is refused for its unknown length, so the error kept is not ready; no
    // lock is held and the medium stays all 0x5A.
    EXPECT_FALSE(open_device_for_task("\\\\.\\X:", device_access::read_write, failure));
    EXPECT_EQ(failure.refusal, device_refusal::length_unknown);
    EXPECT_EQ(failure.error.code, static_cast<int>(answers::error_not_ready));
    EXPECT_EQ(system.locks_held(), 0);
    EXPECT_EQ(medium_bytes(), std::vector<char>(64 * 1024, '\x5A'));
}

TEST_F(system_answers_test, a_lock_refused_for_open_files_refuses_the_task_as_in_use) {
    drive d = card_reader();
    d.lock_error = answers::error_access_denied;
    answering_drive system(d);
    device_open_failure failure;
    EXPECT_FALSE(open_device_for_task("\\\\.\\X:", device_access::read_write, failure));
    // The refused lock makes the task count as in use, with access denied kept as its error.
    EXPECT_EQ(failure.refusal, device_refusal::in_use);
    EXPECT_EQ(failure.error.code, static_cast<int>(answers::error_access_denied));
    // Reading only takes no lock, and is not refused.
    EXPECT_TRUE(open_device_for_task("\\\\.\\X:", device_access::read_only, failure));
    // The read-only device is a temporary destroyed at once. A lock count of 0 shows that neither
    // open left a lock behind.
    EXPECT_EQ(system.locks_held(), 0);
}

TEST_F(system_answers_test, a_failed_dismount_writes_nothing_and_the_lock_is_given_back) {
    drive d = card_reader();
    d.dismount_error = answers::error_access_denied;
    answering_drive system(d);
    {
        device_open_failure failure;
        std::unique_ptr<block_device> device =
            open_device_for_task("\\\\.\\X:", device_access::read_write, failure);
        ASSERT_TRUE(device) << failure.error.text;
        // The device still opens despite the failed dismount, holding one lock.
        EXPECT_EQ(system.locks_held(), 1);
        const std::vector<char> sector(512, '\x00');
        ASSERT_TRUE(device->seek(0));
        // The write is refused with EACCES, which is why the medium stays all 0x5A.
        EXPECT_EQ(device->write(sector.data(), 512), -1);
        EXPECT_EQ(errno, EACCES);
    }
    // Destroying the device at the end of the block gives the lock back.
    EXPECT_EQ(system.locks_held(), 0);
    EXPECT_EQ(medium_bytes(), std::vector<char>(64 * 1024, '\x5A'));
    // The lock came first, then the dismount, then the unlock.
    const std::vector<DWORD>& asked = system.asked();
    // at finds each code's first occurrence, and a code never asked gives end(). The last check
    // therefore makes sure the unlock was asked at all.
    const auto at = [&](DWORD code) { return std::find(asked.begin(), asked.end(), code); };
    EXPECT_TRUE(at(answers::lock_volume) < at(answers::dismount_volume));
    EXPECT_TRUE(at(answers::dismount_volume) < at(answers::unlock_volume));
    EXPECT_NE(at(answers::unlock_volume), asked.end());
}

TEST_F(system_answers_test, a_locked_and_dismounted_volume_takes_the_write) {
    answering_drive system(card_reader());
    {
        device_open_failure failure;
        std::unique_ptr<block_device> device =
            open_device_for_task("\\\\.\\X:", device_access::read_write, failure);
        ASSERT_TRUE(device) << failure.error.text;
        const std::vector<char> sector(512, '\x01');
        ASSERT_TRUE(device->seek(512));
        // The device is the medium file, so writing at 512 changes exactly bytes 512 to 1023.
        EXPECT_EQ(device->write(sector.data(), 512), 512);
        EXPECT_FALSE(device->sync().failed());
    }
    std::vector<char> expected(64 * 1024, '\x5A');
    std::fill(expected.begin() + 512, expected.begin() + 1024, '\x01');
    EXPECT_EQ(medium_bytes(), expected);
    EXPECT_EQ(system.locks_held(), 0);
}

// A root the system gives no volume GUID name for (a substituted drive, a
// share) names a volume when the system reads its volume information.
TEST_F(system_answers_test, a_root_without_a_volume_guid_name_is_taken_on_its_information) {
    drive d = card_reader();
    d.share_root = L"\\\\server\\cards\\";
    {
        // A FAT32 volume's file-system name, where the system looks for it.
        std::fstream medium(medium_.c_str(), std::ios::binary | std::ios::in | std::ios::out);
        // Only the file-system type at 82 is written, so volume_information recognises FAT32. The
        // rest of the sector stays 0x5A.
        medium.seekp(82);
        medium.write("FAT32   ", 8);
        ASSERT_TRUE(medium.good());
    }
    answering_drive system(d);
    std::wstring name;
    ASSERT_TRUE(volume_name_for_mount_point(L"\\\\server\\cards\\", name));
    // With no GUID name, the platform is expected to take the root itself as the name once its
    // volume information reads.
    EXPECT_EQ(name, L"\\\\server\\cards\\");
    // One the system cannot read either names nothing, and leaves the name.
    name = L"untouched";
    EXPECT_FALSE(volume_name_for_mount_point(L"\\\\server\\gone\\", name));
    EXPECT_EQ(name, L"untouched");
    // The drive itself, in any spelling, is its root.
    ASSERT_TRUE(volume_name_for_mount_point(L"x:", name));
    EXPECT_EQ(name, L"X:\\");
}

TEST_F(system_answers_test, roots_that_differ_only_in_case_are_the_same) {
    // Only case is ignored: another letter or a longer path is a different root.
    EXPECT_TRUE(same_root_path(L"X:\\", L"x:\\"));
    EXPECT_TRUE(same_root_path(L"\\\\?\\Volume{ab}\\", L"\\\\?\\VOLUME{AB}\\"));
    EXPECT_FALSE(same_root_path(L"X:\\", L"Y:\\"));
    EXPECT_FALSE(same_root_path(L"X:\\", L"X:\\a"));
}

}  // namespace
