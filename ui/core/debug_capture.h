// Watches what a piece of work says on the debug output (and, fed by the
// caller, its task-log lines) for as long as the object lives, and turns it
// into the plain sentence the command-line tool would end a refusal with.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/debug_output.h"
#include "engine/refusal_texts.h"

class debug_capture {
  public:
    // Installs itself as the debug sink; the text still reaches the sink that
    // was installed before (standard error), so a terminal shows it as ever.
    debug_capture();
    // Puts the previous sink back.
    ~debug_capture();
    debug_capture(const debug_capture&) = delete;
    debug_capture& operator=(const debug_capture&) = delete;

    // One task-log line of the same work (UTF-8).
    void log_line(const std::string& line);
    // The sentence of the last precise refusal seen (UTF-8); empty when none came.
    std::string sentence() const;
    // The debug lines as they came (UTF-8), for a bug report.
    std::vector<std::string> trace() const;

  private:
    static void sink(const wchar_t* text);
    void take(const wchar_t* text);

    debug_sink_fn previous_;
    mutable std::mutex mutex_;
    std::string partial_;
    std::vector<std::string> lines_;
    refusal_collector collector_;
};

// The line a failed task's log ends with: "Reason: " and the sentence.
std::string reason_line(const std::string& sentence);
