#include "platform/image_partitions.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cstring>

namespace {

partition_style style_named(const char* type) {
    if (type != nullptr && std::strcmp(type, "dos") == 0) {
        return partition_style::mbr;
    }
    if (type != nullptr && std::strcmp(type, "gpt") == 0) {
        return partition_style::gpt;
    }
    return partition_style::unknown;
}

// What the bytes [start, start + length) of the image hold, as libblkid names it.
void probe_contents(int fd, image_partition_entry& entry, int64_t image_length) {
    if (entry.start < 0 || entry.length <= 0 || entry.start >= image_length) {
        return;
    }
    const int64_t length = std::min(entry.length, image_length - entry.start);
    blkid_probe probe = blkid_new_probe();
    if (probe == nullptr) {
        return;
    }
    if (blkid_probe_set_device(probe, fd, entry.start, length) == 0) {
        blkid_probe_enable_partitions(probe, 0);
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
        if (blkid_do_safeprobe(probe) == 0) {
            const char* value = nullptr;
            if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value != nullptr) {
                entry.file_system = value;
            }
            if (blkid_probe_lookup_value(probe, "VERSION", &value, nullptr) == 0 && value != nullptr) {
                entry.version = value;
            }
        }
    }
    blkid_free_probe(probe);
}

}  // namespace

std::optional<image_partition_name> split_image_partition_name(const std::string& name) {
    const size_t at = name.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == name.size() || name.size() - at > 4) {
        return std::nullopt;
    }
    uint32_t number = 0;
    for (size_t i = at + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    if (name[at + 1] == '0' || number < 1 || number > max_image_partition) {
        return std::nullopt;
    }
    return image_partition_name{name.substr(0, at), number};
}

std::string join_image_partition_name(const std::string& image, uint32_t number) {
    return image + "@" + std::to_string(number);
}

bool image_has_partition_table(int fd) {
    blkid_probe probe = blkid_new_probe();
    if (probe == nullptr) {
        return false;
    }
    bool found = false;
    if (blkid_probe_set_device(probe, fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(probe, 0);
        blkid_probe_enable_partitions(probe, 1);
        found = blkid_probe_get_partitions(probe) != nullptr;
    }
    blkid_free_probe(probe);
    return found;
}

std::vector<image_partition_entry> read_image_partitions(int fd, int64_t image_length) {
    std::vector<image_partition_entry> entries;
    blkid_probe probe = blkid_new_probe();
    if (probe == nullptr) {
        return entries;
    }
    if (blkid_probe_set_device(probe, fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(probe, 0);
        blkid_probe_enable_partitions(probe, 1);
        if (blkid_partlist list = blkid_probe_get_partitions(probe)) {
            const int count = blkid_partlist_numof_partitions(list);
            for (int i = 0; i < count; ++i) {
                blkid_partition part = blkid_partlist_get_partition(list, i);
                const int number = blkid_partition_get_partno(part);
                if (part == nullptr || number < 1) {
                    continue;
                }
                image_partition_entry entry;
                entry.number = static_cast<uint32_t>(number);
                // libblkid counts in 512-byte sectors whatever the image's sector size.
                entry.start = static_cast<int64_t>(blkid_partition_get_start(part)) * 512;
                entry.length = static_cast<int64_t>(blkid_partition_get_size(part)) * 512;
                blkid_parttable table = blkid_partition_get_table(part);
                entry.style = style_named(table ? blkid_parttable_get_type(table) : nullptr);
                entries.push_back(entry);
            }
        }
    }
    blkid_free_probe(probe);
    for (image_partition_entry& entry : entries) {
        probe_contents(fd, entry, image_length);
    }
    return entries;
}
