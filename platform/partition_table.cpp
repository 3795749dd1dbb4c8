/*
 * Parses MBR and GPT partition tables through a caller's byte reader, and guesses what a boot
 * sector holds. read_partition_table checks sector 0's signature and slot boot bytes. A protective
 * slot sends it to read_gpt, tried at 512- and then 4096-byte sectors; otherwise it lists the four
 * slots and walks the extended chain with read_logical. guess_contents and sector_names_fat work
 * on a sector the caller has already read, and every multi-byte field is little-endian.
 */
#include "platform/partition_table.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Builds fields byte by byte, so the result does not depend on the host's byte order or alignment:
// bytes 0x34 0x12 give 0x1234.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const uint8_t* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// The MBR: four 16-byte slots from byte 446, the signature at 510.
constexpr size_t mbr_slots_at = 446;
constexpr size_t mbr_slot_size = 16;
constexpr size_t mbr_disk_signature_at = 440;
constexpr size_t signature_at = 510;
// Fields of a slot.
constexpr size_t slot_boot_at = 0;
constexpr size_t slot_type_at = 4;
constexpr size_t slot_first_sector_at = 8;
constexpr size_t slot_sector_count_at = 12;
constexpr uint8_t type_gpt_protective = 0xee;
// Logical partitions: at most this many links are followed (a looped chain ends).
constexpr int max_logical_partitions = 252;

// The GPT header at sector 1.
constexpr char gpt_signature[] = "EFI PART";
constexpr size_t gpt_disk_guid_at = 56;
constexpr size_t gpt_entries_lba_at = 72;
constexpr size_t gpt_entry_count_at = 80;
constexpr size_t gpt_entry_size_at = 84;
// Fields of an entry.
constexpr size_t entry_type_at = 0;
constexpr size_t entry_id_at = 16;
constexpr size_t entry_first_lba_at = 32;
constexpr size_t entry_last_lba_at = 40;
constexpr size_t entry_name_at = 56;
constexpr size_t entry_name_units = 36;
// Bounds the entry buffer: at most 4096 entries of at most one sector each, 16 MiB at 4096-byte
// sectors.
constexpr uint32_t max_gpt_entries = 4096;

// A GUID as text: its first three fields are stored little-endian.
std::string guid_text(const uint8_t* p) {
    // Holds 36 characters of GUID text plus the terminating zero. Bytes 01 02 03 04 05 06 07 08
    // begin the text "04030201-0605-0807-", and the last eight bytes follow in stored order.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", le32(p),
                  le16(p + 4), le16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    return text;
}

