// Power loss during an unmark: the writes of a real marking-good run on an
// mkfs.fat image are recorded, then the run is repeated with every write after
// the k-th failing, for every k. Each image left behind is judged by fsck.fat
// -n and mtools: every file reads back unchanged, no chain changed, and the
// only differences are the FAT sectors in flight (newer in the first copy) and
// the free-cluster count. A second run on it then leaves no bad mark in either
// copy, equal copies and a volume fsck.fat finds clean. Both over an endpoint
// of single-sector transfers and over one that moves runs of sectors, where
// the cut falls at every sector boundary inside a command too (a torn command
// keeps its first sectors, or its last ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fat32/partition_fat32.h"
#include "tests/support/fat_image.h"
#include "tests/support/little_endian.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_volume.h"

namespace {

constexpr int64_t entries_per_sector = 128;

// An endpoint over an in-memory image that records the sectors written and,
// once `writes_allowed` writes have gone through, fails every later write
// without storing it, as if the power had failed.
class power_cut_endpoint final : public kr_io_point {
public:
    explicit power_cut_endpoint(memory_volume& inner) : inner(inner) {}

    int write_sector(int64_t sector, const uint8_t* buffer) override {
        if (writes_allowed >= 0 && static_cast<int64_t>(written.size()) >= writes_allowed) {
            ++refused;
            return -1;
        }
        const int result = inner.write_sector(sector, buffer);
        if (result == 0) {
            written.push_back(sector);
        }
        return result;
    }
    int read_sector(int64_t sector, uint8_t* buffer) override {
        return inner.read_sector(sector, buffer);
    }

    memory_volume& inner;
    int64_t writes_allowed = -1;  // -1: no power cut
    std::vector<int64_t> written;
    int64_t refused = 0;
};

// An endpoint over an in-memory image that also reads and writes runs of
// sectors in one transfer, as the device endpoint does, and records them.
// The power fails once `writes_allowed` sectors have been written, inside a
// command too: as many of its sectors as allowed are stored, its first ones
// or, with tear_from_end, its last ones; the others are not.
class run_cut_endpoint final : public kr_io_point {
public:
    explicit run_cut_endpoint(memory_volume& inner) : inner(inner) {}

    int write_sector(int64_t sector, const uint8_t* buffer) override {
        return write_sectors(sector, 1, buffer);
    }
    int read_sector(int64_t sector, uint8_t* buffer) override {
        return inner.read_sector(sector, buffer);
    }
    int read_sectors(int64_t first, int64_t count, uint8_t* buffer) override {
        reads.emplace_back(first, count);
        for (int64_t i = 0; i < count; ++i) {
            if (inner.read_sector(first + i, buffer + i * 512) != 0) {
                return -1;
            }
        }
        return 0;
    }
    int write_sectors(int64_t first, int64_t count, const uint8_t* buffer) override {
        transfers.emplace_back(first, count);
        int64_t stored = count;
        if (writes_allowed >= 0) {
            stored = std::min(count, writes_allowed - static_cast<int64_t>(written.size()));
        }
        const int64_t from = tear_from_end ? count - stored : 0;
        for (int64_t i = from; i < from + stored; ++i) {
            if (inner.write_sector(first + i, buffer + i * 512) != 0) {
                return -1;
            }
            written.push_back(first + i);
        }
        if (stored < count) {
            ++refused;
            return -1;
        }
        return 0;
    }
    bool writes_runs() const override { return true; }

    memory_volume& inner;
    bool tear_from_end = false;
    int64_t writes_allowed = -1;                         // -1: no power cut
    std::vector<int64_t> written;                        // sector by sector
    std::vector<std::pair<int64_t, int64_t>> transfers;  // (first, count) of each write
    std::vector<std::pair<int64_t, int64_t>> reads;      // (first, count) of each run read
    int64_t refused = 0;
};

// Marks every cluster of the image good through the endpoint, as the unmark
// task does: mount, mark, flush, close.
int32_t unmark_all(kr_io_point& endpoint) {
    log_capture quiet;
    krPartitionFAT32 partition;
    partition.endpoint = &endpoint;
    if (partition.mount() != 0) {
        return -1000;
    }
    partition.attach_progress(nullptr);
    const int32_t good = 0;
    const int32_t result = partition.mark_items(1, -1, &good, -1);
    partition.flush();
    partition.close();
    return result;
}

struct stored_file {
    std::string name;
    std::vector<uint8_t> bytes;
};

class CrashConsistency : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new std::string(fat_image::temp_dir("power-cut"));
        image = new std::string(*dir + "/v.img");
        files = new std::vector<stored_file>();
        bad_clusters = new std::vector<int64_t>();

