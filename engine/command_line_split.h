// Splitting a task text into words, by the rules of a Windows command line
// (the answers of the system's own splitter, word for word).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The first (program) word ends at the first blank (space, tab), or, when it
// begins with a double quote, at the next double quote, whatever follows;
// its backslashes and quotes are not read as escapes. A text that begins
// with a blank therefore has an empty program word.
// After it, blanks separate words; double quotes group blanks into a word
// and are removed; 2n backslashes before a quote give n backslashes and the
// quote groups; 2n+1 give n backslashes and a literal quote; backslashes not
// before a quote stay as they are. In a run of quotes every third quote,
// counted from the grouping one, is a literal quote and ends the grouping:
// "a""b" gives a"b. An empty text gives no words; "" gives an empty word.
std::vector<std::wstring> split_command_line(std::wstring_view text);

// Returns a word that `split_command_line` gives back unchanged in any place
// but the first: the word itself when it holds no blank, tab or quote, else
// the word in quotes with its quotes and the backslashes before them
// escaped. An empty word becomes "".
std::wstring quote_for_split(std::wstring_view word);
