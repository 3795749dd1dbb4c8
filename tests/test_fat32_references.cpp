// Un-marking keeps the bad mark of every cluster the file system still refers
// to: the root directory's first cluster, a cluster another FAT entry (of
// either copy) links to, and the first cluster a directory entry names. The
// directory tree is built by hand in a synthetic volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/mounted_fat32.h"

namespace {

const int32_t good = 0;
constexpr uint32_t bad_word = 0x0FFFFFF7;
constexpr uint32_t end_of_chain = 0x0FFFFFFF;

// Clusters 2 to 10 are stored; the root directory is cluster 10.
synthetic_geometry tree_geometry() {
    synthetic_geometry g;
    g.root_cluster = 10;
    return g;
}

struct volume_with_tree : mounted_fat32 {
    volume_with_tree() : mounted_fat32(tree_geometry()) {}

    // Writes a 32-byte directory entry at index i of a one-sector cluster.
    void entry(int64_t cluster, int index, const char* name11, uint8_t attributes,
               uint32_t first_cluster) {
        const int64_t first_data = geometry.reserved_sectors + 2 * sectors_per_fat();
        uint8_t* e = volume.sector_data(first_data + cluster - 2) + index * 32;
        std::memcpy(e, name11, 11);
        e[11] = attributes;
        e[20] = static_cast<uint8_t>(first_cluster >> 16);
        e[21] = static_cast<uint8_t>(first_cluster >> 24);
        e[26] = static_cast<uint8_t>(first_cluster);
        e[27] = static_cast<uint8_t>(first_cluster >> 8);
    }
    // Fills a cluster with deleted entries, so that a directory's entries go
    // on in the next cluster of its chain (a zero entry would end it).
    void deleted_entries(int64_t cluster) {
        for (int i = 0; i < 16; ++i) {
            entry(cluster, i, "\xE5UNUSED    ", 0x20, 0);
        }
    }
    void bad(std::initializer_list<int64_t> clusters, int copy = -1) {
        for (int64_t c : clusters) {
            set_word(c, bad_word, copy);
        }
    }
};

TEST(References, KeptClustersAndTheirLines) {
    volume_with_tree v;
    // Root: a subdirectory, a one-cluster file, and entries that name clusters
    // without using them: a volume label, a deleted entry, a long-name part.
    v.entry(10, 0, "DATA       ", 0x08, 6);
    v.entry(10, 1, "SUB        ", 0x10, 3);
    v.entry(10, 2, "A       TXT", 0x20, 4);
    v.entry(10, 3, "\xE5OLD    TXT", 0x20, 7);
    v.entry(10, 4, "Bxxxxxxxxxx", 0x0F, 8);
    // SUB: dot entries, then a file; its chain goes on in cluster 9.
    v.deleted_entries(3);
    v.entry(3, 0, ".          ", 0x10, 3);
    v.entry(3, 1, "..         ", 0x10, 0);
    v.entry(3, 2, "B       BIN", 0x20, 5);
    v.entry(9, 0, "C       BIN", 0x20, 40);
    v.set_word(3, 9);
    v.set_word(9, end_of_chain);
    v.set_word(10, end_of_chain);
    // A file 20 -> 21 -> 22 whose middle cluster was marked bad, and a chain
    // 30 -> 31 that only the second copy still holds.
    v.set_word(20, 21);
    v.set_word(22, end_of_chain);
    v.set_word(30, 31, 1);
    v.set_word(31, end_of_chain, 1);
    v.bad({4, 5, 21, 40, 6, 7, 8, 50});
    v.bad({31}, 0);
    ASSERT_EQ(v.mount(), 0);
    log_capture capture;
    ASSERT_EQ(v.partition.mark_items(1, -1, &good, -1), 0);
    v.partition.flush();

    for (int64_t kept : {4, 5, 21, 40}) {
        EXPECT_EQ(v.word(0, kept), bad_word) << kept;
        EXPECT_EQ(v.word(1, kept), bad_word) << kept;
    }
    // 31 is bad in the first copy only, but the second copy links to it.
    EXPECT_EQ(v.word(0, 31), bad_word);
    EXPECT_EQ(v.word(1, 31), end_of_chain);
    for (int64_t freed : {6, 7, 8, 50}) {
        EXPECT_EQ(v.word(0, freed), 0u) << freed;
        EXPECT_EQ(v.word(1, freed), 0u) << freed;
    }
    const std::string n = std::to_string(v.partition.count_of_clusters + 1);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  ";Cluster 4 is the first cluster of /A.TXT",
                  ";Cluster 5 is the first cluster of /SUB/B.BIN",
                  ";Cluster 40 is the first cluster of /SUB/C.BIN",
                  ";Cluster 4 keeps its bad mark: the file system refers to it",
                  ";Cluster 5 keeps its bad mark: the file system refers to it",
                  ";Cluster 21 keeps its bad mark: the file system refers to it",
                  ";Cluster 31 keeps its bad mark: the file system refers to it",
                  ";Cluster 40 keeps its bad mark: the file system refers to it",
                  ";2-" + n + "\t; clusters are marked as good successfully.",
                  ";4 clusters freed, 5 kept because the file system refers to them, 0 bad marks "
                  "were in one FAT copy only",
                  ";Warning: the FAT copies differ in FAT sector 0 by more than bad marks; check "
                  "the volume with fsck.fat"}));
}

