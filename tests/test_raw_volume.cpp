// Sector transfers of the volume endpoint: on real image files, and through a
// scripted device for short and failed system calls.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/block_device.h"
#include "tests/support/fat_image.h"
#include "volume/base_windows_volume.h"

namespace {

using sector_bytes = std::array<uint8_t, kr_sector_size>;

// Sector i of the test image holds bytes (i * 7 + offset) & 0xFF, so every
// sector and every byte within it is told apart.
uint8_t pattern_byte(int64_t sector, int offset) {
    return static_cast<uint8_t>((sector * 7 + offset) & 0xFF);
}

sector_bytes pattern_sector(int64_t sector) {
    sector_bytes bytes{};
    for (int i = 0; i < kr_sector_size; ++i) {
        bytes[static_cast<size_t>(i)] = pattern_byte(sector, i);
    }
    return bytes;
}

// An image file of whole sectors plus a tail of extra bytes.
std::string make_pattern_image(int64_t sectors, int tail_bytes) {
    const std::string path = fat_image::temp_dir("raw-volume") + "/volume.img";
    std::vector<uint8_t> bytes;
    for (int64_t s = 0; s < sectors; ++s) {
        sector_bytes one = pattern_sector(s);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    for (int i = 0; i < tail_bytes; ++i) {
        bytes.push_back(pattern_byte(sectors, i));
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
}

class image_volume : public ::testing::Test {
protected:
    void SetUp() override {
        path = make_pattern_image(sector_count, tail);
        device_refusal refusal = device_refusal::none;
        volume.handle = open_device_for_task(path, refusal);
        ASSERT_TRUE(volume.handle) << path;
    }

    static constexpr int64_t sector_count = 16;
    static constexpr int tail = 100;
    std::string path;
    kr_base_windows_volume volume;
};

TEST_F(image_volume, reads_sectors_by_number_and_continues_at_current_position) {
    // Each step: the sector number given, and the sector whose bytes must come back.
    struct step {
        int64_t sector;
        int64_t expected;
    };
    const std::vector<step> walk = {
        {0, 0},
        {kr_current_position, 1},
        {kr_current_position, 2},
        {9, 9},
        {kr_current_position, 10},
        {3, 3},
        {kr_current_position, 4},
        {sector_count - 1, sector_count - 1},
    };
    for (const step& s : walk) {
        sector_bytes got{};
        ASSERT_EQ(volume.read_sector(s.sector, got.data()), 0) << "sector " << s.sector;
        EXPECT_EQ(got, pattern_sector(s.expected)) << "sector " << s.sector;
    }
}

TEST_F(image_volume, writes_land_at_their_sector_and_nowhere_else) {
    const sector_bytes first = pattern_sector(100);
    const sector_bytes second = pattern_sector(200);
    ASSERT_EQ(volume.write_sector(5, first.data()), 0);
    // The sentinel continues just behind the sector written.
    ASSERT_EQ(volume.write_sector(kr_current_position, second.data()), 0);

    sector_bytes back{};
    ASSERT_EQ(volume.read_sector(5, back.data()), 0);
    EXPECT_EQ(back, first);

    // The file read directly, once the volume has let it go (Windows opens
    // an image without sharing).
    volume.handle.reset();
    for (int64_t s = 0; s < sector_count; ++s) {
        const std::vector<uint8_t> stored =
            fat_image::read_bytes(path, s * kr_sector_size, kr_sector_size);
        sector_bytes want = s == 5 ? first : s == 6 ? second : pattern_sector(s);
        ASSERT_EQ(stored, std::vector<uint8_t>(want.begin(), want.end())) << "sector " << s;
    }
}

TEST_F(image_volume, refuses_sectors_it_cannot_address_or_fill) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Sector numbers that must fail for reading, and why.
    const std::vector<std::pair<int64_t, const char*>> cases = {
        {-2, "negative, not the sentinel"},
        {std::numeric_limits<int64_t>::min(), "most negative"},
        {max / kr_sector_size + 1, "byte offset overflows"},
        {max, "largest number"},
        {sector_count, "the partial tail sector"},
        {sector_count + 1, "beyond the end"},
    };
    for (const auto& [sector, why] : cases) {
        sector_bytes got = pattern_sector(999);
        EXPECT_EQ(volume.read_sector(sector, got.data()), -1) << why;
    }
    const sector_bytes data = pattern_sector(42);
    for (int64_t sector :
         {int64_t{-2}, std::numeric_limits<int64_t>::min(), max / kr_sector_size + 1}) {
        EXPECT_EQ(volume.write_sector(sector, data.data()), -1) << sector;
    }
    // Nothing was written by the refused writes.
    EXPECT_EQ(std::filesystem::file_size(path),
              static_cast<uintmax_t>(sector_count * kr_sector_size + tail));
}

TEST_F(image_volume, sentinel_after_a_failed_read_at_the_end_fails_again) {
    sector_bytes got{};
    ASSERT_EQ(volume.read_sector(sector_count - 1, got.data()), 0);
    // Only the 100-byte tail remains: a short read.
    EXPECT_EQ(volume.read_sector(kr_current_position, got.data()), -1);
    EXPECT_EQ(volume.read_sector(kr_current_position, got.data()), -1);
}

// A device whose next transfer moves a scripted count of bytes (-1: the call
// fails), and that counts its seeks.
class scripted_device final : public block_device {
public:
    scripted_device() : block_device(owned_handle(), device_kind::image_file) {}

    bool seek(int64_t offset) override {
        ++seeks;
        return block_device::seek(offset);
    }
    int64_t read(void* buffer, int64_t size) override { return transfer(buffer, size); }
    int64_t write(const void*, int64_t size) override { return transfer(nullptr, size); }
    system_failure sync() override { return system_failure_of(sync_error); }

    int64_t next_count = kr_sector_size;
    int seeks = 0;
    int sync_error = 0;
    std::vector<int64_t> offsets;  // the position of each transfer

private:
    int64_t transfer(void* buffer, int64_t size) {
        offsets.push_back(position_);
        if (next_count < 0) {
            return -1;
        }
        if (buffer != nullptr) {
            std::fill_n(static_cast<uint8_t*>(buffer), size, uint8_t{0xAB});
        }
        position_ += next_count;
        return next_count;
    }
};

struct scripted_volume {
    scripted_volume() {
        auto owned = std::make_unique<scripted_device>();
        device = owned.get();
        volume.handle = std::move(owned);
    }
    kr_base_windows_volume volume;
    scripted_device* device = nullptr;
};

TEST(raw_volume_transfer, results_for_each_count_the_system_call_moved) {
    struct row {
        int64_t moved;  // -1: the call failed
        int read_result;
        int write_result;
    };
    const std::vector<row> rows = {
        {512, 0, 0}, {511, -1, 511}, {256, -1, 256}, {1, -1, 1}, {0, -1, -1}, {-1, -1, -1},
    };
    for (const row& r : rows) {
        scripted_volume v;
        v.device->next_count = r.moved;
        sector_bytes buffer{};
        EXPECT_EQ(v.volume.read_sector(3, buffer.data()), r.read_result) << "moved " << r.moved;
        EXPECT_EQ(v.volume.write_sector(3, buffer.data()), r.write_result) << "moved " << r.moved;
    }
}

TEST(raw_volume_transfer, sentinel_does_not_seek_and_numbers_are_volume_relative) {
    scripted_volume v;
    sector_bytes buffer{};
    ASSERT_EQ(v.volume.read_sector(0, buffer.data()), 0);
    ASSERT_EQ(v.volume.read_sector(kr_current_position, buffer.data()), 0);
    ASSERT_EQ(v.volume.write_sector(kr_current_position, buffer.data()), 0);
    ASSERT_EQ(v.volume.write_sector(1000, buffer.data()), 0);
    EXPECT_EQ(v.device->seeks, 2);
    EXPECT_EQ(v.device->offsets, (std::vector<int64_t>{0, 512, 1024, 512000}));
}

TEST(raw_volume_transfer, a_volume_without_a_device_moves_nothing) {
    kr_base_windows_volume volume;
    sector_bytes buffer{};
    EXPECT_EQ(volume.read_sector(0, buffer.data()), -1);
    EXPECT_EQ(volume.write_sector(0, buffer.data()), -1);
    EXPECT_EQ(volume.read_sector(kr_current_position, buffer.data()), -1);
}

}  // namespace
