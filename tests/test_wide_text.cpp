// UTF-8 read into wide texts, checked and escaped for a terminal: valid
// characters, and what becomes of bytes that start no valid character.
#include <gtest/gtest.h>

#include <string>

#include "engine/wide_text.h"
#include "tests/support/row_name.h"

namespace {

struct utf8_case {
    const char* name;
    std::string bytes;
    std::wstring wide;    // from_utf8: each byte that starts no character is one U+FFFD
    bool valid;           // is_valid_utf8
    std::string escaped;  // escaped_bytes
};

class utf8_text : public testing::TestWithParam<utf8_case> {};

TEST_P(utf8_text, reads_checks_and_escapes_the_bytes) {
    const utf8_case& row = GetParam();
    EXPECT_EQ(from_utf8(row.bytes), row.wide);
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
    EXPECT_EQ(escaped_bytes(row.bytes), row.escaped);
}

const utf8_case utf8_cases[] = {
    {"ascii", "abc", L"abc", true, "abc"},
    {"two_bytes", "\xC3\xA9", L"\u00E9", true, "\xC3\xA9"},
    {"three_bytes", "\xE2\x82\xAC", L"\u20AC", true, "\xE2\x82\xAC"},
    // Beyond the first plane: a surrogate pair where wide characters are UTF-16.
    {"four_bytes", "\xF0\x9F\x98\x80", L"\U0001F600", true, "\xF0\x9F\x98\x80"},
    {"no_break_space", "\xC2\xA0", L"\u00A0", true, "\xC2\xA0"},
    {"controls", "a\tb\x1B\n", L"a\tb\x1B\n", true, "a\\tb\\x1B\\n"},
    {"c1_control", "\xC2\x85", L"\u0085", true, "\\x85"},
    {"lone_continuation", "\x80", L"\uFFFD", false, "\\x80"},
    {"never_a_lead", "\xFFz", L"\uFFFDz", false, "\\xFFz"},
    {"overlong_two", "\xC0\xAF", L"\uFFFD\uFFFD", false, "\\xC0\\xAF"},
    {"overlong_three", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD", false, "\\xE0\\x80\\xAF"},
    {"overlong_four", "\xF0\x8F\xBF\xBF", L"\uFFFD\uFFFD\uFFFD\uFFFD", false,
     "\\xF0\\x8F\\xBF\\xBF"},
    {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD", false, "\\xED\\xA0\\x80"},
    {"above_the_last", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD", false,
     "\\xF4\\x90\\x80\\x80"},
    // A sequence cut short: its lead byte stands alone, what follows is read again.
    {"cut_by_a_letter", "\xE2\x82z", L"\uFFFD\uFFFDz", false, "\\xE2\\x82z"},
    {"cut_by_a_lead", "\xE2\xC3\xA9", L"\uFFFD\u00E9", false, "\\xE2\xC3\xA9"},
    {"cut_by_the_end", "x\xF0\x9F\x98", L"x\uFFFD\uFFFD\uFFFD", false, "x\\xF0\\x9F\\x98"},
};

INSTANTIATE_TEST_SUITE_P(bytes, utf8_text, testing::ValuesIn(utf8_cases), row_name());

}  // namespace
