// The header of a backup of a volume's bad marks, the automatic backup's new
// file in the state folder, and the task-log line of a job's failure.
#include "task/volume_backup.h"

#include <string_view>

#include "engine/debug_output.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/path_separator.h"
#include "platform/state_files.h"
#include "platform/volume_management.h"
#include "platform/write_targets.h"
#include "volume/entry_texts.h"

void log_job_refusal(krPartitionFAT32& partition, refusal_reason reason) {
    write_logged_refusal(reason);
    partition.reasons.logged(std::move(reason));
}

namespace {

// The boot sector's label without its padding; "NO NAME" is no label.
std::string boot_sector_label(const krPartitionFAT32& partition) {
    std::string label(reinterpret_cast<const char*>(partition.volume_label),
                      sizeof partition.volume_label);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) {
        label.pop_back();
    }
    return label == "NO NAME" ? std::string() : label;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_upper_hex(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'F');
}

// Whether a name is one of an automatic backup: SERIAL_YYYYMMDDTHHMMSSZ.txt,
// or with "_N" (N from 2 to 99) before ".txt".
bool automatic_backup_name(std::string_view name) {
    // H a hexadecimal digit, D a decimal one.
    constexpr std::string_view shape = "HHHH-HHHH_DDDDDDDDTDDDDDDZ";
    if (name.size() < shape.size() + 4 || name.substr(name.size() - 4) != ".txt") {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = name[i];
        const bool fits = shape[i] == 'H'   ? is_upper_hex(c)
                          : shape[i] == 'D' ? is_digit(c)
                                            : c == shape[i];
        if (!fits) {
            return false;
        }
    }
    const std::string_view rest = name.substr(shape.size(), name.size() - 4 - shape.size());
    if (rest.empty()) {
        return true;
    }
    if (rest[0] != '_') {
        return false;
    }
    if (rest.size() == 2) {
        return rest[1] >= '2' && rest[1] <= '9';
    }
    return rest.size() == 3 && rest[1] >= '1' && rest[1] <= '9' && is_digit(rest[2]);
}

}  // namespace

bad_cluster_backup describe_volume(const krPartitionFAT32& partition, const std::wstring& volume_id,
                                   std::vector<cluster_run> runs) {
    bad_cluster_backup backup;
    backup.serial = to_utf8(serial_text(partition.volume_serial_number));
    // The label as the catalogue shows it (the file-system probe); the boot
    // sector's where the probe finds nothing.
    volume_info info;
    if (read_volume_information(volume_id.c_str(), info) &&
        info.serial_number == partition.volume_serial_number) {
        backup.label = to_utf8(info.label);
    } else {
        backup.label = boot_sector_label(partition);
    }
    backup.clusters = partition.count_of_clusters;
    backup.sectors_per_cluster = partition.sectors_per_cluster;
    backup.total_sectors = partition.total_sectors;
    backup.time = utc_now().iso;
    backup.volume = absolute_path(to_utf8(volume_id));
    backup.runs = std::move(runs);
    return backup;
}

system_failure write_automatic_backup(const bad_cluster_backup& backup, std::string& path) {
    const std::string folder = backup_directory();
    path = folder;
    if (folder.empty()) {
        return system_failure_for(failure_cause::not_found);
    }
    if (system_failure error = make_directories(folder); error.failed()) {
        return error;
    }
    // What an earlier run left when it was cut short while writing its
    // backup: only temporary files of automatic backups' names go.
    for (const std::string& name : remove_interrupted_writes(folder, automatic_backup_name)) {
        debug_output(
            (L"Removed the leftover of an interrupted backup: " + from_utf8(name) + L"\n").c_str());
    }
    const std::string text = format_backup(backup);
    std::string stem = folder;
    stem.append(1, static_cast<char>(path_separator))
        .append(backup.serial)
        .append("_")
        .append(utc_now().compact);
    for (int n = 1; n < 100; ++n) {
        // Built by appending: g++ -O3 warns falsely (-Wrestrict) on a chain of +.
        path = stem;
        if (n > 1) {
            path.append("_").append(std::to_string(n));
        }
        path.append(".txt");
        system_failure error = write_own_file_durably(path, text);
        if (cause_of(error) != failure_cause::exists) {
            return error;
        }
    }
    return system_failure_for(failure_cause::exists);
}
