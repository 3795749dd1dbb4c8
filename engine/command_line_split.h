// Splitting a task text into words, by the rules of a Windows command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Blanks (space, tab) separate words; double quotes group blanks into a word
// and are removed; 2n backslashes before a quote give n backslashes and the
// quote toggles grouping; 2n+1 backslashes before a quote give n backslashes
// and a literal quote; backslashes not before a quote stay as they are.
// Every word, the first (program) word included, follows these rules.
// A text of blanks only gives no words; "" gives an empty word.
std::vector<std::wstring> split_command_line(std::wstring_view text);

// Returns a word that `split_command_line` gives back unchanged: the word
// itself when it holds no blank, tab or quote, else the word in quotes with
// its quotes and the backslashes before them escaped. An empty word becomes "".
std::wstring quote_for_split(std::wstring_view word);
