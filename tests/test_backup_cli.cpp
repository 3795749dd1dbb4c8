// quorvane-cli backup, restore and unmark --verify on mkfs.fat images: round
// trips judged by an independent FAT reader, refusals, partial restores, the
// automatic backup, and cluster tests against real I/O errors served by a
// small FUSE file system (directly and through a loop device).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/byte_rule.h"
#include "tests/support/cli_runner.h"
#include "tests/support/eio_fuse_mount.h"
#include "tests/support/fat_image.h"
#include "tests/support/loop_device.h"
#include "tests/support/scoped_env.h"

namespace {

using fat_image::quote;

// The FAT32 entry value that marks a cluster as bad.
constexpr uint32_t bad_word = 0x0FFFFFF7;

// Runs every test with its own state folder, so automatic backups land there.
class BackupCli : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder. XDG_STATE_HOME points at dir/state, so automatic
    // backups land in state/quorvane/backups. scoped_env puts the old value back when the fixture
    // is destroyed.
    void SetUp() override {
        dir = fat_image::temp_dir("backup-cli");
        state = dir + "/state";
        state_home.emplace("XDG_STATE_HOME", state);
    }

    // A 40 MiB image with files (one spans several clusters) and bad runs.
    std::string image_with_files(const std::string& name, const std::string& serial) {
        // These checks use EXPECT because the helper returns a value. A failed step is reported
        // and the image is still returned.
        const std::string image = dir + "/" + name;
        EXPECT_EQ(fat_image::make(image, 40000, 1, "-n CARD -i " + serial).status, 0);
        EXPECT_EQ(fat_image::make_dir(image, "DOCS").status, 0);
        EXPECT_EQ(fat_image::put_file(image, "DOCS/LETTER.TXT", fat_image::pattern(5000, 1)).status,
                  0);
        EXPECT_EQ(fat_image::put_file(image, "PHOTO.JPG", fat_image::pattern(70000, 2)).status, 0);
        EXPECT_TRUE(fat_image::mark_bad(image, bad_clusters));
        return image;
    }

    cli_runner::result cli(const std::vector<std::string>& args) {
        return cli_runner::run(args, dir);
    }

    // Lists the automatic backups. When ls fails, for example because the folder does not exist
    // yet, the list is empty.
    std::vector<std::string> backups() {
        const auto listed = fat_image::run("ls " + quote(state + "/quorvane/backups"));
        return listed.status == 0 ? fat_image::split_lines(listed.output)
                                  : std::vector<std::string>{};
    }

    // Compares both files with the same patterns that image_with_files wrote into them.
    bool files_intact(const std::string& image) {
        return fat_image::get_file(image, "DOCS/LETTER.TXT") == fat_image::pattern(5000, 1) &&
               fat_image::get_file(image, "PHOTO.JPG") == fat_image::pattern(70000, 2);
    }

    // Eight clusters in four runs: 3000-3003, 5000, 20000-20001 and 78000. The backup tests expect
    // exactly these runs.
    std::vector<int64_t> bad_clusters = {3000, 3001, 3002, 3003, 5000, 20000, 20001, 78000};
    std::string dir;
    std::string state;
    std::optional<scoped_env> state_home;
};

