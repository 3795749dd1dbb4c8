// The Windows platform on image files, run under Wine: a task's open holds the
// image exclusively (a second open is refused as locked until it closes), the
// length and partition windows come from the file and its table, and bytes
// written through a device read back after sync.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/block_device.h"
#include "platform/image_partitions.h"
#include "platform/medium_identity.h"
#include "platform/state_files.h"
#include "platform/write_targets.h"

namespace {

constexpr int64_t image_size = 4 << 20;

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// One MBR slot (or EBR slot) at its place in a sector.
void put_slot(std::vector<uint8_t>& bytes, size_t sector_at, int slot, uint8_t type, uint32_t first,
              uint32_t count) {
    const size_t at = sector_at + 446 + 16 * static_cast<size_t>(slot);
    bytes[at + 4] = type;
    put32(bytes, at + 8, first);
    put32(bytes, at + 12, count);
    bytes[sector_at + 510] = 0x55;
    bytes[sector_at + 511] = 0xaa;
}

class windows_image : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
        path_ = std::string(folder) + "quorvane_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".img";
    }
    void TearDown() override { DeleteFileA(path_.c_str()); }

    void write_image(const std::vector<uint8_t>& bytes) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    std::string path_;
};

TEST_F(windows_image, second_open_is_refused_as_locked_until_the_first_closes) {
    write_image(std::vector<uint8_t>(image_size, 0));
    device_open_failure failure;
    auto first = open_device_for_task(path_, device_access::read_write, failure);
    ASSERT_TRUE(first) << failure.error.text;
    EXPECT_EQ(first->kind(), device_kind::image_file);

    for (device_access access : {device_access::read_write, device_access::read_only}) {
        device_open_failure second;
        EXPECT_FALSE(open_device_for_task(path_, access, second));
        EXPECT_EQ(second.refusal, device_refusal::locked);
        EXPECT_TRUE(second.error.code == ERROR_SHARING_VIOLATION ||
                    second.error.code == ERROR_LOCK_VIOLATION)
            << second.error.code;
        EXPECT_FALSE(second.error.text.empty());
    }

    first.reset();
    auto again = open_device_for_task(path_, device_access::read_write, failure);
    EXPECT_TRUE(again) << failure.error.text;
}

TEST_F(windows_image, missing_image_is_no_such_file) {
    device_open_failure failure;
    EXPECT_FALSE(open_device_for_task(path_ + ".absent", device_access::read_write, failure));
    EXPECT_EQ(failure.refusal, device_refusal::none);
    EXPECT_EQ(cause_of(failure.error), failure_cause::not_found);
}

