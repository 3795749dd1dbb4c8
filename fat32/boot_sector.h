// The FAT32 boot sector: the sector image as read, its unpacked fields and
// the little-endian reads that unpack them.
#pragma once

#include <cstdint>

#include "fat32/io_point.h"

// One 512-byte sector image.
struct kr_sector {
    uint8_t image[kr_sector_size] = {};
};

struct kr_boot_sector_FAT32 : kr_sector {
    // Unpacks `image` into the fields below; numbers are little-endian on disk.
    void unpack_boot_sector();

    int64_t total_sectors = 0;      // copy of sectors_on_large_volumes
    int64_t count_of_clusters = 0;  // set by mount
    int64_t data_sectors = 0;       // set by mount
    int64_t first_data_sector = 0;  // set by mount

    uint8_t jump[3] = {};
    uint8_t oem_name[8] = {};
    int64_t bytes_per_sector = 0;
    int64_t sectors_per_cluster = 0;
    int64_t reserved_sectors = 0;
    int64_t number_of_fats = 0;
    uint16_t root_entries = 0;
    uint16_t sectors_on_small_volumes = 0;
    uint8_t media_descriptor = 0;
    uint16_t sectors_per_fat_on_small_volumes = 0;
    uint16_t sectors_per_track = 0;
    uint16_t heads = 0;
    int64_t hidden_sectors = 0;
    int64_t sectors_on_large_volumes = 0;
    int64_t sectors_per_fat = 0;
    uint16_t ext_flags = 0;
    uint16_t fat_mirroring_disabled = 0;  // the ext_flags word once more
    uint16_t version = 0;
    int64_t root_dir_1st_cluster = 0;
    uint16_t fsinfosector = 0;
    uint16_t backup_boot_sector = 0;
    uint8_t reserved[12] = {};
    uint8_t bios_drive = 0;
    uint8_t reserved_byte = 0;
    uint8_t ext_boot_signature = 0;
    uint32_t volume_serial_number = 0;
    uint8_t volume_label[11] = {};
    uint8_t file_system[8] = {};
    uint16_t signature = 0;
};

// Byte offsets of the boot sector fields.
namespace boot_offset {
constexpr int jump = 0;
constexpr int oem_name = 3;
constexpr int bytes_per_sector = 11;
constexpr int sectors_per_cluster = 13;
constexpr int reserved_sectors = 14;
constexpr int number_of_fats = 16;
constexpr int root_entries = 17;
constexpr int sectors_on_small_volumes = 19;
constexpr int media_descriptor = 21;
constexpr int sectors_per_fat_on_small_volumes = 22;
constexpr int sectors_per_track = 24;
constexpr int heads = 26;
constexpr int hidden_sectors = 28;
constexpr int sectors_on_large_volumes = 32;
constexpr int sectors_per_fat = 36;
constexpr int ext_flags = 40;
constexpr int version = 42;
constexpr int root_dir_1st_cluster = 44;
constexpr int fsinfosector = 48;
constexpr int backup_boot_sector = 50;
constexpr int reserved = 52;
constexpr int bios_drive = 64;
constexpr int reserved_byte = 65;
constexpr int ext_boot_signature = 66;
constexpr int volume_serial_number = 67;
constexpr int volume_label = 71;
constexpr int file_system = 82;
constexpr int signature = 510;
}  // namespace boot_offset

// Little-endian reads and writes of unsigned on-disk numbers.
inline uint16_t load_le16(const uint8_t* p) {
    return static_cast<uint16_t>(static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8));
}
inline uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void store_le32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}
