// Volume information through libblkid: file-system name, label, serial number
// and whether the volume can be written.
#include <blkid/blkid.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "engine/wide_text.h"
#include "platform/linux/blkid_probes.h"
#include "platform/block_device.h"
#include "platform/sysfs.h"
#include "platform/volume_management.h"
#include "platform/volume_target.h"

namespace {

std::string probe_value(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || data == nullptr) {
        return {};
    }
    std::string value(data, length);
    while (!value.empty() && value.back() == '\0') {
        value.pop_back();
    }
    return value;
}

bool device_read_only(const volume_target& target) {
    if (!target.sysfs_name.empty()) {
        if (auto ro = read_sysfs_int("class/block/" + target.sysfs_name + "/ro"); ro && *ro != 0) {
            return true;
        }
    }
    for (const auto& entry : read_mount_table()) {
        if (entry.read_only && mount_is_of(entry, target)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Reads type, label and serial number of the file system the probe sees;
// false when it finds none.
static bool probe_file_system(blkid_probe probe, volume_info& info) {
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL |
                                                 BLKID_SUBLKS_UUID | BLKID_SUBLKS_VERSION);
    blkid_probe_enable_partitions(probe, 0);
    if (blkid_do_safeprobe(probe) != 0) {
        return false;  // nothing found, ambiguous, or unreadable
    }
    std::string type = probe_value(probe, "TYPE");
    if (type.empty()) {
        return false;
    }
    const std::string version = probe_value(probe, "VERSION");
    info.file_system = from_utf8(file_system_name(type, version));
    info.version = from_utf8(version);
    info.label = from_utf8(probe_value(probe, "LABEL"));
    info.serial_number = serial_from_uuid(probe_value(probe, "UUID"));
    return true;
}

bool read_volume_information(const wchar_t* name, volume_info& info) {
    info = volume_info{};
    if (name == nullptr) {
        return false;
    }
    volume_target target = resolve_volume_target(name);
    if (target.kind == volume_target::none) {
        return false;
    }
    // The device outlives the probe that reads through its descriptor.
    std::unique_ptr<block_device> partition;
    probe_ptr probe;
    if (target.image_partition == 0) {
        probe.reset(blkid_new_probe_from_filename(target.path.c_str()));
    } else {
        // A partition of an image: the probe sees only its entry's bytes.
        partition = open_device_for_query(target.path);
        const std::optional<int64_t> length = partition ? device_length(*partition) : std::nullopt;
        if (!length || *length <= 0) {
            return false;  // no such entry, or one that lies past the end of the image
        }
        probe = probe_on(partition->handle().native(), partition->window().start, *length);
    }
    if (!probe || !probe_file_system(probe.get(), info)) {
        return false;
    }
    bool read_only = target.kind == volume_target::device
                         ? device_read_only(target)
                         : ::access(target.image_file.c_str(), W_OK) != 0;
    if (read_only) {
        info.flags |= volume_flag_read_only;
    }
    return true;
}

bool read_volume_information_of(const block_device& device, volume_info& info) {
    info = volume_info{};
    const std::optional<int64_t> length = device_length(device);
    if (!length || *length <= 0) {
        return false;
    }
    probe_ptr probe = probe_on(device.handle().native(), device.window().start, *length);
    return probe && probe_file_system(probe.get(), info);
}
