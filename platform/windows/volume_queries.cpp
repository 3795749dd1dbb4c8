// Where a volume lies and what its partition record says, on Windows: the
// disk extents and partition information the system gives for a volume
// device, the shared table reader for image files, and the volume-name
// answers of the task parser.
#include <windows.h>
// winioctl.h needs the types of windows.h before it.
#include <io.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

#include "platform/block_device.h"
#include "platform/disk_topology.h"
#include "platform/drive_letters.h"
#include "platform/open_files.h"
#include "platform/partition_probe.h"
#include "platform/partition_table.h"
#include "platform/path_limits.h"
#include "platform/unmounting.h"
#include "platform/volume_management.h"
#include "platform/volume_name.h"
#include "platform/windows/system_answers.h"
#include "platform/windows/win32_support.h"

// ---- Disk numbers ---------------------------------------------------------------
// A disk number is the system's own (\\.\PhysicalDriveN); major and minor
// numbers do not exist here and stand for it unchanged.

std::optional<uint32_t> disk_number_of(uint32_t major_number, uint32_t) {
    return major_number;
}

uint32_t disk_number_major(uint32_t disk_number) {
    return disk_number;
}

uint32_t disk_number_minor(uint32_t) {
    return 0;
}

std::string disk_device_path(uint32_t disk_number) {
    return "\\\\.\\PHYSICALDRIVE" + std::to_string(disk_number);
}

std::optional<disk_extent_record> sysfs_disk_extent(uint32_t, uint32_t) {
    return std::nullopt;
}

std::optional<disk_extent_record> device_disk_extent(const block_device& device) {
    if (device.kind() != device_kind::block_device) {
        return std::nullopt;
    }
    // One extent comes back as exactly 32 bytes (the count, its padding and one
    // DISK_EXTENT); a volume that spans disks returns more and has no single place.
    alignas(8) uint8_t reply[1024] = {};
    DWORD returned = 0;
    if (!system_answers_now().device_control(device.handle().native(),
                                             IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                                             reply, sizeof reply, &returned) ||
        returned != sizeof(VOLUME_DISK_EXTENTS)) {
        return std::nullopt;
    }
    VOLUME_DISK_EXTENTS extents{};
    std::memcpy(&extents, reply, sizeof extents);
    if (extents.NumberOfDiskExtents < 1) {
        return std::nullopt;
    }
    disk_extent_record record;
    record.disk_number = extents.Extents[0].DiskNumber;
    record.starting_offset = extents.Extents[0].StartingOffset.QuadPart;
    record.extent_length = extents.Extents[0].ExtentLength.QuadPart;
    return record;
}

bool device_is_mounted(uint32_t, uint32_t) {
    return false;
}

std::optional<std::string> device_mount_path(uint32_t, uint32_t) {
    return std::nullopt;
}

std::optional<std::string> loop_device_backed_by(uint64_t, uint64_t) {
    return std::nullopt;
}

std::optional<loop_backing> loop_backing_of(uint32_t, uint32_t) {
    // No device here reads its sectors from a file of this system.
    return std::nullopt;
}

// ---- Partition records --------------------------------------------------------------

