// The automatic backup before freeing, on Windows: a file in
// %LOCALAPPDATA%\Quorvane\backups, its path spelled with backslashes only.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/progress.h"
#include "task/freeing_steps.h"
#include "tests/support/log_capture.h"
#include "tests/support/mounted_fat32.h"

namespace {

// Each test points LOCALAPPDATA at a fresh folder under the temp directory, builds an in-memory
// FAT32 volume with marked clusters, and runs mark_clusters with bad_mark_steps attached, so the
// freeing step writes its backup before clearing the marks. The first test checks where the backup
// lands, how its path is spelled and what it lists; the second plants leftover temporary files
// first and checks which of them the backup run removes.
TEST(windows_backup_path, the_automatic_backup_lies_below_localappdata_in_backslashes) {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string local =
        std::string(temp) + "quorvane_local_" + std::to_string(GetCurrentProcessId());
    // The process id in the folder name keeps parallel runs apart, and removing the folder first
    // drops anything a previous run left behind.
    std::filesystem::remove_all(local);
    // The backup folder is built from LOCALAPPDATA, so setting it here sends the backup into the
    // test folder.
    ASSERT_TRUE(SetEnvironmentVariableA("LOCALAPPDATA", local.c_str()));

    synthetic_geometry geometry;
    geometry.root_cluster = 10;
    mounted_fat32 v(geometry);
    std::vector<uint8_t> bytes = v.volume.bytes();
    const int64_t first_data = geometry.reserved_sectors + 2 * v.sectors_per_fat();
    // The grown image ends 300 sectors past the first data sector, zero-filled, so the marked
    // clusters' data lies inside the image.
    bytes.resize(static_cast<size_t>((first_data + 300) * kr_sector_size), 0);
    // The enlarged bytes replace the volume before mount, so the mount sees the full size.
    v.volume = memory_volume(std::move(bytes));
    // Clusters 100 and 140 get the FAT32 bad-cluster value; the backup and the freeing are checked
    // through cluster 100.
    v.set_word(100, 0x0FFFFFF7);
    v.set_word(140, 0x0FFFFFF7);
    ASSERT_EQ(v.mount(), 0);

    bad_mark_settings settings;
    settings.output = std::make_shared<bad_mark_output>();
    Tprocess progress;
    bad_mark_steps steps(v.partition, settings, L"memory", progress);
    // With the steps attached, freeing goes through the backup; they are detached before flush so
    // flushing runs without them.
    v.partition.freeing_steps = &steps;
    log_capture log;
    const int32_t good = 0;
    EXPECT_EQ(v.partition.mark_clusters(-1, &good, -1), 0);
    v.partition.freeing_steps = nullptr;
    v.partition.flush();

    const std::string written = settings.output->backup_written;
    const std::string folder = local + "\\Quorvane\\backups\\";
    // rfind with position 0 only matches at the start, so this checks the path begins with the
    // folder and the name prefix.
    EXPECT_EQ(written.rfind(folder + "1234-ABCD_", 0), 0u) << written;
    EXPECT_EQ(written.find('/'), std::string::npos) << written;
    std::stringstream text;
    {
        std::ifstream in(written, std::ios::binary);
        text << in.rdbuf();
    }
    EXPECT_NE(text.str().find("100-100"), std::string::npos) << text.str();
    EXPECT_EQ(v.word(0, 100), 0u) << "freed once the backup was written";
    // The error_code overload keeps a failed cleanup from throwing at the end of the test.
    std::error_code ignored;
    std::filesystem::remove_all(local, ignored);
}

// The temporary file of a backup cut short carries its writer's process id:
// the next automatic backup removes it once that process is gone, and keeps
// the file of a writer that still runs and any file of another name.
TEST(windows_backup_path, leftovers_of_writers_that_are_gone_are_removed) {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string local =
        std::string(temp) + "quorvane_leftovers_" + std::to_string(GetCurrentProcessId());
    std::filesystem::remove_all(local);
    ASSERT_TRUE(SetEnvironmentVariableA("LOCALAPPDATA", local.c_str()));
    const std::string folder = local + "\\Quorvane\\backups\\";
    std::filesystem::create_directories(folder);
    // No process has this id: ids are multiples of four far below it.
    const std::string gone = "4294967293";
    const std::string alive = std::to_string(GetCurrentProcessId());
    struct row {
        std::string name;
        bool removed;
    };
    // Only the temporary files of the missing writer with the backup's name prefix should go; the
    // live writer's file, another name and a finished backup stay.
    const std::vector<row> rows = {
        {"1234-ABCD_20250102T030405Z.txt.tmp-" + gone + "-77", true},
        {"1234-ABCD_20250102T030405Z_2.txt.tmp-" + gone + "-78", true},
        {"1234-ABCD_20250102T030405Z.txt.tmp-" + alive + "-79", false},
        {"notes.txt.tmp-" + gone + "-80", false},
        {"1234-ABCD_20250102T030405Z.txt", false},
    };
    for (const row& r : rows) {
        // The unnamed stream closes at the end of the statement, so each file exists on disk
        // before the backup runs.
        std::ofstream(folder + r.name) << "part";
    }

    synthetic_geometry geometry;
    geometry.root_cluster = 10;
    mounted_fat32 v(geometry);
    std::vector<uint8_t> bytes = v.volume.bytes();
    const int64_t first_data = geometry.reserved_sectors + 2 * v.sectors_per_fat();
    bytes.resize(static_cast<size_t>((first_data + 300) * kr_sector_size), 0);
    v.volume = memory_volume(std::move(bytes));
    v.set_word(100, 0x0FFFFFF7);
    ASSERT_EQ(v.mount(), 0);
    bad_mark_settings settings;
    settings.output = std::make_shared<bad_mark_output>();
    Tprocess progress;
    bad_mark_steps steps(v.partition, settings, L"memory", progress);
    v.partition.freeing_steps = &steps;
    log_capture log;
    const int32_t good = 0;
    EXPECT_EQ(v.partition.mark_clusters(-1, &good, -1), 0);
    v.partition.freeing_steps = nullptr;
    v.partition.flush();
    // Leftovers are cleared by the backup itself, so a written backup is the precondition for the
    // checks below.
    EXPECT_FALSE(settings.output->backup_written.empty());

    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(std::filesystem::exists(folder + r.name), !r.removed);
    }
    std::error_code ignored;
    std::filesystem::remove_all(local, ignored);
}

}  // namespace
