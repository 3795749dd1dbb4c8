#include "ui/core/processing_core.h"

#include <cmath>

#include "engine/refusal_texts.h"
#include "engine/wide_text.h"
#include "task/task_runner.h"
#include "ui/core/debug_capture.h"

using pc = processing_control;

processing_core::processing_core(processing_view& view,
                                 const std::unique_ptr<Ttask_mark>& current_task)
    : view_(view), current_task_(current_task) {}

processing_core::~processing_core() = default;

void processing_core::start() {
    view_.start_timer(pc::tProcessHook, poll_interval_ms);
}

void processing_core::set_caption(const std::wstring& text) {
    caption = text;
    view_.set_text(pc::fProcessing, text);
}

void processing_core::set_default(pc button, bool is_default) {
    view_.set_default(button, is_default);
    if (is_default) {
        default_button_ = button;
    } else if (default_button_ == button) {
        default_button_ = pc::fProcessing;  // none
    }
}

void processing_core::append_log_line(const std::wstring& line) {
    view_.append_line(pc::mLog, line);
}

void processing_core::clear() {
    view_.set_progress(0);
    view_.set_text(pc::lProcess, L"");
    view_.set_text(pc::mLog, L"");
}

void processing_core::start_on_show() {
    start_pending_ = true;
}

void processing_core::shown(bool spontaneous) {
    if (start_pending_ && !spontaneous) {
        start_pending_ = false;
        FormShow();
    }
}

void processing_core::resized(int height) {
    if (!sizing_ && log_shown_) {
        log_shown_height_ = height;
    }
}

void processing_core::end_log(const Ttask_mark& finished) {
    if (log_ended_) {
        return;
    }
    log_ended_ = true;
    const int64_t result = finished.result.load();
    if (capture_) {
        trace_lines = capture_->trace();
        capture_.reset();
    }
    if (result == task_result_cancelled) {
        // A cancel's log ends with the engine's count of what was freed before it.
        return;
    }
    if (!closing_note.empty()) {
        view_.append_line(pc::mLog, closing_note);
    }
    if (result == 0) {
        return;
    }
    // The reason the task recorded says why.
    std::string sentence = refusal_reason_sentence(closing_reason(finished));
    if (sentence.empty()) {
        switch (result) {
            case task_result_refused: sentence = range_refused_sentence; break;
            case task_result_not_opened: sentence = "the volume cannot be opened"; break;
            default: sentence = "the task failed; the task log above says where"; break;
        }
    }
    view_.append_line(pc::mLog, from_utf8(reason_line(sentence)));
    view_.scroll_log(log_scroll::line_starts);
}

void processing_core::set_client_height(int height) {
    sizing_ = true;
    if (log_shown_) {
        // The user may make the log taller, not shorter than a few lines.
        view_.set_height_limits(log_top + 48 + 8, -1);
    } else {
        // Without the log there is nothing to grow.
        view_.set_height_limits(height, height);
    }
    view_.resize_client(-1, height);
    sizing_ = false;
}

void processing_core::FormShow() {
    // Each task opens the dialog in its designed size.
    sizing_ = true;
    view_.resize_client(designed_width, -1);
    sizing_ = false;
    log_shown_height_ = 0;
    view_.set_enabled(pc::cbShowLog, true);
    view_.set_checked(pc::cbShowLog, false);
    cbShowLogClick();
    view_.set_text(pc::Label1, L"");
    view_.set_text(pc::Label2, L"");
    set_caption(L"Processing");
    set_default(pc::bPause, true);
    set_default(pc::bClose, false);
    cbShowLogClick();
    if (Ttask_mark* running = task()) {
        view_.set_enabled(pc::bPause, true);
        view_.set_enabled(pc::bCancel, true);
        view_.set_enabled(pc::bClose, false);
        trace_lines.clear();
        // The debug output of the worker is watched until the task ends.
        capture_ = std::make_unique<debug_capture>();
        log_ended_ = false;
        resume_task(*running);
    }
}

