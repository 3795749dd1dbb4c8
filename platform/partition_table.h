// MBR and GPT partition tables read from the bytes of a disk or disk image, in
// plain C++ so that every system reads a table the same way. Entries are
// numbered as the kernel numbers a disk's partitions: an MBR's four slots 1 to
// 4 (an empty slot keeps its number unused), its logical partitions from 5 on
// in the order of the extended partition's chain; a GPT's entries by their
// index in the entry array, counted from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/device_records.h"

struct table_partition {
    uint32_t number = 0;
    int64_t start = 0;   // bytes from the start of the disk
    int64_t length = 0;  // bytes
    // MBR: the type byte and the boot indicator; an extended partition is
    // listed too (type 0x05, 0x0f or 0x85), as the kernel lists it.
    uint8_t mbr_type = 0;
    bool mbr_boot = false;
    // GPT: lower-case GUID texts and the name (UTF-8).
    std::string gpt_type;
    std::string gpt_id;
    std::string gpt_name;
};

struct partition_table {
    partition_style style = partition_style::none;  // none: no table was found
    uint32_t sector_size = 512;                     // the GPT's sector size (512 or 4096)
    std::string disk_id;                            // GPT disk GUID, or MBR signature "0x1234abcd"
    std::vector<table_partition> entries;
};

// Reads size bytes at offset into buffer; false when they cannot all be read.
using table_byte_reader = std::function<bool(int64_t offset, uint8_t* buffer, size_t size)>;

// The table on a disk of `length` bytes. A GPT is found through its protective
// MBR entry (type 0xee) and its header ("EFI PART") at sector 1, for 512- and
// 4096-byte sectors; an MBR needs the 0x55 0xaa signature and boot indicators
// of 0 or 0x80 in all four slots. Style none when neither is there.
partition_table read_partition_table(const table_byte_reader& read, int64_t length);

// What the bytes at the start of a partition hold, as the Linux probe names
// it: "vfat" with version "FAT12", "FAT16" or "FAT32" for a FAT boot sector,
// "exfat", "ntfs"; empty when none of these.
struct contents_guess {
    std::string type;
    std::string version;
};
contents_guess guess_contents(const uint8_t* sector, size_t size);

// The MBR types of an extended partition, the container of logical ones
// (0x05, 0x0f, 0x85).
bool is_extended_partition_type(uint8_t type);

// Whether a 512-byte sector 0 names itself a FAT boot sector: the extended
// boot signature and the file-system type text at their FAT32 or FAT12/16
// places, which a boot sector whose other fields are damaged still carries.
bool sector_names_fat(const uint8_t* sector);
