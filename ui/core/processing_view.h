// What the progress dialog's behaviour needs of its window, whatever draws it.
#pragma once

#include <string>

enum class processing_control {
    fProcessing,  // the dialog itself (its caption)
    Label1,
    lProcess,
    Label2,
    pProcess,
    bPause,
    bCancel,
    bClose,
    cbShowLog,
    mLog,
    tProcessHook,
    tSec,
};

// Where the log view turns to.
enum class log_scroll {
    last_line,    // the end of the log in view, its lines from their start
    line_starts,  // the lines from their start, wherever the log stands
};

class processing_view {
public:
    virtual ~processing_view() = default;

    // Controls. Ticking or clearing the check box from code runs its click
    // handler when its state changes, as a user's click does.
    virtual void set_text(processing_control control, const std::wstring& text) = 0;
    virtual void set_enabled(processing_control control, bool enabled) = 0;
    virtual bool is_enabled(processing_control control) const = 0;
    virtual void set_checked(processing_control control, bool checked) = 0;
    virtual bool is_checked(processing_control control) const = 0;
    virtual void set_visible(processing_control control, bool visible) = 0;
    // The button Enter presses.
    virtual void set_default(processing_control button, bool is_default) = 0;
    virtual void set_progress(int percent) = 0;

    // The log: a line at its end, and where it is scrolled to.
    virtual void append_line(processing_control memo, const std::wstring& line) = 0;
    virtual void scroll_log(log_scroll where) = 0;

    // The heights the user may size the dialog's client area between (no
    // upper bound when the maximum is negative).
    virtual void set_height_limits(int minimum, int maximum) = 0;
    // Sizes the client area; a negative width or height stays as it is.
    virtual void resize_client(int width, int height) = 0;

    // A modal question with Yes and No; No is the default and the escape.
    virtual bool ask_yes_no(const char* name, const std::wstring& title,
                            const std::wstring& text) = 0;
    // A modal note with OK.
    virtual void show_message(const char* name, const std::wstring& title,
                              const std::wstring& text) = 0;
    // Answers the question or note on show with No or OK.
    virtual void dismiss_box() = 0;

    virtual void start_timer(processing_control timer, int interval_ms) = 0;
    virtual void stop_timer(processing_control timer) = 0;

    // Closes the dialog with a result.
    virtual void close_dialog(int result) = 0;
    // Ends the program with an exit status.
    virtual void end_program(int status) = 0;
};
