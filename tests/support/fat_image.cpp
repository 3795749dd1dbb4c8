/*
 * Builds and inspects FAT32 image files for tests. Shell tools do the file-system work through
 * run(), which gathers a command's merged output and its exit status, and quote() protects every
 * path or name passed to them. The FAT and directory readers start from read_layout(), which
 * decodes the boot sector into a layout; entry offsets, whole FAT copies, cluster chains and
 * directory walks are all computed from that geometry with 512-byte sectors. Path lookups go from
 * walk_path() through find_in_directory(), which reads each directory cluster along its chain in
 * FAT copy 0.
 */
#include "tests/support/fat_image.h"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "tests/support/little_endian.h"

namespace fat_image {

namespace {

// Byte offsets in the FAT32 boot sector.
constexpr int off_sectors_per_cluster = 13;
constexpr int off_reserved_sectors = 14;
constexpr int off_number_of_fats = 16;
constexpr int off_sectors_on_large_volumes = 32;
constexpr int off_sectors_per_fat = 36;
constexpr int off_root_cluster = 44;
constexpr int off_fsinfo_sector = 48;

// Atomic, so concurrent calls in one process get different numbers; the process id in the name
// keeps concurrent test processes apart.
std::atomic<int> temp_counter{0};

int process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// The FAT copies sit back to back after the reserved sectors, 4 bytes per entry: with 32 reserved
// sectors and 100 sectors per FAT, copy 1's entry for cluster 5 is at (32 + 100) * 512 + 5 * 4 =
// 67604.
int64_t entry_offset(const layout& geo, int copy, int64_t cluster) {
    return (geo.reserved_sectors + copy * geo.sectors_per_fat) * 512 + cluster * 4;
}

}  // namespace

// Wraps the text in single quotes and turns each embedded quote into close, escaped quote, reopen:
// it's becomes 'it'\''s', which the shell reads back as one word.
std::string quote(const std::string& text) {
    std::string result = "'";
    for (char ch : text) {
        if (ch == '\'') {
            result += "'\\''";
        } else {
            result += ch;
        }
    }
    return result + "'";
}

// The same size and seed always give the same bytes. The seed is first multiplied into a starting
// state; each byte then takes bits 16 to 23 of the state after one linear congruential step.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// A final newline adds no empty last line, while blank lines inside are kept: "a\n\nb" gives "a",
// "", "b"; an empty text gives no lines. Carriage returns stay in the lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

#ifdef _WIN32
// The shell tools (mkfs.fat, mcopy, fsck.fat) are Linux programs: on Windows
// a command does not run, and the status says so.
command_result run(const std::string&) {
    return {};
}
#else
command_result run(const std::string& command) {
    command_result result;
    // Standard error is redirected into the pipe, so output holds both streams in the order the
    // command wrote them.
    std::string full = command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        result.output.append(chunk, got);
    }
    int status = pclose(pipe);
    // Exited normally gives the exit code; a failed pclose or a command ended by a signal gives
    // -1, the same as a popen that failed.
    result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}
#endif

