// Partitions inside a disk image file: "IMAGE@N" names partition N of the
// image's MBR or GPT table, numbered as the table numbers them (as the kernel
// numbers /dev/loop0pN). The table is read with libblkid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_records.h"
#include "platform/owned_handle.h"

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
    bool extended = false;    // an MBR extended partition, which holds logical ones
};

// The entries of the table on the image open as `fd` (of `image_length`
// bytes), in table order; entries past the end of the image keep their place
// and length. Empty when the image has no partition table.
std::vector<image_partition_entry> read_image_partitions(native_handle fd, int64_t image_length);

// True when the image open as `fd` carries a GPT written for 4096-byte
// sectors (its header at byte 4096, none at byte 512), which libblkid reads
// from a file as 512-byte sectors and so takes for an empty table.
bool image_has_large_sector_gpt(native_handle fd);

// The length in bytes of the image open as `fd`; 0 when it cannot be read.
int64_t image_file_length(native_handle fd);

// True when the image open as `fd` carries a partition table.
bool image_has_partition_table(native_handle fd);

// True when the image starts with a FAT file system: libblkid finds vfat at
// byte 0, or sector 0 names itself a FAT boot sector (extended boot signature
// and file-system type text), as a damaged one that libblkid passes over does.
bool image_holds_fat_at_start(native_handle fd);

// True when the image is a disk rather than a volume: a partition table with
// at least one entry, and no FAT at byte 0. A FAT volume made on a whole image
// may carry a table of its own in its boot sector, and a damaged one may look
// like an empty table to libblkid; both stay volumes.
bool image_is_partitioned(native_handle fd);

// Entry `number` of the table on the image; none when the image carries no
// table or the table has no such entry. Its length is the entry's, even when
// the image ends before it.
std::optional<image_partition_entry> find_image_partition(native_handle fd, uint32_t number);

// The partition a path names as "IMAGE@N": none when the whole path names
// something that exists (a file whose name ends in "@2" is that file), when
// it does not end in "@N", or when IMAGE is not a regular file.
std::optional<image_partition_name> image_partition_named_by(const std::string& path);

// Why a volume name cannot be used as the volume of a task although the
// image it names opens: the whole of a partitioned image, an "@N" on an image
// without a table, an "@N" that the table lacks, an "@N" that libblkid finds
// another file system in (one it does not recognise is left to the boot
// sector's checks).
struct image_name_refusal {
    enum kind_t {
        none,
        partitioned,
        no_partition_table,
        no_partition,
        not_fat32,
        extended,          // "IMAGE@N" names an extended partition
        large_sector_gpt,  // the image's GPT is written for 4096-byte sectors
    } kind = none;
    std::string image;    // the image as named
    uint32_t number = 0;  // N of "IMAGE@N"
    // The table's entries for partitioned, no_partition and extended (the
    // named entry first); the named entry for not_fat32 and for an accepted
    // IMAGE@N (kind none, number above 0).
    std::vector<image_partition_entry> entries;
};

// The refusal of the image open as `fd` named `image` as a volume (number 0)
// or as its partition `number`.
image_name_refusal image_name_refusal_of(native_handle fd, const std::string& image,
                                         uint32_t number);

// The same for a volume path as given: an image file, IMAGE@N, or anything
// else (none). Opens the image read-only for the question only.
image_name_refusal image_name_refusal_of(const std::string& path);

// The value lines of a refusal, for its sentence in the refusal texts:
// partitioned: the image, then "name a partition: IMAGE@2 (FAT32), ..." or
// "no partition holds FAT32"; no_partition_table: the image, then IMAGE@N;
// no_partition: the image, N, then "partitions 1, 2" or "no partition";
// not_fat32: IMAGE@N, then what it holds ("FAT16", "ext4"); extended:
// IMAGE@N, then "name one of those: IMAGE@5, IMAGE@6" or "it holds none";
// large_sector_gpt: the image.
std::vector<std::string> image_name_refusal_values(const image_name_refusal& refusal);
