/*
 * Builds listing rows from the volume catalogue. Entries are scanned up to the count stored in the
 * first entry, capped at the catalogue's capacity. Entries whose root directory matches a row
 * already built are skipped, so the first entry for each root wins. Each kept entry has its texts
 * filled and its mount paths converted from UTF-8.
 */
#include "volume/catalogue_rows.h"

#include <algorithm>

#include "engine/wide_text.h"
#include "platform/unmounting.h"
#include "platform/volume_management.h"
#include "volume/entry_texts.h"
#include "volume/volume_catalogue.h"

std::vector<std::wstring> entry_mount_paths(const RT_P_INFO& entry) {
    std::vector<std::wstring> paths;
    for (const std::string& path : volume_mount_paths(to_utf8(entry.volume_device))) {
        paths.push_back(from_utf8(path));
    }
    return paths;
}

std::vector<catalogue_row> catalogue_rows(RT_P_INFO* catalogue) {
    std::vector<catalogue_row> rows;
    const uint32_t count = std::min(catalogue[0].count, volume_catalogue_capacity);
    for (uint32_t i = 0; i < count; ++i) {
        RT_P_INFO& entry = catalogue[i];
        // The check is a linear scan of the rows built so far, so it is quadratic in the number of
        // entries.
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const catalogue_row& row) {
            return same_root_path(row.root_directory, entry.root_directory);
        });
        if (listed) {
            continue;
        }
        fill_entry_texts(entry);
        // The row keeps the entry's catalogue index i, not its position among the rows.
        rows.push_back({i, entry.root_directory, entry.label, entry.file_system, entry.serial_text,
                        entry.location_text, entry.volume_name, entry_mount_paths(entry),
                        entry.read_only});
    }
    return rows;
}
