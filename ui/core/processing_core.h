// The progress dialog's state and handlers, without a toolkit: it follows a
// task, pauses, continues or cancels it, and shows the task log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "task/task_mark.h"
#include "ui/core/processing_view.h"

class debug_capture;

class processing_core {
public:
    static constexpr int log_top = 128;
    static constexpr int log_height = 145;
    static constexpr int designed_width = 393;
    static constexpr int poll_interval_ms = 100;

    // `current_task` is the wizard's slot for the task it created last; the
    // dialog reads it for as long as it lives.
    processing_core(processing_view& view, const std::unique_ptr<Ttask_mark>& current_task);
    ~processing_core();
    processing_core(const processing_core&) = delete;
    processing_core& operator=(const processing_core&) = delete;

    // Starts the 100 ms poll; once, when the window has been built.
    void start();

    // Handlers of the design.
    void FormShow();
    bool FormCloseQuery();
    void tProcessHookTimer();
    void bPauseClick();
    void bCancelClick();
    void bCloseClick();
    void cbShowLogClick();
    void tSecTimer();

    // Appends one task-log line to the view; runs on the window's thread.
    void append_log_line(const std::wstring& line);
    // Makes the dialog ready for a new task: progress, step and log emptied.
    void clear();
    // The next show starts the task: FormShow runs for that show only, not
    // when the window is shown again after it was minimised.
    void start_on_show();
    // The window was shown; `spontaneous` when the system showed it again.
    void shown(bool spontaneous);
    // The window's client area now has this height.
    void resized(int height);
    // A close from the window's frame, Alt+F4 or Escape: whether it may close;
    // a refusal is said.
    bool close_requested();
    // Enter and Escape: the default button, and the first cancelling button,
    // each only while enabled.
    void enter_pressed();
    void escape_pressed();
    // A stop signal: a running task is cancelled as the Cancel button does,
    // and the program ends once the worker has written back what it changed.
    void stop_requested(int signal_number);

    // A line the log ends with when the task is done (before the reason of a
    // failure; not after a user's cancel, whose count line comes last).
    std::wstring closing_note;
    // The debug trace of the last task (UTF-8), for a bug report.
    std::vector<std::string> trace_lines;
    // The dialog's caption.
    std::wstring caption = L"Processing";

private:
    Ttask_mark* task() const { return current_task_.get(); }
    void set_caption(const std::wstring& text);
    void set_default(processing_control button, bool is_default);
    void set_client_height(int height);
    // Ends the log of a finished task with the closing note and, for a
    // failure, the reason; once per task.
    void end_log(const Ttask_mark& finished);

    processing_view& view_;
    const std::unique_ptr<Ttask_mark>& current_task_;
    bool start_pending_ = false;
    // Watches the debug output while the task runs.
    std::unique_ptr<debug_capture> capture_;
    bool log_ended_ = true;
    bool log_shown_ = true;
    // The height the user gave the dialog while the log was shown; 0 for the
    // designed one.
    int log_shown_height_ = 0;
    bool sizing_ = false;  // the dialog sizes itself; no user's resize
    // A question or note is on show, which a stop signal answers.
    bool box_open_ = false;
    int stop_signal_ = 0;
    processing_control default_button_ = processing_control::bPause;
};
