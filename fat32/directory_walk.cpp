// The read-only walk of the directory tree that finds the first cluster of
// every directory entry reachable from the root, so that un-marking keeps the
// bad mark of a cluster that a file or directory still starts at; and the
// walk along each entry's cluster chain that names the owner of a cluster.
#include <map>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "fat32/partition_fat32.h"

namespace {

// Directory entry fields.
constexpr int entry_size = 32;
constexpr int name_at = 0;
constexpr int attributes_at = 11;
constexpr int first_cluster_high_at = 20;
constexpr int first_cluster_low_at = 26;

constexpr uint8_t end_of_directory = 0x00;
constexpr uint8_t deleted_entry = 0xE5;
constexpr uint8_t long_name_attributes = 0x0F;
constexpr uint8_t long_name_mask = 0x3F;
constexpr uint8_t volume_label_attribute = 0x08;
constexpr uint8_t directory_attribute = 0x10;

struct pending_directory {
    int64_t cluster;
    std::wstring path;
};

// "NAME    EXT" as NAME.EXT; bytes above 0x7F are shown as Latin-1.
std::wstring short_name(const uint8_t* entry) {
    std::wstring name;
    for (int i = 0; i < 8 && entry[name_at + i] != ' '; ++i) {
        // 0x05 stands for a name that begins with 0xE5.
        const uint8_t ch = i == 0 && entry[name_at] == 0x05 ? 0xE5 : entry[name_at + i];
        name += static_cast<wchar_t>(ch);
    }
    std::wstring extension;
    for (int i = 8; i < 11 && entry[name_at + i] != ' '; ++i) {
        extension += static_cast<wchar_t>(entry[name_at + i]);
    }
    if (!extension.empty()) {
        name += L"." + extension;
    }
    return name;
}

bool is_dot_entry(const uint8_t* entry) {
    return entry[name_at] == '.' &&
           (entry[name_at + 1] == ' ' || (entry[name_at + 1] == '.' && entry[name_at + 2] == ' '));
}

}  // namespace

template <class Visit>
void krPartitionFAT32::visit_directory_tree(bool quiet, Visit visit) {
    const int64_t last_cluster = count_of_clusters + 1;
    std::vector<pending_directory> pending;
    pending.push_back({root_dir_1st_cluster, L""});
    // Directories already walked or waiting: a directory entry naming one of
    // them again (an ancestor, or a cross-link) is a loop in the tree.
    std::unordered_set<int64_t> directories{root_dir_1st_cluster};
    // The clusters of the current directory read along its chain in copy 1,
    // so that its chain in copy 2 reads only the clusters copy 1 does not
    // reach.
    std::unordered_set<int64_t> read_in_first;
    uint8_t sector[kr_sector_size];

    while (!pending.empty()) {
        const pending_directory directory = std::move(pending.back());
        pending.pop_back();
        // The log shows a name's control characters escaped.
        const std::wstring shown = escaped_controls(directory.path.empty() ? L"/" : directory.path);

        // Reads one cluster of the directory and visits its entries; answers
        // whether the directory goes on after it (no end mark, readable).
        auto read_cluster = [&](int64_t cluster) {
            int64_t start = 0;
            if (cluster_to_sector(cluster, &start) != 0) {
                return false;
            }
            for (int64_t s = 0; s < sectors_per_cluster; ++s) {
                if (read_sector(start + s, sector) != 0) {
                    if (!quiet) {
                        tlog() << L";Directory walk: " << shown << L": cluster " << cluster
                               << L" cannot be read, not followed further" << L"\n";
                    }
                    return false;
                }
                for (int at = 0; at < kr_sector_size; at += entry_size) {
                    const uint8_t* entry = sector + at;
                    if (entry[name_at] == end_of_directory) {
                        return false;
                    }
                    const uint8_t attributes = entry[attributes_at];
                    if (entry[name_at] == deleted_entry ||
                        (attributes & long_name_mask) == long_name_attributes ||
                        (attributes & volume_label_attribute) != 0 || is_dot_entry(entry)) {
                        continue;
                    }
                    const int64_t named =
                        ((static_cast<int64_t>(load_le16(entry + first_cluster_high_at)) << 16) |
                         load_le16(entry + first_cluster_low_at)) &
                        0x0FFFFFFF;
                    if (named < 2 || named > last_cluster) {
                        continue;
                    }
                    const std::wstring path = directory.path + L"/" + short_name(entry);
                    const bool is_directory = (attributes & directory_attribute) != 0;
                    if (is_directory) {
                        if (!directories.insert(named).second) {
                            if (!quiet) {
                                tlog() << L";Directory walk: " << escaped_controls(path)
                                       << L": loop at cluster " << named
                                       << L", not followed further" << L"\n";
                            }
                        } else {
                            pending.push_back({named, path});
                        }
                    }
                    visit(path, named, is_directory);
                }
            }
            return true;
        };

        // Follows the directory's chain in one FAT copy (0 or 1) with Brent's
        // cycle detection (constant memory). In copy 1 each cluster is read;
        // in copy 2 only the clusters copy 1 did not reach, and the chain ends
        // where copy 1 found the directory's end. Answers, for copy 1, whether
        // any link on the chain differs in copy 2.
        int64_t first_copy_end = -1;
        auto follow_chain = [&](int copy) {
            bool differs = false;
            int64_t cluster = directory.cluster;
            int64_t tortoise = cluster;
            int64_t power = 1;
            int64_t length = 0;
            const wchar_t* in_copy = copy == 0 ? L"" : L" in FAT copy 2";
            while (true) {
                if (copy == 0) {
                    read_in_first.insert(cluster);
                    if (!read_cluster(cluster)) {
                        first_copy_end = cluster;
                        return differs;
                    }
                } else if (read_in_first.count(cluster) == 0) {
                    if (!read_cluster(cluster)) {
                        return differs;
                    }
                } else if (cluster == first_copy_end) {
                    return differs;
                }
                uint32_t links[2] = {0, 0};
                if (read_fat_entries(cluster, &links[0], &links[1]) != 0) {
                    if (!quiet) {
                        tlog() << L";Directory walk: " << shown << L": the FAT entry of cluster "
                               << cluster << L" cannot be read, not followed further" << L"\n";
                    }
                    return differs;
                }
                differs = differs || links[0] != links[1];
                const uint32_t next = links[copy];
                if (next < 2 || next > static_cast<uint32_t>(last_cluster)) {
                    return differs;  // end of chain, or a bad or free mark
                }
                cluster = next;
                if (cluster == tortoise) {
                    if (!quiet) {
                        tlog() << L";Directory walk: " << shown << L": loop at cluster " << cluster
                               << in_copy << L", not followed further" << L"\n";
                    }
                    return differs;
                }
                if (++length == power) {
                    tortoise = cluster;
                    power *= 2;
                    length = 0;
                }
            }
        };
        read_in_first.clear();
        if (follow_chain(0)) {
            follow_chain(1);
        }
    }
}

