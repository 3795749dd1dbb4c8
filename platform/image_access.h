// The system half of the partitions inside a disk image: what the shared code
// in platform/image_partitions.cpp asks of platform/linux/ or platform/windows/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image_partitions.h"
#include "platform/owned_handle.h"

// Reads size bytes at offset of the image open as `fd`; false unless all were read.
bool read_image_bytes(native_handle fd, int64_t offset, uint8_t* buffer, size_t size);

// The entries of the image's table in table order, without what they hold.
std::vector<image_partition_entry> image_table_entries(native_handle fd);

// Fills the entry's file_system and version from what the image (of
// `image_length` bytes) holds at its start; leaves them empty when nothing is known.
void probe_image_contents(native_handle fd, image_partition_entry& entry, int64_t image_length);

// True when the system's probe finds a FAT file system at byte 0 of the image.
bool image_start_probes_as_fat(native_handle fd);

// True when the path names something: it exists, or (on Linux) the system
// cannot tell that it does not.
bool path_names_something(const std::string& path);

// True when the path names a regular file.
bool is_regular_image_file(const std::string& path);

// The image opened read-only; none when it cannot be opened.
owned_handle open_image_read_only(const std::string& path);
