// The label of a FAT32 image on Windows: the root directory's label entry,
// where the system itself reads and writes a volume's label, wins over the
// boot sector's copy (which a label set by the system leaves alone); deleted
// entries and long-name pieces are passed over.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/volume_management.h"
#include "tests/support/row_name.h"
#include "tests/support/synthetic_fat32.h"

namespace {

void put_name(std::vector<uint8_t>& bytes, size_t at, const char* eleven) {
    std::memcpy(bytes.data() + at, eleven, 11);
}

struct label_row {
    const char* name;
    bool root_entry;  // the root directory holds a live label entry
    const wchar_t* label;
};

class windows_image_label : public testing::TestWithParam<label_row> {};

TEST_P(windows_image_label, comes_from_the_root_directory_entry_when_there_is_one) {
    const label_row& row = GetParam();
    synthetic_geometry geometry;
    std::vector<uint8_t> bytes = synthetic::build(geometry);
    put_name(bytes, boot_offset::volume_label, "BOOTLBL    ");
    const size_t root =
        static_cast<size_t>((geometry.reserved_sectors + 2 * synthetic::fat_sectors_for(geometry) +
                             (geometry.root_cluster - 2) * geometry.sectors_per_cluster) *
                            512);
    // A deleted label entry and a long-name piece come first.
    put_name(bytes, root, "\xE5OLDLBL    ");
    bytes[root + 11] = 0x08;
    put_name(bytes, root + 32, "ALONGNAME  ");
    bytes[root + 32 + 11] = 0x0F;
    if (row.root_entry) {
        put_name(bytes, root + 64, "ROOT LBL   ");
        bytes[root + 64 + 11] = 0x08;
    }

    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string path = std::string(folder) + "quorvane_label_" + row.name + ".img";
    ASSERT_TRUE(synthetic::save(bytes, path));
    volume_info info;
    const std::wstring wide(path.begin(), path.end());
    EXPECT_TRUE(read_volume_information(wide.c_str(), info));
    DeleteFileA(path.c_str());
    EXPECT_EQ(info.label, row.label);
    EXPECT_EQ(info.file_system, L"FAT32");
}

INSTANTIATE_TEST_SUITE_P(rows, windows_image_label,
                         testing::Values(label_row{"root_entry", true, L"ROOT LBL"},
                                         label_row{"boot_sector_only", false, L"BOOTLBL"}),
                         row_name());

}  // namespace
