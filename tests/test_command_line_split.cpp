// Splitting task texts into words, and quoting words so that they split back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/command_line_split.h"
#include "engine/wide_text.h"

namespace {

using words_t = std::vector<std::wstring>;

struct split_case {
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
    testing::Values(split_case{L"", {}}, split_case{L"  \t ", {}}, split_case{L"j", {L"j"}},
                    split_case{L"j --mark as good all on volume C:",
                               {L"j", L"--mark", L"as", L"good", L"all", L"on", L"volume", L"C:"}},
                    split_case{L"  a \t b  ", {L"a", L"b"}}, split_case{L"a\"b c\"d", {L"ab cd"}},
                    split_case{L"\"a b\" c", {L"a b", L"c"}}, split_case{L"\"\"", {L""}},
                    split_case{L"a \"\" b", {L"a", L"", L"b"}},
                    split_case{L"\"unclosed quote", {L"unclosed quote"}},
                    // Backslashes not before a quote stay as they are.
                    split_case{L"C:\\ d\\e\\\\f", {L"C:\\", L"d\\e\\\\f"}},
                    split_case{L"\\\\?\\Volume{x}\\ j", {L"\\\\?\\Volume{x}\\", L"j"}},
                    // One backslash before a quote: a literal quote.
                    split_case{L"a\\\"b", {L"a\"b"}}, split_case{L"\\\"a b\\\"", {L"\"a", L"b\""}},
                    // Two backslashes before a quote: one backslash, and the quote groups.
                    split_case{L"a\\\\\"b c\"", {L"a\\b c"}},
                    // Three: one backslash and a literal quote.
                    split_case{L"a\\\\\\\"b", {L"a\\\"b"}},
                    // Four: two backslashes, the quote groups.
                    split_case{L"\"x\\\\\\\\\" y", {L"x\\\\", L"y"}},
                    // A quoted word ending in a backslash before its closing quote.
                    split_case{L"\"C:\\\\\" z", {L"C:\\", L"z"}},
                    // The first word follows the same rules as the others.
                    split_case{L"\"my prog\" --mark", {L"my prog", L"--mark"}},
                    split_case{L"p\\\"q r", {L"p\"q", L"r"}},
                    // Line breaks are not blanks.
                    split_case{L"a\nb c", {L"a\nb", L"c"}},
                    split_case{L"\u00e9t\u00e9 \U0001F600", {L"\u00e9t\u00e9", L"\U0001F600"}}));

class quote_round_trip : public testing::TestWithParam<std::wstring> {};

TEST_P(quote_round_trip, a_quoted_word_splits_back_unchanged) {
    const std::wstring& word = GetParam();
    const std::wstring quoted = quote_for_split(word);
    EXPECT_EQ(split_command_line(L"j " + quoted + L" end"), (words_t{L"j", word, L"end"}))
        << to_utf8(quoted);
}

INSTANTIATE_TEST_SUITE_P(words, quote_round_trip,
                         testing::Values(L"/tmp/disk.img", L"/tmp/my disk.img", L"tab\there",
                                         L"say \"hi\"", L"\"", L"\\\"", L"\\\\\"",
                                         L"ends in backslash\\", L"ends in two\\\\", L"C:\\",
                                         L"\\\\?\\Volume{1234}\\", L"a\\b c", L"", L" ",
                                         L"\u00e9 \u00e9"));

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
