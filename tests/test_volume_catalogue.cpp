// Listing the catalogue: image files given by the user, the filters and their
// log lines, the limit of a listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/refusal_texts.h"
#include "engine/wide_text.h"
#include "tests/support/fake_system_tree.h"
#include "tests/support/fat_image.h"
#include "tests/support/log_capture.h"
#include "volume/catalogue_rows.h"
#include "volume/volume_catalogue.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> unresolved_disk_lines = {
    "Warning {53CCFFA3-3E86-4357-89E1-59B56BF83451}",
    "ignore Can't resolve physical media",
    "Warning {0DD90355-03B8-49b0-B3FE-FA4BE356A4E6}",
    "ignore Can't access physical media",
};

// A machine without block devices or mounts, so that only the images given
// are candidates.
class VolumeCatalogue : public ::testing::Test {
protected:
    void TearDown() override { set_catalogue_images({}); }

    int list(uint32_t limit, uint32_t count = 0) {
        volume_catalogue[0].limit = limit;
        volume_catalogue[0].count = count;
        return list_volumes(volume_catalogue);
    }

    static void set_images(const std::vector<std::string>& paths) {
        std::vector<std::wstring> wide;
        for (const auto& path : paths) {
            wide.push_back(from_utf8(path));
        }
        set_catalogue_images(wide);
    }

    // A small FAT12 image, copied for each further path.
    std::vector<std::string> small_images(int how_many) {
        std::string first = dir_ + "/small-0.img";
        EXPECT_EQ(fat_image::run("mkfs.fat -C " + fat_image::quote(first) + " 1440").status, 0);
        std::vector<std::string> paths = {first};
        for (int i = 1; i < how_many; ++i) {
            paths.push_back(dir_ + "/small-" + std::to_string(i) + ".img");
            fs::copy_file(first, paths.back());
        }
        return paths;
    }

    fake_system_tree tree_{"volume-catalogue"};
    // Images are made beside the tree.
    std::string dir_ = tree_.root().string();
};

TEST_F(VolumeCatalogue, ImagesAreListedWithTheirFileSystemLabelAndSerial) {
    struct image_case {
        const char* file;
        const char* make;  // mkfs.fat options and size in KiB
        const wchar_t* file_system;
        const wchar_t* label;
        uint32_t serial;
    } cases[] = {
        {"card32.img", "-F 32 -n CARD32 -i 0001ABCD", L"FAT32", L"CARD32", 0x0001ABCD},
        {"card16.img", "-F 16 -n CARD16 -i 89ABCDEF", L"FAT", L"CARD16", 0x89ABCDEF},
        {"floppy.img", "-F 12 -i 00000000", L"FAT", L"", 0},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back(dir_ + "/" + c.file);
        int64_t kib = std::string(c.make).find("-F 32") != std::string::npos ? 40000 : 20000;
        ASSERT_EQ(fat_image::run("mkfs.fat -C " + std::string(c.make) + " " +
                                 fat_image::quote(paths.back()) + " " + std::to_string(kib))
                      .status,
                  0);
    }
    set_images(paths);
    log_capture capture;
    ASSERT_EQ(list(20), 0);
    ASSERT_EQ(volume_catalogue[0].count, std::size(cases));

    std::vector<std::string> expected_lines;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const RT_P_INFO& entry = volume_catalogue[i];
        const std::wstring path = from_utf8(paths[i]);
        const std::wstring name = path + L"/";
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(entry.file_system, c.file_system);
        EXPECT_EQ(entry.label, c.label);
        EXPECT_EQ(entry.serial_number, c.serial);
        EXPECT_EQ(entry.root_directory, name);
        EXPECT_EQ(entry.root_name, path);
        EXPECT_EQ(entry.root_device, path);
        EXPECT_EQ(entry.volume_name, name);
        EXPECT_EQ(entry.volume_device, path);
        EXPECT_EQ(entry.drive_number, -1);
        EXPECT_EQ(entry.drive_resolved, 0u);
        EXPECT_EQ(entry.volume_length, static_cast<int64_t>(fs::file_size(paths[i])));
        EXPECT_EQ(entry.disk_extent.extent_length, 0);

        expected_lines.push_back("Volume found is \"" + paths[i] + "/\".");
        expected_lines.push_back("FS: " + to_utf8(c.file_system));
        expected_lines.insert(expected_lines.end(), unresolved_disk_lines.begin(),
                              unresolved_disk_lines.end());
        expected_lines.push_back("Path: " + paths[i] + "/");
        // An image lies on no disk, so the query of its root device is not complete.
        expected_lines.push_back("ignore Cant open for reading B");
    }
    EXPECT_EQ(capture.lines(), expected_lines);
    EXPECT_TRUE(capture.debug_lines().empty());
}

