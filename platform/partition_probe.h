// The partition record of a volume: its place from sysfs, its table's style
// and entry details from libblkid's partition probing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/device_records.h"
#include "platform/owned_handle.h"

class block_device;

// An image file is a volume without a partition table (style none, offset 0,
// its whole length); a partition of an image ("IMAGE@N") is number N at its
// entry's start, its length cut at the image's end, styled by the image's table. A partition gets
// its place and number from sysfs and its style and entry from its disk's table (style unknown when
// the disk cannot be read). A whole disk or loop device is number 0 at offset 0, styled by its own
// table if it has one. None when sysfs does not know a block device.
std::optional<partition_info_record> device_partition_info(const block_device& device);

// Reads the partition table on the open descriptor fd: sets info's style
// (none when there is no table) and, for a partition number above 0, that
// entry's details. False when the table cannot be read or has no such entry.
bool probe_partition_table(native_handle fd, uint32_t partition_number,
                           partition_info_record& info);
