// Bad-cluster lists in the engine: the backup file, collecting the runs of
// both FAT copies, restoring a list of marks, and the steps of an un-marking
// (automatic backup, cluster tests) against an endpoint that fails or
// corrupts chosen sectors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "task/backup_file.h"
#include "task/freeing_steps.h"
#include "tests/support/byte_rule.h"
#include "tests/support/fat_image.h"
#include "tests/support/log_capture.h"
#include "tests/support/mounted_fat32.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr uint32_t bad_word = 0x0FFFFFF7;
constexpr uint32_t end_of_chain = 0x0FFFFFFF;

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// ---- The backup file --------------------------------------------------------

TEST(BackupFile, FormatThenParseGivesTheSameBackup) {
    bad_cluster_backup written;
    written.label = "CARD\nTWO";  // a line break would split the header
    written.serial = "1234-ABCD";
    written.clusters = 65525;
    written.sectors_per_cluster = 8;
    written.total_sectors = 524288;
    written.time = "2025-01-02T03:04:05Z";
    written.volume = "/tmp/card.img";
    written.runs = {{2, 2}, {100, 199}, {65526, 65526}};
    const std::string text = format_backup(written);
    EXPECT_EQ(text.rfind(backup_format_line, 0), 0U);
    EXPECT_NE(text.find("\n# bad-clusters: 102\n"), std::string::npos);
    EXPECT_NE(text.find("\n100-199\n"), std::string::npos);

    bad_cluster_backup read;
    std::string error;
    ASSERT_TRUE(parse_backup(text, read, error)) << error;
    EXPECT_EQ(read.label, "CARD?TWO");
    EXPECT_EQ(read.serial, written.serial);
    EXPECT_EQ(read.clusters, written.clusters);
    EXPECT_EQ(read.sectors_per_cluster, written.sectors_per_cluster);
    EXPECT_EQ(read.total_sectors, written.total_sectors);
    EXPECT_EQ(read.time, written.time);
    EXPECT_EQ(read.volume, written.volume);
    EXPECT_EQ(read.runs, written.runs);
}

TEST(BackupFile, TextsThatAreNoBackupAreRefusedWithTheirLine) {
    const std::string head = std::string(backup_format_line) +
                             "\n# serial: 1234-ABCD\n# clusters: 100\n# sectors-per-cluster: 1\n";
    struct row {
        std::string text;
        bool accepted;
        std::string error_part;
    };
    const std::vector<row> rows = {
        {head + "5-9\n\n7\n# a comment\r\n", true, ""},
        {head + "# bad-clusters: 6\n5-9\n7\n", true, ""},
        {"", false, "empty"},
        {"# some other file 1\n" + head, false, "line 1"},
        {head + "5-x\n", false, "line 5"},
        {head + "9-5\n", false, "ends before it begins"},
        {head + "-5\n", false, "line 5"},
        {head + "99999999999999999999-1\n", false, "line 5"},
        {head + "# clusters: many\n", false, "line 5"},
        {head + "# bad-clusters: 7\n5-9\n", false, "cut short"},
        {std::string(backup_format_line) + "\n# clusters: 100\n# sectors-per-cluster: 1\n", false,
         "serial"},
    };
    for (const row& r : rows) {
        bad_cluster_backup backup;
        std::string error;
        EXPECT_EQ(parse_backup(r.text, backup, error), r.accepted) << r.text;
        if (!r.accepted) {
            EXPECT_NE(error.find(r.error_part), std::string::npos) << error;
        }
    }
}

// ---- Volumes in memory ---------------------------------------------------------