TEST_F(windows_image, written_bytes_read_back_at_their_offset) {
    write_image(std::vector<uint8_t>(image_size, 0));
    device_open_failure failure;
    auto device = open_device_for_task(path_, device_access::read_write, failure);
    ASSERT_TRUE(device);
    EXPECT_EQ(device_length(*device), image_size);
    std::vector<uint8_t> sector(512);
    for (size_t i = 0; i < sector.size(); ++i) {
        sector[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    ASSERT_TRUE(device->seek(3 * 512 + (int64_t{1} << 20)));
    ASSERT_EQ(device->write(sector.data(), 512), 512);
    EXPECT_EQ(device->sync().code, 0);
    device.reset();

    std::ifstream in(path_, std::ios::binary);
    in.seekg(3 * 512 + (1 << 20));
    std::vector<uint8_t> back(512);
    in.read(reinterpret_cast<char*>(back.data()), 512);
    EXPECT_EQ(back, sector);
}

// Partition windows from the shared table reader: a primary partition, and a
// logical one in the extended partition whose entry reaches past the image's end.
TEST_F(windows_image, partition_windows_and_lengths) {
    std::vector<uint8_t> bytes(image_size, 0);
    put_slot(bytes, 0, 0, 0x0c, 2048, 2048);           // 1: 1 MiB at 1 MiB
    put_slot(bytes, 0, 1, 0x05, 4096, 8192);           // 2: extended from 2 MiB
    put_slot(bytes, 4096 * 512, 0, 0x0c, 2048, 8192);  // 5: at 3 MiB, 4 MiB long
    write_image(bytes);

    struct window_case {
        uint32_t number;
        int64_t start;
        int64_t length;
    };
    for (const window_case& c :
         {window_case{1, 1 << 20, 1 << 20}, window_case{5, 3 << 20, 1 << 20}}) {
        SCOPED_TRACE(c.number);
        auto device = open_device_for_query(join_image_partition_name(path_, c.number));
        ASSERT_TRUE(device);
        EXPECT_EQ(device->window().start, c.start);
        EXPECT_EQ(device_length(*device), c.length);
    }
    EXPECT_FALSE(open_device_for_query(join_image_partition_name(path_, 3)));

    // The whole image holds a table and no FAT: it is refused as a disk.
    device_open_failure failure;
    EXPECT_FALSE(open_device_for_task(path_, device_access::read_write, failure));
    EXPECT_EQ(failure.refusal, device_refusal::image_name);
    EXPECT_EQ(failure.image.kind, image_name_refusal::partitioned);
}

// "IMAGE@N" naming the extended partition is refused with the logical
// partitions it holds, and a GPT written for 4096-byte sectors is refused
// whole and by partition, as the Linux build refuses them.
TEST_F(windows_image, extended_partition_and_large_sector_table_are_refused) {
    std::vector<uint8_t> bytes(image_size, 0);
    put_slot(bytes, 0, 0, 0x0c, 2048, 2048);
    put_slot(bytes, 0, 1, 0x05, 4096, 4096);
    put_slot(bytes, 4096 * 512, 0, 0x0c, 2048, 2048);  // 5
    write_image(bytes);
    device_open_failure failure;
    EXPECT_FALSE(open_device_for_task(join_image_partition_name(path_, 2),
                                      device_access::read_write, failure));
    EXPECT_EQ(failure.refusal, device_refusal::image_name);
    EXPECT_EQ(failure.image.kind, image_name_refusal::extended);
    EXPECT_EQ(image_name_refusal_values(failure.image),
              (std::vector<std::string>{join_image_partition_name(path_, 2),
                                        "name one of those: " +
                                            join_image_partition_name(path_, 5)}));
    EXPECT_TRUE(open_device_for_query(join_image_partition_name(path_, 5)));

    std::vector<uint8_t> large(image_size, 0);
    put_slot(large, 0, 0, 0xee, 1, 1023);
    std::memcpy(large.data() + 4096, "EFI PART", 8);
    write_image(large);
    for (uint32_t number : {0u, 1u}) {
        SCOPED_TRACE(number);
        device_open_failure refused;
        const std::string name = number == 0 ? path_ : join_image_partition_name(path_, number);
        EXPECT_FALSE(open_device_for_task(name, device_access::read_only, refused));
        EXPECT_EQ(refused.image.kind, image_name_refusal::large_sector_gpt);
        EXPECT_EQ(image_name_refusal_values(refused.image), std::vector<std::string>{path_});
    }
}

// The file a task holds without sharing is still recognised by its volume
// serial number and file index: a backup file of that name is the image, one
// of another name is not; a folder, a pipe and a missing file are told apart.
TEST_F(windows_image, write_targets_and_medium_identity_name_the_held_image) {
    write_image(std::vector<uint8_t>(image_size, 0));
    device_open_failure failure;
    auto device = open_device_for_task(path_, device_access::read_write, failure);
    ASSERT_TRUE(device);
    const medium_facts medium = examine_medium(*device);
    ASSERT_TRUE(medium.image);
    EXPECT_FALSE(medium.block);
    const path_facts same = examine_path(path_);
    EXPECT_EQ(same.kind, path_facts::regular);
    EXPECT_EQ(same.device, medium.image_device);
    EXPECT_EQ(same.inode, medium.image_inode);

    const std::string other = path_ + ".other";
    {
        std::ofstream out(other);
        out << "x";
    }
    const path_facts different = examine_path(other);
    EXPECT_EQ(different.kind, path_facts::regular);
    EXPECT_NE(different.inode, medium.image_inode);

    const medium_identity held = medium_identity_of(*device);
    EXPECT_TRUE(held.known && held.file_known);
    EXPECT_EQ(held.file_inode, medium.image_inode);
    device.reset();
    const medium_identity by_name = medium_identity_of_path(path_);
    EXPECT_EQ(by_name.file_inode, held.file_inode);
    EXPECT_NE(medium_identity_of_path(other).file_inode, held.file_inode);
    EXPECT_FALSE(medium_identity_of_path(path_ + ".absent").known);
    DeleteFileA(other.c_str());

    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    EXPECT_EQ(examine_path(folder).kind, path_facts::directory);
    EXPECT_EQ(examine_path(path_ + ".absent").kind, path_facts::absent);
    EXPECT_FALSE(examine_path(path_ + ".absent").error.failed());
    EXPECT_EQ(unusable_path_kind(folder), unusable_path::folder);
    EXPECT_EQ(unusable_path_kind(path_), unusable_path::none);
    EXPECT_EQ(unusable_path_kind(path_ + ".absent"), unusable_path::none);
}

// A pipe is never opened as a medium (a read could wait for ever): the open
// fails as a bad file type, and the path is named a pipe before anything opens it.
TEST(windows_paths, pipes_are_refused_before_any_read) {
    const std::string name = "\\\\.\\pipe\\quorvane_test_pipe";
    HANDLE server =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 512, 512, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(unusable_path_kind(name), unusable_path::fifo);
    SetLastError(0);
    EXPECT_FALSE(open_path(name, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FILE_TYPE));
    EXPECT_FALSE(open_device_for_query(name));
    CloseHandle(server);
}

// Pieces of at most 64 KiB, in order, and the reading stops when asked to.
TEST_F(windows_image, file_is_read_in_pieces) {
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 256);
    }
    write_image(bytes);
    std::string all;
    size_t pieces = 0;
    EXPECT_EQ(read_file_in_pieces(path_,
                                  [&](std::string_view piece) {
                                      EXPECT_LE(piece.size(), 65536u);
                                      all.append(piece);
                                      ++pieces;
                                      return true;
                                  })
                  .code,
              0);
    EXPECT_EQ(all, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(pieces, 4u);
    size_t stopped = 0;
    EXPECT_FALSE(
        read_file_in_pieces(path_, [&](std::string_view) { return ++stopped < 2; }).failed());
    EXPECT_EQ(stopped, 2u);
    EXPECT_EQ(cause_of(
                  read_file_in_pieces(path_ + ".absent", [](std::string_view) { return true; })),
              failure_cause::not_found);
}

}  // namespace
