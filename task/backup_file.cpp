#include "task/backup_file.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace {

std::string one_line(const std::string& text) {
    std::string line = text;
    for (char& ch : line) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
            ch = '?';
        }
    }
    return line;
}

// A decimal number without sign, all of text.
std::optional<int64_t> whole_number(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

int64_t clusters_in(const std::vector<cluster_run>& runs) {
    int64_t total = 0;
    for (const cluster_run& run : runs) {
        // Saturates rather than overflows for absurd runs read from a file.
        if (__builtin_add_overflow(total, run.last - run.first + 1, &total)) {
            return INT64_MAX;
        }
    }
    return total;
}

std::string format_backup(const bad_cluster_backup& backup) {
    std::string text = std::string(backup_format_line) + "\n";
    text += "# label: " + one_line(backup.label) + "\n";
    text += "# serial: " + one_line(backup.serial) + "\n";
    text += "# clusters: " + std::to_string(backup.clusters) + "\n";
    text += "# sectors-per-cluster: " + std::to_string(backup.sectors_per_cluster) + "\n";
    text += "# total-sectors: " + std::to_string(backup.total_sectors) + "\n";
    text += "# time: " + one_line(backup.time) + "\n";
    text += "# volume: " + one_line(backup.volume) + "\n";
    text += "# bad-clusters: " + std::to_string(clusters_in(backup.runs)) + "\n";
    for (const cluster_run& run : backup.runs) {
        text += std::to_string(run.first) + "-" + std::to_string(run.last) + "\n";
    }
    return text;
}

bool parse_backup(const std::string& text, bad_cluster_backup& backup, std::string& error) {
    backup = bad_cluster_backup{};
    error.clear();
    bool serial_seen = false;
    std::optional<int64_t> clusters;
    std::optional<int64_t> sectors_per_cluster;
    std::optional<int64_t> bad_clusters;
    size_t at = 0;
    int64_t number = 0;
    auto fail = [&](const std::string& reason) {
        error = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (number == 1) {
            if (trimmed(line) != backup_format_line) {
                return fail(std::string("not a bad-cluster backup (the first line must be \"") +
                            backup_format_line + "\")");
            }
            continue;
        }
        if (trimmed(line).empty()) {
            continue;
        }
        if (line[0] == '#') {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;  // a comment
            }
            const std::string key = trimmed(line.substr(1, colon - 1));
            const std::string value = trimmed(line.substr(colon + 1));
            auto number_of = [&](std::optional<int64_t>& field) {
                field = whole_number(value);
                return field.has_value();
            };
            if (key == "label") {
                backup.label = value;
            } else if (key == "serial") {
                backup.serial = value;
                serial_seen = !value.empty();
            } else if (key == "clusters") {
                if (!number_of(clusters)) {
                    return fail("the cluster count is not a number");
                }
            } else if (key == "sectors-per-cluster") {
                if (!number_of(sectors_per_cluster)) {
                    return fail("sectors per cluster is not a number");
                }
            } else if (key == "total-sectors") {
                std::optional<int64_t> total;
                if (!number_of(total)) {
                    return fail("the total of sectors is not a number");
                }
                backup.total_sectors = *total;
            } else if (key == "time") {
                backup.time = value;
            } else if (key == "volume") {
                backup.volume = value;
            } else if (key == "bad-clusters") {
                if (!number_of(bad_clusters)) {
                    return fail("the count of bad clusters is not a number");
                }
            }
            // Other header lines are left for later versions.
            continue;
        }
        const std::string run = trimmed(line);
        const size_t dash = run.find('-');
        const std::optional<int64_t> first =
            whole_number(dash == std::string::npos ? run : run.substr(0, dash));
        const std::optional<int64_t> last =
            dash == std::string::npos ? first : whole_number(run.substr(dash + 1));
        if (!first || !last) {
            return fail("\"" + run + "\" is not a run of clusters FIRST-LAST");
        }
        if (*first > *last) {
            return fail("the run " + run + " ends before it begins");
        }
        backup.runs.push_back({*first, *last});
    }
    if (number == 0) {
        error = "the file is empty";
        return false;
    }
    if (!serial_seen || !clusters || !sectors_per_cluster) {
        error = "the header lacks the serial number, the cluster count or sectors per cluster";
        return false;
    }
    backup.clusters = *clusters;
    backup.sectors_per_cluster = *sectors_per_cluster;
    if (bad_clusters && *bad_clusters != clusters_in(backup.runs)) {
        error = "the runs hold " + std::to_string(clusters_in(backup.runs)) +
                " clusters, the header says " + std::to_string(*bad_clusters) +
                " (the file is cut short or was changed)";
        return false;
    }
    return true;
}
