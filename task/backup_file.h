// The backup of a volume's bad marks: a text file of header lines beginning
// with "#" and one "FIRST-LAST" line per run of bad clusters (see README).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat32/bad_cluster_list.h"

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

// Reads a backup. False, with "line N: reason" (or a reason for the whole
// text) in error, for a text that is not a backup of this format, whose
// serial number, cluster count or sectors per cluster are missing, or whose
// runs do not add up to its "bad-clusters" count.
bool parse_backup(const std::string& text, bad_cluster_backup& backup, std::string& error);