bool all_zero(const uint8_t* p, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// UTF-16LE code units (up to the first zero) as UTF-8.
std::string utf16le_to_utf8(const uint8_t* p, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = le16(p + 2 * i);
        if (c == 0) {
            break;
        }
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, written below as four UTF-8 bytes.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units) {
            const uint32_t low = le16(p + 2 * (i + 1));
            if (low >= 0xdc00 && low < 0xe000) {
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

bool read_gpt(const table_byte_reader& read, int64_t length, uint32_t sector_size,
              partition_table& table) {
    // The header is read at byte offset sector_size, which is sector 1 for the size being tried,
    // so a disk shorter than two sectors cannot hold it.
    std::vector<uint8_t> header(sector_size);
    if (length < 2 * static_cast<int64_t>(sector_size) ||
        !read(sector_size, header.data(), header.size()) ||
        std::memcmp(header.data(), gpt_signature, 8) != 0) {
        return false;
    }
    const uint64_t entries_lba = le64(header.data() + gpt_entries_lba_at);
    const uint32_t count = le32(header.data() + gpt_entry_count_at);
    const uint32_t entry_size = le32(header.data() + gpt_entry_size_at);
    // Entries must be at least 128 bytes, a multiple of 8 and no wider than a sector, with at most
    // max_gpt_entries of them. The array must start after the header and inside the disk.
    if (entry_size < 128 || entry_size % 8 != 0 || entry_size > sector_size ||
        count > max_gpt_entries || entries_lba < 2 ||
        entries_lba > static_cast<uint64_t>(length) / sector_size) {
        return false;
    }
    std::vector<uint8_t> entries(static_cast<size_t>(count) * entry_size);
    if (!read(static_cast<int64_t>(entries_lba * sector_size), entries.data(), entries.size())) {
        return false;
    }
    // The table is filled only after both reads succeed, so a failed try at 512-byte sectors
    // leaves it untouched for the 4096-byte try.
    table.style = partition_style::gpt;
    table.sector_size = sector_size;
    table.disk_id = guid_text(header.data() + gpt_disk_guid_at);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = entries.data() + static_cast<size_t>(i) * entry_size;
        // An all-zero type GUID marks an unused entry; skipping it still advances i, so later
        // entries keep the number index+1.
        if (all_zero(entry + entry_type_at, 16)) {
            continue;
        }
        const uint64_t first = le64(entry + entry_first_lba_at);
        const uint64_t last = le64(entry + entry_last_lba_at);
        // Keeps last*sector_size within int64_t, so start and length cannot overflow; a last LBA
        // below the first is passed over.
        if (last < first || last >= (static_cast<uint64_t>(INT64_MAX) / sector_size)) {
            continue;
        }
        table_partition part;
        part.number = i + 1;
        // Example: first 2048 and last 4095 at 512-byte sectors give start 1048576 and length
        // 2048*512 = 1048576 bytes.
        part.start = static_cast<int64_t>(first * sector_size);
        part.length = static_cast<int64_t>((last - first + 1) * sector_size);
        part.gpt_type = guid_text(entry + entry_type_at);
        part.gpt_id = guid_text(entry + entry_id_at);
        part.gpt_name = utf16le_to_utf8(entry + entry_name_at, entry_name_units);
        table.entries.push_back(part);
    }
    return true;
}

struct mbr_slot {
    uint8_t boot = 0;
    uint8_t type = 0;
    uint32_t first = 0;
    uint32_t count = 0;
};

mbr_slot slot_at(const uint8_t* sector, int index) {
    const uint8_t* p = sector + mbr_slots_at + static_cast<size_t>(index) * mbr_slot_size;
    return {p[slot_boot_at], p[slot_type_at], le32(p + slot_first_sector_at),
            le32(p + slot_sector_count_at)};
}

// The chain of extended boot records inside the extended partition at
// `extended` sectors: each holds a logical partition (relative to itself) and
// the link to the next record (relative to the extended partition).
void read_logical(const table_byte_reader& read, int64_t length, uint32_t extended,
                  partition_table& table) {
    uint32_t next = extended;
    uint32_t number = 5;
    for (int links = 0; links < max_logical_partitions; ++links) {
        std::array<uint8_t, 512> record{};
        const int64_t at = static_cast<int64_t>(next) * 512;
        if (at + 512 > length || !read(at, record.data(), record.size()) ||
            record[signature_at] != 0x55 || record[signature_at + 1] != 0xaa) {
            return;
        }
        const mbr_slot logical = slot_at(record.data(), 0);
        const mbr_slot link = slot_at(record.data(), 1);
        // A record whose first slot is empty uses up no number, but the chain still goes on
        // through its link.
        if (logical.type != 0 && logical.count != 0) {
            table_partition part;
            part.number = number++;
            // The logical start is relative to its own record, while the link is relative to the
            // extended partition. With extended 2048, a record at 2048 with first 63 starts at
            // (2048+63)*512, and a link of 100000 puts the next record at sector 102048.
            part.start = (static_cast<int64_t>(next) + logical.first) * 512;
            part.length = static_cast<int64_t>(logical.count) * 512;
            part.mbr_type = logical.type;
            part.mbr_boot = logical.boot == 0x80;
            table.entries.push_back(part);
        }
        // The chain ends at a second slot that is not an extended type or has offset 0, at an
        // unreadable record, or after max_logical_partitions links.
        if (!is_extended_partition_type(link.type) || link.first == 0) {
            return;
        }
        next = extended + link.first;
    }
}

}  // namespace

partition_table read_partition_table(const table_byte_reader& read, int64_t length) {
    partition_table table;
    std::array<uint8_t, 512> sector{};
    // Fewer than 512 bytes, an unreadable sector 0 or a missing 0x55 0xaa signature give the
    // default table, with style none.
    if (length < 512 || !read(0, sector.data(), sector.size()) || sector[signature_at] != 0x55 ||
        sector[signature_at + 1] != 0xaa) {
        return table;
    }
    bool protective = false;
    for (int i = 0; i < 4; ++i) {
        const mbr_slot slot = slot_at(sector.data(), i);
        // A boot byte other than 0 or 0x80 in any slot means sector 0 is not taken as an MBR, so
        // the style stays none.
        if (slot.boot != 0 && slot.boot != 0x80) {
            return table;
        }
        protective = protective || slot.type == type_gpt_protective;
    }
    if (protective) {
        // A protective slot leads to GPT only: when no header is found at either size, the table
        // stays style none and the slots are not read as MBR partitions.
        for (uint32_t size : {512u, 4096u}) {
            if (read_gpt(read, length, size, table)) {
                return table;
            }
        }
        return table;
    }
    table.style = partition_style::mbr;
    char id[11];
    std::snprintf(id, sizeof id, "0x%08x", le32(sector.data() + mbr_disk_signature_at));
    table.disk_id = id;
    uint32_t extended = 0;
    for (int i = 0; i < 4; ++i) {
        const mbr_slot slot = slot_at(sector.data(), i);
        if (slot.type == 0 || slot.count == 0) {
            continue;
        }
        table_partition part;
        part.number = static_cast<uint32_t>(i + 1);
        part.start = static_cast<int64_t>(slot.first) * 512;
        part.length = static_cast<int64_t>(slot.count) * 512;
        part.mbr_type = slot.type;
        part.mbr_boot = slot.boot == 0x80;
        // Only the first extended slot's chain is walked, but every extended slot is still listed
        // as an entry of its own.
        if (is_extended_partition_type(slot.type) && extended == 0) {
            extended = slot.first;
        }
        table.entries.push_back(part);
    }
    if (extended != 0) {
        read_logical(read, length, extended, table);
    }
    return table;
}

namespace {

// Boot-sector fields that tell FAT, exFAT and NTFS apart.
constexpr size_t oem_name_at = 3;
constexpr size_t bytes_per_sector_at = 11;
constexpr size_t sectors_per_cluster_at = 13;
constexpr size_t reserved_sectors_at = 14;
constexpr size_t fat_count_at = 16;
constexpr size_t root_entries_at = 17;
constexpr size_t total_sectors_16_at = 19;
constexpr size_t fat_size_16_at = 22;
constexpr size_t total_sectors_32_at = 32;
constexpr size_t fat_size_32_at = 36;

}  // namespace

contents_guess guess_contents(const uint8_t* sector, size_t size) {
    if (size < 512 || sector[signature_at] != 0x55 || sector[signature_at + 1] != 0xaa) {
        return {};
    }
    // exFAT and NTFS are known by the OEM name at byte 3 alone, before any FAT field is checked.
    if (std::memcmp(sector + oem_name_at, "EXFAT   ", 8) == 0) {
        return {"exfat", ""};
    }
    if (std::memcmp(sector + oem_name_at, "NTFS    ", 8) == 0) {
        return {"ntfs", ""};
    }
    const uint32_t bytes_per_sector = le16(sector + bytes_per_sector_at);
    const uint32_t per_cluster = sector[sectors_per_cluster_at];
    const uint32_t reserved = le16(sector + reserved_sectors_at);
    const uint32_t fats = sector[fat_count_at];
    // A FAT boot sector needs a sector size that is a power of two from 512 to 4096, a nonzero
    // power-of-two cluster size, some reserved sectors and at least one FAT.
    if ((bytes_per_sector != 512 && bytes_per_sector != 1024 && bytes_per_sector != 2048 &&
         bytes_per_sector != 4096) ||
        per_cluster == 0 || (per_cluster & (per_cluster - 1)) != 0 || reserved == 0 || fats == 0) {
        return {};
    }
    const uint32_t root_entries = le16(sector + root_entries_at);
    const uint32_t fat_size = le16(sector + fat_size_16_at) != 0 ? le16(sector + fat_size_16_at)
                                                                 : le32(sector + fat_size_32_at);
    const uint32_t total = le16(sector + total_sectors_16_at) != 0
                               ? le16(sector + total_sectors_16_at)
                               : le32(sector + total_sectors_32_at);
    // Root-directory entries take 32 bytes each, rounded up to whole sectors; a root_entries of 0
    // gives 0 sectors.
    const uint64_t root_sectors =
        (static_cast<uint64_t>(root_entries) * 32 + bytes_per_sector - 1) / bytes_per_sector;
    const uint64_t meta = reserved + static_cast<uint64_t>(fats) * fat_size + root_sectors;
    if (fat_size == 0 || total <= meta) {
        return {};
    }
    // The clusters left after the reserved, FAT and root sectors decide the version. Example:
    // 512-byte sectors, 4 per cluster, 1 reserved, 2 FATs of 12, 512 root entries (32 sectors) and
    // 20000 total give meta 57 and clusters 19943/4 = 4985, so FAT16.
    const uint64_t clusters = (total - meta) / per_cluster;
    if (clusters < 4085) {
        return {"vfat", "FAT12"};
    }
    if (clusters < 65525) {
        return {"vfat", "FAT16"};
    }
    return {"vfat", "FAT32"};
}

bool is_extended_partition_type(uint8_t type) {
    return type == 0x05 || type == 0x0f || type == 0x85;
}

namespace {

// The boot-sector fields that name a FAT file system.
constexpr size_t fat32_extended_signature_at = 66;
constexpr size_t fat32_type_text_at = 82;
constexpr size_t fat16_extended_signature_at = 38;
constexpr size_t fat16_type_text_at = 54;
constexpr uint8_t extended_boot_signature = 0x29;

}  // namespace

// Reads the first 90 bytes of sector. The FAT32 place must say "FAT32   " in full, while the
// FAT12/16 place needs only the "FAT" prefix.
bool sector_names_fat(const uint8_t* sector) {
    const auto text_at = [&](size_t at, const char* text) {
        return std::memcmp(sector + at, text, std::strlen(text)) == 0;
    };
    return (sector[fat32_extended_signature_at] == extended_boot_signature &&
            text_at(fat32_type_text_at, "FAT32   ")) ||
           (sector[fat16_extended_signature_at] == extended_boot_signature &&
            text_at(fat16_type_text_at, "FAT"));
}