        ASSERT_EQ(fat_image::make(*image, 34000, 1).status, 0);
        ASSERT_EQ(fat_image::make_dir(*image, "DOCS").status, 0);
        // A first file, then bad clusters spread over several FAT sectors, then
        // files that are laid around them.
        files->push_back({"A.BIN", fat_image::pattern(70000, 1)});
        ASSERT_EQ(fat_image::put_file(*image, "A.BIN", files->back().bytes).status, 0);
        // FAT sectors 1 and 2, 4, 7, 10, and 13 to 15: runs of one to three;
        // then 234 and 468, each farther from the last than a write joins.
        *bad_clusters = {150,  151,  300,  520,  521,  522,   530,  900,
                         1400, 1700, 1801, 1950, 2040, 30000, 60000};
        ASSERT_TRUE(fat_image::mark_bad(*image, *bad_clusters));
        files->push_back({"B.BIN", fat_image::pattern(400000, 2)});
        files->push_back({"DOCS/C.TXT", fat_image::pattern(3000, 3)});
        files->push_back({"DOCS/D.BIN", fat_image::pattern(200000, 4)});
        for (size_t i = 1; i < files->size(); ++i) {
            ASSERT_EQ(fat_image::put_file(*image, (*files)[i].name, (*files)[i].bytes).status, 0);
        }
        original = new std::vector<uint8_t>();
        memory_volume loaded;
        ASSERT_TRUE(loaded.load(*image));
        *original = loaded.bytes();
    }
    static void TearDownTestSuite() {
        delete dir;
        delete image;
        delete files;
        delete bad_clusters;
        delete original;
    }

    static std::string* dir;
    static std::string* image;
    static std::vector<stored_file>* files;
    static std::vector<int64_t>* bad_clusters;
    static std::vector<uint8_t>* original;
};

std::string* CrashConsistency::dir = nullptr;
std::string* CrashConsistency::image = nullptr;
std::vector<stored_file>* CrashConsistency::files = nullptr;
std::vector<int64_t>* CrashConsistency::bad_clusters = nullptr;
std::vector<uint8_t>* CrashConsistency::original = nullptr;

// The lines fsck.fat may print about an image left by a cut run: the FAT
// copies differing, a wrong or unknown free-cluster count and the framing.
bool allowed_fsck_line(const std::string& line) {
    static const char* const allowed_starts[] = {
        "fsck.fat ",
        "FATs differ but appear to be intact.",
        "  Using first FAT.",
        "Free cluster summary wrong",
        "Free cluster summary uninitialized",
        "  Auto-correcting.",
        "Leaving filesystem unchanged.",
    };
    if (line.empty()) {
        return true;
    }
    for (const char* start : allowed_starts) {
        if (line.rfind(start, 0) == 0) {
            return true;
        }
    }
    // The closing summary: "<image>: N files, used/total clusters".
    return line.find(" files, ") != std::string::npos &&
           line.find(" clusters") != std::string::npos;
}

std::string files_summary(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    std::string summary;
    while (std::getline(lines, line)) {
        const size_t at = line.find(" files, ");
        if (at != std::string::npos) {
            const size_t colon = line.rfind(": ", at);
            summary = line.substr(colon == std::string::npos ? 0 : colon + 2, at - (colon + 2));
        }
    }
    return summary;
}

