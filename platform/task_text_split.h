// The system's splitter for task texts: on Windows the system's own
// (CommandLineToArgvW); elsewhere the project's, which gives the same words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The words of a task text, the program word first. An empty text has no
// words (the system's splitter would answer the running program's path).
std::vector<std::wstring> split_task_text(std::wstring_view text);
