// Partitions inside a disk image on Linux: the table and what its partitions
// hold as libblkid reads them, and the image file through POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/image_access.h"
#include "platform/image_partitions.h"
#include "platform/linux/blkid_probes.h"

// What the bytes [start, start + length) of the image hold, as libblkid names it.
void probe_image_contents(int fd, image_partition_entry& entry, int64_t image_length) {
    // Entries with a negative start, no length, or a start at or past the image end are left
    // untouched. The probed length is clipped to the image end: start 1 MiB with length 10 MiB in
    // a 4 MiB image probes 3 MiB.
    if (entry.start < 0 || entry.length <= 0 || entry.start >= image_length) {
        return;
    }
    const int64_t length = std::min(entry.length, image_length - entry.start);
    const probe_ptr probe = probe_on(fd, entry.start, length);
    if (!probe) {
        return;
    }
    // Only superblocks are probed on these bytes, so a nested partition table is not reported as
    // the content.
    blkid_probe_enable_partitions(probe.get(), 0);
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    // A nonzero result means nothing was found, the result was ambiguous, or the probe failed; the
    // entry then keeps its fields as they were.
    if (blkid_do_safeprobe(probe.get()) != 0) {
        return;
    }
    const char* value = nullptr;
    // TYPE and VERSION are looked up separately, so either can be set without the other.
    if (blkid_probe_lookup_value(probe.get(), "TYPE", &value, nullptr) == 0 && value != nullptr) {
        entry.file_system = value;
    }
    if (blkid_probe_lookup_value(probe.get(), "VERSION", &value, nullptr) == 0 &&
        value != nullptr) {
        entry.version = value;
    }
}

// Only the partition chain is enabled, so a file system written straight onto the image does not
// count as a table.
bool image_has_partition_table(int fd) {
    const probe_ptr probe = probe_on(fd);
    if (!probe) {
        return false;
    }
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    return blkid_probe_get_partitions(probe.get()) != nullptr;
}

std::vector<image_partition_entry> image_table_entries(int fd) {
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
            // This skips a missing partition and any entry libblkid gives no positive number.
            if (number < 1) {
                continue;
            }
            image_partition_entry entry;
            entry.number = static_cast<uint32_t>(number);
            // libblkid counts in 512-byte sectors whatever the image's sector size.
            entry.start = static_cast<int64_t>(blkid_partition_get_start(part)) * 512;
            entry.length = static_cast<int64_t>(blkid_partition_get_size(part)) * 512;
            blkid_parttable table = blkid_partition_get_table(part);
            // A partition without a table object passes nullptr to table_style.
            entry.style = table_style(table ? blkid_parttable_get_type(table) : nullptr);
            // Extended containers stay in the list and are only flagged.
            entry.extended = blkid_partition_is_extended(part) != 0;
            entries.push_back(entry);
        }
    }
    return entries;
}

bool read_image_bytes(int fd, int64_t offset, uint8_t* buffer, size_t size) {
    ssize_t got;
    do {
        // Only EINTR is retried. A short read, for example near the image end, is not resumed and
        // makes the result false.
        got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(size);
}

bool image_start_probes_as_fat(int fd) {
    const probe_ptr probe = probe_on(fd);
    if (!probe) {
        return false;
    }
    blkid_probe_enable_partitions(probe.get(), 0);
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE);
    const char* type = nullptr;
    // True only when the image as a whole, from offset 0, probes as vfat; a FAT partition inside a
    // table does not count.
    return blkid_do_safeprobe(probe.get()) == 0 &&
           blkid_probe_lookup_value(probe.get(), "TYPE", &type, nullptr) == 0 && type != nullptr &&
           std::strcmp(type, "vfat") == 0;
}

bool path_names_something(const std::string& path) {
    struct stat info {};
    // A failure other than ENOENT counts as naming something: EACCES on a parent folder gives
    // true.
    return ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool is_regular_image_file(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t image_file_length(int fd) {
    struct stat info {};
    // A failed fstat gives 0, the same as an empty file.
    return ::fstat(fd, &info) == 0 ? info.st_size : 0;
}

owned_handle open_image_read_only(const std::string& path) {
    int fd;
    do {
        // A failed open passes -1 on to owned_handle.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return owned_handle(fd);
}