TEST(References, RootClusterMarkedBadKeepsItsMark) {
    volume_with_tree v;
    v.entry(10, 0, "A       TXT", 0x20, 4);
    v.set_word(4, end_of_chain);
    v.bad({10, 8});
    ASSERT_EQ(v.mount(), 0);
    log_capture capture;
    ASSERT_EQ(v.partition.mark_items(1, -1, &good, -1), 0);
    v.partition.flush();
    EXPECT_EQ(v.word(0, 10), bad_word);
    EXPECT_EQ(v.word(1, 10), bad_word);
    EXPECT_EQ(v.word(0, 8), 0u);
    EXPECT_EQ(capture.lines().front(),
              ";Cluster 10 keeps its bad mark: the root directory starts there");
}

TEST(References, LoopsEndTheirBranchOnly) {
    struct row {
        const char* name;
        void (*shape)(volume_with_tree&);
        std::string line;
    };
    const row rows[] = {
        // A subdirectory entry that names the root again.
        {"directory names its ancestor",
         [](volume_with_tree& v) {
             v.entry(10, 0, "SUB        ", 0x10, 3);
             v.entry(3, 0, "UP         ", 0x10, 10);
             v.entry(3, 1, "B       BIN", 0x20, 5);
             v.set_word(3, end_of_chain);
         },
         ";Directory walk: /SUB/UP: loop at cluster 10, not followed further"},
        // A directory whose chain runs in a circle: 3 -> 9 -> 3.
        {"chain in a circle",
         [](volume_with_tree& v) {
             v.entry(10, 0, "SUB        ", 0x10, 3);
             v.deleted_entries(3);
             v.deleted_entries(9);
             v.entry(3, 0, "B       BIN", 0x20, 5);
             v.set_word(3, 9);
             v.set_word(9, 3);
         },
         ";Directory walk: /SUB: loop at cluster 9, not followed further"},
    };
    for (const row& r : rows) {
        volume_with_tree v;
        v.set_word(10, end_of_chain);
        r.shape(v);
        v.bad({5, 8});
        ASSERT_EQ(v.mount(), 0);
        log_capture capture;
        EXPECT_EQ(v.partition.mark_items(1, -1, &good, -1), 0) << r.name;
        v.partition.flush();
        const std::vector<std::string> lines = capture.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), r.line), lines.end()) << r.name;
        EXPECT_EQ(v.word(0, 5), bad_word) << r.name << ": found before the loop";
        EXPECT_EQ(v.word(0, 8), 0u) << r.name;
    }
}

TEST(References, AnUnreadableDirectoryEndsItsBranch) {
    volume_with_tree v;
    v.entry(10, 0, "SUB        ", 0x10, 3);
    v.entry(10, 1, "FAR        ", 0x10, 60000);  // beyond the stored sectors
    v.entry(10, 2, "A       TXT", 0x20, 4);
    v.set_word(10, end_of_chain);
    v.set_word(3, end_of_chain);
    v.set_word(60000, end_of_chain);
    v.bad({4, 8});
    ASSERT_EQ(v.mount(), 0);
    log_capture capture;
    EXPECT_EQ(v.partition.mark_items(1, -1, &good, -1), 0);
    v.partition.flush();
    const std::vector<std::string> lines = capture.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  ";Directory walk: /FAR: cluster 60000 cannot be read, not followed further"),
        lines.end());
    EXPECT_EQ(v.word(0, 4), bad_word);
    EXPECT_EQ(v.word(0, 8), 0u);
}

TEST(References, APartialRangeStillSeesLinksFromTheWholeVolume) {
    volume_with_tree v;
    v.set_word(10, end_of_chain);
    v.set_word(60000, 100);  // a chain from far away into the range
    v.bad({100, 101});
    v.set_word(100, end_of_chain, 1);
    ASSERT_EQ(v.mount(), 0);
    log_capture capture;
    EXPECT_EQ(v.partition.mark_items(1, 90, &good, 110), 0);
    v.partition.flush();
    EXPECT_EQ(v.word(0, 100), bad_word);
    EXPECT_EQ(v.word(1, 100), end_of_chain);
    EXPECT_EQ(v.word(0, 101), 0u);
    EXPECT_EQ(v.word(1, 101), 0u);
}

}  // namespace
