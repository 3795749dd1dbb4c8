#include "engine/task_log.h"

#include <cstdarg>
#include <cwchar>
#include <iostream>
#include <memory>

namespace {

constexpr int32_t line_capacity = 2048;

// Per-thread line: a buffer of 2049 code units (or none) and the count collected.
struct thread_line {
    std::unique_ptr<char16_t[]> buffer;
    int32_t count = 0;
};
thread_local thread_line current_line;

}  // namespace

log_view_fn log_view_append = nullptr;

int32_t memo_line_sink(const char16_t* text, int32_t length) {
    log_view_fn view = log_view_append;
    if (view == nullptr) {
        return 0;
    }
    // Only finished lines go to the view; the end-of-line marker has nothing to show.
    if (length != 0) {
        view(text, length);
    }
    return 0;
}

line_sink_fn line_sink = memo_line_sink;

void attach_thread_log() {
    if (!current_line.buffer) {
        current_line.buffer = std::make_unique<char16_t[]>(line_capacity + 1);
        current_line.count = 0;
    }
}

void detach_thread_log() {
    current_line.buffer.reset();
    current_line.count = 0;
}

void collect_char(char16_t ch) {
    char16_t* buffer = current_line.buffer.get();
    if (buffer == nullptr) {
        return;
    }
    int32_t& count = current_line.count;
    if (count >= line_capacity) {
        buffer[line_capacity] = 0;
        line_sink(buffer, line_capacity);
        count = 0;
    }
    if (ch == u'\r') {
        return;
    }
    if (ch == u'\n') {
        if (count != 0) {
            buffer[count] = 0;
            line_sink(buffer, count);
            count = 0;
        }
        line_sink(buffer, 0);
        return;
    }
    buffer[count++] = ch;
}

void collect_wide(wchar_t ch) {
    auto code = static_cast<uint32_t>(ch);
    if (code > 0xFFFF && code <= 0x10FFFF) {
        code -= 0x10000;
        collect_char(static_cast<char16_t>(0xD800 + (code >> 10)));
        collect_char(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else if (code > 0x10FFFF) {
        collect_char(u'\uFFFD');
    } else {
        collect_char(static_cast<char16_t>(code));
    }
}

int32_t log_formatted(const wchar_t* format, ...) {
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    int written = std::vswprintf(text, 1024, format, args);
    va_end(args);
    if (written < 0 || written > 1023) {
        return -1;
    }
    for (int i = 0; i < written; ++i) {
        collect_wide(text[i]);
    }
    return written;
}

memo_streambuf::memo_streambuf() {
    attach_thread_log();
}

memo_streambuf::int_type memo_streambuf::overflow(int_type ch) {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        // A byte is taken as the code unit of the same value (Latin-1).
        collect_char(
            static_cast<char16_t>(static_cast<unsigned char>(traits_type::to_char_type(ch))));
    }
    return ch;
}

kr_error_handler::kr_error_handler() : log_stream(&std::wcout) {
    // The log is installed ahead of ordinary static objects, so the standard
    // streams may not be constructed yet; this makes sure they are (and keeps
    // them alive until exit).
    static std::ios_base::Init streams_ready;
    // The streams' previous buffers are not used again; the new ones live as
    // long as the process.
    auto* narrow = new (std::nothrow) memo_streambuf();
    std::cout.rdbuf(narrow);
    std::cout.clear(narrow != nullptr ? std::ios::goodbit : std::ios::badbit);
    auto* wide = new (std::nothrow) wteebuf();
    std::wcout.rdbuf(wide);
    std::wcout.clear(wide != nullptr ? std::ios::goodbit : std::ios::badbit);
}

void kr_error_handler::on_open_failed(const wchar_t*, int32_t) {}

void kr_error_handler::spare_hook() {}

int32_t kr_error_handler::veto_allocated(int64_t, int64_t) {
    return 1;
}

int32_t kr_error_handler::veto_root_cluster(int64_t, int64_t) {
    return 1;
}

namespace {
// Installed before other static objects so that their text is collected too.
struct installed_log final : kr_error_handler {};
installed_log log_instance __attribute__((init_priority(101)));
}  // namespace

kr_error_handler* const task_log = &log_instance;