std::string temp_dir(const std::string& stem) {
    namespace fs = std::filesystem;
#ifdef QUORVANE_BINARY_DIR
    fs::path base = fs::path(QUORVANE_BINARY_DIR) / "test-images";
#else
    fs::path base = fs::temp_directory_path() / "quorvane-test-images";
#endif
    // Named stem-PID-N; any leftover folder of that name from an earlier run is cleared so the
    // caller always gets an empty one. Filesystem errors throw.
    fs::path dir =
        base / (stem + "-" + std::to_string(process_id()) + "-" + std::to_string(temp_counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

command_result make(const std::string& path, int64_t size_kib, int sectors_per_cluster,
                    const std::string& extra_options) {
    // Any earlier image at path is removed first, so mkfs.fat -C makes a new file instead of
    // meeting an old one.
    std::filesystem::remove(path);
    // extra_options is inserted unquoted, so it may carry several options; path is quoted.
    return run("mkfs.fat -F 32 -C -S 512 -s " + std::to_string(sectors_per_cluster) + " " +
               extra_options + " " + quote(path) + " " + std::to_string(size_kib));
}

command_result put_file(const std::string& image, const std::string& name,
                        const std::vector<uint8_t>& bytes) {
    // The bytes go through a side file next to the image; the inner block closes the stream so
    // they are flushed before mcopy reads them.
    std::string local = image + ".put";
    {
        std::ofstream out(local, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    command_result result = run("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + quote(image) + " " +
                                quote(local) + " " + quote("::" + name));
    // The side file is removed whatever mcopy's status, and that status is what the caller gets.
    std::filesystem::remove(local);
    return result;
}

command_result make_dir(const std::string& image, const std::string& name) {
    // Makes one directory inside the image; mmd needs its parent to exist already.
    return run("MTOOLS_SKIP_CHECK=1 mmd -i " + quote(image) + " " + quote("::" + name));
}

std::optional<std::vector<uint8_t>> get_file(const std::string& image, const std::string& name) {
    std::string local = image + ".get";
    // A stale side file from an earlier call is removed first, so a failed copy cannot be mistaken
    // for a result.
    std::filesystem::remove(local);
    command_result result = run("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + quote(image) + " " +
                                quote("::" + name) + " " + quote(local));
    if (result.status != 0) {
        return std::nullopt;
    }
    std::ifstream in(local, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::filesystem::remove(local);
    return bytes;
}

std::vector<uint8_t> read_bytes(const std::string& image, int64_t offset, int64_t count) {
    // The buffer starts zeroed, but a short read, at end of file or on an unopened file, returns
    // an empty vector, so callers test the size against count.
    std::vector<uint8_t> bytes(static_cast<size_t>(count), 0);
    std::ifstream in(image, std::ios::binary);
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(bytes.data()), count);
    if (in.gcount() != count) {
        return {};
    }
    return bytes;
}

bool write_bytes(const std::string& image, int64_t offset, const std::vector<uint8_t>& bytes) {
    // in|out opens the existing file without truncating it, and fails when the file is missing.
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    if (!io) {
        return false;
    }
    io.seekp(offset);
    io.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
    // True only when the seek and the whole write succeeded.
    return static_cast<bool>(io);
}

layout decode_layout(const uint8_t* boot) {
    layout geo;
    geo.sectors_per_cluster = boot[off_sectors_per_cluster];
    geo.reserved_sectors = le::get16(boot + off_reserved_sectors);
    geo.number_of_fats = boot[off_number_of_fats];
    geo.total_sectors = le::get32(boot + off_sectors_on_large_volumes);
    geo.sectors_per_fat = le::get32(boot + off_sectors_per_fat);
    geo.root_cluster = le::get32(boot + off_root_cluster);
    geo.fsinfo_sector = le::get16(boot + off_fsinfo_sector);
    // For example, 32 reserved sectors, 2 FATs of 1000 sectors, 100000 total sectors and 1 sector
    // per cluster give first_data_sector 2032 and count_of_clusters 97968. A zero
    // sectors_per_cluster gives 0 clusters instead of dividing by zero.
    geo.first_data_sector = geo.reserved_sectors + geo.number_of_fats * geo.sectors_per_fat;
    geo.count_of_clusters =
        geo.sectors_per_cluster == 0
            ? 0
            : (geo.total_sectors - geo.first_data_sector) / geo.sectors_per_cluster;
    return geo;
}

// Only the length of the read is checked; the boot sector's fields are decoded as they are.
std::optional<layout> read_layout(const std::string& image) {
    std::vector<uint8_t> boot = read_bytes(image, 0, 512);
    if (boot.size() != 512) {
        return std::nullopt;
    }
    return decode_layout(boot.data());
}

// The layout is read again from the image on each call, so the entry offset follows the current
// boot sector.
std::optional<uint32_t> read_entry(const std::string& image, int copy, int64_t cluster) {
    auto geo = read_layout(image);
    if (!geo) {
        return std::nullopt;
    }
    std::vector<uint8_t> word = read_bytes(image, entry_offset(*geo, copy, cluster), 4);
    if (word.size() != 4) {
        return std::nullopt;
    }
    // The word is returned with all 32 bits, the top four included.
    return le::get32(word.data());
}

bool write_entry(const std::string& image, int copy, int64_t cluster, uint32_t word) {
    auto geo = read_layout(image);
    if (!geo) {
        return false;
    }
    std::vector<uint8_t> bytes(4);
    le::put32(bytes.data(), word);
    return write_bytes(image, entry_offset(*geo, copy, cluster), bytes);
}

bool mark_bad(const std::string& image, const std::vector<int64_t>& clusters) {
    // Stops at the first write that fails; the clusters before it keep their new words in both
    // copies. An empty list returns true.
    for (int64_t cluster : clusters) {
        if (!write_entry(image, 0, cluster, 0x0FFFFFF7) ||
            !write_entry(image, 1, cluster, 0x0FFFFFF7)) {
            return false;
        }
    }
    return true;
}

std::vector<uint32_t> read_fat(const std::string& image, int copy) {
    auto geo = read_layout(image);
    if (!geo) {
        return {};
    }
    // sectors_per_fat * 512 bytes, that is 128 entries per sector; a short read makes the result
    // empty.
    std::vector<uint8_t> bytes =
        read_bytes(image, (geo->reserved_sectors + copy * geo->sectors_per_fat) * 512,
                   geo->sectors_per_fat * 512);
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = le::get32(bytes.data() + 4 * i);
    }
    return words;
}

bool fats_equal(const std::string& image) {
    std::vector<uint32_t> first = read_fat(image, 0);
    // An unreadable copy 0 gives false even when both reads are equally empty.
    return !first.empty() && first == read_fat(image, 1);
}

std::vector<uint8_t> read_all(const std::string& image) {
    std::error_code error;
    // The size is taken first so the buffer is allocated once; an error, a short read or an empty
    // file all give an empty vector.
    const auto size = std::filesystem::file_size(image, error);
    if (error) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::ifstream in(image, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(in.gcount()) != size) {
        return {};
    }
    return bytes;
}

std::vector<int64_t> chain_of(const std::string& image, int copy, int64_t first, size_t limit) {
    std::vector<int64_t> chain;
    auto geo = read_layout(image);
    if (!geo) {
        return chain;
    }
    const std::vector<uint32_t> fat = read_fat(image, copy);
    int64_t cluster = first;
    // Valid cluster numbers run from 2 to count_of_clusters + 1, because the data area starts at
    // cluster 2; a first cluster outside that range or beyond the FAT gives an empty chain.
    while (cluster >= 2 && cluster <= geo->count_of_clusters + 1 &&
           static_cast<size_t>(cluster) < fat.size() && chain.size() < limit) {
        chain.push_back(cluster);
        // The top four bits are masked off before the value is used as the next cluster.
        const int64_t next = fat[static_cast<size_t>(cluster)] & 0x0FFFFFFF;
        // Any value outside the cluster range, end marker or free entry alike, ends the chain:
        // with fat[5] = 6 and fat[6] = 0x0FFFFFFF the chain from 5 is 5, 6.
        if (next < 2 || next > geo->count_of_clusters + 1) {
            break;
        }
        cluster = next;
    }
    return chain;
}

namespace {

// Directory entry fields.
constexpr int dir_entry_size = 32;
constexpr int off_entry_attributes = 11;
constexpr int off_entry_cluster_high = 20;
constexpr int off_entry_cluster_low = 26;
constexpr uint8_t attribute_long_name = 0x0F;
constexpr uint8_t attribute_volume_label = 0x08;
constexpr uint8_t entry_deleted = 0xE5;
// Byte offsets of the 13 UTF-16 characters of a long-name entry.
constexpr int long_name_char_at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Only ASCII letters are folded; other bytes compare as they are.
std::string lower(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return text;
}

// Drops the space padding of the fixed-width 8-byte name and 3-byte extension fields.
std::string trimmed(const uint8_t* p, int size) {
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

struct found_entry {
    // A negative first_cluster marks not found; a found entry's value is never negative because it
    // is built from two unsigned halves.
    int64_t first_cluster = -1;  // -1: not found
    std::string short_name;
};

// The entry called name in the directory starting at first_cluster.
found_entry find_in_directory(const std::string& image, const layout& geo, int64_t first_cluster,
                              const std::string& name) {
    // Both sides of each comparison go through lower(), which makes the match ignore ASCII case.
    const std::string wanted = lower(name);
    const int64_t cluster_bytes = geo.sectors_per_cluster * 512;
    std::string long_name;
    // The directory's clusters come from FAT copy 0, capped at 65536 so a looping chain still
    // ends.
    for (int64_t cluster : chain_of(image, 0, first_cluster, 65536)) {
        // Cluster 2 is the first cluster of the data area, hence the offset of 2.
        const int64_t sector = geo.first_data_sector + (cluster - 2) * geo.sectors_per_cluster;
        const std::vector<uint8_t> bytes = read_bytes(image, sector * 512, cluster_bytes);
        for (size_t at = 0; at + dir_entry_size <= bytes.size(); at += dir_entry_size) {
            const uint8_t* entry = bytes.data() + at;
            // A zero first byte ends the search: no entries follow it in this directory.
            if (entry[0] == 0) {
                return {};
            }
            // A deleted entry drops any long-name pieces gathered so far, so they are not attached
            // to a later short entry.
            if (entry[0] == entry_deleted) {
                long_name.clear();
                continue;
            }
            if (entry[off_entry_attributes] == attribute_long_name) {
                // The low five bits hold a 1-based sequence number and each long-name entry
                // carries 13 characters, so sequence number 2 fills positions 13 to 25.
                const size_t slot = static_cast<size_t>((entry[0] & 0x1F) - 1) * 13;
                // The piece with bit 0x40 set starts a new name, so earlier pieces are discarded.
                if ((entry[0] & 0x40) != 0) {
                    long_name.clear();
                }
                if (long_name.size() < slot + 13) {
                    long_name.resize(slot + 13, '\0');
                }
                for (int i = 0; i < 13; ++i) {
                    const uint16_t unit = le::get16(entry + long_name_char_at[i]);
                    // Units 0 and 0xFFFF become NUL so the padding cuts the name below; every
                    // other unit keeps only its low byte, so only ASCII long names compare
                    // correctly.
                    long_name[slot + static_cast<size_t>(i)] =
                        unit == 0 || unit == 0xFFFF ? '\0' : static_cast<char>(unit);
                }
                continue;
            }
            // The collected long name belongs to this short entry alone and is cleared for the
            // next one.
            const std::string long_text = long_name.substr(0, long_name.find('\0'));
            long_name.clear();
            // Volume labels are skipped, including long-name pieces that came before one.
            if ((entry[off_entry_attributes] & attribute_volume_label) != 0) {
                continue;
            }
            // For example, the fields "README  " and "TXT" give "README.TXT"; an empty extension
            // adds no dot.
            std::string short_name = trimmed(entry, 8);
            const std::string extension = trimmed(entry + 8, 3);
            if (!extension.empty()) {
                short_name += "." + extension;
            }
            if (lower(short_name) == wanted || (!long_text.empty() && lower(long_text) == wanted)) {
                // The first cluster is built from its high 16 bits at offset 20 and its low 16
                // bits at offset 26.
                return {(static_cast<int64_t>(le::get16(entry + off_entry_cluster_high)) << 16) |
                            le::get16(entry + off_entry_cluster_low),
                        short_name};
            }
        }
    }
    return {};
}

// Walks path from the root; the last entry's first cluster and the short-name path.
std::optional<std::pair<int64_t, std::string>> walk_path(const std::string& image,
                                                         const std::string& path) {
    auto geo = read_layout(image);
    if (!geo) {
        return std::nullopt;
    }
    // The walk starts at the root directory's cluster from the boot sector; an empty path or "/"
    // returns that cluster with an empty short path.
    int64_t cluster = geo->root_cluster;
    std::string short_path;
    size_t start = 0;
    while (start < path.size()) {
        // Leading and repeated slashes are skipped, so "//SUB/NAME" finds the same entry as
        // "/SUB/NAME".
        if (path[start] == '/') {
            ++start;
            continue;
        }
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const found_entry found =
            find_in_directory(image, *geo, cluster, path.substr(start, end - start));
        if (found.first_cluster < 0) {
            return std::nullopt;
        }
        // The found entry's first cluster becomes the directory searched for the next component.
        cluster = found.first_cluster;
        // The short path is built from the short names found, whatever spelling the caller used.
        short_path += "/" + found.short_name;
        start = end;
    }
    return std::make_pair(cluster, short_path);
}

}  // namespace

std::optional<int64_t> first_cluster_of(const std::string& image, const std::string& path) {
    auto found = walk_path(image, path);
    if (!found) {
        return std::nullopt;
    }
    return found->first;
}

std::optional<std::string> short_path_of(const std::string& image, const std::string& path) {
    auto found = walk_path(image, path);
    if (!found) {
        return std::nullopt;
    }
    return found->second;
}

command_result fsck(const std::string& image) {
    // -n checks only and changes nothing; the status and output come back from run().
    return run("fsck.fat -n " + quote(image));
}

}  // namespace fat_image
