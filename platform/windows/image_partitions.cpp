// Partitions inside a disk image on Windows, read by the shared MBR and GPT
// reader (partition_table.h) through the image's handle.
#include "platform/image_partitions.h"

#include "platform/image_access.h"
#include "platform/partition_table.h"
#include "platform/windows/win32_support.h"

namespace {

int64_t length_of(native_handle fd) {
    int64_t length = 0;
    // A length that cannot be read becomes 0, which is what the table reader is then given.
    return handle_length(fd, false, length) ? length : 0;
}

table_byte_reader reader_of(native_handle fd) {
    // The handle is captured by value: the reader is only valid while that handle stays open.
    return [fd](int64_t offset, uint8_t* buffer, size_t size) {
        return read_at(fd, offset, buffer, size);
    };
}

partition_style style_of(partition_style table) {
    // A table style of none becomes unknown in the entries.
    return table == partition_style::none ? partition_style::unknown : table;
}

}  // namespace

// What the bytes at the start of the entry hold.
void probe_image_contents(native_handle fd, image_partition_entry& entry, int64_t image_length) {
    // The whole first sector must lie inside the image; otherwise the entry's contents fields are
    // left untouched.
    if (entry.start < 0 || entry.length <= 0 || entry.start + 512 > image_length) {
        return;
    }
    uint8_t sector[512];
    if (!read_at(fd, entry.start, sector, sizeof sector)) {
        return;
    }
    // The guess rests on that one 512-byte sector only.
    const contents_guess guess = guess_contents(sector, sizeof sector);
    entry.file_system = guess.type;
    entry.version = guess.version;
}

std::vector<image_partition_entry> image_table_entries(native_handle fd) {
    const partition_table table = read_partition_table(reader_of(fd), length_of(fd));
    std::vector<image_partition_entry> entries;
    for (const table_partition& part : table.entries) {
        image_partition_entry entry;
        entry.number = part.number;
        entry.start = part.start;
        entry.length = part.length;
        entry.style = style_of(table.style);
        // The type byte only means something in an MBR table, so entries from other styles are
        // never marked extended.
        entry.extended =
            is_extended_partition_type(part.mbr_type) && table.style == partition_style::mbr;
        entries.push_back(entry);
    }
    return entries;
}

bool image_has_partition_table(native_handle fd) {
    // Reads and parses the table again on each call.
    return read_partition_table(reader_of(fd), length_of(fd)).style != partition_style::none;
}

bool read_image_bytes(native_handle fd, int64_t offset, uint8_t* buffer, size_t size) {
    return read_at(fd, offset, buffer, size);
}

// The boot sector as the shared reader guesses it, for one that names itself
// nothing but whose fields make a FAT.
bool image_start_probes_as_fat(native_handle fd) {
    uint8_t sector[512];
    // A failed read gives false without guessing.
    return read_at(fd, 0, sector, sizeof sector) &&
           guess_contents(sector, sizeof sector).type == "vfat";
}

bool path_names_something(const std::string& path) {
    // Unlike is_regular_image_file, a directory counts here too.
    return GetFileAttributesW(long_path_form(widen(path)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_regular_image_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(long_path_form(widen(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int64_t image_file_length(native_handle fd) {
    return length_of(fd);
}

owned_handle open_image_read_only(const std::string& path) {
    const HANDLE handle = open_file(widen(path), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    return owned_handle(handle);
}
