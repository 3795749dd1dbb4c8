// The volume walk over sysfs block devices and the user's image files, the
// (empty) drive-letter mask and the drive type.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/wide_text.h"
#include "platform/block_device.h"
#include "platform/image_partitions.h"
#include "platform/linux/long_names.h"
#include "platform/path_text.h"
#include "platform/sysfs.h"
#include "platform/volume_management.h"
#include "platform/volume_target.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::wstring>& image_list() {
    static std::vector<std::wstring> images;
    return images;
}

// Whether a walked device can hold a file system of its own: a partition; a
// whole disk without partitions; a loop device only with a backing file.
bool walk_takes(const block_entry& entry) {
    if (entry.is_partition) {
        return true;
    }
    if (!partitions_of(entry).empty()) {
        return false;
    }
    if (starts_with(entry.sysfs_name, "loop")) {
        return !entry.loop_backing_file.empty();
    }
    return true;
}

std::string absolute_path(const std::wstring& path) {
    std::string narrow = to_utf8(path);
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(narrow), error);
    if (error) {
        return narrow;
    }
    std::string text = absolute.lexically_normal().string();
    if (text.size() >= PATH_MAX) {
        // Longer than the kernel takes: named through its folder, held open.
        if (std::optional<std::string> held = kernel_path(narrow)) {
            return *held;
        }
    }
    return text;
}

// The walk's names for an image given ("/x/card.img/"): each partition of a
// partitioned image ("/x/card.img@1/", ...), else the image itself.
std::vector<std::wstring> image_volume_names(const std::wstring& image) {
    const std::string path = strip_trailing_slash(to_utf8(image));
    std::vector<std::wstring> names;
    const owned_handle handle = open_path(path, O_RDONLY);
    if (handle) {
        const int fd = handle.native();
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && image_is_partitioned(fd)) {
            for (const image_partition_entry& entry : read_image_partitions(fd, info.st_size)) {
                names.push_back(from_utf8(join_image_partition_name(path, entry.number) + "/"));
            }
        }
    }
    if (names.empty()) {
        names.push_back(image);
    }
    return names;
}

}  // namespace

struct volume_search {
    std::vector<std::wstring> names;
    size_t next = 0;
};

void set_volume_images(const std::vector<std::wstring>& paths) {
    auto& images = image_list();
    images.clear();
    for (const auto& path : paths) {
        images.push_back(from_utf8(strip_trailing_slash(absolute_path(path)) + "/"));
    }
}

// The images the user named come first, so that a list cut at its limit
// never cuts them; the machine's block devices follow.
std::vector<std::wstring> volume_walk_names() {
    std::vector<std::wstring> names;
    for (const auto& image : image_list()) {
        for (const std::wstring& name : image_volume_names(image)) {
            names.push_back(name);
        }
    }
    for (const auto& entry : list_block_entries()) {
        if (walk_takes(entry)) {
            names.push_back(from_utf8(entry.device_path + "/"));
        }
    }
    return names;
}

volume_search* find_first_volume(wchar_t* name, uint32_t length) {
    auto* search = new volume_search{volume_walk_names(), 0};
    if (!find_next_volume(search, name, length)) {
        delete search;
        return nullptr;
    }
    return search;
}

bool find_next_volume(volume_search* search, wchar_t* name, uint32_t length) {
    if (search == nullptr) {
        return false;
    }
    // A name that does not fit the caller's buffer is passed over.
    while (search->next < search->names.size()) {
        const std::wstring& candidate = search->names[search->next++];
        if (copy_to_buffer(candidate, name, length)) {
            return true;
        }
    }
    return false;
}

void find_volume_close(volume_search* search) {
    delete search;
}

volume_search* volume_search_over(std::vector<std::wstring> names) {
    return new volume_search{std::move(names), 0};
}

uint32_t logical_drive_mask() {
    return 0;
}

uint32_t drive_type(const wchar_t* name) {
    if (name == nullptr) {
        return drive_type_no_root_dir;
    }
    volume_target target = resolve_volume_target(name);
    if (target.kind == volume_target::image) {
        return drive_type_fixed;
    }
    std::optional<block_entry> entry;
    if (target.kind == volume_target::device && !target.sysfs_name.empty()) {
        entry = block_device_by_numbers(target.major, target.minor);
    }
    if (!entry) {
        // A device name that sysfs no longer knows has gone away.
        std::string path = to_utf8(name);
        return starts_with(path, "/dev/") ? drive_type_unknown : drive_type_no_root_dir;
    }
    if (starts_with(entry->sysfs_name, "sr")) {
        return drive_type_cdrom;
    }
    if (entry->size_sectors <= 0) {
        return drive_type_no_root_dir;
    }
    if (starts_with(entry->sysfs_name, "ram") || starts_with(entry->sysfs_name, "zram")) {
        return drive_type_ramdisk;
    }
    // A partition carries no "removable" of its own; its disk does.
    auto removable = read_sysfs_int(entry->sysfs_dir + "/removable");
    if (!removable && entry->is_partition) {
        removable = read_sysfs_int(entry->sysfs_dir + "/../removable");
    }
    if (removable && *removable != 0) {
        return drive_type_removable;
    }
    return drive_type_fixed;
}

bool same_root_path(const std::wstring& a, const std::wstring& b) {
    return a == b;
}

bool is_image_file(const std::wstring& path) {
    return resolve_volume_target(path).kind == volume_target::image;
}
