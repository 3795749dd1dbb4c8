// The task log: line collection per thread, the replaced standard streams,
// formatted writes, the vetoes and the debug output.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/debug_output.h"
#include "engine/task_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/row_name.h"

namespace {

using events_t = std::vector<std::string>;
// This is the event recorded at the end of each delivered line; an empty line yields this marker
// alone.
const std::string& eol = log_end_marker;

// The input is fed one code unit at a time to collect_char, and the row lists the exact sequence
// of text pieces and end markers that must come out.
struct collect_case {
    const char* name;
    std::u16string input;
    events_t events;
};

class line_collection : public testing::TestWithParam<collect_case> {};

TEST_P(line_collection, yields_these_lines_and_markers) {
    const collect_case& c = GetParam();
    log_capture capture;
    for (char16_t ch : c.input) {
        collect_char(ch);
    }
    EXPECT_EQ(capture.events(), c.events);
}

// Lines are delivered in pieces of at most 2048 units: 2049 units give a full piece, then "x",
// then one marker, and 4096 units give two full pieces. A carriage return is dropped wherever it
// stands, so 2048 units followed by "\r\n" still give one piece. Text after the last newline is
// not delivered.
const std::string x2048(2048, 'x');

INSTANTIATE_TEST_SUITE_P(
    inputs, line_collection,
    testing::Values(
        collect_case{"carriage_return_dropped", u"a\r\nb\n", {"a", eol, "b", eol}},
        collect_case{"empty_line_is_only_a_marker", u"x\n\n", {"x", eol, eol}},
        collect_case{"lone_carriage_returns", u"\r\ra\rb\r\n", {"ab", eol}},
        collect_case{"exactly_2048", std::u16string(2048, u'x') + u"\n", {x2048, eol}},
        collect_case{"2049_in_two_pieces", std::u16string(2049, u'x') + u"\n", {x2048, "x", eol}},
        collect_case{"4096_in_two_pieces", std::u16string(4096, u'x') + u"\n", {x2048, x2048, eol}},
        collect_case{"2048_then_carriage_return",
                     std::u16string(2048, u'x') + u"\r\n",
                     {x2048, eol}},
        collect_case{"unfinished_line_not_delivered", u"a\nbc", {"a", eol}},
        collect_case{"code_units_kept", u"\u00e9\u4e2d\n", {"\u00e9\u4e2d", eol}}),
    row_name());

// Each narrow byte becomes the code unit with the same number, so 0xE9 arrives as U+00E9 and 0xFF
// arrives as U+00FF.
TEST(standard_streams, narrow_bytes_arrive_as_code_units_of_the_same_value) {
    log_capture capture;
    std::cout << 'A' << '\xE9' << '\xFF' << "\r\n";
    EXPECT_EQ(capture.events(), (events_t{"A\u00e9\u00ff", eol}));
}

TEST(standard_streams, wide_text_and_numbers_are_written_plainly) {
    log_capture capture;
    tlog() << L"n=" << int32_t{1234567} << L' ' << int64_t{-9000000000} << L" \u00e9\U0001F600"
           << L'\n';
    std::wcout << L"via wcout" << L'\n';
    EXPECT_EQ(capture.lines(), (events_t{"n=1234567 -9000000000 \u00e9\U0001F600", "via wcout"}));
    // tlog writes through std::wcout, so text sent to either one arrives in the same log. A
    // character beyond 16 bits arrives whole.
    EXPECT_EQ(task_log->log_stream, &std::wcout);
}

// A thread that never calls attach_thread_log has no line buffer, so "lost" never arrives, while
// the attached thread's line does.
TEST(thread_lines, a_thread_without_a_buffer_loses_its_text) {
    log_capture capture;
    std::thread silent([] { tlog() << L"lost" << L'\n'; });
    silent.join();
    std::thread attached([] {
        attach_thread_log();
        tlog() << L"kept" << L'\n';
    });
    attached.join();
    EXPECT_EQ(capture.events(), (events_t{"kept", eol}));
}

// The main thread leaves "main " unfinished while the worker writes a whole line. Each thread
// collects its own line, so the worker's line comes first and the main thread's text arrives later
// as one line.
TEST(thread_lines, threads_never_mix_characters_within_a_line) {
    log_capture capture;
    tlog() << L"main ";
    std::thread worker([] {
        attach_thread_log();
        tlog() << L"worker line" << L'\n';
        detach_thread_log();
    });
    worker.join();
    tlog() << L"line" << L'\n';
    EXPECT_EQ(capture.lines(), (events_t{"worker line", "main line"}));
}

// log_formatted returns the number of characters written, or -1 with nothing written. "<abc>\n"
// gives 6, 1019 z's give 1022 and 1020 give 1023. 1021 z's would give 1024, so that call is
// refused and only "[]" is left.
TEST(formatted_writes, write_all_or_nothing) {
    struct {
        std::wstring argument;
        int32_t result;
    } cases[] = {{L"abc", 6},
                 {std::wstring(1019, L'z'), 1022},
                 {std::wstring(1020, L'z'), 1023},
                 {std::wstring(1021, L'z'), -1},
                 {std::wstring(5000, L'z'), -1}};
    for (const auto& c : cases) {
        log_capture capture;
        tlog() << L"[";
        EXPECT_EQ(log_formatted(L"<%ls>\n", c.argument.c_str()), c.result);
        tlog() << L"]" << L'\n';
        const events_t lines = capture.lines();
        if (c.result < 0) {
            EXPECT_EQ(lines, events_t{"[]"});
        } else {
            // Building the expected narrow string from the wide argument works because every
            // character is the ASCII letter 'z'.
            std::string expected = "[<" + std::string(c.argument.begin(), c.argument.end()) + ">";
            // Lines longer than 2048 characters would come in pieces; these do not.
            EXPECT_EQ(lines, (events_t{expected, "]"}));
        }
    }
}

TEST(formatted_writes, values_are_formatted) {
    log_capture capture;
    // This line is 32 characters long, so the call must report 33.
    const std::string line = "vol: -5 1099511627776 0x0000AA55";
    // The count includes the line end of the format.
    EXPECT_EQ(log_formatted(L"%ls: %d %lld 0x%08X\n", L"vol", -5, 1LL << 40, 0xAA55u),
              static_cast<int32_t>(line.size() + 1));
    EXPECT_EQ(capture.lines(), events_t{line});
}

// Both vetoes answer 1 for every pair tried, including reversed, negative and full-range pairs.
TEST(vetoes, answer_one_for_any_range) {
    const int64_t ranges[][2] = {{2, 2}, {5, 4}, {-1, -1}, {0, INT64_MAX}, {INT64_MIN, 0}};
    for (const auto& r : ranges) {
        EXPECT_EQ(task_log->veto_allocated(r[0], r[1]), 1);
        EXPECT_EQ(task_log->veto_root_cluster(r[0], r[1]), 1);
    }
}

// Neither call writes anything, so the lone newline produces only a marker.
TEST(vetoes, an_open_failure_adds_nothing_to_the_log) {
    log_capture capture;
    task_log->on_open_failed(L"/dev/sdz1", -3);
    task_log->spare_hook();
    tlog() << L'\n';
    EXPECT_EQ(capture.events(), events_t{eol});
}

// debug_print_hex writes "0x" followed by eight upper-case hex digits, and debug_print_dec writes
// a signed decimal. All of this goes only to the debug lines.
TEST(debug_output, values_and_lines_reach_the_debug_sink) {
    log_capture capture;
    debug_output(L"{0F2E3C4D-0000-4000-8000-000000000001}\n");
    debug_output(L"ERROR:read failed\n");
    debug_print_hex(0xAA55);
    debug_print_dec(-1);
    debug_print_hex(0xFFFFFFFFu);
    debug_print_dec(INT32_MIN);
    const events_t expected = {"{0F2E3C4D-0000-4000-8000-000000000001}",
                               "ERROR:read failed",
                               "0x0000AA55",
                               "-1",
                               "0xFFFFFFFF",
                               "-2147483648"};
    EXPECT_EQ(capture.debug_lines(), expected);
    // The debug channel writes nothing to the task log.
    EXPECT_TRUE(capture.events().empty());
}

TEST(memo_line_sink, hands_lines_but_not_markers_to_the_log_view) {
    // The vector is static because the lambda assigned below has no captures and must still reach
    // it.
    static std::vector<std::u16string> shown;
    shown.clear();
    const log_view_fn previous = log_view_append;
    log_view_append = [](const char16_t* text, int32_t length) {
        shown.emplace_back(text, static_cast<size_t>(length));
    };
    // Text of length 0 is not passed on, and once log_view_append is null the line is dropped. The
    // previous view is put back afterwards, so later tests see it unchanged.
    EXPECT_EQ(memo_line_sink(u"first", 5), 0);
    memo_line_sink(u"", 0);
    memo_line_sink(u"second", 6);
    log_view_append = nullptr;
    memo_line_sink(u"dropped", 7);
    log_view_append = previous;
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"first", u"second"}));
}

}  // namespace
