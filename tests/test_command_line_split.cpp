// Splitting task texts into words as the system does, and quoting words so
// that they split back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/command_line_split.h"
#include "engine/wide_text.h"
#include "tests/support/row_name.h"
#include "tests/support/split_table.h"

namespace {

using words_t = std::vector<std::wstring>;

// The rows are the system splitter's answers (the Windows build checks them
// against CommandLineToArgvW under Wine).
class command_line_split : public testing::TestWithParam<split_row> {};

// Each table row must split to exactly the words the system splitter gave; on failure the text is
// printed as UTF-8 so non-ASCII rows stay readable.
TEST_P(command_line_split, gives_the_systems_words) {
    const split_row& row = GetParam();
    EXPECT_EQ(split_command_line(row.text), row.words) << to_utf8(row.text);
}

INSTANTIATE_TEST_SUITE_P(texts, command_line_split, testing::ValuesIn(split_table()), row_name());

// An empty text gives an empty list, not one empty word.
TEST(command_line_split_empty, an_empty_text_gives_no_words) {
    EXPECT_TRUE(split_command_line(L"").empty());
}

// row_name turns name into the test's name; word is what must come back after quoting and
// splitting.
struct quote_case {
    const char* name;
    std::wstring word;
};

class quote_round_trip : public testing::TestWithParam<quote_case> {};

TEST_P(quote_round_trip, a_quoted_word_splits_back_unchanged) {
    const std::wstring& word = GetParam().word;
    const std::wstring quoted = quote_for_split(word);
    // Putting the quoted word between "j" and "end" catches quoting that runs past its closing
    // quote or merges with a neighbour: either would change one of the three words.
    EXPECT_EQ(split_command_line(L"j " + quoted + L" end"), (words_t{L"j", word, L"end"}))
        << to_utf8(quoted);
}

// Backslashes only matter before a quote, so the cases put runs of them before quotes, at the end
// and before a blank.
INSTANTIATE_TEST_SUITE_P(
    words, quote_round_trip,
    testing::Values(
        quote_case{"plain_path", L"/tmp/disk.img"},
        quote_case{"path_with_a_blank", L"/tmp/my disk.img"}, quote_case{"tab", L"tab\there"},
        quote_case{"quotes_inside", L"say \"hi\""}, quote_case{"lone_quote", L"\""},
        quote_case{"two_quotes_in_a_row", L"a\"\"b"},
        quote_case{"three_quotes_and_a_blank", L"\"\"\" x"}, quote_case{"backslash_quote", L"\\\""},
        quote_case{"two_backslashes_quote", L"\\\\\""},
        quote_case{"trailing_backslash", L"ends in backslash\\"},
        quote_case{"two_trailing_backslashes", L"ends in two\\\\"},
        quote_case{"drive_root", L"C:\\"}, quote_case{"volume_path", L"\\\\?\\Volume{1234}\\"},
        quote_case{"backslash_and_blank", L"a\\b c"}, quote_case{"empty_word", L""},
        quote_case{"one_blank", L" "}, quote_case{"non_ascii_with_a_blank", L"\u00e9 \u00e9"}),
    row_name());

// A word with no blank or quote comes back unchanged, backslashes included.
TEST(quote_for_split, leaves_words_without_blanks_or_quotes_alone) {
    const std::wstring plain[] = {L"/dev/sdb1/", L"C:\\", L"a\\b", L"--mark", L"\u00e9"};
    for (const std::wstring& word : plain) {
        EXPECT_EQ(quote_for_split(word), word);
    }
    // From the rows: "a b\" becomes "a b\\" because the trailing backslash is doubled so it does
    // not escape the closing quote, and an empty word becomes "" so it still counts as a word.
    struct {
        std::wstring word, quoted;
    } quoted[] = {{L"a b", L"\"a b\""},
                  {L"a\"b", L"\"a\\\"b\""},
                  {L"a b\\", L"\"a b\\\\\""},
                  {L"", L"\"\""}};
    for (const auto& c : quoted) {
        EXPECT_EQ(quote_for_split(c.word), c.quoted);
    }
}

}  // namespace