TEST_F(BackupCli, BackupUnmarkRestoreGivesBackEveryEntryOfBothCopies) {
    const std::string image = image_with_files("card.img", "1A2B3C4D");
    // Both FAT copies and the raw bytes are taken before the backup. The test can then show that
    // backup writes nothing and that restore gives back every entry.
    const std::vector<uint32_t> copy0 = fat_image::read_fat(image, 0);
    const std::vector<uint32_t> copy1 = fat_image::read_fat(image, 1);
    const std::vector<uint8_t> marked = fat_image::read_all(image);

    const auto backup = cli({"backup", image, dir + "/card.bad"});
    ASSERT_EQ(backup.status, 0) << backup.err_text;
    EXPECT_EQ(fat_image::read_all(image), marked) << "backup only reads";
    const auto text =
        fat_image::split_lines(fat_image::run("cat " + quote(dir + "/card.bad")).output);
    ASSERT_GE(text.size(), 13U);
    EXPECT_EQ(text[0], "# quorvane bad-cluster backup 1");
    EXPECT_EQ(text[1], "# label: CARD");
    EXPECT_EQ(text[2], "# serial: 1A2B-3C4D");
    EXPECT_EQ(text[5], "# total-sectors: 80000");
    EXPECT_EQ(text[7], "# volume: " + image);
    EXPECT_EQ(text[8], "# bad-clusters: 8");
    const std::vector<std::string> runs(text.begin() + 9, text.end());
    const std::vector<std::string> expected_runs = {"3000-3003", "5000-5000", "20000-20001",
                                                    "78000-78000"};
    EXPECT_EQ(runs, expected_runs);

    const auto unmark = cli({"unmark", image});
    ASSERT_EQ(unmark.status, 0) << unmark.err_text;
    for (int64_t c : bad_clusters) {
        EXPECT_EQ(fat_image::read_entry(image, 0, c), 0U) << c;
    }
    // The automatic backup names the volume and holds the same runs.
    const auto automatic = backups();
    ASSERT_EQ(automatic.size(), 1U);
    // An rfind from position 0 that returns 0 is a starts-with test: the file name begins with the
    // serial as printed, followed by "_".
    EXPECT_EQ(automatic[0].rfind("1A2B-3C4D_", 0), 0U) << automatic[0];
    const std::string automatic_path = state + "/quorvane/backups/" + automatic[0];
    EXPECT_TRUE(
        cli_runner::has_line(unmark.out, ";Backup of the bad marks written to " + automatic_path));
    const auto auto_text =
        fat_image::split_lines(fat_image::run("cat " + quote(automatic_path)).output);
    EXPECT_TRUE(cli_runner::has_line(auto_text, "# volume: " + image));
    EXPECT_EQ(std::vector<std::string>(auto_text.begin() + 9, auto_text.end()), expected_runs);

    // Restored from either backup: the FAT copies are as they were.
    for (const std::string& file : {dir + "/card.bad", automatic_path}) {
        SCOPED_TRACE(file);
        const auto restore = cli({"restore", image, file});
        EXPECT_EQ(restore.status, 0) << restore.err_text;
        EXPECT_TRUE(
            cli_runner::has_line(restore.out, ";8 bad marks restored, 0 could not be restored"));
        EXPECT_EQ(fat_image::read_fat(image, 0), copy0);
        EXPECT_EQ(fat_image::read_fat(image, 1), copy1);
        EXPECT_TRUE(files_intact(image));
        const auto checked = fat_image::fsck(image);
        EXPECT_EQ(checked.status, 0) << checked.output;
        ASSERT_EQ(cli({"unmark", "--no-backup", image}).status, 0);
    }
    EXPECT_EQ(backups().size(), 1U) << "--no-backup writes none";
}

TEST_F(BackupCli, ABackupToStandardOutputIsTheFileAndTheLogGoesToStandardError) {
    const std::string image = image_with_files("card.img", "1A2B3C4D");
    const auto to_file = cli({"backup", image, dir + "/card.bad"});
    ASSERT_EQ(to_file.status, 0);
    const auto to_stdout = cli({"backup", image, "-"});
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err_text;
    auto file_lines =
        fat_image::split_lines(fat_image::run("cat " + quote(dir + "/card.bad")).output);
    auto out_lines = to_stdout.out;
    ASSERT_EQ(out_lines.size(), file_lines.size());
    file_lines.erase(file_lines.begin() + 6);  // the time
    out_lines.erase(out_lines.begin() + 6);
    EXPECT_EQ(out_lines, file_lines);
    EXPECT_TRUE(cli_runner::has_line(to_stdout.err,
                                     ";8 bad clusters in 4 runs written to standard output"));
}