// An endpoint over a memory volume that fails reads of chosen sectors, stores
// writes to chosen sectors with every bit flipped, and can cancel the task
// when a chosen sector is read.
class faulty_endpoint final : public kr_io_point {
public:
    explicit faulty_endpoint(memory_volume& volume) : volume_(volume) {}
    ~faulty_endpoint() = default;
    int write_sector(int64_t sector, const uint8_t* buffer) override {
        if (flipped.count(sector) != 0) {
            uint8_t flipped_bytes[kr_sector_size];
            for (int i = 0; i < kr_sector_size; ++i) {
                flipped_bytes[i] = static_cast<uint8_t>(~buffer[i]);
            }
            return volume_.write_sector(sector, flipped_bytes);
        }
        return volume_.write_sector(sector, buffer);
    }
    int read_sector(int64_t sector, uint8_t* buffer) override {
        if (cancel_on_read == sector && progress != nullptr) {
            progress->cancel_requested.store(1);
        }
        if (unreadable.count(sector) != 0) {
            return -1;
        }
        return volume_.read_sector(sector, buffer);
    }
    int64_t medium_sectors() const override { return volume_.medium_sectors(); }

    std::set<int64_t> unreadable;
    std::set<int64_t> flipped;
    int64_t cancel_on_read = -1;
    Tprocess* progress = nullptr;

private:
    memory_volume& volume_;
};

// A synthetic volume whose first 300 clusters are stored, so that clusters
// can be tested; the root directory is cluster 10.
struct stored_volume : mounted_fat32 {
    static synthetic_geometry geometry_of(int64_t sectors_per_cluster) {
        synthetic_geometry g;
        g.sectors_per_cluster = sectors_per_cluster;
        g.root_cluster = 10;
        return g;
    }
    explicit stored_volume(int64_t sectors_per_cluster = 4)
        : mounted_fat32(geometry_of(sectors_per_cluster)) {
        std::vector<uint8_t> bytes = volume.bytes();
        bytes.resize(static_cast<size_t>((first_data() + 300 * geometry.sectors_per_cluster) *
                                         kr_sector_size),
                     0);
        volume = memory_volume(std::move(bytes));
    }
    int64_t first_data() const { return geometry.reserved_sectors + 2 * sectors_per_fat(); }
    int64_t first_sector(int64_t cluster) const {
        return first_data() + (cluster - 2) * geometry.sectors_per_cluster;
    }
    // Fills a cluster's stored sectors with one byte.
    void fill(int64_t cluster, uint8_t value) {
        std::memset(volume.sector_data(first_sector(cluster)), value,
                    static_cast<size_t>(geometry.sectors_per_cluster * kr_sector_size));
    }
    bool all(int64_t cluster, uint8_t value) {
        const uint8_t* at = volume.sector_data(first_sector(cluster));
        for (int64_t i = 0; i < geometry.sectors_per_cluster * kr_sector_size; ++i) {
            if (at[i] != value) {
                return false;
            }
        }
        return true;
    }
    // A directory entry in the root directory (its first sector).
    void root_entry(int index, const char* name11, uint32_t first_cluster) {
        uint8_t* e = volume.sector_data(first_sector(geometry.root_cluster)) + index * 32;
        std::memcpy(e, name11, 11);
        e[11] = 0x20;
        e[20] = static_cast<uint8_t>(first_cluster >> 16);
        e[21] = static_cast<uint8_t>(first_cluster >> 24);
        e[26] = static_cast<uint8_t>(first_cluster);
        e[27] = static_cast<uint8_t>(first_cluster >> 8);
    }
    void bad(std::initializer_list<int64_t> clusters, int copy = -1) {
        for (int64_t c : clusters) {
            set_word(c, bad_word, copy);
        }
    }
    uint32_t free_count_stored() const {
        return load_le32(volume.bytes().data() + geometry.fsinfo_sector * 512 + 488);
    }
    int64_t free_in_copy_0() const {
        int64_t count = 0;
        for (int64_t c = 2; c < geometry.count_of_clusters + 2; ++c) {
            count += (word(0, c) & 0x0FFFFFFF) == 0 ? 1 : 0;
        }
        return count;
    }
};

