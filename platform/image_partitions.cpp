// Partitions inside a disk image: what every system does the same way, over
// the system half that image_access.h declares (libblkid, or the table reader).
#include "platform/image_partitions.h"

#include <cstring>

#include "platform/image_access.h"
#include "platform/partition_table.h"

namespace {

// Whether the 8 bytes at `at` are the GPT header's signature.
bool gpt_signature_at(native_handle fd, int64_t at) {
    uint8_t signature[8];
    return read_image_bytes(fd, at, signature, sizeof signature) &&
           std::memcmp(signature, "EFI PART", sizeof signature) == 0;
}

// Whether sector 0 names itself a FAT boot sector, which a boot sector whose
// other fields are damaged (so that a probe takes it for none) still does.
bool boot_sector_names_fat(native_handle fd) {
    uint8_t sector[512];
    return read_image_bytes(fd, 0, sector, sizeof sector) && sector_names_fat(sector);
}

}  // namespace

// The Windows build's table reader would read such a table, but the Linux
// build's probe cannot: both refuse it, so that an image gets one answer on
// either system.
bool image_has_large_sector_gpt(native_handle fd) {
    return gpt_signature_at(fd, 4096) && !gpt_signature_at(fd, 512);
}

std::vector<image_partition_entry> read_image_partitions(native_handle fd, int64_t image_length) {
    std::vector<image_partition_entry> entries = image_table_entries(fd);
    for (image_partition_entry& entry : entries) {
        probe_image_contents(fd, entry, image_length);
    }
    return entries;
}

bool image_holds_fat_at_start(native_handle fd) {
    return boot_sector_names_fat(fd) || image_start_probes_as_fat(fd);
}

bool image_is_partitioned(native_handle fd) {
    return !image_holds_fat_at_start(fd) && !image_table_entries(fd).empty();
}

std::optional<image_partition_entry> find_image_partition(native_handle fd, uint32_t number) {
    for (const image_partition_entry& entry : read_image_partitions(fd, image_file_length(fd))) {
        if (entry.number == number) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<image_partition_name> image_partition_named_by(const std::string& path) {
    if (path_names_something(path)) {
        return std::nullopt;
    }
    std::optional<image_partition_name> name = split_image_partition_name(path);
    if (!name || !is_regular_image_file(name->image)) {
        return std::nullopt;
    }
    return name;
}

image_name_refusal image_name_refusal_of(const std::string& path) {
    std::string image = path;
    uint32_t number = 0;
    if (std::optional<image_partition_name> name = image_partition_named_by(path)) {
        image = name->image;
        number = name->number;
    } else if (!is_regular_image_file(path)) {
        return {};
    }
    const owned_handle file = open_image_read_only(image);
    if (!file) {
        return {};
    }
    return image_name_refusal_of(file.native(), image, number);
}
