/*
 * Builds libblkid probes over a byte range of a descriptor and maps libblkid's table type names to
 * partition styles.
 */
#include "platform/linux/blkid_probes.h"

#include <cstring>

probe_ptr probe_on(int fd, int64_t offset, int64_t size) {
    probe_ptr probe(blkid_new_probe());
    // A range libblkid rejects frees the probe, so callers get none.
    if (probe && blkid_probe_set_device(probe.get(), fd, offset, size) != 0) {
        probe.reset();
    }
    return probe;
}

partition_style table_style(const char* type) {
    if (type != nullptr && std::strcmp(type, "dos") == 0) {
        return partition_style::mbr;
    }
    if (type != nullptr && std::strcmp(type, "gpt") == 0) {
        return partition_style::gpt;
    }
    return partition_style::unknown;
}
