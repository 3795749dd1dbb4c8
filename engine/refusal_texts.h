// What a refusal or failure means in a user's words: one sentence per trace
// tag (the debug output's tag lines and the task log's ";Error {TAG}" lines),
// kept in one table so that every front end shows the same words.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The sentence of a tag filled with its value lines ("{1}" the first, "{2}"
// the second, "{*}" all of them joined by ", "); when the tag has fewer value
// lines than its sentence needs, its shorter sentence. Empty for an unknown tag.
std::string refusal_sentence(std::string_view tag, const std::vector<std::string>& values);

// Whether the tag is in the table.
bool is_refusal_tag(std::string_view tag);

// The tags of the refusals of an image name, which the endpoint writes and
// the command-line tool's early check of a volume argument looks up too: the
// whole of a partitioned image; "IMAGE@N" on an image without a partition
// table; "IMAGE@N" whose table has no entry N; "IMAGE@N" that holds another
// file system.
extern const char* const image_partitioned_tag;
extern const char* const image_without_table_tag;
extern const char* const image_without_partition_tag;
extern const char* const image_partition_not_fat32_tag;

// Why a listed volume of another file system cannot be chosen; its value is
// the file system ("FAT16").
extern const char* const not_fat32_volume_tag;
// What a path given as a volume is when it cannot be one, said before any
// task text is made.
enum class unusable_path {
    none,
    folder,            // a folder that is no volume's mount point
    fifo,              // a named pipe
    socket,
    character_device,  // a character device (no disk is one here)
    name_not_utf8,     // a file name the task language cannot carry
};
// The sentence for the path (shown as given, control and invalid bytes escaped).
std::string unusable_path_sentence(unusable_path kind, const std::string& path);

// The refusals of an image name beyond those above: "IMAGE@N" naming an
// extended partition (values: IMAGE@N, then the logical partitions it holds);
// an image whose GPT is written for 4096-byte sectors (value: the image); and
// a volume that holds another file system than FAT32 (values: the volume,
// the file system), or none that is known (value: the volume).
extern const char* const image_extended_partition_tag;
extern const char* const image_large_sector_table_tag;
extern const char* const volume_not_fat32_tag;
extern const char* const volume_unknown_file_system_tag;

// Said of a range that was refused because it holds data (the task log has
// no tag for it).
extern const char* const range_refused_sentence;

// Why a task refused its work (its result 1), recorded as a value where the
// refusal was made (the FAT engine, a bad-mark job, the runner) and carried
// with the task's result, so that the closing sentence is the refusal's own.
enum class refusal_cause {
    none,
    // The range reaches outside the volume's clusters. Values: the range as
    // given ("2-90000"), the volume's last cluster.
    out_of_range,
    // The range holds data (the task log's veto); the task log names the range.
    holds_data,
    // A restore's backup names another volume. Value: how it differs.
    another_volume,
    // The task text names no command.
    no_command,
};
struct refusal_reason {
    refusal_cause cause = refusal_cause::none;
    std::vector<std::string> values;
};
// The sentence of a recorded refusal; empty for none.
std::string refusal_reason_sentence(const refusal_reason& reason);

// Collects a task's debug lines and task-log lines (from any thread) and picks
// the sentence of the last known tag. The generic "cannot open" tag, which
// closes every failed opening, counts only when no more precise tag came.
class refusal_collector {
  public:
    // One debug line, without its "\n". A tag line starts a trace; the
    // "ERROR:" line after it is its message; the lines after that, up to the
    // next tag line, are its values.
    void debug_line(std::string line);
    // One task-log line. ";Error {TAG}" starts a trace; the ";" line after it
    // (without its ";") is its value.
    void log_line(std::string line);
    // The sentence for what was collected; empty when no known tag came.
    std::string sentence() const;

  private:
    struct trace {
        std::string tag;
        std::vector<std::string> values;
    };
    mutable std::mutex mutex_;
    std::vector<trace> debug_traces_;
    std::vector<trace> log_traces_;
    // True between a task-log tag line and its message line.
    bool log_open_ = false;
};
