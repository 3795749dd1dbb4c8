// The automatic backup before an un-marking frees clusters, the read and
// write tests of each cluster, and their attachment to the partition.
#include "task/freeing_steps.h"

#include <cstring>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/state_files.h"
#include "task/volume_backup.h"

namespace {

// Whole reads of a cluster are tried this often before it counts as unreadable.
constexpr int read_attempts = 3;

}  // namespace

// Keeps references to the partition, the settings and the progress, so all three must outlive
// these steps; only the volume id is held by value.
bad_mark_steps::bad_mark_steps(krPartitionFAT32& partition, const bad_mark_settings& settings,
                               std::wstring volume_id, Tprocess& progress)
    : partition_(partition),
      settings_(settings),
      volume_id_(std::move(volume_id)),
      progress_(progress) {}

// Returns 0 to let freeing go on, or backup_not_written (-7) after logging a refusal, so no
// cluster is freed without a written backup.
int32_t bad_mark_steps::before_freeing() {
    // A dry run writes no backup: nothing is freed.
    if (!settings_.backup_before_freeing || settings_.dry_run) {
        return 0;
    }
    // The backup lists the bad runs the partition has already seen in partition_.seen_bad_runs.
    const bad_cluster_backup backup =
        describe_volume(partition_, volume_id_, partition_.seen_bad_runs);
    std::string path;
    const system_failure error = write_automatic_backup(backup, path);
    if (error.failed()) {
        // Without a folder there is no path to name: what is missing is said.
        const std::string why = path.empty()
                                    ? ": no folder for it is known: " + backup_directory_missing()
                                    : " to " + path + ": " + error.text;
        log_job_refusal(partition_, {refusal_tags::backup_failed,
                                     {"Can't write the backup of the bad marks" + why +
                                      "; nothing was freed"}});
        return backup_not_written;
    }
    // The path is handed to the caller only on success, so backup_written stays as it was when
    // writing fails.
    if (settings_.output) {
        settings_.output->backup_written = path;
    }
    tlog() << L";Backup of the bad marks written to " << from_utf8(escaped_bytes(path)) << L"\n";
    return 0;
}

bool bad_mark_steps::tests_clusters() const {
    return settings_.verify != verify_mode::none;
}

// Returns 0 when the cluster may be freed, 1 (from keeps) when it keeps its bad mark, or
// fat_walk_cancelled; read mode stops after the read test, and write mode never writes a cluster
// either FAT copy says holds data.
int32_t bad_mark_steps::test(int64_t cluster, bool holds_data) {
    if (!tests_clusters()) {
        return 0;
    }
    const auto bytes = static_cast<size_t>(partition_.sectors_per_cluster * kr_sector_size);
    read_back_.resize(bytes);
    if (const int32_t r = read_test(cluster); r != 0) {
        return r;
    }
    if (settings_.verify != verify_mode::write) {
        return 0;
    }
    if (holds_data) {
        return keeps(cluster, L"a FAT copy says it holds data, so it is not written");
    }
    // Two patterns that flip every bit, then zeros, which stay.
    for (const uint8_t fill : {uint8_t{0x55}, uint8_t{0xAA}, uint8_t{0x00}}) {
        // Pause and cancel are checked before each of the three writes, so a cancel can stop the
        // test between patterns.
        if (progress_.wait_while_paused() != 0) {
            return fat_walk_cancelled;
        }
        pattern_.assign(bytes, fill);
        if (partition_.write_cluster_to_medium(cluster, pattern_.data()) != 0) {
            return keeps(cluster, L"it cannot be written");
        }
        if (const int32_t r = read_test(cluster); r != 0) {
            return r;
        }
        if (std::memcmp(read_back_.data(), pattern_.data(), bytes) != 0) {
            // memcmp already found a difference, so this scan stops inside the buffer at the first
            // differing byte.
            size_t at = 0;
            while (read_back_[at] == pattern_[at]) {
                ++at;
            }
            // If kr_sector_size were 512 and the first differing byte were at offset 1300, this
            // names the cluster's first sector plus 2.
            const int64_t sector =
                first_sector(cluster) + static_cast<int64_t>(at) / kr_sector_size;
            return keeps(cluster, L"sector " + std::to_wstring(sector) +
                                      L" reads back other bytes than were written");
        }
    }
    return 0;
}

// sector starts at 0 and keeps that value if cluster_to_sector does not set it.
int64_t bad_mark_steps::first_sector(int64_t cluster) {
    int64_t sector = 0;
    partition_.cluster_to_sector(cluster, &sector);
    return sector;
}

int32_t bad_mark_steps::keeps(int64_t cluster, const std::wstring& why) {
    tlog() << L";Cluster " << cluster << L" keeps its bad mark: " << why << L"\n";
    return 1;
}

// Reads the whole cluster into read_back_, retrying a failed read; when every
// attempt fails, names the first sector that cannot be read.
int32_t bad_mark_steps::read_test(int64_t cluster) {
    // Up to read_attempts (3) whole-cluster reads, each after a pause check; the first success
    // ends the test with 0.
    for (int attempt = 0; attempt < read_attempts; ++attempt) {
        if (progress_.wait_while_paused() != 0) {
            return fat_walk_cancelled;
        }
        if (partition_.read_cluster_from_medium(cluster, read_back_.data()) == 0) {
            return 0;
        }
    }
    const int64_t first = first_sector(cluster);
    // Single-sector reads find the first unreadable sector to name; if every sector reads alone,
    // the cluster still keeps its mark as unreliable.
    for (int64_t s = 0; s < partition_.sectors_per_cluster; ++s) {
        if (partition_.endpoint->read_sectors_from_medium(first + s, 1,
                                                          read_back_.data() + s * kr_sector_size) !=
            0) {
            return keeps(cluster, L"sector " + std::to_wstring(first + s) + L" cannot be read");
        }
    }
    return keeps(cluster, L"it cannot be read reliably");
}

attached_freeing_steps::attached_freeing_steps(krPartitionFAT32& partition,
                                               const bad_mark_settings& settings,
                                               const std::wstring& volume_id, Tprocess& progress)
    : partition_(partition) {
    // Same test as before_freeing's skip plus no verify: when neither step would do anything,
    // nothing is attached.
    if ((!settings.backup_before_freeing || settings.dry_run) &&
        settings.verify == verify_mode::none) {
        return;
    }
    // The partition points into steps_, which is fine because copying is deleted and the steps
    // live as long as this object.
    steps_.emplace(partition, settings, volume_id, progress);
    partition.freeing_steps = &*steps_;
}

// The pointer is cleared only when this object set it, leaving the partition with no dangling
// steps.
attached_freeing_steps::~attached_freeing_steps() {
    if (steps_) {
        partition_.freeing_steps = nullptr;
    }
}
