// Damaged FAT32 images through the real quorvane-cli: boot sectors that claim
// more than the medium holds, cut images, FAT copies that differ, bad marks
// on clusters the file system still uses. Every row is judged byte for byte
// against the image before the run by the independent byte rule of
// tests/support/byte_rule, and then by what the row itself expects.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/byte_rule.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/little_endian.h"
#include "tests/support/row_name.h"

namespace {

constexpr uint32_t bad_word = 0x0FFFFFF7;

// Clusters marked bad in both copies on every row's image: far from the
// files, in three different FAT sectors, holding no data.
const std::vector<int64_t> free_bad = {5000, 5001, 9000, 40000};

// One prepared image: mkfs.fat, a subdirectory and four files, the free bad
// clusters above; and what is known about it.
struct volume {
    std::string dir;
    std::string image;
    fat_image::layout geo;
    std::map<std::string, std::vector<uint8_t>> files;  // path -> contents
    std::vector<int64_t> chain;                         // CHAIN.BIN's clusters
    int64_t one = 0;                                    // ONE.TXT (one cluster)
    int64_t long_file = 0;                              // SUB/Long Name File.txt (one cluster)
    int64_t sub = 0;                                    // SUB's first cluster
    // Placeholders of the row's lines: "{name}" becomes names[name].
    std::map<std::string, std::string> names;

    void set_entry(int copy, int64_t cluster, uint32_t word) const {
        ASSERT_TRUE(fat_image::write_entry(image, copy, cluster, word)) << cluster;
    }
    void set_both(int64_t cluster, uint32_t word) const {
        set_entry(0, cluster, word);
        set_entry(1, cluster, word);
    }
    void patch32(int64_t offset, uint32_t value) const {
        std::vector<uint8_t> bytes(4);
        le::put32(bytes.data(), value);
        ASSERT_TRUE(fat_image::write_bytes(image, offset, bytes));
    }
    void cut(int64_t length) const { std::filesystem::resize_file(image, length); }
};

// What a row expects of the FAT after the run.
struct expectation {
    // Entries (copy, cluster) that must change; every other FAT entry keeps
    // its stored word. The direction is the byte rule's.
    std::set<std::pair<int, int64_t>> changed;
    // Clusters that must still be bad in both copies (also implied by
    // changed; named for a readable failure).
    std::vector<int64_t> kept;
};

expectation free_bad_changed() {
    expectation e;
    for (int64_t c : free_bad) {
        e.changed.insert({0, c});
        e.changed.insert({1, c});
    }
    return e;
}

struct damage_row {
    std::string name;
    // Damages the prepared image and says which entries must change.
    std::function<expectation(volume&)> damage;
    std::vector<std::string> command;  // "{img}" stands for the image
    int status;
    std::vector<std::string> out;  // whole lines that standard output must hold
    std::vector<std::string> err;  // consecutive lines that standard error must hold
    byte_rule::mode mode;
    // Further checks of the row, after the common ones.
    std::function<void(const volume&, const cli_runner::result&)> check;
};

std::string expand(std::string text, const volume& vol) {
    for (const auto& [key, value] : vol.names) {
        const std::string token = "{" + key + "}";
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
            text.replace(at, token.size(), value);
            at += value.size();
        }
    }
    return text;
}

std::vector<std::string> expand_all(const std::vector<std::string>& lines, const volume& vol) {
    std::vector<std::string> result;
    for (const auto& line : lines) {
        result.push_back(expand(line, vol));
    }
    return result;
}