void krPartitionFAT32::walk_directories(int64_t first, int64_t last) {
    visit_directory_tree(false, [&](const std::wstring& path, int64_t named, bool) {
        const bool seen = referenced_.add(named);
        int32_t bad = 0;
        if (!seen && named >= first && named <= last && cluster_is_bad(named, &bad) == 0 &&
            bad == 1) {
            tlog() << L";Cluster " << named << L" is the first cluster of "
                   << escaped_controls(path) << L"\n";
        }
    });
}

std::map<int64_t, std::wstring> krPartitionFAT32::chain_owners(
    const std::vector<int64_t>& clusters) {
    std::map<int64_t, std::wstring> owners;
    if (clusters.empty()) {
        return owners;
    }
    const std::unordered_set<int64_t> wanted(clusters.begin(), clusters.end());
    const int64_t last_cluster = count_of_clusters + 1;
    const bool sequential = window_.set_read_ahead(false);
    // Follows one chain from its first cluster in one FAT copy (0 or 1),
    // naming each wanted cluster on it that has no owner yet; a loop or the
    // volume's cluster count ends it. Answers whether a link on it differs in
    // the other copy.
    auto follow_in = [&](const std::wstring& path, int64_t cluster, int copy) {
        bool differs = false;
        int64_t tortoise = cluster;
        int64_t power = 1;
        int64_t length = 0;
        for (int64_t steps = 0; steps <= count_of_clusters; ++steps) {
            if (wanted.count(cluster) != 0) {
                owners.emplace(cluster, path);
                if (owners.size() == wanted.size()) {
                    return differs;
                }
            }
            uint32_t links[2] = {0, 0};
            if (read_fat_entries(cluster, &links[0], &links[1]) != 0) {
                return differs;
            }
            differs = differs || links[0] != links[1];
            const uint32_t next = links[copy];
            if (next < 2 || next > static_cast<uint32_t>(last_cluster)) {
                return differs;
            }
            cluster = next;
            if (cluster == tortoise) {
                return differs;
            }
            if (++length == power) {
                tortoise = cluster;
                power *= 2;
                length = 0;
            }
        }
        return differs;
    };
    // A chain is what either copy links: copy 2 is followed too where it
    // differs.
    auto follow = [&](const std::wstring& path, int64_t cluster) {
        if (follow_in(path, cluster, 0) && owners.size() < wanted.size()) {
            follow_in(path, cluster, 1);
        }
    };
    follow(L"", root_dir_1st_cluster);
    visit_directory_tree(true, [&](const std::wstring& path, int64_t named, bool) {
        if (owners.size() < wanted.size()) {
            follow(path, named);
        }
    });
    window_.set_read_ahead(sequential);
    return owners;
}