void processing_core::tProcessHookTimer() {
    view_.set_text(pc::Label1, L"Step 0");
    Ttask_mark* running = task();
    if (running == nullptr) {
        return;
    }
    const long double percent = running->progress.percent();
    const int shown_percent = static_cast<int>(std::ceil(static_cast<double>(percent)));
    view_.set_progress(shown_percent);
    const bool finished = task_finished(*running);
    const bool failed = finished && running->result.load() != 0;
    if (!failed) {
        view_.set_text(pc::lProcess, std::to_wstring(shown_percent) + L'%');
    }
    view_.set_text(pc::bPause, running->progress.paused.load() != 0 ? L"Continue" : L"Pause");
    if (!finished) {
        view_.set_enabled(pc::bPause, true);
        view_.set_enabled(pc::bCancel, true);
        view_.set_enabled(pc::bClose, false);
        return;
    }
    view_.set_enabled(pc::bPause, false);
    view_.set_enabled(pc::bCancel, false);
    view_.set_enabled(pc::bClose, true);
    set_default(pc::bPause, false);
    set_default(pc::bClose, true);
    view_.set_text(pc::Label1, L"");
    view_.set_text(pc::Label2, L"Ready");
    set_caption(L"Finished");
    const bool first_finished_tick = !log_ended_;
    end_log(*running);
    if (failed) {
        view_.set_text(pc::lProcess, L"Error! See log");
        if (view_.is_enabled(pc::cbShowLog) && !view_.is_checked(pc::cbShowLog)) {
            view_.set_enabled(pc::cbShowLog, false);
            view_.set_checked(pc::cbShowLog, true);
            cbShowLogClick();
        }
    } else if (first_finished_tick) {
        // The outcome (the count line) is in view at the end of every run;
        // after a success the user may hide the log again.
        if (!view_.is_checked(pc::cbShowLog)) {
            view_.set_checked(pc::cbShowLog, true);
        } else {
            cbShowLogClick();  // the end of the log in view
        }
    }
    if (stop_signal_ != 0 && first_finished_tick) {
        // The worker has written back what it changed: the program may end.
        view_.end_program(128 + stop_signal_);
    }
}

void processing_core::bPauseClick() {
    if (Ttask_mark* running = task()) {
        running->progress.pause_requested.store(running->progress.paused.load() == 0 ? 1 : 0);
    }
}

void processing_core::bCancelClick() {
    Ttask_mark* running = task();
    if (running == nullptr) {
        return;
    }
    const bool was_paused = running->progress.paused.load() != 0;
    if (!was_paused) {
        running->progress.pause_requested.store(1);
    }
    box_open_ = true;
    const bool yes = view_.ask_yes_no("abort_question", L"quorvane",
                                      L"Are you sure you want to abort operation?");
    box_open_ = false;
    if (yes) {
        running->progress.cancel_requested.store(1);
    }
    if (!was_paused) {
        running->progress.pause_requested.store(0);
    }
}

void processing_core::bCloseClick() {
    view_.close_dialog(1);
}

bool processing_core::FormCloseQuery() {
    return view_.is_enabled(pc::bClose);
}

bool processing_core::close_requested() {
    if (FormCloseQuery()) {
        return true;
    }
    // Said, not silently ignored: the window frame's close, Alt+F4.
    if (!box_open_ && stop_signal_ == 0) {
        box_open_ = true;
        view_.show_message("close_refused", caption,
                           L"The task is still running. Cancel it, or wait until it has "
                           L"finished, before closing this window.");
        box_open_ = false;
    }
    return false;
}

void processing_core::enter_pressed() {
    if (default_button_ == pc::bPause && view_.is_enabled(pc::bPause)) {
        bPauseClick();
    } else if (default_button_ == pc::bClose && view_.is_enabled(pc::bClose)) {
        bCloseClick();
    }
}

void processing_core::escape_pressed() {
    if (view_.is_enabled(pc::bCancel)) {
        bCancelClick();
    } else if (view_.is_enabled(pc::bClose)) {
        bCloseClick();
    }
}

void processing_core::stop_requested(int signal_number) {
    if (stop_signal_ != 0) {
        return;  // already stopping
    }
    stop_signal_ = signal_number;
    Ttask_mark* running = task();
    if (running == nullptr || log_ended_) {
        // No task runs (none was made, or its end has been shown).
        view_.end_program(128 + signal_number);
        return;
    }
    // As Cancel answered Yes; a cancel also ends a pause.
    running->progress.cancel_requested.store(1);
    if (box_open_) {
        view_.dismiss_box();
    }
    // The tick that sees the task finished ends the program.
}

void processing_core::cbShowLogClick() {
    if (view_.is_checked(pc::cbShowLog)) {
        view_.set_visible(pc::mLog, true);
        log_shown_ = true;
        view_.scroll_log(log_scroll::last_line);
        // The designed height, or the one the user gave the log before.
        set_client_height(log_shown_height_ > 0 ? log_shown_height_ : log_top + log_height + 8);
    } else {
        view_.set_visible(pc::mLog, false);
        log_shown_ = false;
        set_client_height(log_top);
    }
}

void processing_core::tSecTimer() {}