void prepare(volume& vol) {
    vol.dir = fat_image::temp_dir("damaged");
    vol.image = vol.dir + "/vol.img";
    auto made = fat_image::make(vol.image, 34000);
    ASSERT_EQ(made.status, 0) << made.output;
    auto mkdir = fat_image::make_dir(vol.image, "SUB");
    ASSERT_EQ(mkdir.status, 0) << mkdir.output;
    vol.files = {{"ONE.TXT", fat_image::pattern(300, 1)},
                 {"CHAIN.BIN", fat_image::pattern(5 * 512 - 100, 2)},
                 {"SUB/Long Name File.txt", fat_image::pattern(400, 3)},
                 {"SUB/TWO.BIN", fat_image::pattern(1300, 4)}};
    for (const auto& [name, bytes] : vol.files) {
        auto put = fat_image::put_file(vol.image, name, bytes);
        ASSERT_EQ(put.status, 0) << put.output;
    }
    auto geo = fat_image::read_layout(vol.image);
    ASSERT_TRUE(geo.has_value());
    vol.geo = *geo;
    ASSERT_EQ(vol.geo.sectors_per_cluster, 1);
    ASSERT_GT(vol.geo.count_of_clusters, 40000);

    auto one = fat_image::first_cluster_of(vol.image, "/ONE.TXT");
    auto chain = fat_image::first_cluster_of(vol.image, "/CHAIN.BIN");
    auto long_file = fat_image::first_cluster_of(vol.image, "/SUB/Long Name File.txt");
    auto sub = fat_image::first_cluster_of(vol.image, "/SUB");
    ASSERT_TRUE(one && chain && long_file && sub);
    vol.one = *one;
    vol.long_file = *long_file;
    vol.sub = *sub;
    vol.chain = fat_image::chain_of(vol.image, 0, *chain);
    ASSERT_EQ(vol.chain.size(), 5u);
    ASSERT_EQ(fat_image::chain_of(vol.image, 0, vol.one).size(), 1u);
    ASSERT_EQ(fat_image::chain_of(vol.image, 0, vol.long_file).size(), 1u);
    // The files lie in the first FAT sector, far from the free bad clusters.
    for (int64_t c : {vol.one, vol.long_file, vol.sub, vol.chain.back()}) {
        ASSERT_LT(c, 100);
    }

    ASSERT_TRUE(fat_image::mark_bad(vol.image, free_bad));
    // The entries changed behind the free count's back: mark it unknown.
    vol.patch32(vol.geo.fsinfo_sector * 512 + 488, 0xFFFFFFFF);

    vol.names = {{"img", vol.image},
                 {"one", std::to_string(vol.one)},
                 {"long", std::to_string(vol.long_file)},
                 {"sub", std::to_string(vol.sub)},
                 {"chain2", std::to_string(vol.chain[2])},
                 {"last", std::to_string(vol.geo.count_of_clusters + 1)},
                 {"total", std::to_string(vol.geo.total_sectors)},
                 {"medium", std::to_string(vol.geo.total_sectors)}};
}

int64_t free_clusters(const std::string& image, int copy) {
    const auto geo = fat_image::read_layout(image);
    const std::vector<uint32_t> fat = fat_image::read_fat(image, copy);
    int64_t count = 0;
    for (int64_t c = 2; c <= geo->count_of_clusters + 1; ++c) {
        count += (fat[static_cast<size_t>(c)] & 0x0FFFFFFF) == 0 ? 1 : 0;
    }
    return count;
}

// ---- damage of the rows --------------------------------------------------------

// The boot sector claims more sectors than the image holds.
expectation claim_a_few_more_sectors(volume& vol) {
    // mkfs.fat leaves some entries to spare at the end of the FAT: stay
    // within them so that the FAT-too-small refusal does not come first.
    const int64_t spare = vol.geo.sectors_per_fat * 128 - (vol.geo.count_of_clusters + 2);
    EXPECT_GE(spare, 1);
    const int64_t total = vol.geo.total_sectors + std::min<int64_t>(spare, 8);
    vol.patch32(32, static_cast<uint32_t>(total));
    vol.names["total"] = std::to_string(total);
    return {};
}

// Eight times the sectors and a FAT that would hold their clusters: the FAT
// copies themselves now reach past the end of the image.
expectation claim_a_large_fat(volume& vol) {
    const int64_t total = vol.geo.total_sectors * 8;
    vol.patch32(32, static_cast<uint32_t>(total));
    vol.patch32(36, 70000);
    vol.names["total"] = std::to_string(total);
    return {};
}

std::function<expectation(volume&)> cut_at(std::function<int64_t(const volume&)> length) {
    return [length](volume& vol) {
        const int64_t bytes = length(vol);
        vol.cut(bytes);
        vol.names["medium"] = std::to_string(bytes / 512);
        return expectation{};
    };
}

int64_t inside_copy_1(const volume& vol) {
    return (vol.geo.reserved_sectors + vol.geo.sectors_per_fat / 2) * 512;
}
int64_t inside_copy_2(const volume& vol) {
    return (vol.geo.reserved_sectors + vol.geo.sectors_per_fat + vol.geo.sectors_per_fat / 2) * 512;
}
// Not on a sector boundary: the partial last sector is no sector of the medium.
int64_t inside_data(const volume& vol) {
    return (vol.geo.first_data_sector + 1000) * 512 + 100;
}