TEST_F(VolumeCatalogue, PathsThatHoldNoVolumeAreSkippedWithTheirLines) {
    const std::string good = dir_ + "/good.img";
    ASSERT_EQ(fat_image::make(good, 40000).status, 0);
    const std::string garbage = dir_ + "/garbage.img";
    std::ofstream(garbage, std::ios::binary) << std::string(1 << 20, '\xAB');
    const std::string empty = dir_ + "/empty.img";
    std::ofstream(empty, std::ios::binary) << "";
    const std::string missing = dir_ + "/missing.img";
    const std::string folder = dir_ + "/folder";
    fs::create_directories(folder);

    const std::string nothing_there =
        "there is no image file or device of that name (or it is empty)";
    struct skip_case {
        std::string path;
        std::string line;
        std::string sentence;  // of the reason the listing records
    } cases[] = {
        {garbage, "Error {70CF18CC-2C49-4b54-B695-0EF5D7000EC4}",
         "no file system was recognised on it"},
        {empty, "Error {70CF18CC-2C49-4b54-B695-0EF5D7000EC4}",
         "no file system was recognised on it"},
        {missing, "skip NO_ROOT_DIR", nothing_there},
        {folder, "skip NO_ROOT_DIR", nothing_there},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The bad path comes before a good image, which still takes entry 0.
        set_images({c.path, good});
        log_capture capture;
        ASSERT_EQ(list(20), 0);
        ASSERT_EQ(volume_catalogue[0].count, 1u);
        EXPECT_EQ(volume_catalogue[0].volume_name, from_utf8(good) + L"/");
        auto lines = capture.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Volume found is \"" + c.path + "/\".");
        EXPECT_EQ(lines[1], c.line);
        EXPECT_EQ(lines[2], "Volume found is \"" + good + "/\".");
        // The reason travels to the front ends as a tag of the sentence table.
        ASSERT_EQ(catalogue_skips().size(), 1u);
        EXPECT_EQ(catalogue_skips()[0].name, from_utf8(c.path) + L"/");
        EXPECT_EQ(refusal_sentence(catalogue_skips()[0].tag, catalogue_skips()[0].values),
                  c.sentence);
    }
}

TEST_F(VolumeCatalogue, AFullCatalogueDropsFurtherCandidatesWithOneLineEach) {
    struct limit_case {
        uint32_t limit;
        uint32_t first_count;
        int images;
        uint32_t filled;  // count after the listing
    } cases[] = {
        {20, 0, 22, 20},
        {3, 1, 4, 3},     // filling starts at the entry the caller left
        {60, 0, 52, 50},  // never beyond the 50 entries there are
    };
    auto paths = small_images(52);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        set_images(std::vector<std::string>(paths.begin(), paths.begin() + c.images));
        volume_catalogue[0].selected = 7;
        log_capture capture;
        ASSERT_EQ(list(c.limit, c.first_count), 0);
        EXPECT_EQ(volume_catalogue[0].count, c.filled);
        EXPECT_EQ(volume_catalogue[0].limit, c.limit);
        EXPECT_EQ(volume_catalogue[0].selected, 7);

        const uint32_t taken = c.filled - c.first_count;
        // Entries are filled in walk order from the first free one.
        EXPECT_EQ(volume_catalogue[c.first_count].volume_name, from_utf8(paths[0]) + L"/");
        EXPECT_EQ(volume_catalogue[c.filled - 1].volume_name, from_utf8(paths[taken - 1]) + L"/");

        auto lines = capture.lines();
        int found = 0;
        int full = 0;
        for (const auto& line : lines) {
            found += line.rfind("Volume found is", 0) == 0 ? 1 : 0;
            full += line == "skip Error {100C910B-5266-4f21-8068-804F1BD11FF4}" ? 1 : 0;
        }
        EXPECT_EQ(found, static_cast<int>(taken));
        EXPECT_EQ(full, c.images - static_cast<int>(taken));
        // The dropped candidates come last and write nothing else.
        const size_t dropped = static_cast<size_t>(c.images) - taken;
        for (size_t i = lines.size() - dropped; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], "skip Error {100C910B-5266-4f21-8068-804F1BD11FF4}");
        }
        // Each dropped candidate is recorded, with the limit as its value.
        ASSERT_EQ(catalogue_skips().size(), dropped);
        for (const catalogue_skip& skip : catalogue_skips()) {
            EXPECT_EQ(skip.tag, catalogue_full_tag);
            EXPECT_EQ(refusal_sentence(skip.tag, skip.values),
                      "the list holds at most " +
                          std::to_string(std::min(c.limit, volume_catalogue_capacity)) +
                          " volumes");
        }
    }
}

