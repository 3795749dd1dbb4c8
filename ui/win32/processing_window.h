// The progress dialog drawn with the system's own controls: the view of
// processing_core on Windows.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "task/task_mark.h"
#include "ui/core/processing_core.h"
#include "ui/core/processing_view.h"
#include "ui/core/wizard_view.h"

// The processing_view that draws processing_core on Windows.
class processing_window : public processing_view {
public:
    // Built hidden, owned by the wizard's window.
    processing_window(HWND owner, const std::unique_ptr<Ttask_mark>& current_task, int dpi);
    ~processing_window() override;
    processing_window(const processing_window&) = delete;
    processing_window& operator=(const processing_window&) = delete;

    // Shows the dialog modally (its owner disabled) until it closes.
    void run_modal();
    // Lets the dialog's keys (Tab, Enter, Escape) work; true when the message
    // was the dialog's.
    bool dialog_message(MSG& message);

    // Because members are built in declaration order, core is initialized before owner_, window_
    // and the rest, and it is given this object as its view.
    processing_core core;

    // The view the core drives.
    void set_text(processing_control control, const std::wstring& text) override;
    void set_enabled(processing_control control, bool enabled) override;
    bool is_enabled(processing_control control) const override;
    void set_checked(processing_control control, bool checked) override;
    bool is_checked(processing_control control) const override;
    void set_visible(processing_control control, bool visible) override;
    void set_default(processing_control button, bool is_default) override;
    void set_progress(int percent) override;
    void append_line(processing_control memo, const std::wstring& line) override;
    void scroll_log(log_scroll where) override;
    void set_height_limits(int minimum, int maximum) override;
    void resize_client(int width, int height) override;
    bool ask_yes_no(const char* name, const std::wstring& title, const std::wstring& text) override;
    void show_message(const char* name, const std::wstring& title,
                      const std::wstring& text) override;
    void dismiss_box() override;
    void start_timer(processing_control timer, int interval_ms) override;
    void stop_timer(processing_control timer) override;
    void close_dialog(int result) override;
    void end_program(int status) override;

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void build();
    void layout(int width, int height);
    // Turns 96-dpi design units into pixels of the current density with rounding; at 144 dpi, 10
    // becomes 15.
    int px(int value) const { return MulDiv(value, dpi_, 96); }
    // The inverse of px, used to report sizes to the core in design units.
    int unpx(int value) const { return MulDiv(value, 96, dpi_); }
    HWND control(processing_control which) const;

    // Disabled while run_modal runs and enabled again when it ends.
    HWND owner_;
    HWND window_ = nullptr;
    int dpi_;
    HFONT font_ = nullptr;
    HBRUSH bar_brush_ = nullptr;
    // Handles by control, filled by build; lookups go through control().
    std::map<processing_control, HWND> controls_;
    // The three separators that layout stretches and WM_CTLCOLORSTATIC colours.
    HWND bars_[3] = {};
    // Height limits in design units, set by set_height_limits; a maximum of -1 means none.
    int min_height_ = 0;
    int max_height_ = -1;
    // Condition of run_modal's loop.
    bool open_ = false;
    bool program_ends_ = false;
    HWND box_owner_ = nullptr;
    // True only while ask_yes_no or show_message has a box up.
    bool box_open_ = false;
    // The window's thread; log lines from it skip the message.
    DWORD thread_ = 0;
};
