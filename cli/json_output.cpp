// The JSON documents of list, info and bad-runs --json, built from the
// catalogue's rows and a bad_runs job's output.
#include "cli/json_output.h"

#include <nlohmann/json.hpp>

#include "engine/wide_text.h"
#include "platform/path_separator.h"
#include "task/job_settings.h"
#include "volume/catalogue_rows.h"
#include "volume/volume_catalogue.h"

namespace {

using nlohmann::ordered_json;

// Every wide field goes through to_utf8 before it enters a JSON value.
std::string text(const std::wstring& wide) {
    return to_utf8(wide);
}

// This drops one trailing '/' or platform separator and keeps a lone "/", so "/mnt/x/" becomes
// "/mnt/x".
std::string without_trailing_slash(std::string path) {
    if (path.size() > 1 &&
        (path.back() == '/' || path.back() == static_cast<char>(path_separator))) {
        path.pop_back();
    }
    return path;
}

// Pretty, with a final newline; invalid UTF-8 is replaced rather than refused.
std::string dump(const ordered_json& document) {
    // The dump indents by two spaces and does not force ASCII, so non-ASCII text stays UTF-8;
    // invalid bytes are replaced instead of throwing.
    return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string volumes_document(const std::vector<catalogue_row>& rows) {
    // ordered_json keeps insertion order, so each object's fields appear in the order they are
    // pushed here.
    ordered_json volumes = ordered_json::array();
    for (const catalogue_row& row : rows) {
        ordered_json mounts = ordered_json::array();
        for (const std::wstring& path : row.mount_paths) {
            mounts.push_back(text(path));
        }
        volumes.push_back(ordered_json{
            {"root", text(row.root_directory)},
            {"label", text(row.label)},
            {"file_system", text(row.file_system)},
            {"serial", text(row.serial_text)},
            {"location", text(row.location_text)},
            {"volume", without_trailing_slash(text(row.volume_name))},
            {"mount_paths", mounts},
            {"read_only", row.read_only},
        });
    }
    return dump(ordered_json{{"volumes", volumes}});
}

std::string info_document(const RT_P_INFO& entry) {
    ordered_json volume{
        {"root", text(entry.root_directory)},
        {"label", text(entry.label)},
        {"file_system", text(entry.file_system)},
        {"serial", text(entry.serial_text)},
        {"volume", without_trailing_slash(text(entry.volume_name))},
    };
    // Without a resolved drive, storage_device and partition_size are both null rather than left
    // out, so every object has the same keys.
    if (entry.drive_resolved != 0) {
        volume["storage_device"] = text(entry.location_text);
        volume["partition_size"] = entry.disk_extent.extent_length;
    } else {
        volume["storage_device"] = nullptr;
        volume["partition_size"] = nullptr;
    }
    // A length of zero or less is written as null, not as 0.
    if (entry.volume_length > 0) {
        volume["volume_size"] = entry.volume_length;
    } else {
        volume["volume_size"] = nullptr;  // the system did not tell the length
    }
    volume["read_only"] = entry.read_only;
    return dump(ordered_json{{"volumes", ordered_json::array({volume})}});
}

std::string runs_document(const std::string& volume, const bad_mark_output& found) {
    ordered_json runs = ordered_json::array();
    int64_t total = 0;
    for (const cluster_run& run : found.runs) {
        // Runs are inclusive: first 10 and last 12 give a count of 3, and total adds the counts of
        // all runs.
        const int64_t count = run.last - run.first + 1;
        total += count;
        runs.push_back(ordered_json{{"first", run.first}, {"last", run.last}, {"count", count}});
    }
    // The volume is echoed exactly as the user gave it, without converting it to a volume name.
    return dump(ordered_json{{"volume", volume}, {"runs", runs}, {"bad_clusters", total}});
}
