#include "tests/support/fat_image.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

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

std::atomic<int> temp_counter{0};

int64_t entry_offset(const layout& geo, int copy, int64_t cluster) {
    return (geo.reserved_sectors + copy * geo.sectors_per_fat) * 512 + cluster * 4;
}

}  // namespace

uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t get_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void put_le32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void put_le16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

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

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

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

command_result run(const std::string& command) {
    command_result result;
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
    result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string temp_dir(const std::string& stem) {
    namespace fs = std::filesystem;
#ifdef QUORVANE_BINARY_DIR
    fs::path base = fs::path(QUORVANE_BINARY_DIR) / "test-images";
#else
    fs::path base = fs::temp_directory_path() / "quorvane-test-images";
#endif
    fs::path dir =
        base / (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

command_result make(const std::string& path, int64_t size_kib, int sectors_per_cluster,
                    const std::string& extra_options) {
    std::filesystem::remove(path);
    return run("mkfs.fat -F 32 -C -S 512 -s " + std::to_string(sectors_per_cluster) + " " +
               extra_options + " " + quote(path) + " " + std::to_string(size_kib));
}

command_result put_file(const std::string& image, const std::string& name,
                        const std::vector<uint8_t>& bytes) {
    std::string local = image + ".put";
    {
        std::ofstream out(local, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    command_result result = run("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + quote(image) + " " +
                                quote(local) + " " + quote("::" + name));
    std::filesystem::remove(local);
    return result;
}

command_result make_dir(const std::string& image, const std::string& name) {
    return run("MTOOLS_SKIP_CHECK=1 mmd -i " + quote(image) + " " + quote("::" + name));
}

std::optional<std::vector<uint8_t>> get_file(const std::string& image, const std::string& name) {
    std::string local = image + ".get";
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
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    if (!io) {
        return false;
    }
    io.seekp(offset);
    io.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(io);
}

layout decode_layout(const uint8_t* boot) {
    layout geo;
    geo.sectors_per_cluster = boot[off_sectors_per_cluster];
    geo.reserved_sectors = get_le16(boot + off_reserved_sectors);
    geo.number_of_fats = boot[off_number_of_fats];
    geo.total_sectors = get_le32(boot + off_sectors_on_large_volumes);
    geo.sectors_per_fat = get_le32(boot + off_sectors_per_fat);
    geo.root_cluster = get_le32(boot + off_root_cluster);
    geo.fsinfo_sector = get_le16(boot + off_fsinfo_sector);
    geo.first_data_sector = geo.reserved_sectors + geo.number_of_fats * geo.sectors_per_fat;
    geo.count_of_clusters =
        geo.sectors_per_cluster == 0
            ? 0
            : (geo.total_sectors - geo.first_data_sector) / geo.sectors_per_cluster;
    return geo;
}

std::optional<layout> read_layout(const std::string& image) {
    std::vector<uint8_t> boot = read_bytes(image, 0, 512);
    if (boot.size() != 512) {
        return std::nullopt;
    }
    return decode_layout(boot.data());
}

std::optional<uint32_t> read_entry(const std::string& image, int copy, int64_t cluster) {
    auto geo = read_layout(image);
    if (!geo) {
        return std::nullopt;
    }
    std::vector<uint8_t> word = read_bytes(image, entry_offset(*geo, copy, cluster), 4);
    if (word.size() != 4) {
        return std::nullopt;
    }
    return get_le32(word.data());
}

bool write_entry(const std::string& image, int copy, int64_t cluster, uint32_t word) {
    auto geo = read_layout(image);
    if (!geo) {
        return false;
    }
    std::vector<uint8_t> bytes(4);
    put_le32(bytes.data(), word);
    return write_bytes(image, entry_offset(*geo, copy, cluster), bytes);
}

bool mark_bad(const std::string& image, const std::vector<int64_t>& clusters) {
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
    std::vector<uint8_t> bytes =
        read_bytes(image, (geo->reserved_sectors + copy * geo->sectors_per_fat) * 512,
                   geo->sectors_per_fat * 512);
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = get_le32(bytes.data() + 4 * i);
    }
    return words;
}

bool fats_equal(const std::string& image) {
    std::vector<uint32_t> first = read_fat(image, 0);
    return !first.empty() && first == read_fat(image, 1);
}

command_result fsck(const std::string& image) {
    return run("fsck.fat -n " + quote(image));
}

}  // namespace fat_image
