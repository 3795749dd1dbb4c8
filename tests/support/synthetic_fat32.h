// A FAT32 volume built in memory without mkfs: boot sector, FSInfo sector and
// both FAT copies, and the data region up to the root directory's cluster. The
// rest of the data region is not stored, so a volume of millions of clusters
// stays small; FAT work reads only the root directory from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fat32/boot_sector.h"
#include "tests/support/little_endian.h"

struct synthetic_geometry {
    int64_t sectors_per_cluster = 1;
    int64_t reserved_sectors = 32;
    int64_t count_of_clusters = 65525;
    // 0: just large enough for count_of_clusters + 2 entries (at least 512).
    int64_t sectors_per_fat = 0;
    int64_t root_cluster = 2;
    int64_t fsinfo_sector = 1;
    uint32_t fsinfo_free_count = 1234;
};

namespace synthetic {

// The shared little-endian writes at a byte offset of a volume's bytes.
inline void put16(std::vector<uint8_t>& bytes, int64_t offset, uint16_t value) {
    le::put16(bytes.data() + offset, value);
}

inline void put32(std::vector<uint8_t>& bytes, int64_t offset, uint32_t value) {
    le::put32(bytes.data() + offset, value);
}

inline int64_t fat_sectors_for(const synthetic_geometry& geo) {
    if (geo.sectors_per_fat != 0) {
        return geo.sectors_per_fat;
    }
    int64_t needed = ((geo.count_of_clusters + 2) * 4 + 511) / 512;
    return needed < 512 ? 512 : needed;
}

// Offset of a cluster's FAT entry in copy 0 or 1 of a synthetic volume.
inline int64_t entry_offset(const synthetic_geometry& geo, int copy, int64_t cluster) {
    return (geo.reserved_sectors + copy * fat_sectors_for(geo)) * 512 + cluster * 4;
}

// The stored sectors of the volume: reserved sectors and both FAT copies.
inline std::vector<uint8_t> build(const synthetic_geometry& geo) {
    const int64_t spf = fat_sectors_for(geo);
    const int64_t metadata_sectors = geo.reserved_sectors + 2 * spf;
    const int64_t total = metadata_sectors + geo.count_of_clusters * geo.sectors_per_cluster;
    // The root directory's cluster is stored too (zeros: an empty directory),
    // so that a walk of the directory tree can read it.
    int64_t stored = metadata_sectors;
    if (geo.root_cluster >= 2 && geo.root_cluster < geo.count_of_clusters + 2) {
        stored += (geo.root_cluster - 1) * geo.sectors_per_cluster;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(stored * 512), 0);

    namespace at = boot_offset;
    const uint8_t jump[3] = {0xEB, 0x58, 0x90};
    const char oem[9] = "TESTVOL ";
    const char label[12] = "NO NAME    ";
    const char name[9] = "FAT32   ";
    for (int i = 0; i < 3; ++i)
        bytes[at::jump + i] = jump[i];
    for (int i = 0; i < 8; ++i)
        bytes[at::oem_name + i] = static_cast<uint8_t>(oem[i]);
    put16(bytes, at::bytes_per_sector, 512);
    bytes[at::sectors_per_cluster] = static_cast<uint8_t>(geo.sectors_per_cluster);
    put16(bytes, at::reserved_sectors, static_cast<uint16_t>(geo.reserved_sectors));
    bytes[at::number_of_fats] = 2;
    bytes[at::media_descriptor] = 0xF8;
    put16(bytes, at::sectors_per_track, 63);
    put16(bytes, at::heads, 255);
    put32(bytes, at::sectors_on_large_volumes, static_cast<uint32_t>(total));
    put32(bytes, at::sectors_per_fat, static_cast<uint32_t>(spf));
    put32(bytes, at::root_dir_1st_cluster, static_cast<uint32_t>(geo.root_cluster));
    put16(bytes, at::fsinfosector, static_cast<uint16_t>(geo.fsinfo_sector));
    put16(bytes, at::backup_boot_sector, 6);
    bytes[at::bios_drive] = 0x80;
    bytes[at::ext_boot_signature] = 0x29;
    put32(bytes, at::volume_serial_number, 0x1234ABCD);
    for (int i = 0; i < 11; ++i)
        bytes[at::volume_label + i] = static_cast<uint8_t>(label[i]);
    for (int i = 0; i < 8; ++i)
        bytes[at::file_system + i] = static_cast<uint8_t>(name[i]);
    put16(bytes, at::signature, 0xAA55);

    if (geo.fsinfo_sector > 0 && geo.fsinfo_sector < geo.reserved_sectors) {
        const int64_t info = geo.fsinfo_sector * 512;
        put32(bytes, info + 0, 0x41615252);
        put32(bytes, info + 484, 0x61417272);
        put32(bytes, info + 488, geo.fsinfo_free_count);
        put32(bytes, info + 492, 3);
        put32(bytes, info + 508, 0xAA550000);
    }
    for (int copy = 0; copy < 2; ++copy) {
        put32(bytes, entry_offset(geo, copy, 0), 0x0FFFFFF8);
        put32(bytes, entry_offset(geo, copy, 1), 0x0FFFFFFF);
        put32(bytes, entry_offset(geo, copy, geo.root_cluster), 0x0FFFFFFF);
    }
    return bytes;
}

// A geometry as mkfs.fat would choose it for a volume of total_sectors
// sectors (32 reserved sectors, two FAT copies, as many clusters as fit).
inline synthetic_geometry geometry_for(int64_t total_sectors, int64_t sectors_per_cluster) {
    synthetic_geometry geo;
    geo.sectors_per_cluster = sectors_per_cluster;
    int64_t clusters = (total_sectors - geo.reserved_sectors) / sectors_per_cluster;
    for (;;) {
        const int64_t spf = ((clusters + 2) * 4 + 511) / 512;
        if (geo.reserved_sectors + 2 * spf + clusters * sectors_per_cluster <= total_sectors) {
            geo.sectors_per_fat = spf;
            break;
        }
        --clusters;
    }
    geo.count_of_clusters = clusters;
    return geo;
}

// Writes the built bytes to a file as long as the whole volume its boot
// sector describes (the part not stored reads as zeros). False when the file
// cannot be written.
inline bool save(const std::vector<uint8_t>& bytes, const std::string& path) {
    if (bytes.size() < 512) {
        return false;
    }
    const uint64_t length =
        uint64_t{le::get32(bytes.data() + boot_offset::sectors_on_large_volumes)} * 512;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.good()) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::resize_file(path, std::max<uint64_t>(length, bytes.size()), error);
    return !error;
}

}  // namespace synthetic
