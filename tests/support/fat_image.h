// FAT32 test images: made with mkfs.fat, filled and read back with mcopy,
// checked with fsck.fat, and FAT entries read and written directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fat_image {

struct command_result {
    int status = -1;     // exit status, -1 when the command did not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs a shell command and collects its output.
command_result run(const std::string& command);

// Quotes one argument for the shell.
std::string quote(const std::string& text);

// A fresh directory under the build tree (or /tmp), unique per call.
std::string temp_dir(const std::string& stem);

// Makes a FAT32 image file of size_kib KiB (sparse): mkfs.fat -F 32 -C -S 512
// -s sectors_per_cluster, plus extra options. FAT32 needs at least 65525
// clusters: with 1 sector per cluster that is about 34000 KiB.
command_result make(const std::string& path, int64_t size_kib, int sectors_per_cluster = 1,
                    const std::string& extra_options = "");

// Copies bytes into the image as ::name (mcopy -i; name may hold directories
// made beforehand with make_dir).
command_result put_file(const std::string& image, const std::string& name,
                        const std::vector<uint8_t>& bytes);
command_result make_dir(const std::string& image, const std::string& name);
// Reads ::name back out of the image; empty when mcopy fails.
std::optional<std::vector<uint8_t>> get_file(const std::string& image, const std::string& name);

// The geometry of a FAT32 boot sector, decoded with little-endian reads.
struct layout {
    int64_t sectors_per_cluster = 0;
    int64_t reserved_sectors = 0;
    int64_t number_of_fats = 0;
    int64_t total_sectors = 0;
    int64_t sectors_per_fat = 0;
    int64_t root_cluster = 0;
    int64_t fsinfo_sector = 0;
    int64_t first_data_sector = 0;
    int64_t count_of_clusters = 0;
};
std::optional<layout> read_layout(const std::string& image);
layout decode_layout(const uint8_t* boot_sector);

// The stored 32-bit word (all 32 bits) of a cluster's entry in FAT copy 0 or 1.
std::optional<uint32_t> read_entry(const std::string& image, int copy, int64_t cluster);
bool write_entry(const std::string& image, int copy, int64_t cluster, uint32_t word);
// Writes 0x0FFFFFF7 into the entry of each cluster in both FAT copies.
bool mark_bad(const std::string& image, const std::vector<int64_t>& clusters);
// Byte-for-byte comparison of the two FAT copies.
bool fats_equal(const std::string& image);
// The whole first FAT copy as stored words, entry i = cluster i.
std::vector<uint32_t> read_fat(const std::string& image, int copy = 0);

// Raw byte access to an image file.
std::vector<uint8_t> read_bytes(const std::string& image, int64_t offset, int64_t count);
bool write_bytes(const std::string& image, int64_t offset, const std::vector<uint8_t>& bytes);

// Reproducible file contents for tests: size bytes from a simple generator.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

// A command's output cut into lines, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

// The whole image file; empty when it cannot be read.
std::vector<uint8_t> read_all(const std::string& image);

// The first cluster named by the directory entry at path ("/SUB/NAME.TXT"),
// found by walking directories from the root cluster along FAT copy 1. Each
// component matches the entry's long name or its short name "NAME.EXT",
// ignoring ASCII case. Empty when a component is not found.
std::optional<int64_t> first_cluster_of(const std::string& image, const std::string& path);
// The same path spelled with the short names of its entries ("/SUB/LONGNA~1.TXT").
std::optional<std::string> short_path_of(const std::string& image, const std::string& path);

// The clusters of a chain in FAT copy 0 or 1, from first up to the entry that
// does not link to another cluster (at most limit clusters, so a loop ends).
std::vector<int64_t> chain_of(const std::string& image, int copy, int64_t first,
                              size_t limit = 1 << 20);

// fsck.fat -n (check only, change nothing).
command_result fsck(const std::string& image);

}  // namespace fat_image
