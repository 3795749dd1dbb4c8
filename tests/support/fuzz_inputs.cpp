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
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "fat32/partition_fat32.h"
#include "platform/sysfs.h"
#include "platform/volume_management.h"
#include "platform/volume_target.h"
#include "task/task_check.h"
#include "task/task_mark.h"
#include "task/task_parser.h"
#include "tests/support/byte_rule.h"
#include "tests/support/fake_system_tree.h"
#include "tests/support/little_endian.h"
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

// The volume's bytes as the properties read them: entries of both FAT copies
// straight from the stored bytes (low 28 bits).
struct volume_view {
    memory_volume* memory;
    int64_t reserved;
    int64_t sectors_per_fat;
    bool fats_in_memory;

    uint32_t entry(int copy, int64_t cluster) const {
        const int64_t at = (reserved + copy * sectors_per_fat) * kr_sector_size + cluster * 4;
        const uint8_t* p = memory->bytes().data() + at;
        return (static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24)) &
               0x0FFFFFFF;
    }
    // A cluster counts as bad when it is bad in either copy.
    bool bad(int64_t cluster) const {
        return entry(0, cluster) == fat_bad_cluster || entry(1, cluster) == fat_bad_cluster;
    }
};

// Clusters the file system refers to, known before the operations run.
// must_keep: the root directory's first cluster, every cluster an entry of
// either copy links to, and the first clusters named by the directory
// entries this input wrote where the engine is sure to read them; after a
// marking good that succeeded, each keeps the bad mark it had in each copy.
// may_keep (a flag per cluster): everything the engine may rightly keep,
// also links from entries outside the cluster range and every first cluster
// named by any written entry.
struct references {
    std::vector<int64_t> must_keep;
    std::vector<uint8_t> may_keep;

    bool may(int64_t cluster) const {
        return cluster >= 0 && static_cast<size_t>(cluster) < may_keep.size() &&
               may_keep[static_cast<size_t>(cluster)] != 0;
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
        if (listed != view.bad(cluster)) {
            return false;
        }
    }
    return true;
}

// After a marking that succeeded: marking bad leaves every cluster of the
// range bad in both copies; marking good leaves none bad in either copy but
// those the file system refers to.
bool range_in_state(const volume_view& view, const references& refs, int64_t first, int64_t last,
                    bool bad) {
    if (!view.fats_in_memory || last - first > checked_range) {
        return true;
    }
    for (int64_t cluster = first; cluster <= last; ++cluster) {
        if (bad) {
            if (view.entry(0, cluster) != fat_bad_cluster ||
                view.entry(1, cluster) != fat_bad_cluster) {
                return false;
            }
        } else if (view.bad(cluster) && !refs.may(cluster)) {
            return false;
        }
    }
    return true;
}

// After a marking good that succeeded, every cluster the file system refers
// to keeps, in each copy, the bad mark it had before.
bool references_kept(const volume_view& view, const references& refs,
                     const std::vector<uint8_t>& op_before) {
    if (!view.fats_in_memory) {
        return true;
    }
    for (int64_t cluster : refs.must_keep) {
        for (int copy = 0; copy < 2; ++copy) {
            const int64_t at =
                (view.reserved + copy * view.sectors_per_fat) * kr_sector_size + cluster * 4;
            const uint32_t old_word = le::get32(op_before.data() + at) & 0x0FFFFFFF;
            if (old_word == fat_bad_cluster && view.entry(copy, cluster) != fat_bad_cluster) {
                return false;
            }
        }
    }
    return true;
}

// After a marking bad: an entry set bad was free in its copy and the
// cluster held no data in the other copy either.
bool marked_only_where_no_data(const volume_view& view, const std::vector<uint8_t>& op_before) {
    if (!view.fats_in_memory) {
        return true;
    }
    const std::vector<byte_rule::entry_change> changes =
        byte_rule::fat_entry_changes(op_before, view.memory->bytes());
    for (const byte_rule::entry_change& change : changes) {
        if (change.copy > 1) {
            return false;
        }
        const int other = 1 - change.copy;
        const int64_t at =
            (view.reserved + other * view.sectors_per_fat) * kr_sector_size + change.cluster * 4;
        const uint32_t other_word = le::get32(op_before.data() + at) & 0x0FFFFFFF;
        if (other_word != fat_free_cluster && other_word != fat_bad_cluster) {
            return false;
        }
    }
    return true;
}

