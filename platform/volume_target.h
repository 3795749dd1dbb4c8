// What a volume name or path refers to: a block device, an image file, the
// volume mounted at a mount point, or nothing. This is the one answer that the
// parser's volume-name query, the catalogue and the per-volume queries share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/block_devices.h"
#include "platform/volume_management.h"

struct volume_target {
    enum kind_t { none, device, image } kind = none;
    // "/dev/sdb1", the image's real path, or for a partition of an image its
    // real path and "@N"; no trailing "/"
    std::string path;
    std::string image_file;        // an image's real path (without "@N"); empty for a device
    uint32_t image_partition = 0;  // N of "IMAGE@N"; 0 for a whole image or a device
    std::string sysfs_name;  // the device's sysfs folder name; empty when sysfs does not know it
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string mount_path;  // the mount point the name was, when it was one
};

// A device or image named by its path, with or without trailing "/": a device
// path sysfs knows ("/dev/sdb1", no node needed), any path of a block device
// node, a regular file, or "IMAGE@N" when no file has that whole name and
// IMAGE is a regular file (partition N of its table, whether the table has it
// or not: opening says so). A device or image is named by the path the kernel
// opens for it (links followed, "." and ".." taken after them, as realpath
// gives it; "@N" after that of a partition's image); a device found through
// sysfs by its device path keeps that path.
volume_target resolve_volume_target(const std::wstring& name);

// The same, and for a mount point the volume mounted there: the topmost mount
// at that folder (links followed; a path that does not exist here is looked up
// as written), when it mounts a whole file system; a bind mount of a folder is
// no volume's root and names nothing.
volume_target volume_named_by(const std::wstring& path);

// The device or image that a mount shows, whatever folder of it is mounted:
// its source when that names a device or image; else the block device with
// the mount's numbers; else, for a FUSE file system, the one device (or the
// one file) its daemon holds open for writing; else its source when that is an
// absolute path (a device this system cannot see). None otherwise (tmpfs, proc).
std::optional<volume_target> device_behind_mount(const mount_entry& entry);

// Whether the mount shows the target (any folder of it).
bool mount_is_of(const mount_entry& entry, const volume_target& target);

// The topmost mount at exactly this path (no trailing "/"), if any.
const mount_entry* mount_at(const std::vector<mount_entry>& mounts, const std::string& path);