TEST_F(CrashConsistency, UnmarkWritesEachFatSectorFirstCopyThenSecond) {
    const fat_image::layout geo = fat_image::decode_layout(original->data());
    memory_volume memory{std::vector<uint8_t>(*original)};
    power_cut_endpoint endpoint(memory);
    ASSERT_EQ(unmark_all(endpoint), 0);

    std::set<int64_t> bad_fat_sectors;
    for (int64_t cluster : *bad_clusters) {
        bad_fat_sectors.insert(geo.reserved_sectors + cluster / entries_per_sector);
    }
    ASSERT_GE(bad_fat_sectors.size(), 4u);

    // The FSInfo sector (free count unknown), pairs (copy one, copy two) of
    // the same FAT sector, then the FSInfo sector again with the exact count.
    ASSERT_GE(endpoint.written.size(), 3u);
    EXPECT_EQ(endpoint.written.front(), geo.fsinfo_sector);
    std::set<int64_t> written_fat_sectors;
    size_t at = 1;
    while (at + 1 < endpoint.written.size() && endpoint.written[at] != geo.fsinfo_sector) {
        EXPECT_EQ(endpoint.written[at + 1], endpoint.written[at] + geo.sectors_per_fat)
            << "write " << at;
        written_fat_sectors.insert(endpoint.written[at]);
        at += 2;
    }
    EXPECT_EQ(written_fat_sectors, bad_fat_sectors);
    ASSERT_EQ(at + 1, endpoint.written.size());
    EXPECT_EQ(endpoint.written[at], geo.fsinfo_sector);

    // The exact count leaves fsck.fat nothing to say.
    const std::string done = *dir + "/done.img";
    ASSERT_TRUE(memory.save(done));
    const fat_image::command_result check = fat_image::fsck(done);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("Free cluster summary"), std::string::npos) << check.output;
}

void set_tear(power_cut_endpoint&, bool) {}
void set_tear(run_cut_endpoint& endpoint, bool from_end) {
    endpoint.tear_from_end = from_end;
}