namespace {

std::string guid_text(const GUID& guid) {
    char text[37];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

table_byte_reader reader_of(native_handle fd) {
    return [fd](int64_t offset, uint8_t* buffer, size_t size) {
        return read_at(fd, offset, buffer, size);
    };
}

}  // namespace

bool probe_partition_table(native_handle fd, uint32_t partition_number,
                           partition_info_record& info) {
    int64_t length = 0;
    if (!handle_length(fd, false, length)) {
        return false;
    }
    const partition_table table = read_partition_table(reader_of(fd), length);
    info.style = table.style;
    if (partition_number == 0) {
        return true;
    }
    for (const table_partition& part : table.entries) {
        if (part.number == partition_number) {
            info.mbr_partition_type = part.mbr_type;
            info.mbr_boot_indicator = part.mbr_boot;
            info.gpt_partition_type = part.gpt_type;
            info.gpt_partition_id = part.gpt_id;
            info.gpt_name = part.gpt_name;
            return true;
        }
    }
    return false;
}

std::optional<partition_info_record> device_partition_info(const block_device& device) {
    partition_info_record info;
    if (device.kind() == device_kind::image_file) {
        const std::optional<int64_t> length = device_length(device);
        if (!length) {
            return std::nullopt;
        }
        const image_window& window = device.window();
        info.partition_length = *length;
        if (window.partition_number == 0) {
            info.style = partition_style::none;
            return info;
        }
        info.starting_offset = window.start;
        info.partition_number = window.partition_number;
        if (!probe_partition_table(device.handle().native(), window.partition_number, info)) {
            info.style = partition_style::unknown;
        }
        return info;
    }
    if (device.kind() != device_kind::block_device) {
        return std::nullopt;
    }
    PARTITION_INFORMATION_EX system{};
    DWORD returned = 0;
    if (!system_answers_now().device_control(device.handle().native(),
                                             IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &system,
                                             sizeof system, &returned)) {
        return std::nullopt;
    }
    info.starting_offset = system.StartingOffset.QuadPart;
    info.partition_length = system.PartitionLength.QuadPart;
    info.partition_number = system.PartitionNumber;
    info.rewrite_partition = system.RewritePartition != FALSE;
    switch (system.PartitionStyle) {
        case PARTITION_STYLE_MBR:
            info.style = partition_style::mbr;
            info.mbr_partition_type = system.Mbr.PartitionType;
            info.mbr_boot_indicator = system.Mbr.BootIndicator != FALSE;
            break;
        case PARTITION_STYLE_GPT:
            info.style = partition_style::gpt;
            info.gpt_partition_type = guid_text(system.Gpt.PartitionType);
            info.gpt_partition_id = guid_text(system.Gpt.PartitionId);
            info.gpt_name = narrow(std::wstring(system.Gpt.Name, wcsnlen(system.Gpt.Name, 36)));
            break;
        default: info.style = partition_style::none; break;
    }
    return info;
}

// ---- Mount paths and unmounting -------------------------------------------------------

std::vector<std::string> volume_mount_paths(const std::string& device) {
    // The mount paths of the volume whose device ("\\?\Volume{...}") this is.
    std::wstring name = device_open_path(device) + L"\\";
    std::vector<std::string> paths;
    uint32_t needed = 0;
    volume_path_names(name.c_str(), nullptr, 0, &needed);
    if (needed == 0 || is_image_file(name)) {
        return paths;
    }
    std::vector<wchar_t> list(needed, L'\0');
    if (!volume_path_names(name.c_str(), list.data(), needed, &needed)) {
        return paths;
    }
    for (size_t at = 0; at < list.size() && list[at] != L'\0';) {
        std::wstring path(list.data() + at);
        at += path.size() + 1;
        paths.push_back(narrow(path));
    }
    return paths;
}

system_failure unmount_path(const std::string&) {
    // A volume is taken off by its lock and dismount when a task opens it.
    return system_failure_of(ERROR_NOT_SUPPORTED);
}

bool wait_until_released(const std::string&, int) {
    return true;
}

// The machine's removable and fixed volumes that this process may not open
// for reading and writing: a user without administrator rights, whom the
// wizard offers a restart through the elevation prompt.
std::vector<std::string> block_devices_out_of_reach() {
    std::vector<std::string> refused;
    wchar_t name[MAX_PATH + 1];
    system_answers& system = system_answers_now();
    HANDLE walk = system.first_volume(name, MAX_PATH + 1);
    if (walk == INVALID_HANDLE_VALUE) {
        return refused;
    }
    do {
        const UINT type = system.drive_type(name);
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) {
            continue;
        }
        std::wstring device(name);
        if (!device.empty() && device.back() == L'\\') {
            device.pop_back();  // the volume itself, not its root folder
        }
        HANDLE opened = system.open_device(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (opened != INVALID_HANDLE_VALUE) {
            CloseHandle(opened);
        } else if (GetLastError() == ERROR_ACCESS_DENIED) {
            refused.push_back(narrow(device));
        }
    } while (system.next_volume(walk, name, MAX_PATH + 1));
    system.close_volume_walk(walk);
    return refused;
}

// ---- Other holders ---------------------------------------------------------------

std::vector<open_file_holder> processes_writing(const struct stat&) {
    // The system refuses a second open of what a task holds; who holds it is
    // not asked.
    return {};
}

std::vector<open_file_holder> flock_holders(const struct stat&) {
    // An image is held by an open without sharing, not by a lock whose owner
    // the system names: nobody is known, and the refusal says "another program".
    return {};
}

std::vector<std::string> fuse_daemon_files(uint32_t) {
    return {};
}

int fdinfo_access_mode(const std::string&) {
    return -1;
}

// ---- The task parser's volume names ---------------------------------------------------

namespace {

// The drive a name spells, upper case: "x:", "X:\", "\\.\X:", "\\.\x:\", "\\?\X:\"
// (the list shows a drive as "\\.\X:\"); 0 for any other name.
wchar_t drive_spelled_by(std::wstring path) {
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    if (path.size() < 2) {
        return 0;
    }
    if (path.size() >= 6 && path[0] == L'\\' && path[1] == L'\\' &&
        (path[2] == L'.' || path[2] == L'?') && path[3] == L'\\') {
        path.erase(0, 4);
    }
    if ((path.size() == 2 || (path.size() == 3 && path[2] == L'\\')) &&
        starts_with_drive_letter(path)) {
        return static_cast<wchar_t>(std::towupper(path[0]));
    }
    return 0;
}

// The longest root taken on the word of its volume information alone.
constexpr size_t volume_root_limit = 250;

bool drive_exists(wchar_t letter) {
    return (system_answers_now().logical_drives() & (1u << (letter - L'A'))) != 0;
}

// A volume GUID path ("\\?\Volume{...}\") that the system lists among its volumes.
bool listed_volume_guid_path(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\Volume{", 0) != 0 || path.back() != L'\\') {
        return false;
    }
    DWORD needed = 0;
    wchar_t paths[MAX_PATH + 1];
    return system_answers_now().volume_path_names(path.c_str(), paths, MAX_PATH + 1, &needed) ||
           GetLastError() == ERROR_MORE_DATA;
}

}  // namespace

// The names the list shows are taken as they are shown: a drive in any
// spelling (its letter in either case, "\\.\X:\") names the drive, as "X:\",
// whose device is the drive's own; a volume GUID path names its volume, also
// where the system does not answer the query for it.
bool volume_name_for_mount_point(const std::wstring& path, std::wstring& name) {
    if (const wchar_t letter = drive_spelled_by(path); letter != 0) {
        if (!drive_exists(letter)) {
            return false;
        }
        name = std::wstring{letter, L':', L'\\'};
        return true;
    }
    // Any length the system takes: an image's name is its path.
    std::vector<wchar_t> buffer(system_path_limit + 1);
    if (volume_name_for_candidate(path.c_str(), buffer.data(),
                                  static_cast<uint32_t>(buffer.size()))) {
        name = buffer.data();
        return true;
    }
    if (listed_volume_guid_path(path)) {
        name = path;
        return true;
    }
    // A root the system gives no volume GUID name (a substituted drive, a
    // share) still names a volume when the system reads its information.
    if (path.size() > 2 && path.size() <= volume_root_limit && path.back() == L'\\') {
        wchar_t label[volume_root_limit] = {};
        wchar_t file_system[volume_root_limit] = {};
        if (system_answers_now().volume_information(path.c_str(), label, volume_root_limit, nullptr,
                                                    nullptr, file_system, volume_root_limit)) {
            name = path;
            return true;
        }
    }
    return false;
}

bool volume_information(const std::wstring& root_path) {
    std::wstring name;
    return volume_name_for_mount_point(root_path, name);
}
