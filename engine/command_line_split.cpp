#include "engine/command_line_split.h"

#include <cstddef>

namespace {
bool is_blank(wchar_t ch) {
    return ch == L' ' || ch == L'\t';
}
}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view text) {
    std::vector<std::wstring> words;
    std::wstring word;
    bool in_word = false;    // a word has begun (it may still be empty: "")
    bool in_quotes = false;  // blanks belong to the word
    size_t i = 0;
    while (i < text.size()) {
        const wchar_t ch = text[i];
        if (is_blank(ch) && !in_quotes) {
            if (in_word) {
                words.push_back(word);
                word.clear();
                in_word = false;
            }
            ++i;
            continue;
        }
        in_word = true;
        if (ch == L'\\') {
            size_t run = 0;
            while (i < text.size() && text[i] == L'\\') {
                ++run;
                ++i;
            }
            if (i < text.size() && text[i] == L'"') {
                word.append(run / 2, L'\\');
                if (run % 2 == 1) {
                    word += L'"';
                    ++i;
                }
                // With an even run the quote is handled as a quote below.
            } else {
                word.append(run, L'\\');
            }
            continue;
        }
        if (ch == L'"') {
            in_quotes = !in_quotes;
            ++i;
            continue;
        }
        word += ch;
        ++i;
    }
    if (in_word) {
        words.push_back(word);
    }
    return words;
}

std::wstring quote_for_split(std::wstring_view word) {
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring_view::npos) {
        return std::wstring(word);
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t ch : word) {
        if (ch == L'\\') {
            ++backslashes;
            quoted += ch;
            continue;
        }
        if (ch == L'"') {
            // Double the run before the quote and escape the quote itself.
            quoted.append(backslashes + 1, L'\\');
        }
        backslashes = 0;
        quoted += ch;
    }
    // A run at the end would escape the closing quote: double it.
    quoted.append(backslashes, L'\\');
    quoted += L'"';
    return quoted;
}