// The properties every marking keeps, whatever its result: the byte rule
// of its direction; equal copies stay equal; marking bad only where no
// copy holds data; after a marking good that succeeded, the references keep
// their bad marks.
bool marking_kept_rules(const volume_view& view, const references& refs,
                        const std::vector<uint8_t>& op_before, bool bad, bool succeeded) {
    const std::vector<uint8_t>& after = view.memory->bytes();
    if (!byte_rule::violations(op_before, after,
                               bad ? byte_rule::mode::mark_bad : byte_rule::mode::mark_good, 1)
             .empty()) {
        return false;
    }
    if (view.fats_in_memory) {
        const size_t copy_bytes = static_cast<size_t>(view.sectors_per_fat * kr_sector_size);
        const size_t first_copy = static_cast<size_t>(view.reserved * kr_sector_size);
        if (std::memcmp(op_before.data() + first_copy, op_before.data() + first_copy + copy_bytes,
                        copy_bytes) == 0 &&
            std::memcmp(after.data() + first_copy, after.data() + first_copy + copy_bytes,
                        copy_bytes) != 0) {
            return false;
        }
    }
    if (bad) {
        return marked_only_where_no_data(view, op_before);
    }
    return !succeeded || references_kept(view, refs, op_before);
}

bool run_operation(krPartitionFAT32& volume, const volume_view& view, const references& refs,
                   const operation& op, const std::vector<uint8_t>& op_before) {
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
        if (!marking_kept_rules(view, refs, op_before, state == 1, result == 0)) {
            return false;
        }
        if (result == 0) {
            return clusters_in_range &&
                   range_in_state(view, refs, cluster_first, cluster_last, state == 1);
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
        if (!marking_kept_rules(view, refs, op_before, state == 1, result == 0)) {
            return false;
        }
        if (result == 0 && has_data) {
            return range_in_state(view, refs, first, last, state == 1);
        }
        return true;
    }
    if (kind == op_list_runs) {
        run_list list;
        const int32_t result =
            volume.list_bad_runs(op.first, op.last, reinterpret_cast<intptr_t>(&list),
                                 run_list::take);
        if (result != 0) {
            // Every entry can be read when both copies are stored: a walk
            // fails then only on a range outside the clusters.
            return !(clusters_in_range && view.fats_in_memory);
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

namespace {

// Words under /fuzz/ name volumes and nothing else does, so the parser is
// fuzzed without asking the system about paths.
bool fuzz_volume_name(const std::wstring& path, std::wstring& name) {
    static const std::wstring prefix = L"/fuzz/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    name = path + L"/";
    return true;
}

struct fuzz_volume_names {
    volume_name_query_fn saved = volume_name_query;
    fuzz_volume_names() { volume_name_query = fuzz_volume_name; }
    ~fuzz_volume_names() { volume_name_query = saved; }
    fuzz_volume_names(const fuzz_volume_names&) = delete;
    fuzz_volume_names& operator=(const fuzz_volume_names&) = delete;
};

}  // namespace

bool run_task_text_input(const uint8_t* data, size_t size) {
    quiet_logs quiet;
    fuzz_volume_names names;
    const std::wstring text =
        from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::wstring> words = split_command_line(text);
    // A word quoted for a task text comes back whole after the first word (the
    // first word of a text, the program's name, is read without escapes).
    for (const std::wstring& word : words) {
        const std::vector<std::wstring> again = split_command_line(L"j " + quote_for_split(word));
        if (again.size() != 2 || again[1] != word) {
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

namespace {

// ---- volume input: the damage block --------------------------------------------

// Medium length, in the low two bits of the damage block's first byte.
constexpr uint8_t medium_unknown = 0;     // -1: the endpoint cannot tell
constexpr uint8_t medium_near_total = 1;  // total_sectors + a signed byte
constexpr uint8_t medium_absolute = 2;    // a 32-bit count of sectors
constexpr uint8_t medium_stored = 3;      // exactly the stored sectors
constexpr uint8_t copy_2_blank = 0x04;    // copy 2 starts zeroed instead of a copy of the FAT bytes
constexpr int patch_enabled_shift = 4;    // bits 4-7: patch 0-3 of copy 2 is applied

constexpr size_t at_medium_delta = 1;
constexpr size_t at_medium_sectors = 2;
constexpr size_t at_patches = 6;
constexpr size_t patch_bytes = 6;  // entry number (16 bits), stored word (32 bits)
constexpr size_t patch_count = 4;
constexpr size_t at_root_entries = at_patches + patch_bytes * patch_count;
constexpr size_t tree_entry_bytes = 3;  // flags, low 16 bits of the first cluster
constexpr size_t tree_entries = 4;
constexpr size_t at_sub_entries = at_root_entries + tree_entry_bytes * tree_entries;
static_assert(at_sub_entries + tree_entry_bytes * tree_entries <= fat32_damage_bytes);

// Flags of a directory entry of the tree.
constexpr uint8_t entry_present = 0x01;
constexpr uint8_t entry_directory = 0x02;
constexpr uint8_t entry_deleted = 0x04;  // written with the deleted mark 0xE5
// bits 4-7: bits 16-19 of the first cluster

struct tree_entry {
    bool present = false;
    bool directory = false;
    bool deleted = false;
    int64_t cluster = 0;
};

tree_entry decode_tree_entry(const uint8_t* p) {
    tree_entry entry;
    entry.present = (p[0] & entry_present) != 0;
    entry.directory = (p[0] & entry_directory) != 0;
    entry.deleted = (p[0] & entry_deleted) != 0;
    entry.cluster =
        static_cast<int64_t>(p[1] | (p[2] << 8)) | (static_cast<int64_t>(p[0] >> 4) << 16);
    return entry;
}

// Writes 32-byte directory entries into the sector at byte offset at:
// "NAME" is the letter F (file) or D (directory) and the entry's index.
void write_directory(std::vector<uint8_t>& bytes, size_t at, const std::vector<tree_entry>& entries,
                     char tag) {
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* entry = bytes.data() + at + i * 32;
        const tree_entry& e = entries[i];
        std::memset(entry, ' ', 11);
        if (tag == '.') {
            entry[0] = '.';
            if (i == 1) {
                entry[1] = '.';
            }
        } else {
            entry[0] = static_cast<uint8_t>(e.directory ? 'D' : 'F');
            entry[1] = static_cast<uint8_t>(tag);
            entry[2] = static_cast<uint8_t>('0' + i);
        }
        if (e.deleted) {
            entry[0] = 0xE5;
        }
        entry[11] = e.directory ? 0x10 : 0x20;
        const auto cluster = static_cast<uint32_t>(e.cluster);
        entry[20] = static_cast<uint8_t>(cluster >> 16);
        entry[21] = static_cast<uint8_t>(cluster >> 24);
        entry[26] = static_cast<uint8_t>(cluster);
        entry[27] = static_cast<uint8_t>(cluster >> 8);
        const uint32_t length = e.directory ? 0 : 1000;
        for (int b = 0; b < 4; ++b) {
            entry[28 + b] = static_cast<uint8_t>(length >> (8 * b));
        }
    }
}

}  // namespace

bool run_fat32_volume_input(const uint8_t* data, size_t size) {
    quiet_logs quiet;
    auto take = [&](size_t at, size_t count, uint8_t* out) {
        std::memset(out, 0, count);
        if (at < size) {
            std::memcpy(out, data + at, std::min(count, size - at));
        }
    };
    uint8_t script[fat32_script_bytes];
    take(0, fat32_script_bytes, script);
    uint8_t damage[fat32_damage_bytes];
    take(fat32_script_bytes, fat32_damage_bytes, damage);
    const size_t boot_at = fat32_script_bytes + fat32_damage_bytes;
    std::vector<uint8_t> boot(2 * kr_sector_size, 0);
    take(boot_at, boot.size(), boot.data());
    const size_t fat_at = boot_at + boot.size();
    const uint8_t* fat = data + std::min(fat_at, size);
    const size_t fat_given = size > fat_at ? size - fat_at : 0;

    const int64_t reserved = le::get16(boot.data() + 14);
    const int64_t sectors_per_cluster = boot[13];
    const int64_t total_sectors = le::get32(boot.data() + 32);
    const int64_t sectors_per_fat = le::get32(boot.data() + 36);
    const int64_t root_cluster = le::get32(boot.data() + 44);
    const int64_t first_data = reserved + 2 * sectors_per_fat;
    const int64_t last_cluster = sectors_per_cluster == 0 || total_sectors <= first_data
                                     ? 1
                                     : (total_sectors - first_data) / sectors_per_cluster + 1;

    // The tree: entries in the root directory's first sector and in the first
    // sector of the first subdirectory named there.
    std::vector<tree_entry> root_entries;
    std::vector<tree_entry> sub_entries;
    for (size_t i = 0; i < tree_entries; ++i) {
        const tree_entry root = decode_tree_entry(damage + at_root_entries + i * tree_entry_bytes);
        if (root.present) {
            root_entries.push_back(root);
        }
        const tree_entry sub = decode_tree_entry(damage + at_sub_entries + i * tree_entry_bytes);
        if (sub.present) {
            sub_entries.push_back(sub);
        }
    }
    int64_t sub_cluster = -1;
    for (const tree_entry& e : root_entries) {
        if (e.directory && !e.deleted) {
            sub_cluster = e.cluster;
            break;
        }
    }
    auto cluster_sector = [&](int64_t cluster) {
        return first_data + (cluster - 2) * std::max<int64_t>(sectors_per_cluster, 1);
    };
    const bool root_in_range = root_cluster >= 2 && root_cluster <= last_cluster;
    const bool sub_in_range = sub_cluster >= 2 && sub_cluster <= last_cluster &&
                              sub_cluster != root_cluster && !sub_entries.empty();
    int64_t wanted = std::max<int64_t>(first_data, 3);
    if (!root_entries.empty() && root_in_range) {
        wanted = std::max(wanted, cluster_sector(root_cluster) + sectors_per_cluster);
    }
    if (sub_in_range) {
        wanted = std::max(wanted, cluster_sector(sub_cluster) + sectors_per_cluster);
    }
    const int64_t sectors = std::min(wanted, fat32_volume_sector_cap);
    const bool fats_in_memory = first_data <= sectors;

    // The buffers are kept from one input to the next: fresh large blocks
    // cost a page fault per page, more than the rest of the run.
    static std::vector<uint8_t> storage;
    static std::vector<uint8_t> before;
    static std::vector<uint8_t> op_before;
    storage.assign(static_cast<size_t>(sectors * kr_sector_size), 0);
    std::memcpy(storage.data(), boot.data(), boot.size());
    const int64_t stored_bytes = sectors * kr_sector_size;
    const int64_t fat_size =
        std::min(static_cast<int64_t>(fat_given), sectors_per_fat * kr_sector_size);
    for (int64_t copy = 0; copy < 2; ++copy) {
        const int64_t at = (reserved + copy * sectors_per_fat) * kr_sector_size;
        const int64_t room = stored_bytes - at;
        if (room > 0 && !(copy == 1 && (damage[0] & copy_2_blank) != 0)) {
            std::memcpy(storage.data() + at, fat, static_cast<size_t>(std::min(fat_size, room)));
        }
    }
    // Copy 2 apart from copy 1: whole entries patched.
    for (size_t i = 0; i < patch_count; ++i) {
        if ((damage[0] & (1u << (patch_enabled_shift + i))) == 0) {
            continue;
        }
        const uint8_t* patch = damage + at_patches + i * patch_bytes;
        const int64_t entry = le::get16(patch);
        const uint32_t word = le::get32(patch + 2);
        const int64_t at = (reserved + sectors_per_fat) * kr_sector_size + entry * 4;
        if (entry * 4 + 4 <= sectors_per_fat * kr_sector_size && at + 4 <= stored_bytes) {
            le::put32(storage.data() + at, word);
        }
    }
    // The directories, where their first cluster is stored whole.
    bool root_written = false;
    bool sub_written = false;
    if (!root_entries.empty() && root_in_range &&
        cluster_sector(root_cluster) + sectors_per_cluster <= sectors) {
        write_directory(storage, static_cast<size_t>(cluster_sector(root_cluster) * kr_sector_size),
                        root_entries, 'R');
        root_written = true;
    }
    if (root_written && sub_in_range &&
        cluster_sector(sub_cluster) + sectors_per_cluster <= sectors) {
        std::vector<tree_entry> with_dots = {{true, true, false, sub_cluster},
                                             {true, true, false, 0}};
        const size_t at = static_cast<size_t>(cluster_sector(sub_cluster) * kr_sector_size);
        write_directory(storage, at, with_dots, '.');
        write_directory(storage, at + 64, sub_entries, 'S');
        sub_written = true;
    }

    memory_volume memory(std::move(storage));
    switch (damage[0] & 0x03) {
        case medium_near_total:
            memory.medium_length =
                std::max<int64_t>(0, total_sectors + static_cast<int8_t>(damage[at_medium_delta]));
            break;
        case medium_absolute:
            memory.medium_length = static_cast<int64_t>(damage[at_medium_sectors]) |
                                   (static_cast<int64_t>(damage[at_medium_sectors + 1]) << 8) |
                                   (static_cast<int64_t>(damage[at_medium_sectors + 2]) << 16) |
                                   (static_cast<int64_t>(damage[at_medium_sectors + 3]) << 24);
            break;
        case medium_stored: memory.medium_length = sectors; break;
        case medium_unknown:
        default: memory.medium_length = -1; break;
    }
    before = memory.bytes();

    krPartitionFAT32 volume;
    volume.endpoint = &memory;
    volume.attach_progress(nullptr);
    const int32_t mounted = volume.mount();
    bool held = true;
    // A boot sector claiming more sectors than the medium holds is refused.
    if (mounted == 0 && memory.medium_length >= 0 && total_sectors > memory.medium_length) {
        held = false;
    }
    if (mounted == 0) {
        const volume_view view{&memory, reserved, sectors_per_fat, fats_in_memory};
        references refs;
        if (fats_in_memory) {
            const int64_t entries = sectors_per_fat * (kr_sector_size / 4);
            refs.may_keep.assign(static_cast<size_t>(std::min(entries, last_cluster + 1) + 1), 0);
            auto may = [&](int64_t cluster) {
                if (cluster >= 2 && static_cast<size_t>(cluster) < refs.may_keep.size()) {
                    refs.may_keep[static_cast<size_t>(cluster)] = 1;
                }
            };
            auto must = [&](int64_t cluster) {
                if (cluster >= 2 && cluster <= last_cluster) {
                    refs.must_keep.push_back(cluster);
                }
                may(cluster);
            };
            must(root_cluster);
            for (int copy = 0; copy < 2; ++copy) {
                for (int64_t cluster = 0; cluster < entries; ++cluster) {
                    const int64_t target = view.entry(copy, cluster);
                    if (target >= 2 && target <= last_cluster) {
                        if (cluster >= 2 && cluster <= last_cluster) {
                            must(target);
                        } else {
                            may(target);
                        }
                    }
                }
            }
            // Entries the walk reads for sure: a directory whose first
            // cluster is stored whole and is not bad.
            auto walked = [&](int64_t cluster) {
                return cluster <= last_cluster && !view.bad(cluster);
            };
            const bool root_walked = root_written && walked(root_cluster);
            for (const tree_entry& e : root_entries) {
                may(e.cluster);
                if (root_walked && !e.deleted) {
                    must(e.cluster);
                }
            }
            for (const tree_entry& e : sub_entries) {
                may(e.cluster);
                if (root_walked && sub_written && walked(sub_cluster) && !e.deleted) {
                    must(e.cluster);
                }
            }
            std::sort(refs.must_keep.begin(), refs.must_keep.end());
            refs.must_keep.erase(std::unique(refs.must_keep.begin(), refs.must_keep.end()),
                                 refs.must_keep.end());
        }
        for (size_t at = 0; at + fat32_operation_bytes <= fat32_script_bytes;
             at += fat32_operation_bytes) {
            const operation op = decode_operation(script + at);
            op_before = memory.bytes();
            if (!run_operation(volume, view, refs, op, op_before)) {
                held = false;
            }
            const uint8_t kind = op.kind & 0x03;
            if (kind != op_mark_clusters && kind != op_mark_sectors &&
                memory.bytes() != op_before) {
                held = false;  // listings and queries write nothing
            }
        }
    }
    volume.close();
    if (mounted != 0) {
        held = held && memory.writes() == 0;
        storage = std::move(memory.bytes());
        return held;
    }

    // Nothing at or beyond the medium's end is written.
    if (memory.medium_length >= 0) {
        for (int64_t sector : memory.written_sectors()) {
            if (sector >= memory.medium_length) {
                held = false;
            }
        }
    }
    // Over the whole run, closing included, only FAT entries between free and
    // bad and the FSInfo free count changed.
    if (!byte_rule::violations(before, memory.bytes(), byte_rule::mode::mark_either, 1).empty()) {
        held = false;
    }
    // With both copies in memory every write succeeds: the flush must be clean.
    if (fats_in_memory && volume.write_back_error != 0) {
        held = false;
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

    const system_roots roots(root + "/sys", root + "/proc");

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
    return held;
}