std::function<expectation(volume&)> too_many_clusters(uint32_t sectors_per_fat) {
    return [sectors_per_fat](volume& vol) {
        vol.patch32(32, 0xFFFFFFFF);
        vol.patch32(36, sectors_per_fat);
        const int64_t clusters = int64_t{0xFFFFFFFF} - vol.geo.reserved_sectors -
                                 2 * static_cast<int64_t>(sectors_per_fat);
        // The FAT would hold an entry for each of them.
        EXPECT_GE(static_cast<int64_t>(sectors_per_fat) * 128, clusters + 2);
        vol.names["clusters"] = std::to_string(clusters);
        return expectation{};
    };
}

// Copy 2 differs from copy 1 in two FAT sectors that hold bad marks: a chain
// 5010 -> 5011 -> 5012 -> 5013 that only copy 2 has, its last cluster bad in
// both; and CHAIN.BIN's entries zeroed in copy 1 only, next to a bad mark at
// cluster 100.
void make_copies_differ(volume& vol) {
    vol.set_entry(1, 5010, 5011);
    vol.set_entry(1, 5011, 5012);
    vol.set_entry(1, 5012, 5013);
    vol.set_both(5013, bad_word);
    for (int64_t c : vol.chain) {
        vol.set_entry(0, c, 0);
    }
    vol.set_both(100, bad_word);
}

expectation copies_differ(volume& vol) {
    make_copies_differ(vol);
    expectation e = free_bad_changed();
    e.changed.insert({0, 100});
    e.changed.insert({1, 100});
    e.kept = {5013};
    return e;
}

// Bad marks that an interrupted earlier run left in one copy.
void mark_one_copy_only(volume& vol) {
    vol.set_entry(1, 6000, bad_word);
    vol.set_entry(1, 6001, bad_word);
    vol.set_entry(0, 7000, bad_word);
}

expectation one_copy_only(volume& vol) {
    mark_one_copy_only(vol);
    expectation e = free_bad_changed();
    e.changed.insert({1, 6000});
    e.changed.insert({1, 6001});
    e.changed.insert({0, 7000});
    return e;
}

expectation root_cluster_bad(volume& vol) {
    vol.set_both(vol.geo.root_cluster, bad_word);
    expectation e = free_bad_changed();
    e.kept = {vol.geo.root_cluster};
    return e;
}

expectation chain_links_to_bad(volume& vol) {
    vol.set_both(vol.chain[2], bad_word);
    expectation e = free_bad_changed();
    e.kept = {vol.chain[2]};
    return e;
}

expectation root_file_first_cluster_bad(volume& vol) {
    vol.set_both(vol.one, bad_word);
    expectation e = free_bad_changed();
    e.kept = {vol.one};
    return e;
}

expectation sub_file_first_cluster_bad(volume& vol) {
    vol.set_both(vol.long_file, bad_word);
    expectation e = free_bad_changed();
    e.kept = {vol.long_file};
    return e;
}

expectation mark_one_copy_only_for_listing(volume& vol) {
    mark_one_copy_only(vol);
    return {};
}

expectation nothing_else(volume&) {
    return free_bad_changed();
}

expectation nothing_changes(volume&) {
    return {};
}

expectation copy_2_chain_under_mark_bad(volume& vol) {
    make_copies_differ(vol);
    return {};
}

expectation mark_bad_beside_differing_copies(volume& vol) {
    make_copies_differ(vol);
    expectation e;
    for (int64_t c : {5020, 5021, 5022}) {
        e.changed.insert({0, c});
        e.changed.insert({1, c});
    }
    return e;
}

// The byte offset of SUB's first cluster and its free entry slots (first byte 0).
std::pair<int64_t, std::vector<int64_t>> sub_free_slots(const volume& vol) {
    const int64_t at = (vol.geo.first_data_sector + (vol.sub - 2)) * 512;
    const std::vector<uint8_t> bytes = fat_image::read_bytes(vol.image, at, 512);
    std::vector<int64_t> slots;
    for (int64_t slot = 0; slot < 16 && bytes.size() == 512; ++slot) {
        if (bytes[static_cast<size_t>(slot * 32)] == 0) {
            slots.push_back(at + slot * 32);
        }
    }
    return {at, slots};
}