TEST(BadClusterList, RunsOfEitherCopyAreCollectedWithoutWriting) {
    stored_volume v;
    v.bad({5, 6});
    v.bad({7}, 0);    // first copy only, joins the run before it
    v.bad({200}, 1);  // second copy only
    v.bad({65525, 65526});
    ASSERT_EQ(v.mount(), 0);
    std::vector<cluster_run> runs;
    std::vector<cluster_run> found;
    ASSERT_EQ(v.partition.collect_bad_runs(runs,
                                           [&found](const cluster_run& run) {
                                               found.push_back(run);
                                           }),
              0);
    const std::vector<cluster_run> expected = {{5, 7}, {200, 200}, {65525, 65526}};
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(v.volume.writes(), 0);
}

// The runs complete before the unreadable sector (clusters 256-383) are
// handed on as found; a run reaching up to it is not, since it may go on there.
TEST(BadClusterList, AnUnreadableFatSectorStopsTheListing) {
    const std::vector<std::vector<int64_t>> cases = {
        {5, 6, 100, 300},
        {5, 6, 100, 250, 251, 252, 253, 254, 255, 300},
    };
    for (const std::vector<int64_t>& bad : cases) {
        stored_volume v;
        for (int64_t cluster : bad) {
            v.bad({cluster});
        }
        ASSERT_EQ(v.mount(), 0);
        faulty_endpoint endpoint(v.volume);
        endpoint.unreadable = {v.fat_sector_of(300), v.fat_sector_of(300) + v.sectors_per_fat()};
        v.partition.endpoint = &endpoint;
        log_capture log;
        std::vector<cluster_run> runs;
        std::vector<cluster_run> found;
        EXPECT_EQ(v.partition.collect_bad_runs(runs,
                                               [&found](const cluster_run& run) {
                                                   found.push_back(run);
                                               }),
                  -3);
        const std::vector<cluster_run> before = {{5, 6}, {100, 100}};
        EXPECT_EQ(found, before) << bad.size() << " bad clusters";
        EXPECT_TRUE(has_line(log.lines(), ";Can't read mark of cluster256"))
            << ::testing::PrintToString(log.lines());
    }
}

// One listed run, cluster by cluster: a cluster holding data or referred to
// keeps its entry and does not keep the rest of the run from being restored.
TEST(BadClusterList, RestoreMarksFreeClustersAndListsTheOthers) {
    stored_volume v;
    v.set_word(103, end_of_chain);  // a one-cluster file
    v.root_entry(0, "FILE    TXT", 103);
    v.root_entry(1, "EMPTYREFTXT", 105);  // names a cluster the FAT calls free
    v.set_word(120, 104);                 // a chain link to 104 in the second copy only
    v.set_word(104, end_of_chain, 1);
    v.set_word(120, end_of_chain, 0);
    v.root_entry(2, "CHAIN   TXT", 120);
    v.set_word(104, 0, 0);
    v.bad({107}, 0);  // half a mark: completed
    v.bad({109});     // already there
    const std::vector<uint8_t> before = v.volume.bytes();
    ASSERT_EQ(v.mount(), 0);
    log_capture log;
    int64_t restored = 0;
    int64_t not_restored = 0;
    const int64_t last = v.geometry.count_of_clusters + 1;
    const int32_t r =
        v.partition.mark_listed_bad({{100, 110}, {last - 2, last + 3}}, &restored, &not_restored);
    v.partition.flush();
    EXPECT_EQ(r, restore_incomplete);
    EXPECT_EQ(restored, 8 + 3);
    EXPECT_EQ(not_restored, 3 + 3);
    for (int64_t c :
         std::vector<int64_t>{100, 101, 102, 106, 107, 108, 109, 110, last - 2, last - 1, last}) {
        EXPECT_EQ(v.word(0, c) & 0x0FFFFFFF, bad_word) << c;
        EXPECT_EQ(v.word(1, c) & 0x0FFFFFFF, bad_word) << c;
    }
    EXPECT_EQ(v.word(0, 103), end_of_chain);
    EXPECT_EQ(v.word(1, 104), end_of_chain);
    EXPECT_EQ(v.word(0, 104), 0U);
    EXPECT_EQ(v.word(0, 105), 0U);
    const auto lines = log.lines();
    EXPECT_TRUE(has_line(lines, ";Cluster 103 not restored: it holds data"));
    EXPECT_TRUE(has_line(lines, ";Cluster 104 not restored: it holds data"));
    EXPECT_TRUE(has_line(lines, ";Cluster 105 not restored: the file system refers to it"));
    EXPECT_TRUE(has_line(lines, ";11 bad marks restored, 6 could not be restored"))
        << ::testing::PrintToString(lines);
    const auto broken = byte_rule::violations(before, v.volume.bytes(), byte_rule::mode::mark_bad);
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    // The walk counted every cluster: the stored free count is exact.
    EXPECT_EQ(v.free_count_stored(), static_cast<uint32_t>(v.free_in_copy_0()));
}

