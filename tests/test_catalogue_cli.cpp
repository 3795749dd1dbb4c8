// quorvane-cli list and info on image files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/fat_image.h"

namespace fs = std::filesystem;

namespace {

// Runs the tool at QUORVANE_CLI with the arguments appended exactly as given, so callers must
// quote each path with fat_image::quote.
fat_image::command_result cli(const std::string& arguments) {
    // Standard error is dropped: only what the tool prints as its result counts.
    return fat_image::run(std::string(QUORVANE_CLI) + " " + arguments + " 2>/dev/null");
}

// Each test gets a fresh temp directory holding a FAT32 image, a FAT16 image and a file with no
// file system in it.
class CatalogueCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fat_image::temp_dir("catalogue-cli");
        // The space in this name checks that quoted paths reach the tool whole.
        fat32_ = dir_ + "/card 32.img";
        fat16_ = dir_ + "/card16.img";
        garbage_ = dir_ + "/garbage.img";
        // The label and volume id set here are what the tests expect back; the id comes back split
        // in two as 0001-ABCD.
        ASSERT_EQ(fat_image::make(fat32_, 40000, 1, "-n CARD32 -i 0001ABCD").status, 0);
        // The FAT16 image is built directly with mkfs.fat: -C creates the file, and 20000 is its
        // size in 1 KiB blocks.
        ASSERT_EQ(fat_image::run("mkfs.fat -C -F 16 -n CARD16 -i 89ABCDEF " +
                                 fat_image::quote(fat16_) + " 20000")
                      .status,
                  0);
        // One MiB of the same byte, so the file is readable but holds no recognisable file system.
        std::ofstream(garbage_, std::ios::binary) << std::string(1 << 20, '\xAB');
    }

    std::string dir_;
    std::string fat32_;
    std::string fat16_;
    std::string garbage_;
};

TEST_F(CatalogueCli, ListShowsOneAlignedRowPerImageWithTheSixColumns) {
    auto result = cli("list " + fat_image::quote(fat32_) + " " + fat_image::quote(fat16_) + " " +
                      fat_image::quote(garbage_));
    ASSERT_EQ(result.status, 0) << result.output;
    auto lines = fat_image::split_lines(result.output);

    const std::vector<std::string> columns = {
        "Root", "Label", "File system", "Serial number", "Physical location", "Guid"};
    // The header is the line starting "Root ", so any lines printed before the table are skipped.
    auto header = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind("Root ", 0) == 0; });
    ASSERT_NE(header, lines.end()) << result.output;
    // Column starts are read from the header text, so the test accepts any padding as long as
    // every row lines up with its header.
    std::vector<size_t> starts;
    for (const auto& column : columns) {
        starts.push_back(header->find(column));
        ASSERT_NE(starts.back(), std::string::npos) << column;
    }
    // The cell of a row under a column: from the column's start to the next one.
    auto cell = [&](const std::string& row, size_t column) {
        // With starts 0 and 20, column 0 of a row is characters 0 to 19 with trailing spaces
        // trimmed; the last column runs to the end of the row.
        size_t end = column + 1 < starts.size() ? starts[column + 1] : row.size();
        std::string text = row.substr(starts[column], end - starts[column]);
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    };
    // Root and Guid are both expected as the image path plus '/', and the FAT16 image reports its
    // file system as plain "FAT".
    struct row_case {
        std::string path;
        std::vector<std::string> cells;
    } cases[] = {
        {fat32_, {fat32_ + "/", "CARD32", "FAT32", "0001-ABCD", "Unknown", fat32_ + "/"}},
        {fat16_, {fat16_ + "/", "CARD16", "FAT", "89AB-CDEF", "Unknown", fat16_ + "/"}},
    };
    for (const auto& c : cases) {
        auto row = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            // A row is matched by its root cell, the path followed by "/ ", so one image's path
            // cannot match a longer path that starts with it.
            return line.rfind(c.path + "/ ", 0) == 0;
        });
        ASSERT_NE(row, lines.end()) << c.path << "\n" << result.output;
        for (size_t column = 0; column < columns.size(); ++column) {
            EXPECT_EQ(cell(*row, column), c.cells[column]) << columns[column];
        }
    }
    // The unreadable image must leave no trace anywhere in the output, and log lines must appear
    // only with --log.
    EXPECT_EQ(result.output.find(garbage_), std::string::npos) << "an unreadable image was listed";
    EXPECT_EQ(result.output.find("Volume found is"), std::string::npos)
        << "log lines without --log";
}

TEST_F(CatalogueCli, ListWithLogAlsoPrintsTheCatalogueLines) {
    auto result = cli("list --log " + fat_image::quote(fat32_) + " " + fat_image::quote(garbage_));
    ASSERT_EQ(result.status, 0) << result.output;
    auto lines = fat_image::split_lines(result.output);
    // With --log, the unreadable image still gets a "Volume found" line, and the line right after
    // it must be the error text; FAT32 is logged for the good image.
    auto found = std::find(lines.begin(), lines.end(), "Volume found is \"" + garbage_ + "/\".");
    ASSERT_NE(found, lines.end()) << result.output;
    ASSERT_NE(found + 1, lines.end());
    EXPECT_EQ(*(found + 1), "Error {70CF18CC-2C49-4b54-B695-0EF5D7000EC4}");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FS: FAT32"), lines.end());
}

TEST_F(CatalogueCli, InfoShowsTheLinesOfAFat32VolumeOnly) {
    auto result = cli("info " + fat_image::quote(fat32_));
    ASSERT_EQ(result.status, 0) << result.output;
    // Integer division truncates the kB and MB figures, while GB is written as a fixed 0.04, so
    // the expected line only holds for an image of about this size.
    const int64_t bytes = static_cast<int64_t>(fs::file_size(fat32_));
    const std::string volume_size = std::to_string(bytes) + " bytes (" +
                                    std::to_string(bytes / 1024) + " kB, " +
                                    std::to_string(bytes / 1048576) + " MB, 0.04 GB)";
    const std::vector<std::string> expected = {
        "Root directory: " + fat32_ + "/",
        "Label: CARD32",
        "File system: FAT32",
        "Serial number: 0001-ABCD",
        "Mount point: " + fat32_ + "/",
        "Storage device: Not resolved",
        "Volume size: " + volume_size,
    };
    EXPECT_EQ(fat_image::split_lines(result.output), expected);

    // Not selectable: another file system, which standard error names.
    const std::vector<std::pair<std::string, std::string>> others = {
        {fat16_, "quorvane-cli: " + fat16_ +
                     " holds FAT, not FAT32; this program works only on "
                     "FAT32"},
        {garbage_, "quorvane-cli: " + garbage_ +
                       " holds no file system that can be recognised, "
                       "so no FAT32 volume"}};
    // Each refused image must exit with status 1 and print exactly its reason, then the selection
    // prompt.
    for (const auto& [path, reason] : others) {
        auto refused = cli("info " + fat_image::quote(path));
        EXPECT_EQ(refused.status, 1) << path;
        EXPECT_EQ(fat_image::split_lines(refused.output),
                  (std::vector<std::string>{reason, "You must select volume!"}))
            << path;
    }
    // Nothing at that path: said in one line before any listing.
    const std::string missing = dir_ + "/missing.img";
    // A path that does not exist must exit with status 3 and print only the system message for
    // ENOENT.
    auto refused = cli("info " + fat_image::quote(missing));
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(fat_image::split_lines(refused.output),
              std::vector<std::string>{"quorvane-cli: " + missing + ": " + std::strerror(ENOENT)});
}

}  // namespace
