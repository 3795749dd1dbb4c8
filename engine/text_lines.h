// Text files read line by line (backups, block lists): the bytes arrive in
// pieces of any size and leave as whole lines, so that memory stays bounded
// by the longest line allowed, not by the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The longest line a backup or a block list may hold, in bytes (its line end
// not counted).
constexpr size_t text_line_limit = 4096;

// Splits bytes into lines. A line ends at LF, CR LF or a lone CR; a UTF-8
// byte-order mark at the very start is dropped. Each line goes to take with
// its number (from 1), without its line end; the last one also when no line
// end follows it.
class line_splitter {
public:
    // Answers false to stop at once (the line was refused).
    using take_line = std::function<bool(std::string_view line, int64_t number)>;

    explicit line_splitter(take_line take, size_t limit = text_line_limit);

    // False when reading should stop: take refused a line, or a line grew
    // longer than the limit (too_long() then tells its number).
    bool feed(std::string_view bytes);
    // After the last piece: hands over the last line if it has no line end.
    bool finish();

    // The number of the line that passed the limit; 0 when none did.
    int64_t too_long() const { return too_long_; }

private:
    bool end_line();

    take_line take_;
    size_t limit_;
    std::string line_;
    int64_t number_ = 0;
    int64_t too_long_ = 0;
    bool after_cr_ = false;
    bool stopped_ = false;
    bool mark_checked_ = false;  // the first bytes were looked at for a byte-order mark
};

// A line as it may be shown on one line of text: control bytes (below 0x20,
// and 0x7F) as \n, \r, \t or \xHH, a backslash as \\, and each byte that is
// not part of a valid UTF-8 character, or that encodes a C1 control, as
// \xHH; at most show_limit bytes of the line (a character cut there is
// escaped), then "...".
std::string shown_line(std::string_view line, size_t show_limit = 100);

// The reason given for a line longer than the limit.
std::string line_too_long_reason(int64_t number, size_t limit = text_line_limit);