// ---- The steps of an un-marking ----------------------------------------------

struct steps_case {
    const char* name;
    verify_mode mode;
    std::set<int64_t> freed;  // of the bad clusters 100..105 and 150
};

struct steps_volume {
    // Clusters 100..105 and 150 are bad; a sector of 102 cannot be read, and
    // 104 stores what is written to its second sector with its bits flipped.
    steps_volume() {
        v.bad({100, 101, 102, 103, 104, 105, 150});
        for (int64_t c : {100, 101, 102, 103, 104, 105, 150}) {
            v.fill(c, 0xC3);
        }
        mounted = v.mount() == 0;
        endpoint.unreadable = {v.first_sector(102) + 2};
        endpoint.flipped = {v.first_sector(104) + 1};
        endpoint.progress = &progress;
        v.partition.endpoint = &endpoint;
        v.partition.attach_progress(&progress);
        before = v.volume.bytes();
        v.volume.reset_counts();
    }
    int32_t unmark(bad_mark_settings& settings) {
        bad_mark_steps steps(v.partition, settings, L"memory", progress);
        v.partition.freeing_steps = &steps;
        const int32_t good = 0;
        const int32_t r = v.partition.mark_clusters(-1, &good, -1);
        v.partition.freeing_steps = nullptr;
        v.partition.flush();
        return r;
    }
    // Sectors a marking with cluster tests may write: FAT sectors, the FSInfo
    // sector, and the sectors of clusters that were marked bad.
    bool allowed(int64_t sector) const {
        const int64_t fat_end = v.geometry.reserved_sectors + 2 * v.sectors_per_fat();
        if (sector == v.geometry.fsinfo_sector ||
            (sector >= v.geometry.reserved_sectors && sector < fat_end)) {
            return true;
        }
        for (int64_t c : {100, 101, 102, 103, 104, 105, 150}) {
            if (sector >= v.first_sector(c) &&
                sector < v.first_sector(c) + v.geometry.sectors_per_cluster) {
                return true;
            }
        }
        return false;
    }
    bool is_bad_in_both(int64_t c) const {
        return (v.word(0, c) & 0x0FFFFFFF) == bad_word && (v.word(1, c) & 0x0FFFFFFF) == bad_word;
    }
    bool is_free_in_both(int64_t c) const {
        return (v.word(0, c) & 0x0FFFFFFF) == 0 && (v.word(1, c) & 0x0FFFFFFF) == 0;
    }
    std::vector<std::string> fat_violations() const {
        const auto size = static_cast<size_t>(v.first_data() * kr_sector_size);
        return byte_rule::violations(before.data(), size, v.volume.bytes().data(), size,
                                     byte_rule::mode::mark_good);
    }

    bool mounted = false;
    Tprocess progress;  // outlives the partition, which reports to it
    stored_volume v;
    faulty_endpoint endpoint{v.volume};
    std::vector<uint8_t> before;
};

