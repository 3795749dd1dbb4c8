/*
 * Locates the root directory from the boot sector's geometry and returns the first live
 * volume-label entry found there. For FAT12/16 the root is the fixed region just after the FATs;
 * for FAT32 only the first cluster of the root chain is read, and the chain is not followed. At
 * most 64 KiB is read in one read_at call at `start` plus the byte offset of the first root
 * sector. The 32-byte entries are then scanned, skipping deleted and long-name entries and
 * stopping at the end marker.
 */
#include "platform/windows/fat_root_label.h"

#include <vector>

#include "platform/windows/win32_support.h"

namespace {

// Little-endian: bytes 00 02 give 512.
uint32_t get16(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8);
}

uint32_t get32(const uint8_t* at) {
    return get16(at) | (get16(at + 2) << 16);
}

// Boot sector fields, by byte offset.
constexpr size_t bytes_per_sector_at = 11;
constexpr size_t sectors_per_cluster_at = 13;
constexpr size_t reserved_sectors_at = 14;
constexpr size_t number_of_fats_at = 16;
constexpr size_t root_entries_at = 17;
constexpr size_t sectors_per_fat16_at = 22;
constexpr size_t sectors_per_fat32_at = 36;
constexpr size_t root_cluster_at = 44;

// Directory entry fields.
constexpr size_t entry_size = 32;
constexpr size_t attributes_at = 11;
constexpr uint8_t label_attribute = 0x08;
constexpr uint8_t long_name_attributes = 0x0F;
constexpr uint8_t deleted_mark = 0xE5;

// At most this much of the root directory is searched: the label entry is
// written among the first entries.
constexpr size_t search_limit = 64 * 1024;

}  // namespace

std::optional<std::string> fat_root_label(HANDLE handle, int64_t start, const uint8_t* boot,
                                          bool fat32) {
    const uint32_t sector_size = get16(boot + bytes_per_sector_at);
    const uint32_t per_cluster = boot[sectors_per_cluster_at];
    const uint32_t reserved = get16(boot + reserved_sectors_at);
    const uint32_t fats = boot[number_of_fats_at];
    // These fields scale every offset below, so a sector size outside 512..4096 or a zero count
    // rejects the boot sector instead of reading a bogus place.
    if (sector_size < 512 || sector_size > 4096 || per_cluster == 0 || fats == 0) {
        return std::nullopt;
    }
    const uint64_t per_fat =
        fat32 ? get32(boot + sectors_per_fat32_at) : get16(boot + sectors_per_fat16_at);
    // Sectors from the volume's start to the end of the last FAT: 32 reserved and 2 FATs of 1000
    // sectors give 2032.
    const uint64_t fat_end = uint64_t{reserved} + uint64_t{fats} * per_fat;
    uint64_t first_sector = fat_end;
    size_t size = 0;
    if (fat32) {
        // The top four bits of a FAT32 cluster number are not part of it; clusters 0 and 1 do not
        // exist.
        const uint32_t root = get32(boot + root_cluster_at) & 0x0FFFFFFF;
        if (root < 2) {
            return std::nullopt;
        }
        // Data clusters are numbered from 2, so root cluster 2 starts right at fat_end (2032
        // above), and cluster 3 starts one cluster later.
        first_sector = fat_end + uint64_t{root - 2} * per_cluster;
        size = size_t{per_cluster} * sector_size;
    } else {
        // 512 root entries make 16384 bytes; a count of zero leaves size 0, which is answered with
        // nothing below.
        size = size_t{get16(boot + root_entries_at)} * entry_size;
    }
    if (size > search_limit) {
        size = search_limit;
    }
    std::vector<uint8_t> entries(size);
    if (size == 0 || !read_at(handle, start + static_cast<int64_t>(first_sector * sector_size),
                              entries.data(), size)) {
        return std::nullopt;
    }
    for (size_t at = 0; at + entry_size <= size; at += entry_size) {
        const uint8_t* entry = entries.data() + at;
        // A first byte of 0 marks the end of the directory.
        if (entry[0] == 0) {
            break;  // the end of the directory
        }
        const uint8_t attributes = entry[attributes_at];
        // Long-name entries carry 0x0F, which includes the label bit, so they are excluded before
        // the label bit is tested.
        if (entry[0] == deleted_mark ||
            (attributes & long_name_attributes) == long_name_attributes ||
            (attributes & label_attribute) == 0) {
            continue;
        }
        // The 11 name bytes are returned as they stand, with no code page applied.
        std::string label(reinterpret_cast<const char*>(entry), 11);
        while (!label.empty() && label.back() == ' ') {
            label.pop_back();
        }
        return label;
    }
    return std::nullopt;
}
