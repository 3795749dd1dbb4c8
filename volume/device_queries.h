// Two queries on a volume's device path, each opening the device read-only
// and closing it again: which physical disk holds the volume (and how long the
// volume is), and the volume's partition record.
#pragma once

#include <cstdint>

#include "platform/device_records.h"

// The disk number (0 or more) of the disk that holds the volume, with its
// extent on that disk in extent and the volume's length in bytes in *length
// when length is given. -2 when the device cannot be opened, -3 when its
// length cannot be read, -4 when it has no single extent on a physical disk
// (an image file, or a device mapped onto others). extent and *length stay
// zero for everything they were not filled with.
constexpr int32_t media_query_unopened = -2;
int32_t resolve_physical_media(const wchar_t* device_path, disk_extent_record& extent,
                               int64_t* length);

// 0 with the partition record in info, or -1 (info cleared) when the device
// cannot be opened or its partition record cannot be read.
int32_t read_partition_info(const wchar_t* device_path, partition_info_record& info);