TEST(UnmarkSteps, ClustersThatFailTheirTestKeepTheirMarks) {
    const std::vector<steps_case> cases = {
        {"read", verify_mode::read, {100, 101, 103, 104, 105, 150}},
        {"write", verify_mode::write, {100, 101, 103, 105, 150}},
    };
    for (const steps_case& c : cases) {
        SCOPED_TRACE(c.name);
        steps_volume f;
        ASSERT_TRUE(f.mounted);
        stored_volume& v = f.v;
        bad_mark_settings settings;
        settings.backup_before_freeing = false;
        settings.verify = c.mode;
        log_capture log;
        EXPECT_EQ(f.unmark(settings), 0);
        for (int64_t cluster : {100, 101, 102, 103, 104, 105, 150}) {
            const bool freed = c.freed.count(cluster) != 0;
            EXPECT_EQ(f.is_free_in_both(cluster), freed) << cluster;
            EXPECT_EQ(f.is_bad_in_both(cluster), !freed) << cluster;
            if (c.mode == verify_mode::write && freed) {
                EXPECT_TRUE(v.all(cluster, 0x00)) << cluster << " is left zeroed";
            }
            if (c.mode == verify_mode::read) {
                EXPECT_TRUE(v.all(cluster, 0xC3)) << cluster << " is only read";
            }
        }
        const auto lines = log.lines();
        EXPECT_TRUE(has_line(lines, ";Cluster 102 keeps its bad mark: sector " +
                                        std::to_string(v.first_sector(102) + 2) +
                                        " cannot be read"))
            << ::testing::PrintToString(lines);
        const int64_t still_bad = 7 - static_cast<int64_t>(c.freed.size());
        EXPECT_TRUE(has_line(lines, ";" + std::to_string(c.freed.size()) + " clusters freed, " +
                                        std::to_string(still_bad) +
                                        " still bad, 0 kept because the file system refers to "
                                        "them, 0 bad marks were in one FAT copy only"));
        if (c.mode == verify_mode::write) {
            EXPECT_TRUE(has_line(lines, ";Cluster 104 keeps its bad mark: sector " +
                                            std::to_string(v.first_sector(104) + 1) +
                                            " reads back other bytes than were written"));
        }
        for (int64_t sector : v.volume.written_sectors()) {
            EXPECT_TRUE(f.allowed(sector)) << "sector " << sector << " was written";
        }
        const auto broken = f.fat_violations();
        EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    }
}

// A write that fails anywhere in the middle of the write test: the cluster it
// hits keeps its mark, no cluster is freed unless its whole test passed, and
// nothing outside the bad clusters is written.
TEST(UnmarkSteps, AWriteFailureInTheMiddleFreesOnlyFullyTestedClusters) {
    // Clusters 100..105 take writes 1-72 (3 patterns x 4 sectors each); the
    // walk then moves on to the FAT sector of cluster 150: the FSInfo count
    // made unknown (73), FAT sector 0 of both copies (74, 75); cluster 150
    // (76-87); at the end FAT sector 1 (88, 89) and the exact FSInfo count (90).
    const std::set<int64_t> metadata_writes = {73, 74, 75, 88, 89, 90};
    for (int64_t n : {1, 2, 5, 12, 13, 40, 72, 73, 74, 76, 80, 87, 88, 90}) {
        SCOPED_TRACE("failing write " + std::to_string(n));
        steps_volume f;
        ASSERT_TRUE(f.mounted);
        stored_volume& v = f.v;
        f.endpoint.unreadable.clear();
        f.endpoint.flipped.clear();
        v.volume.fail_write_at(n);
        bad_mark_settings settings;
        settings.backup_before_freeing = false;
        settings.verify = verify_mode::write;
        log_capture log;
        const int32_t r = f.unmark(settings);
        const int32_t error = v.partition.write_back_error;
        v.partition.write_back_error = 0;
        int64_t kept = 0;
        for (int64_t cluster : {100, 101, 102, 103, 104, 105, 150}) {
            if (f.is_free_in_both(cluster)) {
                EXPECT_TRUE(v.all(cluster, 0x00)) << cluster << " freed untested";
            } else {
                EXPECT_TRUE(f.is_bad_in_both(cluster)) << cluster;
                ++kept;
            }
        }
        if (metadata_writes.count(n) == 0) {
            // A data write failed: that cluster alone keeps its mark.
            EXPECT_EQ(r, 0);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(kept, 1);
        } else {
            // The FSInfo or a FAT write failed: the task reports it.
            EXPECT_TRUE(r != 0 || error != 0);
        }
        for (int64_t sector : v.volume.written_sectors()) {
            EXPECT_TRUE(f.allowed(sector)) << "sector " << sector << " was written";
        }
        const auto broken = f.fat_violations();
        EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    }
}

