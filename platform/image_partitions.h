// Partitions inside a disk image file: "IMAGE@N" names partition N of the
// image's MBR or GPT table, numbered as the table numbers them (as the kernel
// numbers /dev/loop0pN). The table is read with libblkid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_records.h"

// "card.img@2" -> ("card.img", 2). None when the name does not end in "@"
// and a decimal number from 1 to max_image_partition.
struct image_partition_name {
    std::string image;
    uint32_t number = 0;
};
constexpr uint32_t max_image_partition = 256;
std::optional<image_partition_name> split_image_partition_name(const std::string& name);
std::string join_image_partition_name(const std::string& image, uint32_t number);

// One entry of an image's partition table.
struct image_partition_entry {
    uint32_t number = 0;
    int64_t start = 0;   // bytes from the start of the image
    int64_t length = 0;  // bytes
    partition_style style = partition_style::unknown;
    std::string file_system;  // libblkid's TYPE of what the partition holds ("vfat"), or empty
    std::string version;      // libblkid's VERSION ("FAT32"), or empty
};

// The entries of the table on the image open as `fd` (of `image_length`
// bytes), in table order; entries past the end of the image keep their place
// and length. Empty when the image has no partition table.
std::vector<image_partition_entry> read_image_partitions(int fd, int64_t image_length);

// True when the image open as `fd` carries a partition table.
bool image_has_partition_table(int fd);