// Only volumes count as left out by the limit: a path beyond it that holds
// no volume is skipped for its own reason; and a block device of the machine
// comes after every image given, so that it cannot push an image out.
TEST_F(VolumeCatalogue, OnlyVolumesCountAsLeftOutAndImagesComeFirst) {
    auto paths = small_images(3);
    const std::string garbage = dir_ + "/garbage.img";
    std::ofstream(garbage, std::ios::binary) << std::string(1 << 20, '\xAB');
    tree_.block_device("devices/virtual/block/sdz", "sdz", 8, 240, 2048);
    tree_.link_class_block("devices/virtual/block/sdz", "sdz");
    tree_.link_dev_block("devices/virtual/block/sdz", 8, 240);
    set_images({paths[0], paths[1], garbage, paths[2]});
    log_capture capture;
    ASSERT_EQ(list(2), 0);
    ASSERT_EQ(volume_catalogue[0].count, 2u);
    EXPECT_EQ(volume_catalogue[0].volume_name, from_utf8(paths[0]) + L"/");
    EXPECT_EQ(volume_catalogue[1].volume_name, from_utf8(paths[1]) + L"/");

    std::vector<std::wstring> left_out;
    std::vector<std::wstring> other;
    for (const catalogue_skip& skip : catalogue_skips()) {
        (skip.tag == catalogue_full_tag ? left_out : other).push_back(skip.name);
    }
    EXPECT_EQ(left_out, std::vector<std::wstring>{from_utf8(paths[2]) + L"/"});
    ASSERT_GE(other.size(), 1u);
    EXPECT_EQ(other.front(), from_utf8(garbage) + L"/");

    // The walk takes the images before the machine's devices.
    log_capture walk;
    ASSERT_EQ(list(20), 0);
    std::vector<std::string> found;
    for (const std::string& line : walk.lines()) {
        if (line.rfind("Volume found is", 0) == 0) {
            found.push_back(line);
        }
    }
    const std::vector<std::string> expected = {"Volume found is \"" + paths[0] + "/\".",
                                               "Volume found is \"" + paths[1] + "/\".",
                                               "Volume found is \"" + garbage + "/\".",
                                               "Volume found is \"" + paths[2] + "/\".",
                                               "Volume found is \"/dev/sdz/\"."};
    EXPECT_EQ(found, expected);
}

TEST_F(VolumeCatalogue, NoVolumeAtAllFailsTheListing) {
    set_images({});
    volume_catalogue[0].selected = -1;
    log_capture capture;
    EXPECT_EQ(list(20), -1);
    EXPECT_EQ(volume_catalogue[0].count, 0u);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"No volumes found!"});
}

// The list rows, as the wizard and quorvane-cli list show them: the first
// entry of each root directory, roots compared exactly (two mounts whose paths
// differ by case are two volumes), the texts filled from the entry.
TEST_F(VolumeCatalogue, RowsShowTheFirstEntryOfEachRootDirectory) {
    struct entry_case {
        const wchar_t* root;
        const wchar_t* label;
        uint32_t serial;
        bool read_only;
    } entries[] = {
        {L"/media/u/USB/", L"FIRST", 0x0001ABCD, false},
        {L"/media/u/usb/", L"LOWER", 0x89ABCDEF, true},
        {L"/media/u/USB/", L"SECOND", 0x12345678, false},
    };
    for (size_t i = 0; i < std::size(entries); ++i) {
        RT_P_INFO& entry = volume_catalogue[i];
        entry = RT_P_INFO{};
        entry.root_directory = entries[i].root;
        entry.label = entries[i].label;
        entry.file_system = L"FAT32";
        entry.serial_number = entries[i].serial;
        entry.volume_device = from_utf8(dir_) + L"/absent-" + std::to_wstring(i) + L".img";
        entry.volume_name = entry.volume_device + L"/";
        entry.drive_number = -1;
        entry.read_only = entries[i].read_only;
    }
    volume_catalogue[0].count = std::size(entries);

    const std::vector<catalogue_row> rows = catalogue_rows(volume_catalogue);
    ASSERT_EQ(rows.size(), 2u);
    const struct {
        uint32_t index;
        const wchar_t* serial_text;
    } expected[] = {{0, L"0001-ABCD"}, {1, L"89AB-CDEF"}};
    for (size_t r = 0; r < rows.size(); ++r) {
        const catalogue_row& row = rows[r];
        const RT_P_INFO& entry = volume_catalogue[expected[r].index];
        SCOPED_TRACE(to_utf8(row.root_directory));
        EXPECT_EQ(row.index, expected[r].index);
        EXPECT_EQ(row.root_directory, entry.root_directory);
        EXPECT_EQ(row.label, entry.label);
        EXPECT_EQ(row.file_system, L"FAT32");
        EXPECT_EQ(row.serial_text, expected[r].serial_text);
        EXPECT_EQ(entry.serial_text, expected[r].serial_text);
        EXPECT_EQ(row.location_text, L"Unknown");
        EXPECT_EQ(row.volume_name, entry.volume_name);
        EXPECT_TRUE(row.mount_paths.empty());
        EXPECT_EQ(row.read_only, entry.read_only);
    }
    // The entry without a row of its own keeps its texts unfilled.
    EXPECT_TRUE(volume_catalogue[2].serial_text.empty());
}

}  // namespace
