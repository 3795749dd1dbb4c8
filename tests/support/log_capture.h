// Captures the task log and the debug output in tests.
//
// While a `log_capture` lives, finished task-log lines (from any thread that
// has a line buffer) and debug-output lines are collected as UTF-8 texts; the
// previous sinks are restored when it goes. The constructing thread's line
// buffer is emptied (or made) when the capture starts and again when it ends,
// so unfinished text never crosses from one capture to the next.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/debug_output.h"
#include "engine/task_log.h"

class log_capture {
public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Finished task-log lines, in the order they were ended.
    std::vector<std::string> lines() const;
    // Number of end-of-line markers (line_sink calls with length 0).
    int32_t end_markers() const;
    // Everything the log sink saw: each line as itself, each marker as "<eol>".
    std::vector<std::string> events() const;
    // Debug-output lines without their "\n"; an unfinished last line is included.
    std::vector<std::string> debug_lines() const;
    // Forgets what was collected so far.
    void clear();

private:
    static int32_t take_line(const char16_t* text, int32_t length);
    static void take_debug(const wchar_t* text);

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> debug_lines_;
    std::string debug_partial_;
    line_sink_fn previous_line_sink_;
    debug_sink_fn previous_debug_sink_;
    log_capture* previous_active_;
};

// The marker that `events()` uses for an end-of-line call.
inline const std::string log_end_marker = "<eol>";
