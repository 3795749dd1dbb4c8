/*
 * Writes and reads the text backup of bad cluster runs. format_backup writes the format line, then
 * "# key: value" header lines, then one "FIRST-LAST" line per run. backup_reader accepts bytes in
 * any pieces through lines_, which hands each complete line and its number to take. take records
 * header fields and runs, and stops at the first bad line with a numbered reason. finish then
 * checks the required header fields and the cluster total before handing over the result;
 * parse_backup does all of this for a whole string at once.
 */
#include "task/backup_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/text_lines.h"

namespace {

std::string one_line(const std::string& text) {
    std::string line = text;
    for (char& ch : line) {
        // Control bytes and DEL become '?', so a label such as "A\nB" is written as "A?B". A value
        // can then never start a line of its own and be read back as a header or a run.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
            ch = '?';
        }
    }
    return line;
}

// A decimal number without sign, all of text.
std::optional<int64_t> whole_number(const std::string& text) {
    // from_chars accepts a leading '-' for a signed type, so the first character must be a digit.
    // This rejects "-5", "+5" and " 5".
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "12a" leaves end short of the string's end, and a value beyond int64_t
    // gives an error; both are rejected.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string trimmed(const std::string& text) {
    // Carriage returns are trimmed along with blanks, so files with CRLF line endings read the
    // same. A line of only such characters becomes empty.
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
    // This count lets finish detect a file whose runs were cut short or edited.
    text += "# bad-clusters: " + std::to_string(clusters_in(backup.runs)) + "\n";
    for (const cluster_run& run : backup.runs) {
        text += std::to_string(run.first) + "-" + std::to_string(run.last) + "\n";
    }
    return text;
}

backup_reader::backup_reader()
    : lines_([this](std::string_view line, int64_t number) { return take(line, number); }) {}

bool backup_reader::fail(int64_t number, const std::string& reason) {
    // Only the reason is kept, prefixed with the line number. Returning false lets callers write
    // "return fail(...)".
    error_ = "line " + std::to_string(number) + ": " + reason;
    return false;
}

bool backup_reader::take(std::string_view text, int64_t number) {
    const std::string line(text);
    if (number == 1) {
        if (trimmed(line) != backup_format_line) {
            return fail(number, std::string("not a bad-cluster backup (the first line must be \"") +
                                    backup_format_line + "\")");
        }
        format_seen_ = true;
        return true;
    }
    if (trimmed(line).empty()) {
        return true;
    }
    // A '#' counts only in the first column. An indented "# x" is read as a run and rejected.
    if (line[0] == '#') {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return true;  // a comment
        }
        // The key is the text between the '#' and the first colon; the value is everything after
        // it, so a value may itself contain colons. A repeated key overwrites the earlier value.
        const std::string key = trimmed(line.substr(1, colon - 1));
        const std::string value = trimmed(line.substr(colon + 1));
        auto number_of = [&](std::optional<int64_t>& field) {
            field = whole_number(value);
            return field.has_value();
        };
        if (key == "label") {
            backup_.label = value;
        } else if (key == "serial") {
            backup_.serial = value;
            // A serial with an empty value does not count as given.
            serial_seen_ = !value.empty();
        } else if (key == "clusters") {
            if (!number_of(clusters_)) {
                return fail(number, "the cluster count is not a number");
            }
        } else if (key == "sectors-per-cluster") {
            if (!number_of(sectors_per_cluster_)) {
                return fail(number, "sectors per cluster is not a number");
            }
        } else if (key == "total-sectors") {
            std::optional<int64_t> total;
            if (!number_of(total)) {
                return fail(number, "the total of sectors is not a number");
            }
            backup_.total_sectors = *total;
        } else if (key == "time") {
            backup_.time = value;
        } else if (key == "volume") {
            backup_.volume = value;
        } else if (key == "bad-clusters") {
            if (!number_of(bad_clusters_)) {
                return fail(number, "the count of bad clusters is not a number");
            }
        }
        // Other header lines are left for later versions.
        return true;
    }
    const std::string run = trimmed(line);
    const size_t dash = run.find('-');
    // A line without a dash is a single cluster, so "7" is the run 7-7. "-5" has an empty first
    // half and fails.
    const std::optional<int64_t> first =
        whole_number(dash == std::string::npos ? run : run.substr(0, dash));
    const std::optional<int64_t> last =
        dash == std::string::npos ? first : whole_number(run.substr(dash + 1));
    if (!first || !last) {
        // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict)
        // on a literal + string + literal chain here.
        std::string message(1, '"');
        message += shown_line(run);
        message += "\" is not a run of clusters FIRST-LAST";
        return fail(number, message);
    }
    // "9-3" is refused here, which keeps every stored run's count at one or more.
    if (*first > *last) {
        std::string message = "the run ";
        message += run;
        message += " ends before it begins";
        return fail(number, message);
    }
    backup_.runs.push_back({*first, *last});
    return true;
}

bool backup_reader::feed(std::string_view bytes) {
    if (!lines_.feed(bytes)) {
        if (lines_.too_long() != 0) {
            // A line longer than lines_ allows gets its reason from lines_. Other failures already
            // have error_ set by fail.
            error_ = line_too_long_reason(lines_.too_long());
        }
        return false;
    }
    return true;
}

bool backup_reader::finish(bad_cluster_backup& backup) {
    // The output is cleared first, so a failure never leaves a partial backup in it.
    backup = bad_cluster_backup{};
    // lines_.finish() can still pass a last line that has no newline to take, so its failure is
    // checked here too.
    if (!error_.empty() || !lines_.finish()) {
        return false;
    }
    if (!format_seen_) {
        error_ = "the file is empty";
        return false;
    }
    // label, time, volume, total-sectors and bad-clusters are optional. Only these three fields
    // are required.
    if (!serial_seen_ || !clusters_ || !sectors_per_cluster_) {
        error_ = "the header lacks the serial number, the cluster count or sectors per cluster";
        return false;
    }
    backup_.clusters = *clusters_;
    backup_.sectors_per_cluster = *sectors_per_cluster_;
    // If the header gives a bad-cluster count, it must equal the sum of the runs. For example, "#
    // bad-clusters: 5" with only the run 10-12 fails.
    if (bad_clusters_ && *bad_clusters_ != clusters_in(backup_.runs)) {
        error_ = "the runs hold " + std::to_string(clusters_in(backup_.runs)) +
                 " clusters, the header says " + std::to_string(*bad_clusters_) +
                 " (the file is cut short or was changed)";
        return false;
    }
    backup = std::move(backup_);
    // The reader's copy is reset after the move, so its members are left empty.
    backup_ = bad_cluster_backup{};
    return true;
}

bool parse_backup(const std::string& text, bad_cluster_backup& backup, std::string& error) {
    backup_reader reader;
    // The whole text is fed in one piece. finish gives the verdict, and error() gives the reason.
    reader.feed(text);
    const bool read = reader.finish(backup);
    error = reader.error();
    return read;
}

bool same_serial(std::string_view a, std::string_view b) {
    // Only ASCII letters are folded, so "1a2b-3C4D" matches "1A2B-3c4d". Strings of different
    // lengths never match.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return upper(x) == upper(y); });
}