TEST(UnmarkSteps, ACancelDuringATestLeavesEveryUntestedClusterMarked) {
    steps_volume f;
    ASSERT_TRUE(f.mounted);
    f.endpoint.unreadable.clear();
    f.endpoint.flipped.clear();
    f.endpoint.cancel_on_read = f.v.first_sector(102) + 3;  // the last sector of 102
    bad_mark_settings settings;
    settings.backup_before_freeing = false;
    settings.verify = verify_mode::read;
    log_capture log;
    EXPECT_EQ(f.unmark(settings), -5);
    // 102 was read whole before the cancel was seen: it passed and is freed.
    for (int64_t cluster : {100, 101, 102}) {
        EXPECT_TRUE(f.is_free_in_both(cluster)) << cluster;
    }
    for (int64_t cluster : {103, 104, 105, 150}) {
        EXPECT_TRUE(f.is_bad_in_both(cluster)) << cluster;
    }
}

// The automatic backup: written once the first cluster is about to be freed,
// never when nothing will be freed, and a failure to write it frees nothing.
TEST(AutomaticBackup, WrittenOnlyBeforeAFreeAndNothingFreedWithoutIt) {
    const std::string dir = fat_image::temp_dir("automatic-backup");
    scoped_env state_home("XDG_STATE_HOME", dir);
    struct row {
        const char* name;
        bool referenced_only;  // the only bad cluster is the first cluster of a file
        bool folder_blocked;   // the state folder lies under a regular file
        int32_t result;
        bool backup_file;
    };
    const std::vector<row> rows = {
        {"frees", false, false, 0, true},
        {"frees nothing", true, false, 0, false},
        {"unwritable folder", false, true, backup_not_written, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string state = dir + "/" + r.name;
        fat_image::run("mkdir -p " + fat_image::quote(state));
        if (r.folder_blocked) {
            fat_image::run("touch " + fat_image::quote(state + "/quorvane"));
        }
        state_home.set(state);
        stored_volume v;
        if (r.referenced_only) {
            v.set_word(100, bad_word);
            v.root_entry(0, "FILE    TXT", 100);
        } else {
            v.bad({100, 101, 140});
        }
        ASSERT_EQ(v.mount(), 0);
        const std::vector<uint8_t> before = v.volume.bytes();
        bad_mark_settings settings;
        settings.output = std::make_shared<bad_mark_output>();
        Tprocess progress;
        bad_mark_steps steps(v.partition, settings, L"memory", progress);
        v.partition.freeing_steps = &steps;
        log_capture log;
        const int32_t good = 0;
        EXPECT_EQ(v.partition.mark_clusters(-1, &good, -1), r.result);
        v.partition.freeing_steps = nullptr;
        v.partition.flush();
        const std::string written = settings.output->backup_written;
        EXPECT_EQ(!written.empty(), r.backup_file);
        if (r.result != 0) {
            EXPECT_EQ(v.volume.bytes(), before) << "nothing is freed";
            EXPECT_EQ(v.volume.writes(), 0);
        }
        if (r.backup_file) {
            EXPECT_EQ(written.rfind(state + "/quorvane/backups/1234-ABCD_", 0), 0U) << written;
            const auto text = fat_image::run("cat " + fat_image::quote(written)).output;
            bad_cluster_backup backup;
            std::string error;
            ASSERT_TRUE(parse_backup(text, backup, error)) << error;
            EXPECT_EQ(backup.serial, "1234-ABCD");
            EXPECT_EQ(backup.clusters, v.geometry.count_of_clusters);
            const std::vector<cluster_run> runs = {{100, 101}, {140, 140}};
            EXPECT_EQ(backup.runs, runs);
        } else {
            EXPECT_NE(fat_image::run("ls " + fat_image::quote(state + "/quorvane/backups")).status,
                      0)
                << "no backup folder";
        }
    }
}

// What a run cut short while writing its automatic backup left in the
// backups folder (a temporary file of an automatic backup's name) is removed
// by the next automatic backup; any other file stays: another name, another
// pattern, a link (and what it leads to), a folder, a file below the folder.
// While another process writes in the folder, its temporary file stays.
TEST(AutomaticBackup, TheNextBackupRemovesLeftoversOfInterruptedOnesAndNothingElse) {
    const std::string dir = fat_image::temp_dir("backup-leftovers");
    scoped_env state_home("XDG_STATE_HOME", dir);
    const std::string folder = dir + "/quorvane/backups";
    const std::string outside = dir + "/outside.txt";
    ASSERT_EQ(fat_image::run("mkdir -p " + fat_image::quote(folder + "/sub") + " && touch " +
                             fat_image::quote(outside))
                  .status,
              0);
    enum kind_t { file, link, folder_entry, below };
    struct row {
        const char* name;
        kind_t kind;
        bool removed;
    };
    const std::vector<row> rows = {
        {"1234-ABCD_20250102T030405Z.txt.tmp-Ab3xYz", file, true},
        {"1234-ABCD_20250102T030405Z_2.txt.tmp-000000", file, true},
        {"FFFF-0000_20991231T235959Z_99.txt.tmp-zzzzzz", file, true},
        {"1234-ABCD_20250102T030405Z.txt", file, false},
        {"notes.txt.tmp-Ab3xYz", file, false},
        {"1234-ABCD_20250102T030405Z.txt.tmp-Ab3xY", file, false},
        {"1234-ABCD_20250102T030405Z.txt.tmp-Ab3xYz.bak", file, false},
        {"1234-abcd_20250102T030405Z.txt.tmp-Ab3xYz", file, false},
        {"1234-ABCD_20250102T030405Z_1.txt.tmp-Ab3xYz", file, false},
        {"1234-ABCD_20250102T030405Z.txt.tmp-link00", link, false},
        {"1234-ABCD_20250102T030405Z.txt.tmp-dir000", folder_entry, false},
        {"1234-ABCD_20250102T030405Z.txt.tmp-below0", below, false},
    };
    const auto path_of = [&](const row& r) {
        return folder + (r.kind == below ? "/sub/" : "/") + r.name;
    };
    for (const row& r : rows) {
        const std::string path = fat_image::quote(path_of(r));
        const std::string make = r.kind == link ? "ln -s " + fat_image::quote(outside) + " " + path
                                 : r.kind == folder_entry ? "mkdir " + path
                                                          : "echo part >" + path;
        ASSERT_EQ(fat_image::run(make).status, 0) << make;
    }
    const auto exists = [](const std::string& path) {
        return fat_image::run("test -e " + fat_image::quote(path) + " -o -L " +
                              fat_image::quote(path))
                   .status == 0;
    };
    const auto unmark = [] {
        stored_volume v;
        v.bad({100, 101, 140});
        EXPECT_EQ(v.mount(), 0);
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
        return settings.output->backup_written;
    };

    // Another process writing in the folder holds it: nothing goes yet.
    {
        const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_SH), 0);
        EXPECT_FALSE(unmark().empty()) << "the backup is written all the same";
        ::close(held);
        EXPECT_TRUE(exists(path_of(rows[0])));
    }
    const std::string written = unmark();
    EXPECT_EQ(written.rfind(folder + "/1234-ABCD_", 0), 0U) << written;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(exists(path_of(r)), !r.removed);
    }
    EXPECT_TRUE(exists(outside));
}

}  // namespace
