// The task log: the one diagnostic channel the user sees.
//
// Text written to the process's narrow or wide standard output stream is
// collected per thread into lines of UTF-16 code units; every finished line is
// handed to `line_sink`. A thread that has no line buffer loses its text.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

// Receives one finished line (length > 0, text terminated) or, with length 0,
// the end-of-line marker. Runs on the thread that ended the line.
using line_sink_fn = int32_t (*)(const char16_t* text, int32_t length);

// The process-wide line sink; replaceable (the wizard, the command-line tool and
// the tests each install their own). Starts as `memo_line_sink`.
extern line_sink_fn line_sink;

// Receives a finished line for the log view. The wizard sets it; while it is
// unset `memo_line_sink` drops lines, as when the log view does not exist.
using log_view_fn = void (*)(const char16_t* text, int32_t length);
extern log_view_fn log_view_append;

int32_t memo_line_sink(const char16_t* text, int32_t length);

class kr_error_handler {
public:
    kr_error_handler();
    kr_error_handler(const kr_error_handler&) = delete;
    kr_error_handler& operator=(const kr_error_handler&) = delete;

    // The stream all task-log text is written to: the wide standard output.
    std::wostream* log_stream;

    virtual void on_open_failed(const wchar_t* volume_id, int32_t code);
    virtual void spare_hook();
    // Asked before a range that holds data would be marked bad; non-zero vetoes it.
    virtual int32_t veto_allocated(int64_t first, int64_t last);
    virtual int32_t veto_root_cluster(int64_t first, int64_t last);

protected:
    ~kr_error_handler() = default;
};

// The single log object, installed before anything else runs.
extern kr_error_handler* const task_log;

// Shorthand for the task log's stream.
inline std::wostream& tlog() {
    return *task_log->log_stream;
}

// Gives the calling thread its line buffer if it has none.
void attach_thread_log();
// Releases the calling thread's line buffer (its unfinished text is lost).
void detach_thread_log();
// Takes one UTF-16 code unit for the calling thread.
void collect_char(char16_t ch);
// Takes one wide character, split into a surrogate pair above U+FFFF.
void collect_wide(wchar_t ch);

// printf-style write to the task log (wide format; use %ls for wide texts).
// Returns the count of characters written, or -1 when the result would exceed
// 1023 characters, in which case nothing is written.
int32_t log_formatted(const wchar_t* format, ...);

// Stream buffers that feed `collect_char`, installed on std::cout and std::wcout.
class memo_streambuf : public std::streambuf {
public:
    memo_streambuf();

protected:
    int_type overflow(int_type ch) override;
};

template <class CharT, class Traits>
class basic_teebuf : public std::basic_streambuf<CharT, Traits> {
protected:
    typename Traits::int_type overflow(typename Traits::int_type ch) override {
        if (!Traits::eq_int_type(ch, Traits::eof())) {
            collect_wide(static_cast<wchar_t>(Traits::to_char_type(ch)));
        }
        return ch;
    }
};
using wteebuf = basic_teebuf<wchar_t, std::char_traits<wchar_t>>;
