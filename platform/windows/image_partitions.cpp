// Partitions inside a disk image on Windows, read by the shared MBR and GPT
// reader (partition_table.h) through the image's handle.
#include "platform/image_partitions.h"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/partition_table.h"
#include "platform/windows/win32_support.h"

namespace {

int64_t length_of(native_handle fd) {
    int64_t length = 0;
    return handle_length(fd, false, length) ? length : 0;
}

table_byte_reader reader_of(native_handle fd) {
    return [fd](int64_t offset, uint8_t* buffer, size_t size) {
        return read_at(fd, offset, buffer, size);
    };
}

partition_style style_of(partition_style table) {
    return table == partition_style::none ? partition_style::unknown : table;
}

// What the bytes at the start of the entry hold.
void probe_contents(native_handle fd, image_partition_entry& entry, int64_t image_length) {
    if (entry.start < 0 || entry.length <= 0 || entry.start + 512 > image_length) {
        return;
    }
    uint8_t sector[512];
    if (!read_at(fd, entry.start, sector, sizeof sector)) {
        return;
    }
    const contents_guess guess = guess_contents(sector, sizeof sector);
    entry.file_system = guess.type;
    entry.version = guess.version;
}

std::vector<image_partition_entry> table_entries(native_handle fd) {
    const partition_table table = read_partition_table(reader_of(fd), length_of(fd));
    std::vector<image_partition_entry> entries;
    for (const table_partition& part : table.entries) {
        image_partition_entry entry;
        entry.number = part.number;
        entry.start = part.start;
        entry.length = part.length;
        entry.style = style_of(table.style);
        entry.extended =
            is_extended_partition_type(part.mbr_type) && table.style == partition_style::mbr;
        entries.push_back(entry);
    }
    return entries;
}

// Whether sector 0 names itself a FAT boot sector, as a damaged one still does.
bool boot_sector_names_fat(native_handle fd) {
    uint8_t sector[512];
    if (!read_at(fd, 0, sector, sizeof sector)) {
        return false;
    }
    return sector_names_fat(sector) || guess_contents(sector, sizeof sector).type == "vfat";
}

// Whether the 8 bytes at `at` are the GPT header's signature.
bool gpt_signature_at(native_handle fd, int64_t at) {
    uint8_t signature[8];
    return read_at(fd, at, signature, sizeof signature) &&
           std::memcmp(signature, "EFI PART", sizeof signature) == 0;
}

bool is_regular_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// The table reader here would read such a table, but the Linux build's probe
// cannot: both refuse it, so that an image gets one answer on either system.
bool image_has_large_sector_gpt(native_handle fd) {
    return gpt_signature_at(fd, 4096) && !gpt_signature_at(fd, 512);
}

std::vector<image_partition_entry> read_image_partitions(native_handle fd, int64_t image_length) {
    std::vector<image_partition_entry> entries = table_entries(fd);
    for (image_partition_entry& entry : entries) {
        probe_contents(fd, entry, image_length);
    }
    return entries;
}

bool image_has_partition_table(native_handle fd) {
    return read_partition_table(reader_of(fd), length_of(fd)).style != partition_style::none;
}

bool image_holds_fat_at_start(native_handle fd) {
    return boot_sector_names_fat(fd);
}

bool image_is_partitioned(native_handle fd) {
    return !image_holds_fat_at_start(fd) && !table_entries(fd).empty();
}

std::optional<image_partition_entry> find_image_partition(native_handle fd, uint32_t number) {
    for (const image_partition_entry& entry : read_image_partitions(fd, length_of(fd))) {
        if (entry.number == number) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<image_partition_name> image_partition_named_by(const std::string& path) {
    if (GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return std::nullopt;
    }
    std::optional<image_partition_name> name = split_image_partition_name(path);
    if (!name || !is_regular_file(name->image)) {
        return std::nullopt;
    }
    return name;
}

int64_t image_file_length(native_handle fd) {
    return length_of(fd);
}

image_name_refusal image_name_refusal_of(const std::string& path) {
    std::string image = path;
    uint32_t number = 0;
    if (std::optional<image_partition_name> name = image_partition_named_by(path)) {
        image = name->image;
        number = name->number;
    } else if (!is_regular_file(path)) {
        return {};
    }
    HANDLE handle = open_file(widen(image), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    const owned_handle file(handle);
    return image_name_refusal_of(file.native(), image, number);
}
