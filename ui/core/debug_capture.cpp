#include "ui/core/debug_capture.h"

#include <atomic>

#include "engine/wide_text.h"

namespace {
// The capture the debug sink feeds; one at a time.
std::atomic<debug_capture*> active{nullptr};
}  // namespace

debug_capture::debug_capture() : previous_(debug_sink) {
    active.store(this);
    debug_sink = &debug_capture::sink;
}

debug_capture::~debug_capture() {
    debug_sink = previous_;
    debug_capture* self = this;
    active.compare_exchange_strong(self, nullptr);
}

void debug_capture::sink(const wchar_t* text) {
    if (debug_capture* capture = active.load()) {
        capture->take(text);
    }
}

void debug_capture::take(const wchar_t* text) {
    if (previous_ != nullptr) {
        previous_(text);
    }
    // Debug text normally comes as whole lines; pieces are joined first.
    std::lock_guard<std::mutex> lock(mutex_);
    partial_ += to_utf8(text);
    for (size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
        std::string line = partial_.substr(0, end);
        partial_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines_.push_back(std::move(line));
    }
}

std::vector<std::string> debug_capture::trace() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines = lines_;
    if (!partial_.empty()) {
        lines.push_back(partial_);
    }
    return lines;
}

std::string reason_line(const std::string& sentence) {
    // A system's message may end in its own full stop.
    const bool stopped = !sentence.empty() && sentence.back() == '.';
    return "Reason: " + sentence + (stopped ? "" : ".");
}
