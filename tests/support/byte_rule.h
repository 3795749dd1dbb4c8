// The bytes a marking task may change on a FAT32 volume, judged by comparing
// the volume's bytes before and after. Geometry comes from the boot sector of
// the "before" bytes, decoded here with plain little-endian reads, so the
// judge shares no code with the engine it judges.
//
// Allowed, and nothing else:
// - in any FAT copy, one 32-bit entry of a cluster 2..last going from bad
//   (low 28 bits 0x0FFFFFF7) to free (low 28 bits 0) when marking good, or
//   from free to bad when marking bad, its top 4 bits kept;
// - the FSInfo free-cluster count (4 bytes at offset 488 of the FSInfo
//   sector), when the FSInfo sector lies among the reserved sectors after
//   the boot sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace byte_rule {

enum class mode {
    read_only,  // nothing may change
    mark_good,  // bad to free
    mark_bad,   // free to bad
    // Either of the two: several markings of both directions in a row.
    mark_either,
};

struct geometry {
    int64_t sectors_per_cluster = 0;
    int64_t reserved_sectors = 0;
    int64_t number_of_fats = 0;
    int64_t total_sectors = 0;
    int64_t sectors_per_fat = 0;
    int64_t root_cluster = 0;
    int64_t fsinfo_sector = 0;
    int64_t last_cluster = 1;  // highest cluster number; < 2 when there is none
};

// Decodes the boot sector at the start of bytes (zeros when shorter than 512).
geometry read_geometry(const uint8_t* bytes, size_t size);

// One FAT entry that differs between two images.
struct entry_change {
    int copy = 0;  // 0 = first FAT copy
    int64_t cluster = 0;
    uint32_t before = 0;
    uint32_t after = 0;
};

// Every 32-bit FAT entry (of any copy named by the boot sector) whose stored
// word differs, copy by copy, in ascending order. Entries past the end of
// either buffer are not compared.
std::vector<entry_change> fat_entry_changes(const uint8_t* before, const uint8_t* after,
                                            size_t size);
std::vector<entry_change> fat_entry_changes(const std::vector<uint8_t>& before,
                                            const std::vector<uint8_t>& after);

// Readable descriptions of every change the mode does not allow; empty when
// the rule holds. At most limit descriptions, then one line telling how many
// more were left out.
std::vector<std::string> violations(const uint8_t* before, size_t before_size, const uint8_t* after,
                                    size_t after_size, mode m, size_t limit = 16);
std::vector<std::string> violations(const std::vector<uint8_t>& before,
                                    const std::vector<uint8_t>& after, mode m, size_t limit = 16);

// True when a cluster's stored word is a bad mark / free (low 28 bits).
inline bool is_bad(uint32_t word) {
    return (word & 0x0FFFFFFF) == 0x0FFFFFF7;
}
inline bool is_free(uint32_t word) {
    return (word & 0x0FFFFFFF) == 0;
}

// The stored word of a cluster's entry in a FAT copy, read from bytes; false
// when it lies outside them.
bool entry_at(const uint8_t* bytes, size_t size, const geometry& geo, int copy, int64_t cluster,
              uint32_t* word);

// All changes as text (for failure messages): "copy 1 cluster 5000: 0x0FFFFFF7 -> 0x00000000".
std::string describe(const std::vector<entry_change>& changes, size_t limit = 16);

}  // namespace byte_rule
