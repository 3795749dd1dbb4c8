#include "platform/image_partitions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/blkid_probes.h"
#include "platform/partition_table.h"

namespace {

// What the bytes [start, start + length) of the image hold, as libblkid names it.
void probe_contents(int fd, image_partition_entry& entry, int64_t image_length) {
    if (entry.start < 0 || entry.length <= 0 || entry.start >= image_length) {
        return;
    }
    const int64_t length = std::min(entry.length, image_length - entry.start);
    const probe_ptr probe = probe_on(fd, entry.start, length);
    if (!probe) {
        return;
    }
    blkid_probe_enable_partitions(probe.get(), 0);
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    if (blkid_do_safeprobe(probe.get()) != 0) {
        return;
    }
    const char* value = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "TYPE", &value, nullptr) == 0 && value != nullptr) {
        entry.file_system = value;
    }
    if (blkid_probe_lookup_value(probe.get(), "VERSION", &value, nullptr) == 0 &&
        value != nullptr) {
        entry.version = value;
    }
}

}  // namespace

bool image_has_partition_table(int fd) {
    const probe_ptr probe = probe_on(fd);
    if (!probe) {
        return false;
    }
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    return blkid_probe_get_partitions(probe.get()) != nullptr;
}

namespace {

// The entries of the table, without what they hold.
std::vector<image_partition_entry> table_entries(int fd) {
    std::vector<image_partition_entry> entries;
    const probe_ptr probe = probe_on(fd);
    if (!probe) {
        return entries;
    }
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    if (blkid_partlist list = blkid_probe_get_partitions(probe.get())) {
        const int count = blkid_partlist_numof_partitions(list);
        for (int i = 0; i < count; ++i) {
            blkid_partition part = blkid_partlist_get_partition(list, i);
            const int number = part != nullptr ? blkid_partition_get_partno(part) : -1;
            if (number < 1) {
                continue;
            }
            image_partition_entry entry;
            entry.number = static_cast<uint32_t>(number);
            // libblkid counts in 512-byte sectors whatever the image's sector size.
            entry.start = static_cast<int64_t>(blkid_partition_get_start(part)) * 512;
            entry.length = static_cast<int64_t>(blkid_partition_get_size(part)) * 512;
            blkid_parttable table = blkid_partition_get_table(part);
            entry.style = table_style(table ? blkid_parttable_get_type(table) : nullptr);
            entry.extended = blkid_partition_is_extended(part) != 0;
            entries.push_back(entry);
        }
    }
    return entries;
}

// Whether sector 0 names itself a FAT boot sector, which a boot sector whose
// other fields are damaged (so that libblkid takes it for none) still does.
bool boot_sector_names_fat(int fd) {
    uint8_t sector[512];
    ssize_t got;
    do {
        got = ::pread(fd, sector, sizeof sector, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof sector)) {
        return false;
    }
    return sector_names_fat(sector);
}

// Whether the 8 bytes at `at` are the GPT header's signature.
bool gpt_signature_at(int fd, off_t at) {
    char signature[8];
    ssize_t got;
    do {
        got = ::pread(fd, signature, sizeof signature, at);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof signature) &&
           std::memcmp(signature, "EFI PART", sizeof signature) == 0;
}

}  // namespace

bool image_has_large_sector_gpt(int fd) {
    return gpt_signature_at(fd, 4096) && !gpt_signature_at(fd, 512);
}

std::vector<image_partition_entry> read_image_partitions(int fd, int64_t image_length) {
    std::vector<image_partition_entry> entries = table_entries(fd);
    for (image_partition_entry& entry : entries) {
        probe_contents(fd, entry, image_length);
    }
    return entries;
}

bool image_holds_fat_at_start(int fd) {
    if (boot_sector_names_fat(fd)) {
        return true;
    }
    const probe_ptr probe = probe_on(fd);
    if (!probe) {
        return false;
    }
    blkid_probe_enable_partitions(probe.get(), 0);
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE);
    const char* type = nullptr;
    return blkid_do_safeprobe(probe.get()) == 0 &&
           blkid_probe_lookup_value(probe.get(), "TYPE", &type, nullptr) == 0 && type != nullptr &&
           std::strcmp(type, "vfat") == 0;
}

bool image_is_partitioned(int fd) {
    return !image_holds_fat_at_start(fd) && !table_entries(fd).empty();
}

std::optional<image_partition_entry> find_image_partition(int fd, uint32_t number) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    for (const image_partition_entry& entry : read_image_partitions(fd, info.st_size)) {
        if (entry.number == number) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<image_partition_name> image_partition_named_by(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 || errno != ENOENT) {
        return std::nullopt;
    }
    std::optional<image_partition_name> name = split_image_partition_name(path);
    if (!name || ::stat(name->image.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return name;
}

int64_t image_file_length(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_size : 0;
}

image_name_refusal image_name_refusal_of(const std::string& path) {
    std::string image = path;
    uint32_t number = 0;
    struct stat info {};
    if (std::optional<image_partition_name> name = image_partition_named_by(path)) {
        image = name->image;
        number = name->number;
    } else if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    int fd;
    do {
        fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return {};
    }
    image_name_refusal refusal = image_name_refusal_of(fd, image, number);
    ::close(fd);
    return refusal;
}
