// Splitting task texts into words, and quoting words so that they split back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/command_line_split.h"
#include "engine/wide_text.h"
#include "tests/support/row_name.h"

namespace {

using words_t = std::vector<std::wstring>;

struct split_case {
    const char* name;
    const wchar_t* text;
    words_t words;
};

class command_line_split : public testing::TestWithParam<split_case> {};

TEST_P(command_line_split, gives_these_words) {
    const split_case& c = GetParam();
    EXPECT_EQ(split_command_line(c.text), c.words) << to_utf8(c.text);
}

INSTANTIATE_TEST_SUITE_P(
    texts, command_line_split,
    testing::Values(
        split_case{"empty_text", L"", {}}, split_case{"blanks_only", L"  \t ", {}},
        split_case{"one_word", L"j", {L"j"}},
        split_case{"task_text",
                   L"j --mark as good all on volume C:",
                   {L"j", L"--mark", L"as", L"good", L"all", L"on", L"volume", L"C:"}},
        split_case{"blanks_around_and_between", L"  a \t b  ", {L"a", L"b"}},
        split_case{"quotes_inside_a_word", L"a\"b c\"d", {L"ab cd"}},
        split_case{"quoted_first_word", L"\"a b\" c", {L"a b", L"c"}},
        split_case{"empty_quotes_give_an_empty_word", L"\"\"", {L""}},
        split_case{"empty_word_between_others", L"a \"\" b", {L"a", L"", L"b"}},
        split_case{"unclosed_quote_runs_to_the_end", L"\"unclosed quote", {L"unclosed quote"}},
        // Backslashes not before a quote stay as they are.
        split_case{
            "backslashes_not_before_a_quote_stay", L"C:\\ d\\e\\\\f", {L"C:\\", L"d\\e\\\\f"}},
        split_case{
            "volume_path_backslashes_stay", L"\\\\?\\Volume{x}\\ j", {L"\\\\?\\Volume{x}\\", L"j"}},
        // One backslash before a quote: a literal quote.
        split_case{"one_backslash_literal_quote", L"a\\\"b", {L"a\"b"}},
        split_case{"escaped_quotes_do_not_group", L"\\\"a b\\\"", {L"\"a", L"b\""}},
        // Two backslashes before a quote: one backslash, and the quote groups.
        split_case{"two_backslashes_then_a_grouping_quote", L"a\\\\\"b c\"", {L"a\\b c"}},
        // Three: one backslash and a literal quote.
        split_case{"three_backslashes_literal_quote", L"a\\\\\\\"b", {L"a\\\"b"}},
        // Four: two backslashes, the quote groups.
        split_case{"four_backslashes_then_a_grouping_quote", L"\"x\\\\\\\\\" y", {L"x\\\\", L"y"}},
        // A quoted word ending in a backslash before its closing quote.
        split_case{"quoted_word_ending_in_a_backslash", L"\"C:\\\\\" z", {L"C:\\", L"z"}},
        // The first word follows the same rules as the others.
        split_case{"quoted_program_word", L"\"my prog\" --mark", {L"my prog", L"--mark"}},
        split_case{"literal_quote_in_the_first_word", L"p\\\"q r", {L"p\"q", L"r"}},
        // Line breaks are not blanks.
        split_case{"line_break_is_not_a_blank", L"a\nb c", {L"a\nb", L"c"}},
        split_case{
            "non_ascii_words", L"\u00e9t\u00e9 \U0001F600", {L"\u00e9t\u00e9", L"\U0001F600"}}),
    row_name());

struct quote_case {
    const char* name;
    std::wstring word;
};

class quote_round_trip : public testing::TestWithParam<quote_case> {};

TEST_P(quote_round_trip, a_quoted_word_splits_back_unchanged) {
    const std::wstring& word = GetParam().word;
    const std::wstring quoted = quote_for_split(word);
    EXPECT_EQ(split_command_line(L"j " + quoted + L" end"), (words_t{L"j", word, L"end"}))
        << to_utf8(quoted);
}

INSTANTIATE_TEST_SUITE_P(
    words, quote_round_trip,
    testing::Values(
        quote_case{"plain_path", L"/tmp/disk.img"},
        quote_case{"path_with_a_blank", L"/tmp/my disk.img"}, quote_case{"tab", L"tab\there"},
        quote_case{"quotes_inside", L"say \"hi\""}, quote_case{"lone_quote", L"\""},
        quote_case{"backslash_quote", L"\\\""}, quote_case{"two_backslashes_quote", L"\\\\\""},
        quote_case{"trailing_backslash", L"ends in backslash\\"},
        quote_case{"two_trailing_backslashes", L"ends in two\\\\"},
        quote_case{"drive_root", L"C:\\"}, quote_case{"volume_path", L"\\\\?\\Volume{1234}\\"},
        quote_case{"backslash_and_blank", L"a\\b c"}, quote_case{"empty_word", L""},
        quote_case{"one_blank", L" "}, quote_case{"non_ascii_with_a_blank", L"\u00e9 \u00e9"}),
    row_name());

TEST(quote_for_split, leaves_words_without_blanks_or_quotes_alone) {
    const std::wstring plain[] = {L"/dev/sdb1/", L"C:\\", L"a\\b", L"--mark", L"\u00e9"};
    for (const std::wstring& word : plain) {
        EXPECT_EQ(quote_for_split(word), word);
    }
    struct {
        std::wstring word, quoted;
    } quoted[] = {
        {L"a b", L"\"a b\""}, {L"a\"b", L"\"a\\\"b\""}, {L"a b\\", L"\"a b\\\\\""}, {L"", L"\"\""}};
    for (const auto& c : quoted) {
        EXPECT_EQ(quote_for_split(c.word), c.quoted);
    }
}

}  // namespace
