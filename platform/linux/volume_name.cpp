// Which volume a path names: the one answer (volume_named_by) and the
// parser's two queries over it.
#include "platform/volume_name.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/debug_output.h"
#include "engine/wide_text.h"
#include "platform/image_partitions.h"
#include "platform/linux/long_names.h"
#include "platform/open_files.h"
#include "platform/path_text.h"
#include "platform/volume_target.h"

namespace {

// Says in the debug output that the system refused a name for its length.
void debug_name_too_long(const std::string& path) {
    debug_output(from_utf8("Name refused by the system for its length (" +
                           std::to_string(path.size()) + " bytes): " + std::strerror(ENAMETOOLONG) +
                           "\n")
                     .c_str());
}

// The path the kernel opens for `path`: symbolic links followed and "." and
// ".." taken after them, as the kernel walks a path (through a held folder
// when that path is longer than the kernel takes). None when nothing is there.
std::optional<std::string> resolved_path(const std::string& path) {
    std::optional<std::string> resolved = kernel_path(path);
    if (!resolved) {
        if (errno == ENAMETOOLONG) {
            debug_name_too_long(path);
        }
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(resolved->c_str(), &info) != 0) {
        return std::nullopt;
    }
    return resolved;
}

volume_target device_target(const block_entry& entry) {
    volume_target target;
    target.kind = volume_target::device;
    target.path = entry.device_path;
    target.sysfs_name = entry.sysfs_name;
    target.major = entry.major;
    target.minor = entry.minor;
    return target;
}

bool is_fuse_type(const std::string& type) {
    return type == "fuse" || starts_with(type, "fuse.");
}

// The file a FUSE daemon serves: among the files it holds open for writing,
// the single block device (it may also hold files it inherited, such as a log
// its starter had open), else the single file.
std::optional<std::string> fuse_daemon_volume(const mount_entry& entry) {
    const std::vector<std::string> files = fuse_daemon_files(entry.minor);
    std::vector<std::string> devices;
    for (const std::string& file : files) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
            devices.push_back(file);
        }
    }
    if (devices.size() == 1) {
        return devices.front();
    }
    if (devices.empty() && files.size() == 1) {
        return files.front();
    }
    return std::nullopt;
}

// The volume of the topmost mount at a folder, when it mounts a whole file
// system: a bind mount of a folder is not the root of the volume it comes from.
volume_target volume_mounted_at(const std::string& folder) {
    const std::vector<mount_entry> mounts = read_mount_table();
    const mount_entry* mount = mount_at(mounts, folder);
    if (mount == nullptr || mount->fs_root != "/") {
        return {};
    }
    volume_target target = device_behind_mount(*mount).value_or(volume_target{});
    if (target.kind != volume_target::none) {
        target.mount_path = folder;
    }
    return target;
}

// A path without trailing "/" that names a device or image, or with
// mount_points also a mount point.
volume_target target_of(const std::string& path, bool mount_points) {
    volume_target target;
    if (path.empty()) {
        return target;
    }
    // Devices are found by name first, so that fixture trees need no /dev nodes.
    if (std::optional<block_entry> entry = block_device_by_path(path)) {
        return device_target(*entry);
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENAMETOOLONG) {
            debug_name_too_long(path);
            return target;
        }
        if (std::optional<image_partition_name> name = image_partition_named_by(path)) {
            std::optional<std::string> real = resolved_path(name->image);
            if (!real) {
                return target;
            }
            target.kind = volume_target::image;
            target.path = join_image_partition_name(*real, name->number);
            target.image_file = *real;
            target.image_partition = name->number;
            return target;
        }
        // A mount table may list a mount point this process cannot see.
        return error == ENOENT && mount_points ? volume_mounted_at(path) : target;
    }
    if (S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)) {
        std::optional<std::string> real = resolved_path(path);
        if (!real) {
            return target;
        }
        target.kind = S_ISBLK(info.st_mode) ? volume_target::device : volume_target::image;
        target.path = *real;
        if (S_ISREG(info.st_mode)) {
            target.image_file = *real;
        }
        if (S_ISBLK(info.st_mode)) {
            target.major = major(info.st_rdev);
            target.minor = minor(info.st_rdev);
            if (std::optional<block_entry> entry =
                    block_device_by_numbers(target.major, target.minor)) {
                target.sysfs_name = entry->sysfs_name;
            }
        }
        return target;
    }
    if (S_ISDIR(info.st_mode) && mount_points) {
        std::optional<std::string> folder = resolved_path(path);
        return folder ? volume_mounted_at(*folder) : target;
    }
    return target;
}

}  // namespace

volume_target resolve_volume_target(const std::wstring& name) {
    return target_of(strip_trailing_slash(to_utf8(name)), false);
}

volume_target volume_named_by(const std::wstring& path) {
    return target_of(strip_trailing_slash(to_utf8(path)), true);
}

std::optional<volume_target> device_behind_mount(const mount_entry& entry) {
    const bool absolute_source = starts_with(entry.source, "/");
    if (absolute_source) {
        volume_target target = target_of(strip_trailing_slash(entry.source), false);
        if (target.kind != volume_target::none) {
            return target;
        }
    }
    if (entry.major != 0) {
        if (std::optional<block_entry> device = block_device_by_numbers(entry.major, entry.minor)) {
            return device_target(*device);
        }
    }
    if (is_fuse_type(entry.fs_type)) {
        if (std::optional<std::string> file = fuse_daemon_volume(entry)) {
            volume_target target = target_of(*file, false);
            if (target.kind != volume_target::none) {
                return target;
            }
        }
    }
    if (absolute_source) {
        volume_target target;
        target.kind = volume_target::device;
        target.path = strip_trailing_slash(entry.source);
        target.major = entry.major;
        target.minor = entry.minor;
        return target;
    }
    return std::nullopt;
}

bool mount_is_of(const mount_entry& entry, const volume_target& target) {
    if (target.kind != volume_target::device) {
        return false;
    }
    // The numbers settle it without asking anything further.
    if (entry.major != 0 && entry.major == target.major && entry.minor == target.minor) {
        return true;
    }
    if (entry.source == target.path) {
        return true;
    }
    std::optional<volume_target> behind = device_behind_mount(entry);
    return behind && behind->path == target.path;
}

bool volume_name_for_mount_point(const std::wstring& path, std::wstring& name) {
    const volume_target target = volume_named_by(path);
    if (target.kind == volume_target::none) {
        return false;
    }
    name = from_utf8(target.path) + L"/";
    return true;
}

bool volume_information(const std::wstring& root_path) {
    return volume_named_by(root_path).kind != volume_target::none;
}
