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

namespace {

// The length of the UTF-8 sequence at the start of bytes (2 to 4), or 0 when
// it is no valid sequence (overlong forms and surrogates included).
size_t utf8_sequence(std::string_view bytes) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string shown_line(std::string_view line, size_t show_limit) {
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    auto escape = [&](unsigned char byte) {
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0x0F];
    };
    const std::string_view part = line.substr(0, show_limit);
    for (size_t i = 0; i < part.size(); ++i) {
        const auto byte = static_cast<unsigned char>(part[i]);
        if (byte >= 0x80) {
            // Whole UTF-8 characters pass, except the C1 controls (U+0080 to
            // U+009F), which some terminals obey; any other byte is escaped.
            const size_t length = utf8_sequence(part.substr(i));
            if (length == 0 || (byte == 0xC2 && static_cast<unsigned char>(part[i + 1]) < 0xA0)) {
                escape(byte);
            } else {
                shown.append(part.substr(i, length));
                i += length - 1;
            }
            continue;
        }
        switch (byte) {
            case '\n': shown += "\\n"; break;
            case '\r': shown += "\\r"; break;
            case '\t': shown += "\\t"; break;
            case '\\': shown += "\\\\"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    escape(byte);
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
