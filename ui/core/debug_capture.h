// Keeps what a piece of work says on the debug output for as long as the
// object lives, line by line, so that a failed task's trace can be shown.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/debug_output.h"

class debug_capture {
public:
    // Installs itself as the debug sink; the text still reaches the sink that
    // was installed before (standard error), so a terminal shows it as ever.
    debug_capture();
    // Puts the previous sink back.
    ~debug_capture();
    debug_capture(const debug_capture&) = delete;
    debug_capture& operator=(const debug_capture&) = delete;

    // The debug lines as they came (UTF-8), for a bug report.
    std::vector<std::string> trace() const;

private:
    static void sink(const wchar_t* text);
    void take(const wchar_t* text);

    debug_sink_fn previous_;
    mutable std::mutex mutex_;
    std::string partial_;
    std::vector<std::string> lines_;
};

// The line a failed task's log ends with: "Reason: " and the sentence.
std::string reason_line(const std::string& sentence);
