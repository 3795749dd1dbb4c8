// Owned libblkid probes, shared by the partition-table and file-system probing.
#pragma once

#include <blkid/blkid.h>

#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/device_records.h"

struct probe_deleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using probe_ptr = std::unique_ptr<std::remove_pointer_t<blkid_probe>, probe_deleter>;

// A probe over the bytes [offset, offset + size) of the open descriptor (size
// 0: to its end); none when libblkid cannot make one or cannot use the range.
probe_ptr probe_on(int fd, int64_t offset = 0, int64_t size = 0);

// The style of a table libblkid names "dos" or "gpt"; unknown for anything else.
partition_style table_style(const char* type);