TEST_F(BackupCli, ARestoreOntoAnotherVolumeIsRefusedAndForcedOnlyOntoFreeClusters) {
    const std::string image = image_with_files("card.img", "1A2B3C4D");
    ASSERT_EQ(cli({"backup", image, dir + "/card.bad"}).status, 0);
    // The other volume holds data in cluster 3001 and none of the marks.
    const std::string other = dir + "/other.img";
    // The other volume has serial 5555-6666. An end-of-chain value in both copies makes cluster
    // 3001 look allocated.
    ASSERT_EQ(fat_image::make(other, 40000, 1, "-i 55556666").status, 0);
    ASSERT_TRUE(fat_image::write_entry(other, 0, 3001, 0x0FFFFFFF));
    ASSERT_TRUE(fat_image::write_entry(other, 1, 3001, 0x0FFFFFFF));
    const std::vector<uint8_t> before = fat_image::read_all(other);

    const auto refused = cli({"restore", other, dir + "/card.bad"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(fat_image::read_all(other), before);
    EXPECT_TRUE(cli_runner::count_prefixed(refused.out,
                                           ";The backup is of another volume: "
                                           "serial number 1A2B-3C4D in the backup, "
                                           "5555-6666 on the volume") == 1)
        << ::testing::PrintToString(refused.out);

    const auto forced = cli({"restore", "--force", other, dir + "/card.bad"});
    // Even with --force the exit status is 1, because one listed cluster cannot be restored. The
    // serial warning is still given once.
    EXPECT_EQ(forced.status, 1) << forced.err_text;
    EXPECT_EQ(cli_runner::count_prefixed(forced.out, ";The backup is of another volume"), 1);
    EXPECT_TRUE(cli_runner::has_line(forced.out, ";Cluster 3001 not restored: it holds data"));
    const auto after = fat_image::read_all(other);
    const auto broken = byte_rule::violations(before, after, byte_rule::mode::mark_bad);
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    for (int64_t c : bad_clusters) {
        // 3001 keeps its chain value; every other listed cluster gets the bad mark in both copies.
        const uint32_t expected = c == 3001 ? 0x0FFFFFFF : bad_word;
        EXPECT_EQ(fat_image::read_entry(other, 0, c), expected) << c;
        EXPECT_EQ(fat_image::read_entry(other, 1, c), expected) << c;
    }
}

TEST_F(BackupCli, ClustersThatHoldDataNowAreListedAndTheRestOfTheirRunsRestored) {
    const std::string image = image_with_files("card.img", "1A2B3C4D");
    ASSERT_EQ(cli({"backup", image, dir + "/card.bad"}).status, 0);
    ASSERT_EQ(cli({"unmark", "--no-backup", image}).status, 0);
    // A new file whose chain runs through 3001 and 3002.
    ASSERT_TRUE(fat_image::write_entry(image, 0, 3001, 3002));
    ASSERT_TRUE(fat_image::write_entry(image, 1, 3001, 3002));
    ASSERT_TRUE(fat_image::write_entry(image, 0, 3002, 0x0FFFFFFF));
    ASSERT_TRUE(fat_image::write_entry(image, 1, 3002, 0x0FFFFFFF));

    const auto restore = cli({"restore", image, dir + "/card.bad"});
    EXPECT_EQ(restore.status, 1) << restore.err_text;
    EXPECT_TRUE(cli_runner::has_line(restore.out, ";Cluster 3001 not restored: it holds data"));
    EXPECT_TRUE(cli_runner::has_line(restore.out, ";Cluster 3002 not restored: it holds data"));
    EXPECT_TRUE(
        cli_runner::has_line(restore.out, ";6 bad marks restored, 2 could not be restored"));
    // The closing sentence says what happened: most marks are back.
    EXPECT_TRUE(cli_runner::has_line(
        restore.err,
        "quorvane-cli: 2 listed clusters were not restored; the task log above says why"))
        << restore.err_text;
    for (int64_t c : {3000, 3003, 5000, 20000, 20001, 78000}) {
        EXPECT_EQ(fat_image::read_entry(image, 0, c), bad_word) << c;
        EXPECT_EQ(fat_image::read_entry(image, 1, c), bad_word) << c;
    }
    // The data cluster's chain value is untouched by the partial restore.
    EXPECT_EQ(fat_image::read_entry(image, 0, 3001), 3002U);
}

TEST_F(BackupCli, AnUnwritableBackupFolderFreesNothing) {
    const std::string image = image_with_files("card.img", "1A2B3C4D");
    // The state folder's place is taken by a regular file.
    ASSERT_EQ(fat_image::run("mkdir -p " + quote(state) + " && touch " + quote(state + "/quorvane"))
                  .status,
              0);
    const std::vector<uint8_t> before = fat_image::read_all(image);
    const auto unmark = cli({"unmark", image});
    EXPECT_EQ(unmark.status, 4);
    EXPECT_EQ(fat_image::read_all(image), before);
    EXPECT_TRUE(cli_runner::has_line(unmark.out,
                                     ";Can't write the backup of the bad marks to " + state +
                                         "/quorvane/backups: Not a directory; nothing was freed"))
        << ::testing::PrintToString(unmark.out);
    const auto without = cli({"unmark", "--no-backup", image});
    EXPECT_EQ(without.status, 0);
    EXPECT_EQ(fat_image::read_entry(image, 0, 3000), 0U);
}

TEST_F(BackupCli, BackupsThatCannotBeReadAreUsageErrors) {
    const std::string image = image_with_files("card.img", "1A2B3C4D");
    // A text file that is not a backup and a path that does not exist both exit with status 2 and
    // one line on standard error, and the image is left unchanged.
    ASSERT_EQ(fat_image::run("echo hi > " + quote(dir + "/not.bad")).status, 0);
    const std::vector<uint8_t> before = fat_image::read_all(image);
    for (const std::string& file : {dir + "/not.bad", dir + "/missing.bad"}) {
        const auto restore = cli({"restore", image, file});
        EXPECT_EQ(restore.status, 2) << file;
        EXPECT_EQ(restore.err.size(), 1U) << restore.err_text;
    }
    EXPECT_EQ(fat_image::read_all(image), before);
}

// ---- Real I/O errors through FUSE ----------------------------------------------

class VerifyWithIoErrors : public BackupCli {
protected:
    // A 300 MiB image of 4 KiB clusters (one page each) with a file and bad
    // clusters far apart, so that a failing cluster shares no page with another.
    void SetUp() override {
        // The base SetUp runs first so dir and XDG_STATE_HOME exist. The file system is built with
        // 8 sectors per cluster, which is 4096 bytes. The six bad clusters are 1000 apart, and
        // each is filled with a non-zero byte so that a later write or zeroing shows up. The
        // layout is read from the finished image.
        BackupCli::SetUp();
        backing = dir + "/card.img";
        ASSERT_EQ(fat_image::make(backing, 300 * 1024, 8, "-i 1A2B3C4D").status, 0);
        ASSERT_EQ(fat_image::put_file(backing, "PHOTO.JPG", fat_image::pattern(70000, 2)).status,
                  0);
        ASSERT_TRUE(fat_image::mark_bad(backing, {30000, 31000, 32000, 33000, 34000, 35000}));
        geometry = *fat_image::read_layout(backing);
        for (int64_t c : {30000, 31000, 32000, 33000, 34000, 35000}) {
            ASSERT_TRUE(fat_image::write_bytes(backing, start_of(c), cluster_of(0xC3)));
        }
    }
    int64_t start_of(int64_t cluster) const {
        // Cluster 2 begins the data region. For example, cluster 30000 starts at
        // (first_data_sector + 29998 * 8) * 512 bytes.
        return (geometry.first_data_sector + (cluster - 2) * geometry.sectors_per_cluster) * 512;
    }
    std::vector<uint8_t> cluster_of(uint8_t value) const {
        return std::vector<uint8_t>(static_cast<size_t>(geometry.sectors_per_cluster * 512), value);
    }
    // The byte range of a cluster, as START:END.
    std::string range_of(int64_t cluster) const {
        // END is the byte after the cluster's last byte: START plus 4096 for these clusters.
        const int64_t start = start_of(cluster);
        return std::to_string(start) + ":" +
               std::to_string(start + geometry.sectors_per_cluster * 512);
    }
    // Clusters in kept must carry the bad mark in both copies and the others must be 0 in both. In
    // every case the file's contents must be unchanged.
    void expect_marks(const std::set<int64_t>& kept) {
        for (int64_t c : {30000, 31000, 32000, 33000, 34000, 35000}) {
            const uint32_t expected = kept.count(c) != 0 ? bad_word : 0;
            EXPECT_EQ(fat_image::read_entry(backing, 0, c), expected) << c;
            EXPECT_EQ(fat_image::read_entry(backing, 1, c), expected) << c;
        }
        EXPECT_EQ(fat_image::get_file(backing, "PHOTO.JPG"), fat_image::pattern(70000, 2));
    }

    std::string backing;
    fat_image::layout geometry;
};

TEST_F(VerifyWithIoErrors, ClustersThatCannotBeReadKeepTheirMarks) {
    fuse_image served(backing, dir + "/mnt",
                      {"--fail", range_of(31000), "--fail", range_of(34000)});
    // Without a usable FUSE mount, the test is skipped with the reason instead of failing.
    if (!served.usable()) {
        GTEST_SKIP() << served.reason();
    }
    const auto unmark = cli({"unmark", "--verify", served.image()});
    EXPECT_EQ(unmark.status, 0) << unmark.err_text;
    EXPECT_TRUE(cli_runner::has_line(unmark.out,
                                     ";4 clusters freed, 2 still bad, 0 kept because "
                                     "the file system refers to them, 0 bad marks "
                                     "were in one FAT copy only"))
        << ::testing::PrintToString(unmark.out);
    EXPECT_EQ(cli_runner::count_prefixed(unmark.out, ";Cluster 31000 keeps its bad mark: sector "),
              1);
    expect_marks({31000, 34000});
    // Every cluster still holds the fill byte, including the four that were freed.
    for (int64_t c : {30000, 31000, 32000, 33000, 34000, 35000}) {
        EXPECT_EQ(fat_image::read_bytes(backing, start_of(c), geometry.sectors_per_cluster * 512),
                  cluster_of(0xC3))
            << c << ": a read test writes nothing";
    }
}

// The FAT page holding cluster 33000 (clusters 32768-33791: the file system
// reads whole pages) fails in both copies: bad-runs shows the runs before
// it, then stops with a failure (exit status 4).
TEST_F(VerifyWithIoErrors, BadRunsShowsTheRunsBeforeAnUnreadableFatSector) {
    // A 512-byte FAT sector holds 128 four-byte entries. Cluster 33000 therefore lies in sector
    // reserved_sectors + 257. The same sector of copy 1 lies sectors_per_fat further on, and both
    // are made to fail.
    const int64_t fat_sector = geometry.reserved_sectors + 33000 / 128;
    std::vector<std::string> failing;
    for (int64_t sector : {fat_sector, fat_sector + geometry.sectors_per_fat}) {
        failing.push_back("--fail");
        failing.push_back(std::to_string(sector * 512) + ":" + std::to_string(sector * 512 + 512));
    }
    fuse_image served(backing, dir + "/mnt", failing);
    if (!served.usable()) {
        GTEST_SKIP() << served.reason();
    }
    const auto runs = cli({"bad-runs", served.image()});
    EXPECT_EQ(runs.status, 4) << runs.err_text;
    std::vector<std::string> run_lines;
    // Only run lines are kept. The three runs before cluster 33000 must appear, and the closing
    // total must not.
    for (const std::string& line : runs.out) {
        if (line.find("\t; bad") != std::string::npos) {
            run_lines.push_back(line);
        }
    }
    const std::vector<std::string> before = {"30000-30000\t; bad", "31000-31000\t; bad",
                                             "32000-32000\t; bad"};
    EXPECT_EQ(run_lines, before) << ::testing::PrintToString(runs.out);
    EXPECT_FALSE(cli_runner::has_line(runs.out, ";6 bad clusters in all"));
}

TEST_F(VerifyWithIoErrors, ThroughALoopDeviceOverTheFailingFile) {
    // Attaching a loop device needs root, so other users skip the test.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to attach loop devices";
    }
    fuse_image served(backing, dir + "/mnt", {"--fail", range_of(32000)});
    if (!served.usable()) {
        GTEST_SKIP() << served.reason();
    }
    std::set<int64_t> kept;
    {
        loop_device loop(served.image());
        if (loop.device().empty()) {
            GTEST_SKIP() << "losetup failed: " << loop.error();
        }
        const auto unmark = cli({"unmark", "--verify=read", loop.device()});
        EXPECT_EQ(unmark.status, 0) << unmark.err_text;
        EXPECT_EQ(cli_runner::count_prefixed(unmark.out, ";Cluster 32000 keeps its bad mark: "), 1)
            << ::testing::PrintToString(unmark.out);
    }
    expect_marks({32000});
}

TEST_F(VerifyWithIoErrors, AWriteTestCatchesAClusterThatReadsBackWrong) {
    // Cluster 30000 cannot be read at all. Cluster 33000 can be read, but reads back different
    // bytes from those written, which only a write test notices.
    fuse_image served(backing, dir + "/mnt",
                      {"--fail", range_of(30000), "--flip", range_of(33000)});
    if (!served.usable()) {
        GTEST_SKIP() << served.reason();
    }
    const auto unmark = cli({"unmark", "--verify=write", served.image()});
    EXPECT_EQ(unmark.status, 0) << unmark.err_text;
    EXPECT_EQ(cli_runner::count_prefixed(unmark.out, ";Cluster 33000 keeps its bad mark: sector "),
              1)
        << ::testing::PrintToString(unmark.out);
    expect_marks({30000, 33000});
    // Freed clusters are left zeroed; the one that cannot be read is not written.
    for (int64_t c : {31000, 32000, 34000, 35000}) {
        EXPECT_EQ(fat_image::read_bytes(backing, start_of(c), geometry.sectors_per_cluster * 512),
                  cluster_of(0))
            << c;
    }
    // The cluster that could not be read still holds the fill byte, since it was never written.
    EXPECT_EQ(fat_image::read_bytes(backing, start_of(30000), geometry.sectors_per_cluster * 512),
              cluster_of(0xC3));
}

}  // namespace
