#include "engine/command_line_split.h"

#include <cstddef>

namespace {
bool is_blank(wchar_t ch) {
    return ch == L' ' || ch == L'\t';
}

// Reads a run of double quotes from `at` on. `level` is 1 inside a grouping,
// else 0, plus 1 when the quote just before `at` was a grouping quote. Each
// further quote raises the level; at 3 a literal quote joins the word and the
// level drops to 0. Returns whether the word is grouped after the run.
bool read_quote_run(std::wstring_view text, size_t& at, int level, std::wstring& word) {
    while (at < text.size() && text[at] == L'"') {
        ++at;
        if (++level == 3) {
            word += L'"';
            level = 0;
        }
    }
    return level == 1;
}

// The program word from the start of the text; `at` ends after it.
std::wstring program_word(std::wstring_view text, size_t& at) {
    std::wstring word;
    if (!text.empty() && text[0] == L'"') {
        const size_t close = text.find(L'"', 1);
        word =
            text.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1);
        at = close == std::wstring_view::npos ? text.size() : close + 1;
        return word;
    }
    at = 0;
    while (at < text.size() && !is_blank(text[at])) {
        word += text[at++];
    }
    return word;
}
}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view text) {
    std::vector<std::wstring> words;
    if (text.empty()) {
        return words;
    }
    size_t i = 0;
    words.push_back(program_word(text, i));
    std::wstring word;
    bool in_word = false;    // a word has begun (it may still be empty: "")
    bool in_quotes = false;  // blanks belong to the word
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
                    // A literal quote; quotes right after it still count as a run.
                    word += L'"';
                    ++i;
                    in_quotes = read_quote_run(text, i, in_quotes ? 1 : 0, word);
                }
                // With an even run the quote is read as a quote below.
            } else {
                word.append(run, L'\\');
            }
            continue;
        }
        if (ch == L'"') {
            ++i;
            in_quotes = read_quote_run(text, i, in_quotes ? 2 : 1, word);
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