// Cuts the run after every sector written, for each k from none to all; with
// runs set the endpoint moves runs of sectors and a cut may fall inside a
// command, which keeps its last sectors rather than its first with
// tear_from_end.
template <class Endpoint>
void cut_after_every_write(const std::string& dir, const std::string& image,
                           const std::vector<stored_file>& files,
                           const std::vector<int64_t>& bad_clusters,
                           const std::vector<uint8_t>& original_image, bool runs,
                           bool tear_from_end = false) {
    const std::vector<uint8_t>* original = &original_image;
    const std::vector<stored_file>* files_p = &files;
    const fat_image::layout geo = fat_image::decode_layout(original->data());
    int64_t total_writes = 0;
    {
        memory_volume memory{std::vector<uint8_t>(*original)};
        Endpoint endpoint(memory);
        ASSERT_EQ(unmark_all(endpoint), 0);
        total_writes = static_cast<int64_t>(endpoint.written.size());
    }
    ASSERT_GT(total_writes, 0);
    const std::set<int64_t> bad(bad_clusters.begin(), bad_clusters.end());
    const auto original_fat = [&](int copy, int64_t cluster) {
        const uint8_t* p = original->data() +
                           (geo.reserved_sectors + copy * geo.sectors_per_fat) * 512 + cluster * 4;
        return le::get32(p);
    };
    const std::string baseline = files_summary(fat_image::fsck(image).output);

    for (int64_t k = 0; k <= total_writes; ++k) {
        SCOPED_TRACE("power cut after write " + std::to_string(k));
        memory_volume memory{std::vector<uint8_t>(*original)};
        Endpoint endpoint(memory);
        set_tear(endpoint, tear_from_end);
        endpoint.writes_allowed = k;
        const int32_t result = unmark_all(endpoint);
        ASSERT_EQ(static_cast<int64_t>(endpoint.written.size()), k);
        if (k < total_writes) {
            EXPECT_GT(endpoint.refused, 0);
        } else {
            EXPECT_EQ(result, 0);
        }

        // FAT sectors whose first copy was changed but not yet their second.
        // A copy's command may also rewrite unchanged sectors next to the
        // changes, which the other copy's command need not cover.
        const auto first_copy_changed = [&](int64_t relative) {
            const size_t at = static_cast<size_t>((geo.reserved_sectors + relative) * 512);
            return !std::equal(original->begin() + static_cast<std::ptrdiff_t>(at),
                               original->begin() + static_cast<std::ptrdiff_t>(at + 512),
                               memory.bytes().begin() + static_cast<std::ptrdiff_t>(at));
        };
        std::set<int64_t> in_flight;
        std::set<int64_t> first_copy_ahead;  // written to the first copy, not since to the second
        for (int64_t sector : endpoint.written) {
            const int64_t relative = sector - geo.reserved_sectors;
            if (relative >= 0 && relative < geo.sectors_per_fat) {
                first_copy_ahead.insert(relative);
                if (first_copy_changed(relative)) {
                    in_flight.insert(relative);
                }
            } else if (relative >= geo.sectors_per_fat && relative < 2 * geo.sectors_per_fat) {
                first_copy_ahead.erase(relative - geo.sectors_per_fat);
                in_flight.erase(relative - geo.sectors_per_fat);
            }
        }
        if (runs && !in_flight.empty()) {
            // One command's range at most: adjacent sectors written to the
            // first copy and not yet to the second.
            bool one_range = true;
            for (int64_t s = *in_flight.begin(); s <= *in_flight.rbegin(); ++s) {
                one_range = one_range && first_copy_ahead.count(s) != 0;
            }
            EXPECT_TRUE(one_range);
            EXPECT_LE(*in_flight.rbegin() - *in_flight.begin() + 1,
                      fat_window::write_command_sectors);
        } else if (!runs) {
            EXPECT_LE(in_flight.size(), 1u);
        }

        const std::string left = dir + "/cut.img";
        ASSERT_TRUE(memory.save(left));

        // Entries: bad ones become free or stay bad, all others are untouched;
        // the second copy is behind only in the sector in flight.
        const std::vector<uint32_t> fat0 = fat_image::read_fat(left, 0);
        const std::vector<uint32_t> fat1 = fat_image::read_fat(left, 1);
        ASSERT_EQ(fat0.size(), fat1.size());
        for (int64_t cluster = 0; cluster < static_cast<int64_t>(fat0.size()); ++cluster) {
            const auto index = static_cast<size_t>(cluster);
            const uint32_t was = original_fat(0, cluster);
            if (bad.count(cluster) != 0) {
                EXPECT_TRUE(fat0[index] == was || fat0[index] == 0) << "cluster " << cluster;
            } else {
                ASSERT_EQ(fat0[index], was) << "cluster " << cluster;
            }
            const int64_t sector = cluster / entries_per_sector;
            if (in_flight.count(sector) != 0) {
                EXPECT_EQ(fat1[index], original_fat(1, cluster)) << "cluster " << cluster;
            } else {
                EXPECT_EQ(fat1[index], fat0[index]) << "cluster " << cluster;
            }
        }
        if (k == total_writes) {
            for (int64_t cluster : bad_clusters) {
                EXPECT_EQ(fat0[static_cast<size_t>(cluster)], 0u) << "cluster " << cluster;
            }
        }

        const fat_image::command_result check = fat_image::fsck(left);
        std::istringstream lines(check.output);
        std::string line;
        while (std::getline(lines, line)) {
            EXPECT_TRUE(allowed_fsck_line(line)) << line;
        }
        EXPECT_EQ(files_summary(check.output), baseline);
        if (k == total_writes) {
            EXPECT_EQ(check.status, 0) << check.output;
        }
        for (const stored_file& file : *files_p) {
            const auto back = fat_image::get_file(left, file.name);
            ASSERT_TRUE(back.has_value()) << file.name;
            EXPECT_TRUE(*back == file.bytes) << file.name;
        }

        // A second run on what the cut left finishes the job.
        endpoint.writes_allowed = -1;
        endpoint.written.clear();
        ASSERT_EQ(unmark_all(endpoint), 0);
        ASSERT_TRUE(memory.save(left));
        const std::vector<uint32_t> again0 = fat_image::read_fat(left, 0);
        const std::vector<uint32_t> again1 = fat_image::read_fat(left, 1);
        EXPECT_TRUE(again0 == again1) << "the copies end equal";
        for (int64_t cluster : bad_clusters) {
            EXPECT_EQ(again0[static_cast<size_t>(cluster)], 0u) << "cluster " << cluster;
            EXPECT_EQ(again1[static_cast<size_t>(cluster)], 0u) << "cluster " << cluster;
        }
        const fat_image::command_result final_check = fat_image::fsck(left);
        EXPECT_EQ(final_check.status, 0) << final_check.output;
        // Even when the cut fell on the last write and left nothing to free,
        // the second run leaves the exact free count.
        EXPECT_EQ(final_check.output.find("Free cluster summary"), std::string::npos)
            << final_check.output;
        EXPECT_EQ(files_summary(final_check.output), baseline);
        for (const stored_file& file : *files_p) {
            const auto back = fat_image::get_file(left, file.name);
            ASSERT_TRUE(back.has_value()) << file.name;
            EXPECT_TRUE(*back == file.bytes) << file.name;
        }
    }
}

