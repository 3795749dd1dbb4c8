#include "tests/support/fuzz_inputs.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/command_line_split.h"
#include "engine/debug_output.h"
#include "engine/task_check.h"
#include "engine/task_log.h"
#include "engine/task_mark.h"
#include "engine/task_parser.h"
#include "engine/wide_text.h"
#include "fat32/partition_fat32.h"
#include "platform/sysfs.h"
#include "platform/volume_management.h"
#include "platform/volume_target.h"
#include "tests/support/memory_volume.h"

namespace {

int32_t drop_line(const char16_t*, int32_t) {
    return 0;
}
void drop_debug(const wchar_t*) {}

// Silences the task log and the debug output while it lives; the calling
// thread gets a line buffer so that the log text still goes through the line
// collection.
class quiet_logs {
  public:
    quiet_logs() : saved_line(line_sink), saved_debug(debug_sink) {
        attach_thread_log();
        line_sink = drop_line;
        debug_sink = drop_debug;
    }
    ~quiet_logs() {
        tlog() << L'\n';
        line_sink = saved_line;
        debug_sink = saved_debug;
    }
    quiet_logs(const quiet_logs&) = delete;
    quiet_logs& operator=(const quiet_logs&) = delete;

  private:
    line_sink_fn saved_line;
    debug_sink_fn saved_debug;
};

uint16_t le16_at(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t le32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// ---- volume input ------------------------------------------------------------

// Kinds of operation in the low two bits of an operation's first byte.
constexpr uint8_t op_mark_clusters = 0;
constexpr uint8_t op_mark_sectors = 1;
constexpr uint8_t op_list_runs = 2;
// 3: queries of single entries, data checks and the volume's figures.
constexpr uint8_t op_state_bad = 0x04;
constexpr uint8_t op_first_all = 0x08;  // first = -1
constexpr uint8_t op_last_all = 0x10;   // last = -1
constexpr uint8_t op_far = 0x20;        // the numbers are shifted far out
constexpr uint8_t op_count_bad = 0x40;  // queries: also count the bad clusters (a whole-FAT pass)

// Ranges longer than this are not run: each step reads one entry, and a
// volume's cluster count is bounded only by the boot sector.
constexpr int64_t longest_range = int64_t{1} << 20;
// Ranges up to this length are compared entry by entry after the marking.
constexpr int64_t checked_range = 8192;

struct operation {
    uint8_t kind = 0;
    int64_t first = 0;
    int64_t last = 0;
};

operation decode_operation(const uint8_t* p) {
    operation op;
    op.kind = p[0];
    const auto first = static_cast<int32_t>(
        static_cast<uint32_t>(p[1]) | (static_cast<uint32_t>(p[2]) << 8) |
        (static_cast<uint32_t>(p[3]) << 16) | (static_cast<uint32_t>(p[4]) << 24));
    const int64_t span = static_cast<int64_t>(p[5] | (p[6] << 8) | (p[7] << 16));
    op.first = first;
    op.last = op.first + span - 8;
    if ((op.kind & op_far) != 0) {
        op.first = op.first * (int64_t{1} << 31);
        op.last = op.last * (int64_t{1} << 31) + span;
    }
    if ((op.kind & op_first_all) != 0) {
        op.first = -1;
    }
    if ((op.kind & op_last_all) != 0) {
        op.last = -1;
    }
    return op;
}

struct volume_view {
    memory_volume* memory;
    int64_t reserved;
    int64_t sectors_per_fat;
    bool fats_in_memory;

    // The stored entry of copy 0 (low 28 bits).
    uint32_t entry(int64_t cluster) const {
        const int64_t at = reserved * kr_sector_size + cluster * 4;
        const uint8_t* p = memory->bytes().data() + at;
        return (static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24)) &
               0x0FFFFFFF;
    }
};

// The cluster range a marking of sectors works on, as it resolves it; false
// when the range holds no sector of the data region.
bool sector_range_clusters(const krPartitionFAT32& volume, const operation& op, int64_t& first,
                           int64_t& last) {
    const int64_t data_end = volume.first_data_sector + volume.data_sectors;
    int64_t from = op.first == -1 ? volume.first_data_sector : op.first;
    int64_t to = op.last == -1 ? data_end - 1 : op.last;
    from = std::max(from, volume.first_data_sector);
    to = std::min(to, data_end - 1);
    if (from > to) {
        return false;
    }
    first = (from - volume.first_data_sector) / volume.sectors_per_cluster + 2;
    last = (to - volume.first_data_sector) / volume.sectors_per_cluster + 2;
    return true;
}

struct run_list {
    std::vector<std::pair<int64_t, int64_t>> runs;
    static void take(int64_t first, int64_t last, intptr_t user) {
        reinterpret_cast<run_list*>(user)->runs.emplace_back(first, last);
    }
};

// The runs must be exactly the stretches of bad clusters in [first, last].
bool runs_match_fat(const run_list& list, const volume_view& view, int64_t first, int64_t last) {
    int64_t previous_last = first - 2;
    for (const auto& [run_first, run_last] : list.runs) {
        if (run_first > run_last || run_first < first || run_last > last ||
            run_first <= previous_last + 1) {
            return false;
        }
        previous_last = run_last;
    }
    if (!view.fats_in_memory || last - first > checked_range) {
        return true;
    }
    size_t next = 0;
    for (int64_t cluster = first; cluster <= last; ++cluster) {
        while (next < list.runs.size() && list.runs[next].second < cluster) {
            ++next;
        }
        const bool listed = next < list.runs.size() && list.runs[next].first <= cluster;
        if (listed != (view.entry(cluster) == fat_bad_cluster)) {
            return false;
        }
    }
    return true;
}

bool range_in_state(const volume_view& view, int64_t first, int64_t last, bool bad) {
    if (!view.fats_in_memory || last - first > checked_range) {
        return true;
    }
    for (int64_t cluster = first; cluster <= last; ++cluster) {
        if ((view.entry(cluster) == fat_bad_cluster) != bad) {
            return false;
        }
    }
    return true;
}

bool run_operation(krPartitionFAT32& volume, const volume_view& view, const operation& op) {
    const uint8_t kind = op.kind & 0x03;
    const int32_t state = (op.kind & op_state_bad) != 0 ? 1 : 0;
    const int64_t last_cluster = volume.count_of_clusters + 1;
    const int64_t cluster_first = op.first == -1 ? 2 : op.first;
    const int64_t cluster_last = op.last == -1 ? last_cluster : op.last;
    const bool clusters_in_range = cluster_first >= 2 && cluster_last <= last_cluster;

    if (kind == op_mark_clusters || kind == op_list_runs) {
        if (clusters_in_range && cluster_last - cluster_first > longest_range) {
            return true;
        }
    }
    if (kind == op_mark_clusters) {
        const int32_t result = volume.mark_items(1, op.first, &state, op.last);
        volume.flush();
        if (result == 0) {
            return clusters_in_range &&
                   range_in_state(view, cluster_first, cluster_last, state == 1);
        }
        return true;
    }
    if (kind == op_mark_sectors) {
        int64_t first = 0;
        int64_t last = 0;
        const bool has_data = sector_range_clusters(volume, op, first, last);
        if (has_data && last - first > longest_range) {
            return true;
        }
        const int32_t result = volume.mark_items(2, op.first, &state, op.last);
        volume.flush();
        if (result == 0 && has_data) {
            return range_in_state(view, first, last, state == 1);
        }
        return true;
    }
    if (kind == op_list_runs) {
        run_list list;
        const int32_t result = volume.list_bad_runs(
            op.first, op.last, reinterpret_cast<intptr_t>(&list), run_list::take);
        if (result != 0) {
            return clusters_in_range ? false : list.runs.empty();
        }
        // Reads of the listing go through the cache; flush so that the copy
        // in memory is what the listing saw.
        volume.flush();
        return clusters_in_range && runs_match_fat(list, view, cluster_first, cluster_last);
    }
    // Queries: single entries, data checks and the volume's figures.
    int32_t flag = 0;
    int64_t cluster = 0;
    int64_t sector = 0;
    volume.cluster_is_bad(op.first, &flag);
    volume.sector_is_bad(op.first, &flag);
    if (volume.sector_to_cluster(op.first, &cluster) == 0) {
        if (volume.cluster_to_sector(cluster, &sector) != 0 || sector > op.first ||
            op.first - sector >= volume.sectors_per_cluster) {
            return false;
        }
    }
    if (clusters_in_range && cluster_last - cluster_first <= longest_range) {
        volume.clusters_hold_data(cluster_first, &flag, cluster_last);
    }
    if (op.last >= op.first && static_cast<uint64_t>(op.last) - static_cast<uint64_t>(op.first) <=
                                   static_cast<uint64_t>(longest_range)) {
        volume.sectors_hold_data(op.first, &flag, op.last);
    }
    int64_t value = 0;
    for (int32_t info : {-1, 0, 1, 2, 5, 8, 9}) {
        volume.get_info(info, &value);
    }
    if ((op.kind & op_count_bad) != 0 && volume.count_of_clusters <= longest_range) {
        int64_t bad_clusters = 0;
        int64_t bad_sectors = 0;
        volume.get_info(3, &bad_clusters);
        volume.get_info(4, &bad_sectors);
        if (bad_sectors != bad_clusters * volume.sectors_per_cluster) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool run_task_text_input(const uint8_t* data, size_t size) {
    quiet_logs quiet;
    const std::wstring text =
        from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::wstring> words = split_command_line(text);
    for (const std::wstring& word : words) {
        const std::vector<std::wstring> again = split_command_line(quote_for_split(word));
        if (again.size() != 1 || again[0] != word) {
            return false;
        }
    }
    Ttask_mark task;
    task.pace = false;
    const auto count = static_cast<int32_t>(words.size());
    const int32_t parsed = parse_task(&task, count, std::move(words));
    if (parsed == 0) {
        check_task(&task);
    }
    return true;
}

bool run_fat32_volume_input(const uint8_t* data, size_t size) {
    quiet_logs quiet;
    uint8_t script[fat32_script_bytes] = {};
    std::memcpy(script, data, std::min(size, fat32_script_bytes));
    const uint8_t* rest = size > fat32_script_bytes ? data + fat32_script_bytes : data;
    const size_t rest_size = size > fat32_script_bytes ? size - fat32_script_bytes : 0;

    std::vector<uint8_t> boot(2 * kr_sector_size, 0);
    std::memcpy(boot.data(), rest, std::min(rest_size, boot.size()));
    const int64_t reserved = le16_at(boot, 14);
    const int64_t sectors_per_fat = le32_at(boot, 36);
    const int64_t fsinfo = le16_at(boot, 48);
    const int64_t wanted = std::max<int64_t>(reserved + 2 * sectors_per_fat, 3);
    const int64_t sectors = std::min(wanted, fat32_volume_sector_cap);

    // The buffers are kept from one input to the next: fresh large blocks
    // cost a page fault per page, more than the rest of the run.
    static std::vector<uint8_t> storage;
    static std::vector<uint8_t> before;
    storage.assign(static_cast<size_t>(sectors * kr_sector_size), 0);
    memory_volume memory(std::move(storage));
    std::memcpy(memory.sector_data(0), boot.data(), boot.size());
    if (rest_size > boot.size()) {
        const uint8_t* fat = rest + boot.size();
        const int64_t fat_size = std::min(static_cast<int64_t>(rest_size - boot.size()),
                                          sectors_per_fat * kr_sector_size);
        for (int64_t copy = 0; copy < 2; ++copy) {
            const int64_t at = (reserved + copy * sectors_per_fat) * kr_sector_size;
            const int64_t room = memory.sector_count() * kr_sector_size - at;
            if (room > 0) {
                std::memcpy(memory.bytes().data() + at, fat,
                            static_cast<size_t>(std::min(fat_size, room)));
            }
        }
    }
    before = memory.bytes();

    krPartitionFAT32 volume;
    volume.endpoint = &memory;
    volume.attach_progress(nullptr);
    const int32_t mounted = volume.mount();
    bool held = true;
    if (mounted == 0) {
        const volume_view view{&memory, reserved, sectors_per_fat, wanted <= sectors};
        for (size_t at = 0; at + fat32_operation_bytes <= fat32_script_bytes;
             at += fat32_operation_bytes) {
            if (!run_operation(volume, view, decode_operation(script + at))) {
                held = false;
            }
        }
    }
    volume.close();
    if (mounted != 0) {
        held = held && memory.writes() == 0;
        storage = std::move(memory.bytes());
        return held;
    }

    // Only the FAT copies and the FSInfo sector may change.
    const int64_t fat_end = reserved + 2 * sectors_per_fat;
    for (int64_t sector = 0; sector < memory.sector_count(); ++sector) {
        const size_t at = static_cast<size_t>(sector * kr_sector_size);
        if (std::memcmp(before.data() + at, memory.bytes().data() + at, kr_sector_size) == 0) {
            continue;
        }
        if ((sector < reserved || sector >= fat_end) && sector != fsinfo) {
            held = false;
        }
    }
    // With both copies in memory every write succeeds: the flush must be
    // clean and the copies equal.
    if (wanted <= sectors) {
        if (volume.write_back_error != 0) {
            held = false;
        }
        const size_t copy_bytes = static_cast<size_t>(sectors_per_fat * kr_sector_size);
        const uint8_t* first_copy = memory.bytes().data() + reserved * kr_sector_size;
        if (std::memcmp(first_copy, first_copy + copy_bytes, copy_bytes) != 0 &&
            std::memcmp(before.data() + reserved * kr_sector_size,
                        before.data() + reserved * kr_sector_size + copy_bytes, copy_bytes) == 0) {
            held = false;
        }
    }
    storage = std::move(memory.bytes());
    return held;
}

namespace {

// A private procfs and sysfs tree per process, in memory-backed /dev/shm when
// there is one (every input rewrites its files). libFuzzer may leave without
// running destructors, so trees of processes that are gone are removed when
// a new one is made.
constexpr const char* tree_prefix = "quorvane-fuzz-";

std::filesystem::path tree_base() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
}

void remove_stale_trees(const std::filesystem::path& base) {
    std::error_code error;
    for (const auto& child : std::filesystem::directory_iterator(base, error)) {
        const std::string name = child.path().filename().string();
        if (name.rfind(tree_prefix, 0) != 0) {
            continue;
        }
        const std::string digits = name.substr(std::strlen(tree_prefix));
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(digits));
        if (kill(pid, 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(child.path(), error);
        }
    }
}

struct private_tree_dir {
    std::string path;
    private_tree_dir() {
        const std::filesystem::path base = tree_base();
        remove_stale_trees(base);
        path = (base / (tree_prefix + std::to_string(getpid()))).string();
        std::filesystem::create_directories(path + "/proc/self");
        std::filesystem::create_directories(path + "/sys/class/block/fz0");
    }
    ~private_tree_dir() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    private_tree_dir(const private_tree_dir&) = delete;
    private_tree_dir& operator=(const private_tree_dir&) = delete;
};

const std::string& private_tree() {
    static const private_tree_dir tree;
    return tree.path;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

bool run_platform_text_input(const uint8_t* data, size_t size) {
    const std::string& root = private_tree();
    write_file(root + "/proc/self/mountinfo", data, size);
    write_file(root + "/sys/class/block/fz0/dev", data, size);
    write_file(root + "/sys/class/block/fz0/uevent", data, size);
    write_file(root + "/sys/class/block/fz0/size", data, size);

    const std::string saved_sys = sysfs_root();
    const std::string saved_proc = procfs_root();
    set_sysfs_root(root + "/sys");
    set_procfs_root(root + "/proc");

    bool held = true;
    const std::vector<mount_entry> mounts = read_mount_table();
    for (const mount_entry& entry : mounts) {
        if (entry.mount_path.empty() || entry.fs_root.empty()) {
            held = false;
        }
    }
    const std::vector<block_entry> blocks = list_block_entries();
    if (blocks.size() != 1 || blocks[0].sysfs_name != "fz0" ||
        blocks[0].device_path.rfind("/dev/", 0) != 0) {
        held = false;
    }
    if (!blocks.empty() && blocks[0].has_numbers &&
        device_path_for_numbers(blocks[0].major, blocks[0].minor) != blocks[0].device_path) {
        held = false;
    }
    read_sysfs_int("class/block/fz0/size");
    read_sysfs_text("class/block/fz0/uevent");

    // A number pair written back out parses to itself.
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t major = 0;
    uint32_t minor = 0;
    if (parse_device_number(text, major, minor)) {
        uint32_t major_again = 0;
        uint32_t minor_again = 0;
        const std::string again = std::to_string(major) + ":" + std::to_string(minor);
        if (!parse_device_number(again, major_again, minor_again) || major_again != major ||
            minor_again != minor) {
            held = false;
        }
    }
    // Unescaping never lengthens a field and leaves one without escapes alone.
    const std::string plain = unescape_mountinfo_field(text);
    if (plain.size() > text.size() || (text.find('\\') == std::string::npos && plain != text)) {
        held = false;
    }

    set_sysfs_root(saved_sys);
    set_procfs_root(saved_proc);
    return held;
}