// SUB's cluster holds no end-of-directory mark (its free slots become
// deleted entries), so the walk follows its chain, which links to itself.
expectation directory_chain_loop(volume& vol) {
    const auto [at, slots] = sub_free_slots(vol);
    EXPECT_FALSE(slots.empty());
    for (int64_t slot : slots) {
        std::vector<uint8_t> deleted(32, 0);
        deleted[0] = 0xE5;
        EXPECT_TRUE(fat_image::write_bytes(vol.image, slot, deleted));
    }
    vol.set_both(vol.sub, static_cast<uint32_t>(vol.sub));
    return free_bad_changed();
}

// A directory entry LOOP in SUB names SUB itself.
expectation directory_entry_loop(volume& vol) {
    const auto [at, slots] = sub_free_slots(vol);
    EXPECT_FALSE(slots.empty());
    if (slots.empty()) {
        return {};
    }
    std::vector<uint8_t> entry(32, 0);
    const char name[] = "LOOP       ";
    std::copy(name, name + 11, entry.begin());
    entry[11] = 0x10;
    le::put16(entry.data() + 20, static_cast<uint16_t>(vol.sub >> 16));
    le::put16(entry.data() + 26, static_cast<uint16_t>(vol.sub));
    EXPECT_TRUE(fat_image::write_bytes(vol.image, slots.front(), entry));
    return free_bad_changed();
}

// SUB goes on in FAT copy 2 only (as a crash between another program's two
// copy writes leaves it): its first cluster is full (free slots deleted) and
// links to cluster 6100 in copy 2, which holds HIDDEN.TXT; in copy 1 SUB ends
// at its first cluster and 6100 is free. HIDDEN.TXT starts at cluster 6200,
// marked bad in both copies.
constexpr int64_t copy_2_directory_cluster = 6100;
constexpr int64_t copy_2_file_cluster = 6200;

void continue_sub_in_copy_2(volume& vol) {
    const auto [at, slots] = sub_free_slots(vol);
    EXPECT_FALSE(slots.empty());
    for (int64_t slot : slots) {
        std::vector<uint8_t> deleted(32, 0);
        deleted[0] = 0xE5;
        EXPECT_TRUE(fat_image::write_bytes(vol.image, slot, deleted));
    }
    std::vector<uint8_t> cluster(512, 0);
    const char name[] = "HIDDEN  TXT";
    std::copy(name, name + 11, cluster.begin());
    cluster[11] = 0x20;
    le::put16(cluster.data() + 20, static_cast<uint16_t>(copy_2_file_cluster >> 16));
    le::put16(cluster.data() + 26, static_cast<uint16_t>(copy_2_file_cluster));
    le::put32(cluster.data() + 28, 100);
    EXPECT_TRUE(fat_image::write_bytes(
        vol.image, (vol.geo.first_data_sector + copy_2_directory_cluster - 2) * 512, cluster));
    vol.set_entry(1, vol.sub, static_cast<uint32_t>(copy_2_directory_cluster));
    vol.set_entry(1, copy_2_directory_cluster, 0x0FFFFFFF);
    vol.set_both(copy_2_file_cluster, bad_word);
}

expectation directory_continued_in_copy_2(volume& vol) {
    continue_sub_in_copy_2(vol);
    expectation e = free_bad_changed();
    e.kept = {copy_2_file_cluster};
    return e;
}

// A file whose chain goes on in copy 2 only: ONE.TXT links to cluster 6300
// there. Marking 6300 bad is refused naming ONE.TXT.
expectation file_continued_in_copy_2(volume& vol) {
    vol.set_entry(1, vol.one, 6300);
    vol.set_entry(1, 6300, 0x0FFFFFFF);
    const int64_t block = vol.geo.first_data_sector + 6300 - 2;
    vol.names["block6300"] = std::to_string(block);
    vol.names["list"] = vol.dir + "/blocks.txt";
    std::ofstream(vol.names["list"]) << block << "\n";
    return {};
}

// ---- row checks ---------------------------------------------------------------

void no_run_lines(const volume&, const cli_runner::result& r) {
    for (const auto& line : r.out) {
        EXPECT_EQ(line.find("\t; bad"), std::string::npos) << "phantom run: " << line;
    }
}

