// The volume catalogue: the machine's volumes (and the user's image files) from
// which the user picks the one to work on. Every step of a listing is written
// to the task log.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_records.h"
#include "platform/path_limits.h"

struct volume_search;

// One catalogue entry. The first entry of the catalogue also holds the header
// fields limit, count and selected; in the other entries they carry nothing.
struct RT_P_INFO {
    uint32_t limit = 0;           // first entry: the most entries a listing may fill (at most 50)
    uint32_t count = 0;           // first entry: the number of filled entries
    int32_t selected = 0;         // first entry: index of the chosen entry, -1 for none
    std::wstring root_name;       // root directory without its trailing "/"
    std::wstring root_directory;  // first mount path ("/mnt/card/"), or the device path with "/"
    std::wstring root_device;     // device behind the root directory
    std::wstring volume_device;   // volume name without its trailing "/"
    std::wstring volume_name;     // "/dev/sdb1/" or "/home/me/card.img/"
    std::wstring serial_text;     // filled when the entry is listed
    std::wstring file_system;     // "FAT32", "FAT", "exFAT", "NTFS", ...
    std::wstring label;
    uint32_t serial_number = 0;
    int32_t drive_number = 0;        // disk number of the whole disk, -1 when not resolved
    std::wstring location_text;      // filled when the entry is listed
    uint32_t drive_resolved = 0;     // 1 when drive_number is valid
    disk_extent_record disk_extent;  // extent_length is the partition size
    int64_t volume_length = 0;       // the volume size in bytes; 0 when it cannot be read
    bool read_only = false;  // the volume cannot be written (see set_catalogue_takes_read_only)
    // The probe's version of the file system ("FAT12", "FAT16", "FAT32"), empty
    // when it has none; file_system says "FAT" for both FAT12 and FAT16.
    std::wstring file_system_version;
};

// A candidate that the last listing left out, and why: the tag of the reason
// in the shared sentence table (engine/refusal_texts.h) and its values.
struct catalogue_skip {
    std::wstring name;  // as the walk gave it ("/dev/sdb1/", "/home/me/card.img/")
    std::string tag;
    std::vector<std::string> values;
};
// The candidates the last list_volumes left out, in walk order.
const std::vector<catalogue_skip>& catalogue_skips();
// The tag of a candidate left out because the listing was full; its value is
// the limit.
extern const char* const catalogue_full_tag;
// The tag of a candidate on which no file system was recognised.
extern const char* const catalogue_unrecognised_tag;

constexpr uint32_t volume_catalogue_capacity = 50;
extern RT_P_INFO volume_catalogue[volume_catalogue_capacity];

// Length of a candidate-name buffer: the longest path the system accepts
// (with its terminator) and the separator a volume name ends in.
constexpr uint32_t candidate_name_length = system_path_limit + 1;

// Image files that join every listing after the devices (any paths; relative
// ones are taken against the current directory). An empty list removes them.
void set_catalogue_images(const std::vector<std::wstring>& paths);

// Whether volumes that cannot be written join listings (marked read_only) or
// are left out (the default). The wizard and the command-line tool's list and
// info take them in: such a volume can be examined, and its action is refused
// with the reason.
void set_catalogue_takes_read_only(bool take);

// Fills the catalogue from entry count on; the caller sets limit and count
// first. -1 when the system reports no volume at all, else 0.
int list_volumes(RT_P_INFO* catalogue);

// Examines one candidate (name: a buffer of `length` characters) and fills the
// next free entry if it passes. With a search handle (the volume walk) it ends
// by fetching the next volume name into the buffer and returns non-zero while
// there are more; without one (the drive-letter walk) it returns 0.
int examine_volume(volume_search* search, wchar_t* name, uint32_t length, RT_P_INFO* catalogue);

// Examines one volume again by its catalogue name ("/dev/sdb1/", or an image's
// path and "/") the way a listing does, into entry (with its list texts
// filled); false when the name no longer gives a listed volume.
bool examine_volume_again(const std::wstring& volume_name, RT_P_INFO& entry);