TEST_F(CrashConsistency, EveryPowerCutLeavesFilesAndChainsIntact) {
    cut_after_every_write<power_cut_endpoint>(*dir, *image, *files, *bad_clusters, *original,
                                              false);
}

TEST_F(CrashConsistency, EveryPowerCutInsideOrBetweenCommandsLeavesFilesAndChainsIntact) {
    cut_after_every_write<run_cut_endpoint>(*dir, *image, *files, *bad_clusters, *original, true);
}

TEST_F(CrashConsistency, EveryTornCommandThatKeepsItsLastSectorsLeavesFilesAndChainsIntact) {
    cut_after_every_write<run_cut_endpoint>(*dir, *image, *files, *bad_clusters, *original, true,
                                            true);
}

// The changed FAT sectors are 1, 2, 4, 7, 10, 13 to 15, 234 and 468: the
// first eight join in one command with the unchanged sectors between them,
// the last two are farther from the rest than a gap the plan writes, and
// each copy's commands start and end on 4 KiB of the image where the FAT
// allows: the image has 523 sectors a FAT, so the second copy's 4 KiB lie
// three sectors off the first's, and its commands differ from the first's.
TEST_F(CrashConsistency, UnmarkWritesThePlanFirstCopyThenSecondAndReadsTheFatTwice) {
    const fat_image::layout geo = fat_image::decode_layout(original->data());
    ASSERT_EQ(geo.reserved_sectors, 32);
    ASSERT_EQ(geo.sectors_per_fat, 523);
    ASSERT_LT(geo.sectors_per_fat, fat_window::read_ahead_sectors);
    memory_volume memory{std::vector<uint8_t>(*original)};
    run_cut_endpoint endpoint(memory);
    ASSERT_EQ(unmark_all(endpoint), 0);

    // The FSInfo sector (free count unknown), each command to the first copy
    // and then the second copy's command over the same changes, the FSInfo
    // sector again. The second copy starts at 555: its first command starts
    // there, the FAT's first sector, and ends on 576.
    const std::vector<std::pair<int64_t, int64_t>> expected{
        {geo.fsinfo_sector, 1}, {32, 16}, {555, 21}, {264, 8}, {784, 8}, {496, 8}, {1016, 8},
        {geo.fsinfo_sector, 1}};
    EXPECT_EQ(endpoint.transfers, expected);
    // The reading pass reads each copy whole; the second pass reads, from
    // both copies, the range the two copies' commands cover together, once,
    // and writes it from that read.
    const std::vector<std::pair<int64_t, int64_t>> reads{{32, 523}, {555, 523}, {32, 21},
                                                         {555, 21}, {261, 11},  {784, 11},
                                                         {493, 11}, {1016, 11}};
    EXPECT_EQ(endpoint.reads, reads);

    const std::string done = *dir + "/done-runs.img";
    ASSERT_TRUE(memory.save(done));
    const fat_image::command_result check = fat_image::fsck(done);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("Free cluster summary"), std::string::npos) << check.output;
}

// The free clusters of FAT copy one of an image in memory, and the count
// its FSInfo sector holds.
int64_t free_clusters(const std::vector<uint8_t>& bytes, const fat_image::layout& geo) {
    int64_t free = 0;
    for (int64_t cluster = 2; cluster < geo.count_of_clusters + 2; ++cluster) {
        free += le::get32(bytes.data() + geo.reserved_sectors * 512 + cluster * 4) == 0 ? 1 : 0;
    }
    return free;
}

