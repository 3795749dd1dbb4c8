// Task texts are split by the system's own splitter.
#include "platform/task_text_split.h"

#include <windows.h>

#include <shellapi.h>

#include "engine/command_line_split.h"

std::vector<std::wstring> split_task_text(std::wstring_view text) {
    // The system reads up to the first zero character.
    const std::wstring terminated(text.substr(0, text.find(L'\0')));
    if (terminated.empty()) {
        return {};
    }
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(terminated.c_str(), &count);
    if (words == nullptr) {
        // Only when the system has no memory for the words: the same rules.
        return split_command_line(terminated);
    }
    std::vector<std::wstring> out;
    for (int i = 0; i < count; ++i) {
        out.emplace_back(words[i]);
    }
    LocalFree(words);
    return out;
}
