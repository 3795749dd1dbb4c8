// Plain records that the device queries fill: where a volume lies on its
// physical disk, and the partition record of a volume.
#pragma once

#include <cstdint>
#include <string>

// The volume's single extent on its physical disk.
struct disk_extent_record {
    uint32_t disk_number = 0;     // stable number of the whole disk, see disk_device_path
    int64_t starting_offset = 0;  // bytes from the start of the disk
    int64_t extent_length = 0;    // bytes
};

enum class partition_style : uint32_t {
    mbr = 0,
    gpt = 1,
    none = 2,     // no partition table: an image file, or a disk used whole
    unknown = 3,  // a partition whose table could not be read
};

struct partition_info_record {
    partition_style style = partition_style::none;
    int64_t starting_offset = 0;    // bytes from the start of the disk
    int64_t partition_length = 0;   // bytes
    uint32_t partition_number = 0;  // 1 and up for a partition, 0 otherwise
    bool rewrite_partition = false;
    // MBR details
    uint8_t mbr_partition_type = 0;
    bool mbr_boot_indicator = false;
    // GPT details (lower-case UUID texts, empty when unknown)
    std::string gpt_partition_type;
    std::string gpt_partition_id;
    std::string gpt_name;  // UTF-8
};