uint32_t fsinfo_count(const std::vector<uint8_t>& bytes, const fat_image::layout& geo) {
    return le::get32(bytes.data() + geo.fsinfo_sector * 512 + 488);
}

// A walk of the whole FAT that changes no entry (the run after a cut at the
// last write, with nothing left to free; a restore of clusters that hold
// data) still writes the exact free count where the FSInfo sector's count is
// not right, unknown or wrong, and writes nothing where it is, nor where the
// copies disagree on which clusters are free.
TEST_F(CrashConsistency, AWalkThatChangesNoEntryStillSetsTheExactFreeCount) {
    const fat_image::layout geo = fat_image::decode_layout(original->data());
    // The volume once its bad marks are freed: nothing is left to free.
    memory_volume freed{std::vector<uint8_t>(*original)};
    {
        power_cut_endpoint endpoint(freed);
        ASSERT_EQ(unmark_all(endpoint), 0);
    }
    const int64_t exact = free_clusters(freed.bytes(), geo);
    ASSERT_EQ(fsinfo_count(freed.bytes(), geo), static_cast<uint32_t>(exact));

    struct row {
        const char* name;
        uint32_t stored;             // the FSInfo count the walk finds
        bool restore;                // a restore of a cluster that holds data, else an unmark
        bool copies_differ = false;  // a cluster free in copy one ends a chain in copy two
    };
    const uint32_t unknown = 0xFFFFFFFF;
    const auto wrong = static_cast<uint32_t>(exact + 7);
    const auto right = static_cast<uint32_t>(exact);
    const std::vector<row> rows = {
        {"unmark, count unknown", unknown, false},
        {"unmark, count wrong", wrong, false},
        {"unmark, count right", right, false},
        {"restore, count unknown", unknown, true},
        {"restore, count right", right, true},
        // No count is right where the copies disagree on what is free.
        {"unmark, count unknown, copies differ", unknown, false, true},
        {"restore, count wrong, copies differ", wrong, true, true},
    };
    const int64_t last_cluster = geo.count_of_clusters + 1;
    const int64_t copy_two_entry =
        (geo.reserved_sectors + geo.sectors_per_fat) * 512 + last_cluster * 4;
    ASSERT_EQ(le::get32(freed.bytes().data() + copy_two_entry), 0u);
    // The first cluster after the root directory's, which the file system
    // uses: a restore leaves it as it is.
    const int64_t data_cluster = fat_image::decode_layout(original->data()).root_cluster + 1;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        memory_volume memory{std::vector<uint8_t>(freed.bytes())};
        le::put32(memory.bytes().data() + geo.fsinfo_sector * 512 + 488, r.stored);
        if (r.copies_differ) {
            le::put32(memory.bytes().data() + copy_two_entry, 0x0FFFFFFF);
        }
        const std::vector<uint8_t> before = memory.bytes();
        power_cut_endpoint endpoint(memory);
        {
            log_capture quiet;
            krPartitionFAT32 partition;
            partition.endpoint = &endpoint;
            ASSERT_EQ(partition.mount(), 0);
            partition.attach_progress(nullptr);
            if (r.restore) {
                int64_t restored = 0;
                int64_t not_restored = 0;
                partition.mark_listed_bad({{data_cluster, data_cluster}}, &restored, &not_restored);
                EXPECT_EQ(restored, 0);
                EXPECT_EQ(not_restored, 1);
            } else {
                const int32_t good = 0;
                EXPECT_EQ(partition.mark_items(1, -1, &good, -1), 0);
            }
            partition.flush();
            partition.close();
            EXPECT_EQ(partition.write_back_error, 0);
        }
        const bool rewritten = r.stored != right && !r.copies_differ;
        EXPECT_EQ(fsinfo_count(memory.bytes(), geo), rewritten ? right : r.stored);
        const std::vector<int64_t> expected_writes =
            rewritten ? std::vector<int64_t>{geo.fsinfo_sector} : std::vector<int64_t>{};
        EXPECT_EQ(endpoint.written, expected_writes);
        // Nothing but the count changed.
        std::vector<uint8_t> after = memory.bytes();
        le::put32(after.data() + geo.fsinfo_sector * 512 + 488, r.stored);
        EXPECT_TRUE(after == before);
    }
}

}  // namespace
