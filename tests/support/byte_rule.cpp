/*
 * Judges what a marking task did to a FAT32 image by comparing its bytes before and after.
 * read_geometry decodes the boot sector of the "before" bytes, and every other function works from
 * that geometry. fat_entry_changes lists each 32-bit FAT word that differs, copy by copy.
 * violations walks each changed sector byte by byte: bytes inside a FAT copy are judged as whole
 * entries by change_allowed, the FSInfo free count passes in the writing modes, and any other
 * changed byte is counted as stray for its sector. All text output is capped at limit lines,
 * followed by a count of what was left out.
 */
#include "tests/support/byte_rule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/support/little_endian.h"

namespace byte_rule {

namespace {

constexpr int64_t sector_bytes = 512;
constexpr int64_t fsinfo_free_count_at = 488;
// The low 28 bits hold an entry's value; change_allowed refuses any change to the top four bits.
constexpr uint32_t value_mask = 0x0FFFFFFF;

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string hex8(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

// Where a byte offset lies, for the descriptions.
std::string region_of(const geometry& geo, int64_t offset) {
    // The checks run in order, so sector 0 is always "boot sector", even when fsinfo_sector is 0.
    // Example: with 32 reserved sectors and 2 FATs of 1000 sectors, sector 1500 gives
    // (1500-32)/1000 = 1, so "FAT copy 2", and sector 2032 onward is the data region.
    const int64_t sector = offset / sector_bytes;
    const int64_t fat_start = geo.reserved_sectors;
    const int64_t fat_end = geo.reserved_sectors + geo.number_of_fats * geo.sectors_per_fat;
    std::string where = "sector " + std::to_string(sector);
    if (sector == 0) {
        return where + " (boot sector)";
    }
    if (sector == geo.fsinfo_sector) {
        return where + " (FSInfo sector)";
    }
    if (sector < fat_start) {
        return where + " (reserved sectors)";
    }
    if (sector < fat_end && geo.sectors_per_fat > 0) {
        const int64_t copy = (sector - fat_start) / geo.sectors_per_fat;
        return where + " (FAT copy " + std::to_string(copy + 1) + ")";
    }
    return where + " (data region)";
}

// The FAT copy and cluster of a byte offset; false outside every copy.
bool fat_position(const geometry& geo, int64_t offset, int* copy, int64_t* cluster) {
    if (geo.sectors_per_fat <= 0 || geo.number_of_fats <= 0) {
        return false;
    }
    // Example: with 32 reserved sectors, start is 16384, so offset 16406 lies in copy 0 at
    // (16406-16384)/4 = 5, which is cluster 5's entry.
    const int64_t start = geo.reserved_sectors * sector_bytes;
    const int64_t copy_bytes = geo.sectors_per_fat * sector_bytes;
    if (offset < start || offset >= start + geo.number_of_fats * copy_bytes) {
        return false;
    }
    *copy = static_cast<int>((offset - start) / copy_bytes);
    *cluster = ((offset - start) % copy_bytes) / 4;
    return true;
}

bool in_free_count(const geometry& geo, int64_t offset) {
    // An FSInfo sector of 0 or one outside the reserved sectors has no allowed free count, so
    // changes there count as stray bytes.
    if (geo.fsinfo_sector < 1 || geo.fsinfo_sector >= geo.reserved_sectors) {
        return false;
    }
    const int64_t at = geo.fsinfo_sector * sector_bytes + fsinfo_free_count_at;
    return offset >= at && offset < at + 4;
}

bool change_allowed(mode m, const geometry& geo, int64_t cluster, uint32_t before, uint32_t after) {
    // Clusters 0 and 1 and those past last_cluster may never change, whatever the mode.
    if (cluster < 2 || cluster > geo.last_cluster) {
        return false;
    }
    if ((before & ~value_mask) != (after & ~value_mask)) {
        return false;
    }
    switch (m) {
        case mode::mark_good: return is_bad(before) && is_free(after);
        case mode::mark_bad: return is_free(before) && is_bad(after);
        case mode::mark_either:
            return (is_bad(before) && is_free(after)) || (is_free(before) && is_bad(after));
        case mode::read_only: break;
    }
    return false;
}

const char* mode_text(mode m) {
    switch (m) {
        case mode::mark_good: return "only bad to free is allowed";
        case mode::mark_bad: return "only free to bad is allowed";
        case mode::mark_either: return "only bad to free and free to bad are allowed";
        case mode::read_only: break;
    }
    return "nothing may change";
}

}  // namespace

geometry read_geometry(const uint8_t* bytes, size_t size) {
    // Input shorter than 512 bytes reads as zeros, which leaves last_cluster at 1, so no cluster
    // may change. All offsets assume 512-byte sectors; the boot sector's own bytes-per-sector
    // field is not read.
    uint8_t boot[sector_bytes] = {};
    std::memcpy(boot, bytes, std::min<size_t>(size, sector_bytes));
    geometry geo;
    geo.sectors_per_cluster = boot[13];
    geo.reserved_sectors = le::get16(boot + 14);
    geo.number_of_fats = boot[16];
    geo.total_sectors = le::get32(boot + 32);
    geo.sectors_per_fat = le::get32(boot + 36);
    geo.root_cluster = le::get32(boot + 44);
    geo.fsinfo_sector = le::get16(boot + 48);
    const int64_t data_start = geo.reserved_sectors + geo.number_of_fats * geo.sectors_per_fat;
    if (geo.sectors_per_cluster > 0 && geo.total_sectors > data_start) {
        // Data clusters are numbered from 2, so the count plus one is the highest number. Example:
        // 1000000 total sectors, data start 2032 and 8 sectors per cluster give 997968/8 + 1 =
        // 124747.
        geo.last_cluster = (geo.total_sectors - data_start) / geo.sectors_per_cluster + 1;
    }
    return geo;
}

bool entry_at(const uint8_t* bytes, size_t size, const geometry& geo, int copy, int64_t cluster,
              uint32_t* word) {
    // The cluster must fit within one copy and the word within bytes; copy itself is not compared
    // with number_of_fats.
    if (cluster < 0 || cluster * 4 + 4 > geo.sectors_per_fat * sector_bytes) {
        return false;
    }
    const int64_t at =
        (geo.reserved_sectors + copy * geo.sectors_per_fat) * sector_bytes + cluster * 4;
    if (at < 0 || at + 4 > static_cast<int64_t>(size)) {
        return false;
    }
    *word = le::get32(bytes + at);
    return true;
}

std::vector<entry_change> fat_entry_changes(const uint8_t* before, const uint8_t* after,
                                            size_t size) {
    std::vector<entry_change> changes;
    const geometry geo = read_geometry(before, size);
    const int64_t copy_bytes = geo.sectors_per_fat * sector_bytes;
    for (int copy = 0; copy < geo.number_of_fats; ++copy) {
        // The copy's end is clipped to size, so only whole words inside the buffer are compared.
        // memcmp skips unchanged sectors before the word-by-word pass.
        const int64_t start = (geo.reserved_sectors + copy * geo.sectors_per_fat) * sector_bytes;
        const int64_t end = std::min(start + copy_bytes, static_cast<int64_t>(size));
        for (int64_t at = start; at + 4 <= end; at += sector_bytes) {
            const int64_t chunk = std::min(sector_bytes, end - at);
            if (std::memcmp(before + at, after + at, static_cast<size_t>(chunk)) == 0) {
                continue;
            }
            for (int64_t word = at; word + 4 <= at + chunk; word += 4) {
                const uint32_t b = le::get32(before + word);
                const uint32_t a = le::get32(after + word);
                if (a != b) {
                    changes.push_back({copy, (word - start) / 4, b, a});
                }
            }
        }
    }
    return changes;
}

std::vector<entry_change> fat_entry_changes(const std::vector<uint8_t>& before,
                                            const std::vector<uint8_t>& after) {
    // The geometry comes from before, and only the length both vectors share is compared.
    return fat_entry_changes(before.data(), after.data(), std::min(before.size(), after.size()));
}

std::vector<std::string> violations(const uint8_t* before, size_t before_size, const uint8_t* after,
                                    size_t after_size, mode m, size_t limit) {
    std::vector<std::string> found;
    size_t left_out = 0;
    // Keeps the first limit texts and counts the rest for the closing "... and N more" line.
    auto add = [&](std::string text) {
        if (found.size() < limit) {
            found.push_back(std::move(text));
        } else {
            ++left_out;
        }
    };
    // A length change is reported, but the comparison still covers the shared prefix.
    if (before_size != after_size) {
        add("length changed from " + std::to_string(before_size) + " to " +
            std::to_string(after_size) + " bytes");
    }
    const geometry geo = read_geometry(before, before_size);
    const auto size = static_cast<int64_t>(std::min(before_size, after_size));
    for (int64_t sector_at = 0; sector_at < size; sector_at += sector_bytes) {
        const int64_t chunk = std::min(sector_bytes, size - sector_at);
        if (std::memcmp(before + sector_at, after + sector_at, static_cast<size_t>(chunk)) == 0) {
            continue;
        }
        // Changed bytes that belong to no allowed place, gathered per sector.
        int64_t stray = 0;
        int64_t first_stray = -1;
        for (int64_t at = sector_at; at < sector_at + chunk; ++at) {
            if (before[at] == after[at]) {
                continue;
            }
            int copy = 0;
            int64_t cluster = 0;
            if (fat_position(geo, at, &copy, &cluster)) {
                // Judge the whole entry once, at its first byte, and skip the rest.
                const int64_t word_at = at - (at - geo.reserved_sectors * sector_bytes) % 4;
                if (word_at + 4 > size) {
                    add(region_of(geo, at) + ": entry of cluster " + std::to_string(cluster) +
                        " cut off by the end of the image changed");
                    // An entry cut off by the image's end ends this sector's scan; nothing follows
                    // it.
                    break;
                }
                const uint32_t b = le::get32(before + word_at);
                const uint32_t a = le::get32(after + word_at);
                if (!change_allowed(m, geo, cluster, b, a)) {
                    add("FAT copy " + std::to_string(copy + 1) + ", entry of cluster " +
                        std::to_string(cluster) + ": " + hex32(b) + " -> " + hex32(a) + " (" +
                        mode_text(m) + ")");
                }
                at = word_at + 3;
                continue;
            }
            // The free count may change only in a writing mode; in read_only it falls through and
            // counts as stray.
            if (in_free_count(geo, at) && m != mode::read_only) {
                continue;
            }
            if (first_stray < 0) {
                first_stray = at;
            }
            ++stray;
        }
        // Gives one line per sector, naming the stray count and the first stray byte with its old
        // and new value.
        if (stray > 0) {
            add(region_of(geo, sector_at) + ": " + std::to_string(stray) +
                " byte(s) changed, first at offset " + std::to_string(first_stray) + " (" +
                hex8(before[first_stray]) + " -> " + hex8(after[first_stray]) + "); " +
                mode_text(m));
        }
    }
    // This line comes on top of the limit, so found may hold limit + 1 entries.
    if (left_out > 0) {
        found.push_back("... and " + std::to_string(left_out) + " more");
    }
    return found;
}

std::vector<std::string> violations(const std::vector<uint8_t>& before,
                                    const std::vector<uint8_t>& after, mode m, size_t limit) {
    return violations(before.data(), before.size(), after.data(), after.size(), m, limit);
}

std::string describe(const std::vector<entry_change>& changes, size_t limit) {
    std::string text;
    size_t shown = 0;
    for (const entry_change& change : changes) {
        // When the limit is reached, gives the count of the changes not shown and stops. A limit
        // of 0 gives only that line, and an empty list gives an empty string.
        if (shown == limit) {
            text += "... and " + std::to_string(changes.size() - shown) + " more\n";
            break;
        }
        text += "FAT copy " + std::to_string(change.copy + 1) + " cluster " +
                std::to_string(change.cluster) + ": " + hex32(change.before) + " -> " +
                hex32(change.after) + "\n";
        ++shown;
    }
    return text;
}

}  // namespace byte_rule
