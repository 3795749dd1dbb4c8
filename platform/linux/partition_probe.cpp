/*
 * Reads a disk's partition table with libblkid and fills a partition_info_record for an image file
 * or a block device. probe_partition_table does the table work on an open descriptor: partition
 * number 0 asks only for the table's style, and any other number also asks for that entry's type,
 * flags, id and name. device_partition_info chooses the descriptor. An image file uses its own
 * handle, a whole disk uses the device's handle, and a partition uses its parent disk, opened by
 * device numbers. The place and length come from the image window or the kernel's block device
 * facts.
 */
#include "platform/partition_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

#include "platform/linux/device_numbers.h"
#include "platform/linux/blkid_probes.h"
#include "platform/block_device.h"
#include "platform/block_devices.h"

namespace {

std::string text_or_empty(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

// The bit tested in an entry's flags to set mbr_boot_indicator.
constexpr unsigned long long mbr_boot_flag = 0x80;

}  // namespace

// Returns false when no probe can be made or the numbered entry is missing. info.style may already
// be set when it fails, so callers that must keep their record probe into a copy.
bool probe_partition_table(int fd, uint32_t partition_number, partition_info_record& info) {
    const probe_ptr probe = probe_on(fd);
    if (!probe) {
        return false;
    }
    // Superblock probing is switched off, so the probe looks only at the partition table.
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    if (list == nullptr) {
        // No table at all: a disk used whole.
        info.style = partition_style::none;
        // A disk without a table has no numbered partitions, so only a request for partition 0
        // succeeds here.
        return partition_number == 0;
    }
    blkid_parttable table = blkid_partlist_get_table(list);
    info.style = table_style(table ? blkid_parttable_get_type(table) : nullptr);
    // Partition 0 stands for the whole disk: only the style is wanted, and it is already set.
    if (partition_number == 0) {
        return true;
    }
    blkid_partition entry =
        blkid_partlist_get_partition_by_partno(list, static_cast<int>(partition_number));
    if (entry == nullptr) {
        return false;
    }
    // A logical partition sits in a table of its own inside the disk's.
    if (blkid_parttable own = blkid_partition_get_table(entry)) {
        info.style = table_style(blkid_parttable_get_type(own));
    }
    if (info.style == partition_style::mbr) {
        // An MBR entry's type is a one-byte code, so the narrowing keeps it whole.
        info.mbr_partition_type = static_cast<uint8_t>(blkid_partition_get_type(entry));
        info.mbr_boot_indicator = (blkid_partition_get_flags(entry) & mbr_boot_flag) != 0;
    } else if (info.style == partition_style::gpt) {
        info.gpt_partition_type = text_or_empty(blkid_partition_get_type_string(entry));
        info.gpt_partition_id = text_or_empty(blkid_partition_get_uuid(entry));
        info.gpt_name = text_or_empty(blkid_partition_get_name(entry));
    }
    return true;
}

// An image file or a block device gives a record, and any other kind gives nullopt. Offsets and
// lengths are in bytes.
std::optional<partition_info_record> device_partition_info(const block_device& device) {
    partition_info_record info;
    if (device.kind() == device_kind::image_file) {
        auto length = device_length(device);
        if (!length) {
            return std::nullopt;
        }
        info.style = partition_style::none;
        info.partition_length = *length;
        // A partition of a disk image: its place and number from the window,
        // its style and entry from the image's table.
        if (const image_window& window = device.window(); window.partition_number != 0) {
            info.starting_offset = window.start;
            info.partition_number = window.partition_number;
            // The probe reads the image's own table. When no entry matches the window's number,
            // the style is marked unknown and the window's place and length are kept.
            if (!probe_partition_table(device.handle().native(), window.partition_number, info)) {
                info.style = partition_style::unknown;
            }
        }
        return info;
    }
    if (device.kind() != device_kind::block_device) {
        return std::nullopt;
    }
    std::optional<block_entry> facts = block_device_by_numbers(identity_major(device.identity()),
                                                               identity_minor(device.identity()));
    // Sector counts above this bound would overflow int64_t once multiplied by 512. Such a device
    // gives nullopt instead of a wrapped length.
    const int64_t limit = std::numeric_limits<int64_t>::max() / 512;
    if (!facts || !facts->placed() || facts->start_sectors > limit || facts->size_sectors > limit) {
        return std::nullopt;
    }
    info.partition_length = facts->size_sectors * 512;
    if (!facts->is_partition) {
        // A whole disk keeps a zero offset and number; a failed probe reads as no table.
        if (!probe_partition_table(device.handle().native(), 0, info)) {
            info.style = partition_style::none;
        }
        return info;
    }
    info.starting_offset = facts->start_sectors * 512;
    info.partition_number = facts->partition_number;
    // Stays unknown unless the parent disk can be opened and its table holds this entry.
    info.style = partition_style::unknown;
    const std::string disk_path = device_path_for_numbers(facts->disk_major, facts->disk_minor);
    if (!disk_path.empty()) {
        int fd = ::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // The probe works on a copy because a failed probe can leave a half-set style, and the
            // copy replaces info only on success.
            partition_info_record table_info = info;
            if (probe_partition_table(fd, facts->partition_number, table_info)) {
                info = table_info;
            }
            ::close(fd);
        }
    }
    return info;
}
