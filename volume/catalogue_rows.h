// The rows of the volume list, shared by the wizard's list page and the
// command-line tool's list: one row per root directory (the first catalogue
// entry that has it), with the texts both show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RT_P_INFO;

struct catalogue_row {
    uint32_t index = 0;  // the catalogue entry the row shows
    std::wstring root_directory;
    std::wstring label;
    std::wstring file_system;
    std::wstring serial_text;
    std::wstring location_text;
    std::wstring volume_name;
    // Where the volume is mounted now; empty for an image or an unmounted device.
    std::vector<std::wstring> mount_paths;
    bool read_only = false;
};

// The mount paths of an entry's volume device, as the mount table has them now.
std::vector<std::wstring> entry_mount_paths(const RT_P_INFO& entry);

// The rows of the catalogue's filled entries in catalogue order. Root
// directories are compared exactly: Linux paths that differ by case are two.
// Fills serial_text and location_text of each entry that gets a row.
std::vector<catalogue_row> catalogue_rows(RT_P_INFO* catalogue);
