/*
 * Redirects the engine's task-log and debug-output sinks to whichever capture is innermost, stored
 * in active_capture. The static sink functions look up that pointer on each call and append, under
 * its mutex, to that capture's event or debug buffers. Construction saves the previous sinks and
 * the previous active capture, and destruction restores them. Captures must therefore end in the
 * reverse order of their start.
 */
#include "tests/support/log_capture.h"

#include <atomic>
#include <string_view>

#include "engine/wide_text.h"

namespace {
// The capture that the sinks feed; the innermost one when captures nest.
std::atomic<log_capture*> active_capture{nullptr};
}  // namespace

log_capture::log_capture()
    : previous_line_sink_(line_sink),
      previous_debug_sink_(debug_sink),
      previous_active_(active_capture.load()) {
    // Start from an empty line: text left unfinished before is not captured.
    detach_thread_log();
    attach_thread_log();
    // The new capture is made active before the sinks are switched, so a call arriving through the
    // new sinks already finds this object.
    active_capture.store(this);
    line_sink = &log_capture::take_line;
    debug_sink = &log_capture::take_debug;
}

log_capture::~log_capture() {
    // Unfinished text written under this capture does not leak into the next.
    detach_thread_log();
    attach_thread_log();
    // Sinks and active capture are restored together to the values saved at construction, which is
    // correct only when this was the innermost capture.
    line_sink = previous_line_sink_;
    debug_sink = previous_debug_sink_;
    active_capture.store(previous_active_);
}

int32_t log_capture::take_line(const char16_t* text, int32_t length) {
    log_capture* self = active_capture.load();
    if (self == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    // A zero length is the end-of-line call, recorded as a marker among the lines so events()
    // keeps their interleaving.
    if (length == 0) {
        self->events_.push_back(log_end_marker);
    } else {
        self->events_.push_back(
            utf16_to_utf8(std::u16string_view(text, static_cast<size_t>(length))));
    }
    return 0;
}

void log_capture::take_debug(const wchar_t* text) {
    log_capture* self = active_capture.load();
    if (self == nullptr || text == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    std::string utf8 = to_utf8(text);
    // Debug text arrives in arbitrary pieces. Characters accumulate in debug_partial_ until a
    // newline completes a line, so "a\nb" stores "a" and leaves "b" pending.
    for (char ch : utf8) {
        if (ch == '\n') {
            self->debug_lines_.push_back(self->debug_partial_);
            self->debug_partial_.clear();
        } else {
            self->debug_partial_ += ch;
        }
    }
}

std::vector<std::string> log_capture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& event : events_) {
        if (event != log_end_marker) {
            out.push_back(event);
        }
    }
    return out;
}

// Counts markers by comparing each event with the marker text.
int32_t log_capture::end_markers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t markers = 0;
    for (const std::string& event : events_) {
        if (event == log_end_marker) {
            ++markers;
        }
    }
    return markers;
}

std::vector<std::string> log_capture::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> log_capture::debug_lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out = debug_lines_;
    if (!debug_partial_.empty()) {
        out.push_back(debug_partial_);
    }
    return out;
}

void log_capture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    debug_lines_.clear();
    debug_partial_.clear();
}
