/*
 * Task text is split with the engine's command line splitter, unchanged.
 */
#include "platform/task_text_split.h"

#include "engine/command_line_split.h"

std::vector<std::wstring> split_task_text(std::wstring_view text) {
    return split_command_line(text);
}
