// The machine's volumes on Windows: the system's volume walk (FindFirstVolumeW),
// drive letters, drive types, mount paths and volume information, with the
// image files the user gives joining the walk after the system's volumes. An
// image is named by its absolute path and "\"; a partition of one by
// "IMAGE@N\".
#include "platform/volume_management.h"

#include <io.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/block_device.h"
#include "platform/image_partitions.h"
#include "platform/partition_table.h"
#include "platform/path_text.h"
#include "platform/state_files.h"
#include "platform/windows/fat_root_label.h"
#include "platform/windows/system_answers.h"
#include "platform/windows/win32_support.h"
#include "platform/windows/windows_device.h"

namespace {

std::vector<std::wstring>& image_list() {
    static std::vector<std::wstring> images;
    return images;
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

std::wstring without_trailing_separator(std::wstring path) {
    while (path.size() > 1 && is_separator(path.back()) && !(path.size() == 3 && path[1] == L':')) {
        path.pop_back();
    }
    return path;
}

std::wstring with_backslashes(std::wstring path) {
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

const std::wstring file_namespace = L"\\\\?\\";

bool is_volume_guid_path(const std::wstring& path) {
    return path.rfind(L"\\\\?\\Volume{", 0) == 0;
}

// A drive root ("E:", "E:\", "E:/").
bool is_drive_root(const std::wstring& path) {
    return (path.size() == 2 || (path.size() == 3 && is_separator(path[2]))) && path[1] == L':' &&
           std::iswalpha(path[0]);
}

bool regular_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(long_path_form(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The image a volume name or path names, as "\\?\" and its absolute path
// (without a trailing "\"): the file itself or "IMAGE@N". The prefix keeps an
// image's name apart from a drive ("Z:..." names drive Z: as a volume id).
// None when it names no image.
std::optional<std::wstring> image_named(const std::wstring& name) {
    const std::wstring path = without_trailing_separator(with_backslashes(name));
    if (is_volume_guid_path(path) || is_drive_root(name) || names_device(path)) {
        return std::nullopt;
    }
    const std::wstring plain = path.rfind(file_namespace, 0) == 0 ? path.substr(4) : path;
    if (plain.rfind(L"\\\\", 0) == 0) {
        return std::nullopt;  // a device or share path of another form
    }
    if (regular_file(path)) {
        return file_namespace + widen(absolute_path(narrow(plain)));
    }
    if (std::optional<image_partition_name> part = image_partition_named_by(narrow(plain))) {
        return file_namespace +
               widen(join_image_partition_name(absolute_path(part->image), part->number));
    }
    return std::nullopt;
}

// The names an image adds to the walk: its partitions when it is partitioned.
std::vector<std::wstring> image_volume_names(const std::wstring& image) {
    const std::string path = narrow(file_namespace) + absolute_path(narrow(image));
    std::unique_ptr<block_device> device = open_device_for_query(path);
    if (device && device->kind() == device_kind::image_file &&
        image_is_partitioned(device->handle().native())) {
        std::vector<std::wstring> names;
        const std::optional<int64_t> length = device_length(*device);
        for (const image_partition_entry& entry :
             read_image_partitions(device->handle().native(), length.value_or(0))) {
            names.push_back(widen(join_image_partition_name(path, entry.number)) + L"\\");
        }
        return names;
    }
    return {widen(path) + L"\\"};
}

}  // namespace

struct volume_search {
    std::vector<std::wstring> images;  // the images named (or the names given), first
    size_t next = 0;
    bool system_started = false;
    HANDLE system = INVALID_HANDLE_VALUE;  // then FindFirstVolumeW's walk, while it lasts
};

void set_volume_images(const std::vector<std::wstring>& paths) {
    image_list().clear();
    for (const std::wstring& path : paths) {
        image_list().push_back(widen(absolute_path(narrow(with_backslashes(path)))));
    }
}

// The images the user named come first, so that a list cut at its limit
// never cuts them; the system's volumes follow.
std::vector<std::wstring> volume_walk_names() {
    std::vector<std::wstring> names;
    for (const std::wstring& image : image_list()) {
        for (std::wstring& part : image_volume_names(image)) {
            names.push_back(std::move(part));
        }
    }
    wchar_t name[MAX_PATH + 1];
    system_answers& system = system_answers_now();
    HANDLE walk = system.first_volume(name, MAX_PATH + 1);
    if (walk != INVALID_HANDLE_VALUE) {
        do {
            names.emplace_back(name);
        } while (system.next_volume(walk, name, MAX_PATH + 1));
        system.close_volume_walk(walk);
    }
    return names;
}

volume_search* find_first_volume(wchar_t* name, uint32_t length) {
    auto search = std::make_unique<volume_search>();
    for (const std::wstring& image : image_list()) {
        for (std::wstring& part : image_volume_names(image)) {
            search->images.push_back(std::move(part));
        }
    }
    if (!find_next_volume(search.get(), name, length)) {
        return nullptr;
    }
    return search.release();
}

bool find_next_volume(volume_search* search, wchar_t* name, uint32_t length) {
    if (search == nullptr) {
        return false;
    }
    // A name that does not fit the caller's buffer is passed over.
    while (search->next < search->images.size()) {
        if (copy_to_buffer(search->images[search->next++], name, length)) {
            return true;
        }
    }
    if (!search->system_started) {
        search->system_started = true;
        search->system = system_answers_now().first_volume(name, length);
        return search->system != INVALID_HANDLE_VALUE;
    }
    if (search->system != INVALID_HANDLE_VALUE) {
        if (system_answers_now().next_volume(search->system, name, length)) {
            return true;
        }
        system_answers_now().close_volume_walk(search->system);
        search->system = INVALID_HANDLE_VALUE;
    }
    return false;
}

void find_volume_close(volume_search* search) {
    if (search != nullptr && search->system != INVALID_HANDLE_VALUE) {
        system_answers_now().close_volume_walk(search->system);
    }
    delete search;
}

volume_search* volume_search_over(std::vector<std::wstring> names) {
    auto* search = new volume_search;
    search->images = std::move(names);
    search->system_started = true;  // these names only
    return search;
}

uint32_t logical_drive_mask() {
    return system_answers_now().logical_drives();
}

uint32_t drive_type(const wchar_t* name) {
    if (name == nullptr) {
        return drive_type_unknown;
    }
    if (image_named(name)) {
        return drive_type_fixed;
    }
    std::wstring root = with_backslashes(name);
    if (root.empty() || root.back() != L'\\') {
        root += L'\\';
    }
    return system_answers_now().drive_type(root.c_str());
}

bool volume_path_names(const wchar_t* name, wchar_t* buffer, uint32_t length,
                       uint32_t* returned_length) {
    if (name == nullptr) {
        return false;
    }
    if (std::optional<std::wstring> image = image_named(name)) {
        // An image has no mount path: its own path stands for it.
        std::wstring list = *image + L"\\";
        list += L'\0';
        const uint32_t needed = static_cast<uint32_t>(list.size() + 1);
        if (returned_length != nullptr) {
            *returned_length = needed;
        }
        if (buffer == nullptr || length < needed) {
            SetLastError(ERROR_MORE_DATA);
            return false;
        }
        std::wmemcpy(buffer, list.c_str(), list.size());
        buffer[list.size()] = L'\0';
        return true;
    }
    DWORD needed = 0;
    const bool done = system_answers_now().volume_path_names(name, buffer, length, &needed);
    if (returned_length != nullptr) {
        *returned_length = needed;
    }
    return done;
}

namespace {

// Whether this user may not write the image file: its read-only attribute, or
// a refused opening for writing (its security settings, or a host file system
// that keeps it unchanged). The opening writes nothing and shares everything,
// so a program that has the file open is not disturbed; a file held by one
// (a sharing violation) is in use, not read-only.
bool image_file_read_only(const std::wstring& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return true;
    }
    const HANDLE handle = open_file(file, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

// What the volume's boot sector names itself, read through the device's own
// handle at the start of its window: file system, version, serial number and
// the label kept there.
bool probe_boot_sector(const block_device& device, volume_info& info) {
    uint8_t sector[512];
    if (!read_at(device.handle().native(), device.window().start, sector, sizeof sector)) {
        return false;
    }
    const contents_guess guess = guess_contents(sector, sizeof sector);
    if (guess.type.empty()) {
        return false;
    }
    info.file_system = widen(file_system_name(guess.type, guess.version));
    info.version = widen(guess.version);
    // FAT32 keeps its serial number at 67 and label at 71; FAT12/16 at 39 and 43.
    const size_t serial_at = guess.version == "FAT32" ? 67 : 39;
    if (guess.type == "vfat") {
        info.serial_number = static_cast<uint32_t>(sector[serial_at]) |
                             (static_cast<uint32_t>(sector[serial_at + 1]) << 8) |
                             (static_cast<uint32_t>(sector[serial_at + 2]) << 16) |
                             (static_cast<uint32_t>(sector[serial_at + 3]) << 24);
        std::string label(reinterpret_cast<const char*>(sector + serial_at + 4), 11);
        while (!label.empty() && label.back() == ' ') {
            label.pop_back();
        }
        // The root directory's label entry wins, as the system reads it.
        if (std::optional<std::string> root_label =
                fat_root_label(device.handle().native(), device.window().start, sector,
                               guess.version == "FAT32")) {
            label = *root_label;
        }
        info.label = label == "NO NAME" ? std::wstring() : widen(label);
    }
    return true;
}

}  // namespace

bool read_volume_information(const wchar_t* name, volume_info& info) {
    info = volume_info{};
    if (name == nullptr) {
        return false;
    }
    if (std::optional<std::wstring> image = image_named(name)) {
        // An image's boot sector, read as the system would read a volume's.
        std::unique_ptr<block_device> device = open_device_for_query(narrow(*image));
        if (!device) {
            return false;
        }
        if (!probe_boot_sector(*device, info)) {
            return false;
        }
        if (image_file_read_only(long_path_form(
                widen(split_image_partition_name(narrow(*image)) && !regular_file(*image)
                          ? split_image_partition_name(narrow(*image))->image
                          : narrow(*image))))) {
            info.flags |= volume_flag_read_only;
        }
        return true;
    }
    std::wstring root = with_backslashes(name);
    if (root.empty() || root.back() != L'\\') {
        root += L'\\';
    }
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t file_system[MAX_PATH + 1] = {};
    DWORD serial = 0;
    DWORD flags = 0;
    if (!system_answers_now().volume_information(root.c_str(), label, MAX_PATH + 1, &serial, &flags,
                                                 file_system, MAX_PATH + 1)) {
        return false;
    }
    info.label = label;
    info.file_system = file_system;
    info.serial_number = serial;
    info.flags = flags & (volume_flag_compressed | volume_flag_read_only);
    return true;
}

bool read_volume_information_of(const block_device& device, volume_info& info) {
    info = volume_info{};
    return probe_boot_sector(device, info);
}

bool volume_name_for_candidate(const wchar_t* path, wchar_t* buffer, uint32_t length) {
    if (path == nullptr) {
        return false;
    }
    if (std::optional<std::wstring> image = image_named(path)) {
        return copy_to_buffer(*image + L"\\", buffer, length);
    }
    std::wstring mount_point = with_backslashes(path);
    if (mount_point.empty() || mount_point.back() != L'\\') {
        mount_point += L'\\';
    }
    return system_answers_now().volume_name_for_mount_point(mount_point.c_str(), buffer, length);
}

std::wstring root_device_of(const std::wstring& root_name) {
    if (image_named(root_name)) {
        return without_trailing_separator(with_backslashes(root_name));
    }
    // The device of the volume mounted at the root: its GUID path without the "\".
    std::wstring mount_point = with_backslashes(root_name);
    if (mount_point.empty() || mount_point.back() != L'\\') {
        mount_point += L'\\';
    }
    wchar_t volume[MAX_PATH + 1];
    if (system_answers_now().volume_name_for_mount_point(mount_point.c_str(), volume,
                                                         MAX_PATH + 1)) {
        return without_trailing_separator(volume);
    }
    if (is_drive_root(root_name)) {
        return L"\\\\.\\" + root_name.substr(0, 2);
    }
    return root_name;
}

bool same_root_path(const std::wstring& a, const std::wstring& b) {
    // Paths are compared as the file system compares names: ordinal, any case.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool is_image_file(const std::wstring& path) {
    return image_named(path).has_value();
}

std::string unescape_mountinfo_field(const std::string& field) {
    return field;  // Windows has no mount table
}

std::vector<mount_entry> read_mount_table() {
    return {};
}
