#include "engine/text_lines.h"

#include <utility>

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

line_splitter::line_splitter(take_line take, size_t limit)
    : take_(std::move(take)), limit_(limit) {}

bool line_splitter::end_line() {
    ++number_;
    mark_checked_ = true;
    const bool go_on = take_(line_, number_);
    line_.clear();
    stopped_ = !go_on;
    return go_on;
}

bool line_splitter::feed(std::string_view bytes) {
    while (!stopped_ && !bytes.empty()) {
        if (after_cr_) {
            after_cr_ = false;
            if (bytes.front() == '\n') {
                bytes.remove_prefix(1);  // CR LF ends one line
                continue;
            }
        }
        const size_t end = bytes.find_first_of("\r\n");
        const std::string_view part = bytes.substr(0, end);
        if (line_.size() + part.size() > limit_ + (mark_checked_ ? 0 : byte_order_mark.size())) {
            // The limit may have been passed after the mark: look at it first.
            line_.append(part.substr(0, limit_ + byte_order_mark.size() + 1 - line_.size()));
        } else {
            line_.append(part);
        }
        if (!mark_checked_ && line_.size() >= byte_order_mark.size()) {
            mark_checked_ = true;
            if (std::string_view(line_).substr(0, byte_order_mark.size()) == byte_order_mark) {
                line_.erase(0, byte_order_mark.size());
            }
        }
        if (line_.size() > limit_) {
            too_long_ = number_ + 1;
            stopped_ = true;
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        after_cr_ = bytes[end] == '\r';
        bytes.remove_prefix(end + 1);
        if (!end_line()) {
            return false;
        }
    }
    return !stopped_;
}

bool line_splitter::finish() {
    if (stopped_) {
        return false;
    }
    if (!line_.empty()) {
        return end_line();
    }
    return true;
}

std::string shown_line(std::string_view line, size_t show_limit) {
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    for (size_t i = 0; i < line.size() && i < show_limit; ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        switch (byte) {
            case '\n':
                shown += "\\n";
                break;
            case '\r':
                shown += "\\r";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\\':
                shown += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    shown += "\\x";
                    shown += digits[byte >> 4];
                    shown += digits[byte & 0x0F];
                } else {
                    shown += static_cast<char>(byte);
                }
        }
    }
    if (line.size() > show_limit) {
        shown += "...";
    }
    return shown;
}

std::string line_too_long_reason(int64_t number, size_t limit) {
    return "line " + std::to_string(number) + " is longer than " + std::to_string(limit) +
           " bytes; nothing after it was read";
}
