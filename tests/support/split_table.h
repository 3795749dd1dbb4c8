// The table of task texts and their words, as the system's splitter
// (CommandLineToArgvW) gives them. The Linux test holds the project's splitter
// to it; the Windows test, run under Wine, holds the system's splitter, the
// project's and the platform's to it.
#pragma once

#include <string>
#include <vector>

struct split_row {
    const char* name;
    const wchar_t* text;  // never empty: the system answers the program's path there
    std::vector<std::wstring> words;
};

inline const std::vector<split_row>& split_table() {
    static const std::vector<split_row> rows = {
        {"one_word", L"j", {L"j"}},
        {"task_text",
         L"j --mark as good all on volume C:",
         {L"j", L"--mark", L"as", L"good", L"all", L"on", L"volume", L"C:"}},
        {"quoted_image_path",
         L"j --mark as good all on volume \"E:\\my card.img\"",
         {L"j", L"--mark", L"as", L"good", L"all", L"on", L"volume", L"E:\\my card.img"}},
        {"blanks_around_and_between", L"j  a \t b  ", {L"j", L"a", L"b"}},
        // The program word ends at the first blank, so leading blanks give an
        // empty program word.
        {"blanks_only", L"  \t ", {L""}},
        {"leading_blanks_empty_program_word", L"  a b", {L"", L"a", L"b"}},
        {"quotes_inside_a_word", L"j a\"b c\"d", {L"j", L"ab cd"}},
        {"quoted_word", L"j \"a b\" c", {L"j", L"a b", L"c"}},
        {"empty_quotes_give_an_empty_word", L"j \"\"", {L"j", L""}},
        {"empty_word_between_others", L"j a \"\" b", {L"j", L"a", L"", L"b"}},
        {"unclosed_quote_runs_to_the_end", L"j \"unclosed quote", {L"j", L"unclosed quote"}},
        // Backslashes not before a quote stay as they are.
        {"backslashes_not_before_a_quote_stay", L"j C:\\ d\\e\\\\f", {L"j", L"C:\\", L"d\\e\\\\f"}},
        {"volume_path_backslashes_stay",
         L"j \\\\?\\Volume{x}\\ k",
         {L"j", L"\\\\?\\Volume{x}\\", L"k"}},
        // One backslash before a quote: a literal quote.
        {"one_backslash_literal_quote", L"j a\\\"b", {L"j", L"a\"b"}},
        {"escaped_quotes_do_not_group", L"j \\\"a b\\\"", {L"j", L"\"a", L"b\""}},
        // Two backslashes before a quote: one backslash, and the quote groups.
        {"two_backslashes_then_a_grouping_quote", L"j a\\\\\"b c\"", {L"j", L"a\\b c"}},
        // Three: one backslash and a literal quote.
        {"three_backslashes_literal_quote", L"j a\\\\\\\"b", {L"j", L"a\\\"b"}},
        // Four: two backslashes, the quote groups.
        {"four_backslashes_then_a_grouping_quote", L"j \"x\\\\\\\\\" y", {L"j", L"x\\\\", L"y"}},
        {"quoted_word_ending_in_a_backslash", L"j \"C:\\\\\" z", {L"j", L"C:\\", L"z"}},
        {"line_break_is_not_a_blank", L"j a\nb c", {L"j", L"a\nb", L"c"}},
        {"non_ascii_words", L"j \u00e9t\u00e9 \U0001F600", {L"j", L"\u00e9t\u00e9", L"\U0001F600"}},
        // Runs of quotes: inside a grouping, two quotes give one literal quote
        // and end the grouping; outside, two give nothing and three one.
        {"two_quotes_inside_a_grouping", L"j \"a\"\"b\"", {L"j", L"a\"b"}},
        {"three_quotes_inside_a_grouping", L"j \"a\"\"\"b\"", {L"j", L"a\"b"}},
        {"two_quotes_inside_end_the_grouping", L"j \"a\"\"b c\"", {L"j", L"a\"b", L"c"}},
        {"two_quotes_outside_a_grouping", L"j a\"\"b c", {L"j", L"ab", L"c"}},
        {"three_quotes_outside_a_grouping", L"j a\"\"\"b c", {L"j", L"a\"b", L"c"}},
        {"four_quotes_outside_a_grouping", L"j \"\"\"\"a b", {L"j", L"\"a b"}},
        {"six_quotes", L"j \"\"\"\"\"\" b", {L"j", L"\"\"", L"b"}},
        {"escaped_quote_then_a_grouping_quote", L"j \\\"\" a", {L"j", L"\" a"}},
        {"escaped_quote_then_two_quotes", L"j \\\"\"\" a", {L"j", L"\"", L"a"}},
        // The program word: up to the first blank, or from a quote to the
        // next quote; backslashes and quotes in it are not escapes.
        {"quoted_program_word", L"\"my prog\" --mark", {L"my prog", L"--mark"}},
        {"program_word_keeps_backslash_and_quote", L"p\\\"q r", {L"p\\\"q", L"r"}},
        {"program_word_ends_at_its_closing_quote", L"\"a b\"c d", {L"a b", L"c", L"d"}},
        {"quoted_program_word_ending_in_a_backslash",
         L"\"C:\\dir\\\"x y",
         {L"C:\\dir\\", L"x", L"y"}},
        {"program_word_unclosed_quote", L"\"my prog", {L"my prog"}},
        {"program_word_empty_quotes", L"\"\" a", {L"", L"a"}},
    };
    return rows;
}
