// The progress dialog driven as its window's message loop drives it, for the
// tests of the wizard's core: the task log's lines are taken from the worker
// (log_to_pending, installed as the log's line sink) and handed to the dialog
// on the test's own thread while it is polled.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/wide_text.h"
#include "recording_views.h"
#include "task/task_runner.h"

inline std::mutex log_mutex;
inline std::vector<std::wstring> pending_log;

inline void log_to_pending(const char16_t* text, int32_t length) {
    std::lock_guard<std::mutex> lock(log_mutex);
    pending_log.push_back(from_utf8(utf16_to_utf8(std::u16string_view(text, length))));
}

// Runs the progress dialog as its window would: shown, then polled until the
// task has finished and its end is shown.
inline void run_dialog_to_end(recording_wizard_view& view, wizard_core& core) {
    processing_core& dialog = *view.dialog;
    dialog.shown(false);
    for (int tick = 0; tick < 60000; ++tick) {
        {
            std::lock_guard<std::mutex> lock(log_mutex);
            for (const std::wstring& line : pending_log) {
                dialog.append_log_line(line);
            }
            pending_log.clear();
        }
        const bool finished = core.current_task && task_finished(*core.current_task);
        dialog.tProcessHookTimer();
        if (finished) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
