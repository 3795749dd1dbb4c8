// The Windows platform on image files, run under Wine: a task's open holds the
// image exclusively (a second open is refused as locked until it closes), the
// length and partition windows come from the file and its table, and bytes
// written through a device read back after sync.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/block_device.h"
#include "platform/image_partitions.h"

namespace {

constexpr int64_t image_size = 4 << 20;

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// One MBR slot (or EBR slot) at its place in a sector.
void put_slot(std::vector<uint8_t>& bytes, size_t sector_at, int slot, uint8_t type,
              uint32_t first, uint32_t count) {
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
    ASSERT_TRUE(first) << failure.error;
    EXPECT_EQ(first->kind(), device_kind::image_file);

    for (device_access access : {device_access::read_write, device_access::read_only}) {
        device_open_failure second;
        EXPECT_FALSE(open_device_for_task(path_, access, second));
        EXPECT_EQ(second.refusal, device_refusal::locked);
        EXPECT_EQ(second.error, EBUSY);
    }

    first.reset();
    auto again = open_device_for_task(path_, device_access::read_write, failure);
    EXPECT_TRUE(again) << failure.error;
}

TEST_F(windows_image, missing_image_is_no_such_file) {
    device_open_failure failure;
    EXPECT_FALSE(open_device_for_task(path_ + ".absent", device_access::read_write, failure));
    EXPECT_EQ(failure.refusal, device_refusal::none);
    EXPECT_EQ(failure.error, ENOENT);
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
    EXPECT_EQ(device->sync(), 0);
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
    put_slot(bytes, 0, 0, 0x0c, 2048, 2048);   // 1: 1 MiB at 1 MiB
    put_slot(bytes, 0, 1, 0x05, 4096, 8192);   // 2: extended from 2 MiB
    put_slot(bytes, 4096 * 512, 0, 0x0c, 2048, 8192);  // 5: at 3 MiB, 4 MiB long
    write_image(bytes);

    struct window_case {
        uint32_t number;
        int64_t start;
        int64_t length;
    };
    for (const window_case& c : {window_case{1, 1 << 20, 1 << 20},
                                 window_case{5, 3 << 20, 1 << 20}}) {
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

}  // namespace
