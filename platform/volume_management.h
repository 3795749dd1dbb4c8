// The machine's volumes as the catalogue asks for them, answered on Linux.
//
// A volume is named by its device path followed by "/" ("/dev/sdb1/"); an image
// file given by the user is named the same way by its absolute path
// ("/home/me/card.img/"). Devices come from sysfs (sysfs_root()), mounts from
// procfs_root()/self/mountinfo, so tests can replace both with fixture trees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Drive types, with the values the catalogue's filters test.
constexpr uint32_t drive_type_unknown = 0;
constexpr uint32_t drive_type_no_root_dir = 1;
constexpr uint32_t drive_type_removable = 2;
constexpr uint32_t drive_type_fixed = 3;
constexpr uint32_t drive_type_remote = 4;
constexpr uint32_t drive_type_cdrom = 5;
constexpr uint32_t drive_type_ramdisk = 6;

// File-system flags reported by the volume information.
constexpr uint32_t volume_flag_compressed = 0x00008000;
constexpr uint32_t volume_flag_read_only = 0x00080000;

// ---- Volume walk --------------------------------------------------------------

// Image files that join the walk after the devices, in the order given.
// Relative paths are made absolute against the current directory.
void set_volume_images(const std::vector<std::wstring>& paths);

// The names the walk produces right now: block devices that can hold a file
// system (partitions; whole disks without partitions; loop devices only with a
// backing file), in natural name order, then the images: a partitioned image
// (image_is_partitioned) as its partitions ("/x/card.img@1/", ...) in table
// order, any other as itself.
std::vector<std::wstring> volume_walk_names();

struct volume_search;

// Starts the walk and copies the first name into `name` (capacity `length`
// characters with its terminator). Nothing when there is no volume at all.
volume_search* find_first_volume(wchar_t* name, uint32_t length);
// Copies the next name; false when the walk is over.
bool find_next_volume(volume_search* search, wchar_t* name, uint32_t length);
void find_volume_close(volume_search* search);
// A walk over the names given (for examining known volumes again); its first
// name is fetched by find_next_volume.
volume_search* volume_search_over(std::vector<std::wstring> names);

// ---- Drive letters -------------------------------------------------------------

// Linux has no drive letters: the mask is always empty.
uint32_t logical_drive_mask();

// ---- Per-volume queries ----------------------------------------------------------

// Removable from sysfs "removable", CD-ROM for sr*, RAM disk for ram* and zram*,
// no root dir for a device of size 0 or a path that names nothing usable,
// unknown for a device that has gone; everything else and image files fixed.
uint32_t drive_type(const wchar_t* name);

// The volume's mount paths, each ending in "/", one after another, each closed by
// a zero character, the list closed by one more. A device that is not mounted and
// an image file answer their own path with "/". On failure `returned_length` is
// the length the list needs (0 when the volume is unknown).
bool volume_path_names(const wchar_t* name, wchar_t* buffer, uint32_t length,
                       uint32_t* returned_length);

struct volume_info {
    std::wstring label;
    std::wstring file_system;  // "FAT32", "FAT", "exFAT", "NTFS" or the probed type
    std::wstring version;      // the probed version ("FAT16"), empty when none
    uint32_t serial_number = 0;
    uint32_t flags = 0;  // volume_flag_read_only when the volume cannot be written
};
// Probes the file system of a volume; false when nothing can be read from it.
bool read_volume_information(const wchar_t* name, volume_info& info);
// The same through an opened device (a task's own handle), so that what is
// read is the medium the task holds, whatever the name gives by now.
class block_device;
bool read_volume_information_of(const block_device& device, volume_info& info);

// The volume name ("/dev/sdb1/") of a volume name, device path, image path or
// mount path, with or without its trailing "/"; false when it names none.
bool volume_name_for_candidate(const wchar_t* path, wchar_t* buffer, uint32_t length);

// The device behind a root: the device mounted at a mount path, else the path
// itself.
std::wstring root_device_of(const std::wstring& root_name);

// True when two roots name the same place as this system spells paths: on
// Windows without regard to case ("x:\" is "X:\"), on Linux byte for byte.
bool same_root_path(const std::wstring& a, const std::wstring& b);

// True when the path names a disk image: a regular file, or a partition of
// one ("IMAGE@N", see resolve_volume_target).
bool is_image_file(const std::wstring& path);

// ---- Helpers shown to tests -----------------------------------------------------

// Undoes the octal escapes of mountinfo fields ("\040" for a blank).
std::string unescape_mountinfo_field(const std::string& field);

struct mount_entry {
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string fs_root;     // the folder of the file system mounted ("/" for all of it)
    std::string mount_path;  // unescaped
    std::string source;      // unescaped
    std::string fs_type;     // "vfat", "fuse.fusefat", ...
    bool read_only = false;  // the mount or its super block is read-only
};
// The mounts of procfs_root()/self/mountinfo, in file order.
std::vector<mount_entry> read_mount_table();

// Serial number from a probed UUID: "1234-ABCD" gives 0x1234ABCD, sixteen hex
// digits give their low 32 bits, anything else 0.
uint32_t serial_from_uuid(const std::string& uuid);

// File-system name as users know it from the probed TYPE and VERSION.
std::string file_system_name(const std::string& type, const std::string& version);