void warns_once(const volume&, const cli_runner::result& r) {
    const std::string prefix = ";Warning: the FAT copies differ in FAT sector ";
    ASSERT_EQ(cli_runner::count_prefixed(r.out, prefix), 1);
    for (const auto& line : r.out) {
        if (line.rfind(prefix, 0) == 0) {
            // Either of the two differing sectors (cluster 100 or 5010 lies there).
            const std::string rest = line.substr(prefix.size());
            const bool named = rest.rfind("0 by more than bad marks; ", 0) == 0 ||
                               rest.rfind("39 by more than bad marks; ", 0) == 0;
            EXPECT_TRUE(named) << line;
            EXPECT_EQ(rest.substr(rest.find(';')), "; check the volume with fsck.fat") << line;
        }
    }
}

void copies_end_equal(const volume& vol, const cli_runner::result&) {
    EXPECT_TRUE(fat_image::fats_equal(vol.image));
}

void root_still_readable(const volume& vol, const cli_runner::result&) {
    auto listing =
        fat_image::run("MTOOLS_SKIP_CHECK=1 mdir -i " + fat_image::quote(vol.image) + " ::/");
    EXPECT_EQ(listing.status, 0) << listing.output;
    EXPECT_NE(listing.output.find("ONE      TXT"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("SUB"), std::string::npos) << listing.output;
    auto fsck = fat_image::fsck(vol.image);
    EXPECT_EQ(fsck.output.find("Contains a free cluster"), std::string::npos) << fsck.output;
}

void clean_and_readable(const volume& vol, const cli_runner::result&) {
    auto fsck = fat_image::fsck(vol.image);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_TRUE(fat_image::fats_equal(vol.image));
    for (const auto& [name, bytes] : vol.files) {
        auto back = fat_image::get_file(vol.image, name);
        ASSERT_TRUE(back.has_value()) << name;
        EXPECT_TRUE(*back == bytes) << name << " reads back different";
    }
}

// The directory walk's line names the file by its long or its short names.
std::function<void(const volume&, const cli_runner::result&)> names_first_cluster_of(
    std::string path) {
    return [path](const volume& vol, const cli_runner::result& r) {
        const auto cluster = fat_image::first_cluster_of(vol.image, path);
        const auto short_path = fat_image::short_path_of(vol.image, path);
        ASSERT_TRUE(cluster && short_path);
        const std::string head =
            ";Cluster " + std::to_string(*cluster) + " is the first cluster of ";
        EXPECT_TRUE(cli_runner::has_line(r.out, head + path) ||
                    cli_runner::has_line(r.out, head + *short_path))
            << "no line " << head << path << " (or " << *short_path << ")";
        EXPECT_EQ(cli_runner::count_prefixed(r.out, head), 1);
        copies_end_equal(vol, r);
    };
}

// The run lines of a listing are exactly these.
std::function<void(const volume&, const cli_runner::result&)> runs_are(
    std::vector<std::string> expected) {
    return [expected](const volume&, const cli_runner::result& r) {
        std::vector<std::string> runs;
        for (const auto& line : r.out) {
            if (line.find("\t; bad") != std::string::npos) {
                runs.push_back(line);
            }
        }
        EXPECT_EQ(runs, expected);
    };
}

std::string count_line(int freed, int kept, int one_copy) {
    std::ostringstream line;
    line << ';' << freed << " clusters freed, " << kept
         << " kept because the file system refers to them, " << one_copy
         << " bad marks were in one FAT copy only";
    return line.str();
}

const std::string refusal = "ERROR:total_sectors beyond end of medium";

std::vector<damage_row> rows() {
    using byte_rule::mode;
    const std::vector<std::string> unmark = {"unmark", "{img}"};
    const std::vector<std::string> bad_runs = {"bad-runs", "{img}"};
    const std::vector<std::string> beyond = {refusal, "{total}", "{medium}"};
    const std::vector<std::string> above = {"ERROR:CountofClusters above 268435445", "{clusters}"};
    // clang-format off
    return {
        // name, damage, command, exit status, stdout lines, stderr block, byte rule, check
        {"total_sectors_a_few_beyond_the_medium", claim_a_few_more_sectors, unmark, 3,
         {}, beyond, mode::read_only, nullptr},
        {"total_sectors_and_sectors_per_fat_beyond_the_medium", claim_a_large_fat, unmark, 3,
         {}, beyond, mode::read_only, nullptr},
        {"image_cut_inside_fat_copy_1", cut_at(inside_copy_1), unmark, 3,
         {}, beyond, mode::read_only, nullptr},
        {"image_cut_inside_fat_copy_2", cut_at(inside_copy_2), unmark, 3,
         {}, beyond, mode::read_only, nullptr},
        {"image_cut_inside_the_data_region", cut_at(inside_data), unmark, 3,
         {}, beyond, mode::read_only, nullptr},
        {"bad_runs_on_an_image_cut_inside_the_fat", cut_at(inside_copy_1), bad_runs, 3,
         {}, beyond, mode::read_only, no_run_lines},
        // A count below 2^31 and one above: the value line is the count itself.
        {"cluster_count_above_the_fat32_limit", too_many_clusters(1100000000), unmark, 3,
         {}, above, mode::read_only, nullptr},
        {"cluster_count_above_2_to_the_31", too_many_clusters(33300000), unmark, 3,
         {}, above, mode::read_only, nullptr},
        {"copies_differ_in_sectors_with_bad_marks", copies_differ, unmark, 0,
         {";Cluster 5013 keeps its bad mark: the file system refers to it", count_line(5, 1, 0)},
         {}, mode::mark_good, warns_once},
        {"bad_marks_in_one_copy_only", one_copy_only, unmark, 0,
         {count_line(7, 0, 3)}, {}, mode::mark_good, copies_end_equal},
        {"root_directory_first_cluster_bad", root_cluster_bad, unmark, 0,
         {";Cluster 2 keeps its bad mark: the root directory starts there", count_line(4, 1, 0)},
         {}, mode::mark_good, root_still_readable},
        {"chain_link_to_a_bad_cluster", chain_links_to_bad, unmark, 0,
         {";Cluster {chain2} keeps its bad mark: the file system refers to it",
          count_line(4, 1, 0)},
         {}, mode::mark_good, copies_end_equal},
        {"first_cluster_of_a_root_file_bad", root_file_first_cluster_bad, unmark, 0,
         {";Cluster {one} is the first cluster of /ONE.TXT", count_line(4, 1, 0)},
         {}, mode::mark_good, copies_end_equal},
        {"first_cluster_of_a_file_in_a_subdirectory_bad", sub_file_first_cluster_bad, unmark, 0,
         {count_line(4, 1, 0)}, {}, mode::mark_good,
         names_first_cluster_of("/SUB/Long Name File.txt")},
        {"clean_volume_with_free_bad_clusters", nothing_else, unmark, 0,
         {";2-{last}\t; clusters are marked as good successfully.", count_line(4, 0, 0)},
         {}, mode::mark_good, clean_and_readable},
        {"subdirectory_chain_loops_on_itself", directory_chain_loop, unmark, 0,
         {";Directory walk: /SUB: loop at cluster {sub}, not followed further",
          count_line(4, 0, 0)},
         {}, mode::mark_good, nullptr},
        {"directory_entry_names_its_own_directory", directory_entry_loop, unmark, 0,
         {";Directory walk: /SUB/LOOP: loop at cluster {sub}, not followed further",
          count_line(4, 0, 0)},
         {}, mode::mark_good, nullptr},
        {"directory_continued_in_copy_2_only_keeps_its_files_marks",
         directory_continued_in_copy_2, unmark, 0,
         {";Cluster 6200 is the first cluster of /SUB/HIDDEN.TXT", count_line(4, 1, 0)},
         {}, mode::mark_good, nullptr},
        {"mark_bad_names_the_owner_of_a_chain_in_copy_2_only", file_continued_in_copy_2,
         {"mark-bad", "--block-size=512", "--from={list}", "{img}"}, 1,
         {";Cluster 6300 (block {block6300}) not marked: it holds data of /ONE.TXT"},
         {}, mode::read_only, nullptr},
        {"bad_runs_count_marks_of_either_copy", mark_one_copy_only_for_listing, bad_runs, 0,
         {";7 bad clusters in all"}, {}, mode::read_only,
         runs_are({"5000-5001\t; bad", "6000-6001\t; bad", "7000-7000\t; bad",
                   "9000-9000\t; bad", "40000-40000\t; bad"})},
        {"bad_runs_of_a_clean_volume", nothing_changes, bad_runs, 0,
         {";4 bad clusters in all"}, {}, mode::read_only,
         runs_are({"5000-5001\t; bad", "9000-9000\t; bad", "40000-40000\t; bad"})},
        {"mark_bad_refused_where_copy_2_holds_data", copy_2_chain_under_mark_bad,
         {"run", "--mark as bad cluster 5009 count 3 on volume {img}"}, 1,
         {"5009-5011\t; clusters not touched: least one of items allocated with data"},
         {}, mode::read_only, nullptr},
        {"mark_bad_beside_differing_copies", mark_bad_beside_differing_copies,
         {"run", "--mark as bad cluster 5020 count 3 on volume {img}"}, 0,
         {";5020-5022\t; clusters are marked as bad successfully.", ";3 clusters marked bad"},
         {}, mode::mark_bad, nullptr},
    };
    // clang-format on
}

void PrintTo(const damage_row& row, std::ostream* out) {
    *out << row.name;
}

class damaged_volume : public ::testing::TestWithParam<damage_row> {};

TEST_P(damaged_volume, changes_only_what_the_byte_rule_and_the_row_allow) {
    const damage_row& row = GetParam();
    volume vol;
    prepare(vol);
    if (HasFatalFailure()) {
        return;
    }
    const expectation expected = row.damage(vol);
    if (HasFatalFailure()) {
        return;
    }
    const std::vector<uint8_t> before = fat_image::read_all(vol.image);
    ASSERT_FALSE(before.empty());

    const cli_runner::result r = cli_runner::run(expand_all(row.command, vol), vol.dir);
    std::string shown = "stdout:\n";
    for (const auto& line : r.out) {
        shown += line + "\n";
    }
    shown += "stderr:\n" + r.err_text;
    SCOPED_TRACE(shown);

    EXPECT_EQ(r.status, row.status);
    for (const auto& line : expand_all(row.out, vol)) {
        EXPECT_TRUE(cli_runner::has_line(r.out, line)) << "missing in stdout: " << line;
    }
    const std::vector<std::string> block = expand_all(row.err, vol);
    EXPECT_TRUE(cli_runner::has_block(r.err, block)) << "missing in stderr: " << [&] {
        std::string text;
        for (const auto& line : block) {
            text += line + " | ";
        }
        return text;
    }();

    const std::vector<uint8_t> after = fat_image::read_all(vol.image);
    const std::vector<std::string> broken = byte_rule::violations(before, after, row.mode);
    for (const auto& text : broken) {
        ADD_FAILURE() << "byte rule: " << text;
    }

    // Exactly the expected entries changed.
    std::set<std::pair<int, int64_t>> changed;
    const std::vector<byte_rule::entry_change> changes =
        byte_rule::fat_entry_changes(before, after);
    for (const auto& change : changes) {
        changed.insert({change.copy, change.cluster});
    }
    EXPECT_EQ(changed, expected.changed) << "entries that changed:\n"
                                         << byte_rule::describe(changes);
    for (int64_t cluster : expected.kept) {
        for (int copy : {0, 1}) {
            const auto word = fat_image::read_entry(vol.image, copy, cluster);
            EXPECT_TRUE(word && byte_rule::is_bad(*word))
                << "cluster " << cluster << " lost its bad mark in FAT copy " << copy + 1;
        }
    }

    // A marking good of the whole volume that finished counts the free
    // clusters exactly (where the copies agree on what is free).
    if (row.command.front() == "unmark" && r.status == 0 &&
        free_clusters(vol.image, 0) == free_clusters(vol.image, 1)) {
        const std::vector<uint8_t> info =
            fat_image::read_bytes(vol.image, vol.geo.fsinfo_sector * 512 + 488, 4);
        ASSERT_EQ(info.size(), 4u);
        EXPECT_EQ(le::get32(info.data()), static_cast<uint32_t>(free_clusters(vol.image, 0)))
            << "FSInfo free count";
    }

    if (row.check) {
        row.check(vol, r);
    }
    // A failing row leaves its image for a look.
    if (!HasFailure()) {
        std::error_code error;
        std::filesystem::remove_all(vol.dir, error);
    }
}

INSTANTIATE_TEST_SUITE_P(rows, damaged_volume, ::testing::ValuesIn(rows()), row_name());

// The judge itself: a small image with 2 FAT copies of 4 sectors and 100
// clusters, one change per row.
TEST(byte_rule, tells_allowed_changes_from_the_rest) {
    constexpr int64_t fat_at = 32 * 512;
    constexpr int64_t copy_2_at = (32 + 4) * 512;
    constexpr int64_t data_at = (32 + 8) * 512;
    std::vector<uint8_t> base(static_cast<size_t>(data_at + 100 * 512), 0);
    base[13] = 1;
    le::put16(base.data() + 14, 32);
    base[16] = 2;
    le::put32(base.data() + 32, 32 + 8 + 100);
    le::put32(base.data() + 36, 4);
    le::put32(base.data() + 44, 2);
    le::put16(base.data() + 48, 1);
    auto word = [](std::vector<uint8_t>& bytes, int64_t at, uint32_t value) {
        le::put32(bytes.data() + at, value);
    };
    for (int64_t copy_at : {fat_at, copy_2_at}) {
        word(base, copy_at + 10 * 4, bad_word);
        word(base, copy_at + 11 * 4, 0xF0000000 | bad_word);
        word(base, copy_at + 12 * 4, 13);
        word(base, copy_at + 1 * 4, bad_word);
        word(base, copy_at + 200 * 4, bad_word);
    }
    struct row {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        byte_rule::mode mode;
        bool allowed;
    };
    using byte_rule::mode;
    const std::vector<row> table = {
        {"bad to free in copy 1", [&](auto& b) { word(b, fat_at + 40, 0); }, mode::mark_good, true},
        {"bad to free in copy 2", [&](auto& b) { word(b, copy_2_at + 40, 0); }, mode::mark_good,
         true},
        {"bad to free, top bits kept", [&](auto& b) { word(b, fat_at + 44, 0xF0000000); },
         mode::mark_good, true},
        {"bad to free, top bits lost", [&](auto& b) { word(b, fat_at + 44, 0); }, mode::mark_good,
         false},
        {"bad to free when marking bad", [&](auto& b) { word(b, fat_at + 40, 0); }, mode::mark_bad,
         false},
        {"bad to free when nothing may change", [&](auto& b) { word(b, fat_at + 40, 0); },
         mode::read_only, false},
        {"free to bad when marking bad", [&](auto& b) { word(b, fat_at + 80, bad_word); },
         mode::mark_bad, true},
        {"free to bad when marking good", [&](auto& b) { word(b, fat_at + 80, bad_word); },
         mode::mark_good, false},
        {"chain link changed", [&](auto& b) { word(b, copy_2_at + 48, 14); }, mode::mark_good,
         false},
        {"bad link to end of chain", [&](auto& b) { word(b, fat_at + 40, 0x0FFFFFFF); },
         mode::mark_good, false},
        {"entry of cluster 1", [&](auto& b) { word(b, fat_at + 4, 0); }, mode::mark_good, false},
        {"entry past the last cluster", [&](auto& b) { word(b, fat_at + 800, 0); }, mode::mark_good,
         false},
        {"FSInfo free count", [&](auto& b) { word(b, 512 + 488, 0xFFFFFFFF); }, mode::mark_good,
         true},
        {"FSInfo free count when nothing may change",
         [&](auto& b) { word(b, 512 + 488, 0xFFFFFFFF); }, mode::read_only, false},
        {"FSInfo other byte", [&](auto& b) { b[512 + 4] = 1; }, mode::mark_good, false},
        {"boot sector byte", [&](auto& b) { b[3] = 'X'; }, mode::mark_good, false},
        {"backup boot sector byte", [&](auto& b) { b[6 * 512 + 3] = 'X'; }, mode::mark_good, false},
        {"data region byte", [&](auto& b) { b[data_at + 7] = 1; }, mode::mark_bad, false},
        {"length", [&](auto& b) { b.push_back(0); }, mode::mark_good, false},
    };
    for (const row& r : table) {
        std::vector<uint8_t> after = base;
        r.change(after);
        const auto found = byte_rule::violations(base, after, r.mode);
        EXPECT_EQ(found.empty(), r.allowed) << r.name << (found.empty() ? "" : ": " + found[0]);
    }
    // Changes in several sectors are each described, and the list is capped.
    std::vector<uint8_t> scrambled = base;
    for (int64_t sector = 40; sector < 140; ++sector) {
        scrambled[static_cast<size_t>(sector * 512)] = 0xAA;
    }
    const auto many = byte_rule::violations(base, scrambled, mode::mark_good, 5);
    ASSERT_EQ(many.size(), 6u);
    EXPECT_EQ(many.back(), "... and 95 more");
}

}  // namespace
