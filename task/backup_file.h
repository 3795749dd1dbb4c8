// The backup of a volume's bad marks: a text file of header lines beginning
// with "#" and one "FIRST-LAST" line per run of bad clusters (see README).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text_lines.h"
#include "engine/cluster_runs.h"

// The first line of every backup: format name and version.
constexpr const char* backup_format_line = "# quorvane bad-cluster backup 1";

struct bad_cluster_backup {
    std::string label;   // UTF-8, as the catalogue shows it
    std::string serial;  // "1A2B-3C4D", as the catalogue shows it
    int64_t clusters = 0;
    int64_t sectors_per_cluster = 0;
    int64_t total_sectors = 0;
    std::string time;    // UTC, ISO 8601: "2025-01-02T03:04:05Z"
    std::string volume;  // the volume's path
    std::vector<cluster_run> runs;
};

// How many clusters the runs hold.
int64_t clusters_in(const std::vector<cluster_run>& runs);

// The file's text. Control characters in the label and the volume name
// become "?", so each header stays one line.
std::string format_backup(const bad_cluster_backup& backup);

// Reads a backup line by line as its bytes arrive, so that memory stays
// bounded by a line (and the runs read): a line longer than text_line_limit
// ends the reading at once. LF, CR LF and CR end lines; a UTF-8 byte-order
// mark at the start is skipped. False, with "line N: reason" (or a reason for
// the whole text) in error(), for a text that is not a backup of this format,
// whose serial number, cluster count or sectors per cluster are missing, or
// whose runs do not add up to its "bad-clusters" count. Control bytes of a
// line quoted in the reason are escaped.
class backup_reader {
public:
    backup_reader();
    backup_reader(const backup_reader&) = delete;
    backup_reader& operator=(const backup_reader&) = delete;

    // The next piece of the file; false: stop reading, error() says why.
    bool feed(std::string_view bytes);
    // After the last piece: the backup, or false.
    bool finish(bad_cluster_backup& backup);
    const std::string& error() const { return error_; }

private:
    bool take(std::string_view line, int64_t number);
    bool fail(int64_t number, const std::string& reason);

    line_splitter lines_;
    bad_cluster_backup backup_;
    std::string error_;
    bool format_seen_ = false;
    bool serial_seen_ = false;
    std::optional<int64_t> clusters_;
    std::optional<int64_t> sectors_per_cluster_;
    std::optional<int64_t> bad_clusters_;
};

// The whole text at once, as backup_reader reads it.
bool parse_backup(const std::string& text, bad_cluster_backup& backup, std::string& error);

// Serial numbers ("1A2B-3C4D") compare without regard to case.
bool same_serial(std::string_view a, std::string_view b);
