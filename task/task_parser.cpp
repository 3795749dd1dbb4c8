/*
 * Parses the task's words into the record one keyword at a time. parse_task offers each word to
 * the command, object, count, state, location and preposition handlers in that order. A handler
 * that needs an argument pulls the next word through read_argument, which tries the media, volume,
 * file-name and number readers its caller allows. Handlers and readers share the record's
 * word_index as the cursor and pass results through its arg_ fields. Each word is echoed to the
 * task log, and the first word no handler takes stops the parse.
 */
#include "task/task_parser.h"

#include <cstddef>
#include <limits>
#include <string_view>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/drive_letters.h"

namespace {

using namespace task_code;

// Length limits of the text after the opening quote of a quoted file name.
constexpr size_t quoted_name_min = 2;
// The limits count the closing quote, so a quoted name holds between 1 and 1038 characters between
// its quotes.
constexpr size_t quoted_name_max = 1039;
// The separator that ends a volume name: "/" here, "\" on Windows.
#ifdef _WIN32
constexpr wchar_t volume_separator = L'\\';
#else
constexpr wchar_t volume_separator = L'/';
#endif

// Folds only ASCII A to Z, so keywords match in any ASCII case while other letters must match
// exactly.
wchar_t fold(wchar_t ch) {
    return (ch >= L'A' && ch <= L'Z') ? static_cast<wchar_t>(ch + 32) : ch;
}

// Whole-word comparison without regard to case.
bool is_word(std::wstring_view word, std::wstring_view keyword) {
    // The lengths must match, so a keyword never matches a prefix: clusters is not taken as
    // cluster.
    if (word.size() != keyword.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        if (fold(word[i]) != fold(keyword[i])) {
            return false;
        }
    }
    return true;
}

bool is_preposition(std::wstring_view word) {
    return is_word(word, L"as") || is_word(word, L"on") || is_word(word, L"of") ||
           is_word(word, L"at");
}

bool is_digit(wchar_t ch) {
    return ch >= L'0' && ch <= L'9';
}

// Value of the decimal digits at `at`; stops at the first non-digit and
// saturates instead of overflowing.
int64_t read_digits(std::wstring_view text, size_t at, bool negative) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        const int64_t digit = text[at] - L'0';
        if (negative) {
            // Negative values are built downward from 0 so that the minimum, whose magnitude
            // exceeds the maximum, can be reached. Each test checks that the next step stays in
            // range and returns the limit instead of taking a step that would overflow.
            if (value < (min + digit) / 10) {
                return min;
            }
            value = value * 10 - digit;
        } else {
            if (value > (max - digit) / 10) {
                return max;
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

bool is_space(wchar_t ch) {
    return ch == L' ' || ch == L'\t' || ch == L'\n' || ch == L'\v' || ch == L'\f' || ch == L'\r';
}

// The range end: leading blanks and a sign are accepted; no digits give 0.
int64_t read_signed(std::wstring_view text) {
    // A word with no digits after the optional sign, such as the end part of 3-, yields 0.
    size_t at = 0;
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) {
        negative = text[at] == L'-';
        ++at;
    }
    return read_digits(text, at, negative);
}

// Classes of keywords; each returns the value v of the parse step (0: not taken).
int32_t take_command(Ttask_mark* task, const std::wstring& word) {
    // Each handler also declines a keyword whose class is already filled. A repeated --mark or a
    // second object word therefore falls through every handler and ends the parse as an incorrect
    // keyword.
    if (task->command != 0 || !is_word(word, L"--mark")) {
        return 0;
    }
    task->command = command_mark;
    tlog() << L"extended command";
    return command_mark;
}

int32_t take_object(Ttask_mark* task, const std::wstring& word) {
    if (task->object != 0) {
        return 0;
    }
    if (is_word(word, L"all")) {
        // all fills the start and end itself, so it is refused with -3 once a count or range was
        // given. A count written after it is still taken here and then fails the checker's
        // range-and-count rule.
        if (task->count_given != 0 || task->from_given != 0 || task->to_given != 0) {
            return -3;
        }
        tlog() << L"object range (all clusters)";
        task->object = object_clusters;
        task->from_given = 1;
        task->to_given = 1;
        task->range_from = -1;
        task->range_to = -1;
        return object_clusters;
    }
    int32_t code = 0;
    if (is_word(word, L"cluster")) {
        code = object_cluster;
    } else if (is_word(word, L"clusters")) {
        code = object_clusters;
    } else if (is_word(word, L"sector")) {
        code = object_sector;
    } else if (is_word(word, L"sectors")) {
        code = object_sectors;
    } else {
        return 0;
    }
    task->object = code;
    tlog() << L"object" << L'\n';
    // The argument may be a number, a file name or a range, but never a volume or media id. A -1
    // from read_argument passes through and becomes an incorrect construction.
    const int32_t kind = read_argument(task, true, true, false, false, true);
    if (kind == arg_number) {
        task->range_from = task->arg_number;
        task->from_given = 1;
    } else if (kind == arg_file_name) {
        task->file_name = task->arg_file_name;
        task->file_given = 1;
    } else if (kind == arg_range) {
        task->range_from = task->arg_number;
        task->range_to = task->arg_range_end;
        task->from_given = 1;
        task->to_given = 1;
    }
    return kind;
}

int32_t take_count(Ttask_mark* task, const std::wstring& word) {
    if (task->count_keyword != 0 || !is_word(word, L"count")) {
        return 0;
    }
    task->count_keyword = count_keyword;
    tlog() << L"count of items" << L'\n';
    // Ranges are not allowed here, so 5-7 is read as the number 5 and the rest of the word is
    // ignored.
    if (read_argument(task, true, false, false, false, false) != arg_number) {
        return -2;
    }
    task->item_count = task->arg_number;
    task->count_given = 1;
    return count_keyword;
}

int32_t take_state(Ttask_mark* task, const std::wstring& word) {
    if (task->state != 0) {
        return 0;
    }
    int32_t code = 0;
    if (is_word(word, L"bad")) {
        code = state_bad;
    } else if (is_word(word, L"good")) {
        code = state_good;
    } else if (is_word(word, L"free")) {
        code = state_free;
    } else if (is_word(word, L"allocated")) {
        code = state_allocated;
    } else {
        return 0;
    }
    task->state = code;
    tlog() << L"state";
    return code;
}

int32_t take_location(Ttask_mark* task, const std::wstring& word) {
    // The volume and hdd codes share 0x2000 and differ in bits 2 and 4, so each bit test takes its
    // word only once. After both, the value is 0x2006, above this limit, so no further location
    // word is taken.
    if (task->location > 0x2005) {
        return 0;
    }
    if (is_word(word, L"volume") && (task->location & 2) == 0) {
        task->location |= location_volume;
        tlog() << L"location" << L'\n';
        // The first location word decides the offset base. volume sets volume_relative only when
        // hdd has not set media_relative, and hdd does the reverse.
        if (task->media_relative == 0) {
            tlog() << L"offset: from beginning of volume" << L'\n';
        }
        const int32_t kind = read_argument(task, true, false, true, false, false);
        if (kind == arg_number) {
            // Only the low 32 bits of the number are kept, so 4294967297 becomes an offset of 1.
            task->volume_offset = static_cast<int32_t>(
                static_cast<uint32_t>(static_cast<uint64_t>(task->arg_number) & 0xFFFFFFFFu));
            task->volume_offset_given = 1;
        } else if (kind == arg_volume_id) {
            task->volume_id = task->arg_id;
            task->volume_id_given = 1;
        }
        if (task->media_relative == 0) {
            task->volume_relative = 1;
        }
        return kind > 0 ? 2 : -2;
    }
    if (is_word(word, L"hdd") && (task->location & 4) == 0) {
        task->location |= location_hdd;
        tlog() << L"location" << L'\n';
        if (task->volume_relative == 0) {
            tlog() << L"offset: from beginning of physical media (hdd, flash, any)" << L'\n';
        }
        const int32_t kind = read_argument(task, false, false, false, true, false);
        // hdd followed by a preposition names the medium that holds the volume. It is refused with
        // -2 when a volume base was already set. read_argument has stepped back, so the
        // preposition is read next as its own word.
        if (kind == arg_media_of_volume) {
            if (task->volume_relative != 0) {
                return -2;
            }
            task->media_relative = 1;
            return 5;
        }
        if (kind == arg_media_id) {
            task->media_id = task->arg_id;
            task->media_id_given = 1;
        }
        if (task->volume_relative == 0) {
            task->media_relative = 1;
        }
        return kind > 0 ? 3 : -2;
    }
    return 0;
}

int32_t take_preposition(const std::wstring& word) {
    if (!is_preposition(word)) {
        return 0;
    }
    tlog() << L"prep";
    return 1;
}

}  // namespace

int32_t parse_task(Ttask_mark* task, int32_t word_count, std::vector<std::wstring> words) {
    const auto available = static_cast<int64_t>(words.size());
    // A negative or too large count is replaced by the number of words, so every index below
    // word_count stays inside the vector.
    if (word_count < 0 || word_count > available) {
        word_count = static_cast<int32_t>(available);
    }
    task->word_count = word_count;
    task->words = std::move(words);
    tlog() << L"* Parsing task:" << L'\n';
    task->word_index = 1;
    while (task->word_index < task->word_count) {
        const std::wstring& word = task->words[static_cast<size_t>(task->word_index)];
        // The echo shows a word's control characters escaped; the word stays.
        tlog() << task->word_index << L' ' << escaped_controls(word) << L" ; ";
        int32_t v = take_command(task, word);
        // Only word 1 may be the command; after it, take_command declines because command is set.
        if (task->word_index == 1 && v == 0) {
            // The task names no command. The echo of the word is ended here so
            // that it does not run into the next line written on this thread.
            tlog() << L'\n';
            return 1;
        }
        if (v == 0) {
            v = take_object(task, word);
        }
        if (v == 0) {
            v = take_count(task, word);
        }
        if (v == 0) {
            v = take_state(task, word);
        }
        if (v == 0) {
            v = take_location(task, word);
        }
        if (v == 0) {
            v = take_preposition(word);
        }
        if (v == 0) {
            tlog() << L"incorrect keyword";
        } else if (v < 0) {
            tlog() << L"incorrect construction";
        }
        tlog() << L'\n';
        // Any zero or negative step ends the parse at once with -1. No later word is read, and the
        // record keeps what the earlier words set.
        if (v <= 0) {
            tlog() << L'\n' << L"Break on error." << L'\n';
            return -1;
        }
        // Handlers that read an argument leave word_index on it, so this step moves past both the
        // keyword and its argument.
        ++task->word_index;
    }
    tlog() << L"Success." << L'\n';
    return 0;
}

int32_t read_argument(Ttask_mark* task, bool allow_number, bool allow_file, bool allow_volume,
                      bool allow_media, bool allow_range) {
    // The cursor is advanced before the read and stays advanced on failure; the caller then breaks
    // the parse, so that word is never read again.
    ++task->word_index;
    if (task->word_index < task->word_count) {
        std::wstring& word = task->words[static_cast<size_t>(task->word_index)];
        int32_t kind = 0;
        // Allowing media accepts any word: a preposition as media-of-volume and anything else as a
        // media id, so no later reader is tried.
        if (allow_media) {
            if (is_preposition(word)) {
                tlog() << L"prep" << L": hdd that contents pointed volume" << L'\n';
                kind = arg_media_of_volume;
            } else {
                tlog() << L"hdd: " << escaped_controls(word) << L'\n';
                task->arg_id = word;
                kind = arg_media_id;
            }
        }
        if (kind <= 0 && allow_volume) {
            kind = read_volume_id(task, word);
        }
        if (kind <= 0 && allow_file) {
            kind = read_file_name(task, word);
        }
        if (kind <= 0 && allow_number) {
            kind = read_number(task, word, allow_range);
        }
        // Among the argument kinds only arg_media_of_volume carries this bit. Stepping back lets
        // the main loop take the preposition as its next word.
        if ((kind & 0x2000) != 0) {
            // This kind names no word of its own: the word is read again.
            --task->word_index;
        }
        if (kind > 0) {
            return kind;
        }
    }
    tlog() << L"error: expected";
    if (allow_number) {
        tlog() << L" (number)";
    }
    if (allow_range) {
        tlog() << L" (range)";
    }
    if (allow_file) {
        tlog() << L" (filename)";
    }
    if (allow_volume) {
        tlog() << L" (volume id)";
    }
    if (allow_media) {
        tlog() << L" (physical media id)";
    }
    tlog() << L'\n';
    return -1;
}

int32_t read_volume_id(Ttask_mark* task, std::wstring& word) {
    // A drive word is taken as it stands. Otherwise the query must resolve the word to a name
    // longer than two characters that ends in the separator, and the separator is dropped before
    // the name is stored.
    if (is_drive_word(word)) {
        task->arg_id = word;
        tlog() << L"volume(TA): " << escaped_controls(word);
        return arg_volume_id;
    }
    // Any length the system accepts: the query itself refuses longer names.
    std::wstring name;
    if (volume_name_query == nullptr || !volume_name_query(word, name)) {
        return 0;
    }
    if (name.size() <= 2 || name.back() != volume_separator) {
        return 0;
    }
    name.pop_back();
    task->arg_id = name;
    tlog() << L"volume(TB): " << escaped_controls(name);
    return arg_volume_id;
}

int32_t read_file_name(Ttask_mark* task, std::wstring& word) {
    // @ with at least one following character names a file directly; the rest of the word is taken
    // unchanged.
    if (word.size() >= 2 && word[0] == L'@') {
        task->arg_file_name = word.substr(1);
        tlog() << L"filename: ";
        return arg_file_name;
    }
    if (!word.empty() && word[0] == L'"') {
        const size_t n = word.size() - 1;
        if (n < quoted_name_min || n > quoted_name_max || word.back() != L'"') {
            return 0;
        }
        // The closing quote is removed from the stored word itself, because word refers into
        // task->words.
        word.pop_back();
        task->arg_file_name = word.substr(1);
        tlog() << L"filename: " << escaped_controls(task->arg_file_name);
        return arg_file_name;
    }
    return 0;
}

int32_t read_number(Ttask_mark* task, std::wstring& word, bool allow_range) {
    // Only words that start with a digit are numbers, so a leading sign refuses; the start value
    // stops at the first non-digit.
    if (word.empty() || !is_digit(word[0])) {
        return 0;
    }
    task->arg_number = read_digits(word, 0, false);
    // With a range allowed, the end is read after the first dash: 10-20 gives 10 to 20, and 3--5
    // gives 3 to -5. The word in the record is then cut to its start.
    const size_t dash = word.find(L'-');
    if (allow_range && dash != std::wstring::npos) {
        task->arg_range_end = read_signed(std::wstring_view(word).substr(dash + 1));
        word.resize(dash);
        tlog() << L"range: from " << task->arg_number << L" to " << task->arg_range_end << L'\n';
        return arg_range;
    }
    tlog() << L"number: " << task->arg_number << L'\n';
    return arg_number;
}
