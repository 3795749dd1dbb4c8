/*
 * Builds the progress dialog from native Win32 controls and acts as the view through which
 * processing_core shows a running task. The constructor builds the window hidden, makes this
 * dialog the receiver of the task log's lines, and then starts the core. run_modal shows the
 * dialog over its owner and runs its own message loop until close_dialog or end_program clears
 * open_. Each message goes through window_procedure to handle, which turns timers, clicks and
 * dialog keys into calls on the core. The core answers through the view methods, which set texts,
 * states, progress, timers and message boxes. A log line finished on another thread reaches the
 * window with a blocking SendMessageW, so lines keep their order.
 */
#include "ui/win32/processing_window.h"

#include <commctrl.h>
#include <uxtheme.h>

#include <atomic>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "ui/core/form_description.h"
#include "ui/win32/win32_keys.h"
#include "ui/win32/win32_text.h"

namespace {

using pc = processing_control;

constexpr wchar_t window_class[] = L"QuorvaneProcessing";
// Private message whose LPARAM points at a std::u16string; the sender stays blocked until handle
// has read it.
constexpr UINT log_line_message = WM_APP + 1;
// Timer ids given to SetTimer and compared with WM_TIMER's WPARAM; start_timer maps tSec to
// second_timer and every other control to hook_timer.
constexpr UINT_PTR hook_timer = 1;
constexpr UINT_PTR second_timer = 2;

// The dialog whose log receives the task log's lines.
std::atomic<processing_window*> log_owner{nullptr};
// The window that receives log_line_message from threads other than its own.
std::atomic<HWND> log_window{nullptr};
// Id of the window's thread; a line produced on that thread is appended directly, without a
// message.
std::atomic<DWORD> log_thread{0};

// A line finished on the worker thread is handed to the window's thread, and
// the worker waits until the log has it, so lines keep their order.
void append_to_log(const char16_t* text, int32_t length) {
    // After the destructor has cleared the owner, a late line is dropped here.
    processing_window* owner = log_owner.load();
    if (owner == nullptr) {
        return;
    }
    // The copy lives in this frame, and SendMessageW returns only after handle has converted it,
    // so the pointer sent stays valid while it is read.
    std::u16string line(text, static_cast<size_t>(length));
    if (GetCurrentThreadId() == log_thread.load()) {
        // The line goes through UTF-8 and from_utf8 into the core's log.
        owner->core.append_log_line(from_utf8(utf16_to_utf8(line)));
    } else {
        SendMessageW(log_window.load(), log_line_message, 0, reinterpret_cast<LPARAM>(&line));
    }
}

}  // namespace

// Order matters here: build creates window_ before log_window stores it, and the log hooks are in
// place before core.start, so any line written once the core runs finds a window.
processing_window::processing_window(HWND owner, const std::unique_ptr<Ttask_mark>& current_task,
                                     int dpi)
    : core(*this, current_task), owner_(owner), dpi_(dpi), thread_(GetCurrentThreadId()) {
    build();
    log_owner.store(this);
    log_window.store(window_);
    log_thread.store(thread_);
    // Routes the task log's finished lines into append_to_log.
    log_view_append = append_to_log;
    core.start();
}

// Timers are killed first so that no WM_TIMER reaches the core during teardown. The font and brush
// are deleted only after DestroyWindow, because the controls use them until then.
processing_window::~processing_window() {
    KillTimer(window_, hook_timer);
    KillTimer(window_, second_timer);
    processing_window* self = this;
    // The hook is cleared only when this dialog is still the log's owner, so a later dialog's
    // registration is left alone.
    if (log_owner.compare_exchange_strong(self, nullptr)) {
        log_view_append = nullptr;
    }
    DestroyWindow(window_);
    DeleteObject(font_);
    DeleteObject(bar_brush_);
}

void processing_window::build() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    // The procedure recovers the object from the `this` passed as the create parameter below.
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    type.lpszClassName = window_class;
    type.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    RegisterClassExW(&type);

    // Tahoma 8 pt at the dialog's density, given to every control by make.
    font_ = form_font_pt(L"Tahoma", 8, dpi_);
    bar_brush_ = CreateSolidBrush(bar_colour);

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
    // The client area is designed_width by 277 in 96-dpi units. At 120 dpi, for example, 277
    // becomes MulDiv(277, 120, 96) = 346 pixels.
    RECT frame{0, 0, px(processing_core::designed_width), px(277)};
    // Grows the client rectangle to the outer size that this style and frame need.
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    window_ =
        CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, window_class, L"Processing",
                        style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                        frame.bottom - frame.top, owner_, nullptr, GetModuleHandleW(nullptr), this);

    // Each control's id is 100 plus its enum value; handle subtracts 100 to map a click back. Each
    // control gets font_ and is recorded in controls_.
    auto make = [this](pc id, const wchar_t* type_name, const wchar_t* caption, DWORD flags, int x,
                       int y, int w, int h) {
        HWND made =
            CreateWindowExW(0, type_name, caption, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | flags,
                            px(x), px(y), px(w), px(h), window_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(100 + int(id))),
                            GetModuleHandleW(nullptr), nullptr);
        SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        controls_[id] = made;
        return made;
    };
    // A control from its row of the form.
    auto from_row = [&make](pc id, const char* name, const wchar_t* type_name, DWORD flags) {
        const form_control& row = processing_form_control(name);
        const std::wstring caption =
            row.kind == form_kind::button ? with_access_key(row.caption) : row.caption;
        return make(id, type_name, caption.c_str(), flags, row.place.x, row.place.y,
                    row.place.width, row.place.height);
    };
    // Tab order: Cancel, Pause, Close; the check box and the log take no focus.
    from_row(pc::bCancel, "bCancel", L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON);
    // Pause starts as the default button; run_modal also gives it the first focus.
    from_row(pc::bPause, "bPause", L"BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON);
    from_row(pc::bClose, "bClose", L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON);
    // A plain BS_CHECKBOX does not tick itself: handle toggles it through set_checked, which tells
    // the core.
    from_row(pc::cbShowLog, "cbShowLog", L"BUTTON", BS_CHECKBOX);
    from_row(pc::Label1, "Label1", L"STATIC", SS_CENTER);
    from_row(pc::lProcess, "lProcess", L"STATIC", SS_CENTER);
    from_row(pc::Label2, "Label2", L"STATIC", SS_CENTER);
    HWND bar = from_row(pc::pProcess, "pProcess", PROGRESS_CLASSW, PBS_SMOOTH);
    // The designed fill colour shows only without the visual style.
    SetWindowTheme(bar, L" ", L" ");
    // The range is 0 to 100, matching set_progress's percent, and the bar starts full.
    SendMessageW(bar, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar, PBM_SETPOS, 100, 0);
    SendMessageW(bar, PBM_SETBARCOLOR, 0, progress_colour);
    HWND log = from_row(pc::mLog, "mLog", L"EDIT",
                        WS_BORDER | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                            ES_AUTOHSCROLL | ES_AUTOVSCROLL);
    // Tab, Enter and Escape in the log go to the dialog's keys instead of the edit.
    leave_dialog_keys(log);
    // Three 2-pixel separators at these designed tops. layout stretches them to the full width,
    // and WM_CTLCOLORSTATIC paints them with bar_brush_.
    const int bar_tops[3] = {8, 44, 120};
    for (int i = 0; i < 3; ++i) {
        bars_[i] = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0,
                                   px(bar_tops[i]), px(processing_core::designed_width), px(2),
                                   window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
}

// Returns nullptr for any id that build did not record, such as fProcessing, which stands for the
// dialog itself.
HWND processing_window::control(processing_control which) const {
    const auto found = controls_.find(which);
    return found == controls_.end() ? nullptr : found->second;
}

LRESULT CALLBACK processing_window::window_procedure(HWND window, UINT message, WPARAM w,
                                                     LPARAM l) {
    // WM_NCCREATE comes before CreateWindowExW returns; storing the pointer here makes the object
    // reachable for every later message.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<processing_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // While window_ is still null, that is during creation, messages such as the first WM_SIZE go
    // to DefWindowProcW, so layout never runs before the controls exist.
    if (self == nullptr || self->window_ == nullptr) {
        return DefWindowProcW(window, message, w, l);
    }
    return self->handle(message, w, l);
}

LRESULT processing_window::handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case log_line_message: {
            // The sending thread is blocked in SendMessageW, so the string it points at still
            // exists.
            const auto* line = reinterpret_cast<const std::u16string*>(l);
            core.append_log_line(from_utf8(utf16_to_utf8(*line)));
            return 0;
        }
        case WM_TIMER:
            if (w == hook_timer) {
                core.tProcessHookTimer();
            } else if (w == second_timer) {
                core.tSecTimer();
            }
            return 0;
        case WM_COMMAND: {
            const int id = LOWORD(w);
            // IDOK and IDCANCEL come from IsDialogMessageW for Enter and Escape.
            if (id == IDOK) {
                core.enter_pressed();
            } else if (id == IDCANCEL) {
                core.escape_pressed();
            } else if (HIWORD(w) == BN_CLICKED) {
                // Subtracting the base of 100 turns the control id back into its
                // processing_control.
                switch (static_cast<pc>(id - 100)) {
                    case pc::bPause: core.bPauseClick(); break;
                    case pc::bCancel: core.bCancelClick(); break;
                    case pc::bClose: core.bCloseClick(); break;
                    case pc::cbShowLog:
                        // Toggles by hand; set_checked sees the change and runs the core's
                        // handler.
                        set_checked(pc::cbShowLog, !is_checked(pc::cbShowLog));
                        break;
                    default: break;
                }
            }
            return 0;
        }
        // A read-only edit also asks its parent through WM_CTLCOLORSTATIC, which is why the log is
        // tested here.
        case WM_CTLCOLORSTATIC: {
            const auto from = reinterpret_cast<HWND>(l);
            for (HWND bar : bars_) {
                if (from == bar) {
                    return reinterpret_cast<LRESULT>(bar_brush_);
                }
            }
            if (from == control(pc::mLog)) {
                break;  // the log keeps the edit's own colours
            }
            // Other statics draw their text transparently over the button-face brush.
            SetBkMode(reinterpret_cast<HDC>(w), TRANSPARENT);
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        // LOWORD and HIWORD hold the new client width and height.
        case WM_SIZE: layout(LOWORD(l), HIWORD(l)); return 0;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(l);
            const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
            // The minimum track size is designed_width by min_height_ in client units, grown to a
            // frame. For example, min_height_ 100 at 96 dpi allows a client area of 100 pixels
            // plus caption and borders.
            RECT small{0, 0, px(processing_core::designed_width), px(min_height_)};
            AdjustWindowRectEx(&small, style, FALSE, WS_EX_DLGMODALFRAME);
            limits->ptMinTrackSize.x = small.right - small.left;
            limits->ptMinTrackSize.y = small.bottom - small.top;
            // A max_height_ of -1, the initial value, leaves the height without an upper limit.
            if (max_height_ >= 0) {
                RECT large{0, 0, 0, px(max_height_)};
                AdjustWindowRectEx(&large, style, FALSE, WS_EX_DLGMODALFRAME);
                limits->ptMaxTrackSize.y = large.bottom - large.top;
            }
            return 0;
        }
        case WM_CLOSE:
            // The frame's close, Alt+F4 and Escape in the log: closes as Close
            // does when the dialog allows it; a refusal is said by the core.
            if (core.close_requested()) {
                core.bCloseClick();
            }
            return 0;
        case WM_DPICHANGED: {
            // Moved to a screen of another density: the dialog keeps its
            // designed sizes in that screen's pixels.
            const int to_dpi = HIWORD(w);
            const HFONT old_font = font_;
            const HFONT new_font = form_font_pt(L"Tahoma", 8, to_dpi);
            // Moves and sizes every child by to_dpi/dpi_ and swaps the one old font for the new
            // one. The old font is deleted only after no control uses it.
            rescale_children(window_, rescale_job{dpi_, to_dpi, &old_font, &new_font, 1});
            DeleteObject(old_font);
            font_ = new_font;
            // dpi_ changes before SetWindowPos, because the WM_SIZE that SetWindowPos sends runs
            // layout, and layout's px must already use the new density.
            dpi_ = to_dpi;
            const RECT& suggested = *reinterpret_cast<const RECT*>(l);
            SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                         suggested.right - suggested.left, suggested.bottom - suggested.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SHOWWINDOW:
            // A restore from minimised is the system's show, not a new one.
            if (w != 0) {
                core.shown(l != 0);
            }
            break;
        default: break;
    }
    // Messages that a case left with break, and all unhandled ones, get the default handling.
    return DefWindowProcW(window_, message, w, l);
}

// The bars keep their tops and take the whole width. The log runs from log_top to 8 pixels above
// the bottom, with its height floored at 0. At 96 dpi with height 300 and a log_top of 150, for
// example, the log is 142 high. The core then gets the height back in designed units.
void processing_window::layout(int width, int height) {
    for (HWND bar : bars_) {
        RECT at;
        GetWindowRect(bar, &at);
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&at), 2);
        MoveWindow(bar, 0, at.top, width, px(2), TRUE);
    }
    const int log_top = px(processing_core::log_top);
    MoveWindow(control(pc::mLog), px(8), log_top, width - px(16),
               height - log_top - px(8) > 0 ? height - log_top - px(8) : 0, TRUE);
    core.resized(unpx(height));
}

void processing_window::run_modal() {
    // open_ keeps the loop below running; close_dialog and end_program clear it.
    open_ = true;
    // Disabling the owner makes the dialog modal to it.
    EnableWindow(owner_, FALSE);
    RECT owner_at;
    GetWindowRect(owner_, &owner_at);
    RECT own;
    GetWindowRect(window_, &own);
    // Centres the dialog over its owner; SWP_NOSIZE keeps its current size.
    SetWindowPos(window_, HWND_TOP,
                 owner_at.left + ((owner_at.right - owner_at.left) - (own.right - own.left)) / 2,
                 owner_at.top + ((owner_at.bottom - owner_at.top) - (own.bottom - own.top)) / 2, 0,
                 0, SWP_NOSIZE);
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    SetFocus(control(pc::bPause));
    MSG message;
    while (open_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW returns 0 on WM_QUIT and -1 on failure. A quit is posted again so that the
        // wizard's outer loop ends too.
        if (got <= 0) {
            if (got == 0) {
                PostQuitMessage(static_cast<int>(message.wParam));  // for the outer loop
            }
            break;
        }
        if (!dialog_message(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // The owner is enabled again before this window hides, so activation has an enabled window to
    // return to.
    EnableWindow(owner_, TRUE);
    ShowWindow(window_, SW_HIDE);
    SetActiveWindow(owner_);
}

bool processing_window::dialog_message(MSG& message) {
    // The test is limited to visible dialogs because the wizard offers every message here first; a
    // hidden dialog must not take the wizard's keys.
    return IsWindowVisible(window_) && IsDialogMessageW(window_, &message);
}

// ---------------------------------------------------------------------------
// The view the core drives

void processing_window::set_text(processing_control which, const std::wstring& text) {
    // fProcessing stands for the dialog itself, so its text is the caption.
    HWND target = which == pc::fProcessing ? window_ : control(which);
    if (which == pc::mLog) {
        // The edit breaks lines only at CR LF; the button texts get their access-key marker back.
        SetWindowTextW(target, with_crlf(text).c_str());
    } else if (which == pc::bPause || which == pc::bCancel || which == pc::bClose) {
        SetWindowTextW(target, with_access_key(text).c_str());
    } else {
        SetWindowTextW(target, text.c_str());
    }
}

void processing_window::set_enabled(processing_control which, bool enabled) {
    HWND target = control(which);
    if (!enabled) {
        // The focus leaves a control before it is disabled, never to nowhere.
        move_focus_off(window_, target);
    }
    EnableWindow(target, enabled);
    if (enabled) {
        // A focus left on the dialog itself goes to the control that has just been enabled.
        take_stray_focus(window_, target);
    }
}

bool processing_window::is_enabled(processing_control which) const {
    return IsWindowEnabled(control(which)) != 0;
}

void processing_window::set_checked(processing_control which, bool checked) {
    // The change is measured before the check is set, so setting a state the box already has does
    // not run cbShowLogClick again.
    const bool changed = is_checked(which) != checked;
    SendMessageW(control(which), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    if (changed && which == pc::cbShowLog) {
        core.cbShowLogClick();
    }
}

bool processing_window::is_checked(processing_control which) const {
    return SendMessageW(control(which), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void processing_window::set_visible(processing_control which, bool visible) {
    // fProcessing shows or hides the whole dialog.
    ShowWindow(which == pc::fProcessing ? window_ : control(which), visible ? SW_SHOW : SW_HIDE);
}

void processing_window::set_default(processing_control button, bool is_default) {
    HWND target = control(button);
    // The final TRUE redraws the button in its new style.
    SendMessageW(target, BM_SETSTYLE, is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    // The default button takes the focus from the dialog itself, so that Enter
    // and Escape reach it once the task has finished.
    if (is_default && GetFocus() == window_ && IsWindowEnabled(target)) {
        SetFocus(target);
    }
}

void processing_window::set_progress(int percent) {
    SendMessageW(control(pc::pProcess), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void processing_window::append_line(processing_control memo, const std::wstring& line) {
    append_memo_line(control(memo), line);
}

void processing_window::scroll_log(log_scroll where) {
    HWND log = control(pc::mLog);
    if (where == log_scroll::last_line) {
        SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
    }
    // Every call goes back to the first column; only last_line also goes to the bottom.
    SendMessageW(log, WM_HSCROLL, SB_LEFT, 0);
}

// The values are in designed units, with -1 meaning no maximum. They take effect at the next
// WM_GETMINMAXINFO.
void processing_window::set_height_limits(int minimum, int maximum) {
    min_height_ = minimum;
    max_height_ = maximum;
}

void processing_window::resize_client(int width, int height) {
    RECT client;
    GetClientRect(window_, &client);
    // A negative size keeps the current client dimension, which is already in pixels. For example,
    // (-1, 300) at 120 dpi keeps the width and makes the client area 375 high.
    const int w = width < 0 ? client.right : px(width);
    const int h = height < 0 ? client.bottom : px(height);
    RECT frame{0, 0, w, h};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                       WS_EX_DLGMODALFRAME);
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool processing_window::ask_yes_no(const char*, const std::wstring& title,
                                   const std::wstring& text) {
    // box_open_ lets dismiss_box know that a box is up. MB_DEFBUTTON2 makes No the default answer.
    box_open_ = true;
    const int answer = MessageBoxW(window_, text.c_str(), title.c_str(),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
    box_open_ = false;
    return answer == IDYES;
}

void processing_window::show_message(const char*, const std::wstring& title,
                                     const std::wstring& text) {
    box_open_ = true;
    MessageBoxW(window_, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
    box_open_ = false;
}

void processing_window::dismiss_box() {
    if (!box_open_) {
        return;
    }
    // The box is the last popup that the dialog owns.
    HWND box = GetLastActivePopup(window_);
    if (box != nullptr && box != window_) {
        // Either kind of box is closed: the yes/no box on IDNO, the OK box on IDOK. A dismissed
        // question therefore answers no.
        PostMessageW(box, WM_COMMAND, IDNO, 0);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
}

void processing_window::start_timer(processing_control timer, int interval_ms) {
    // Calling SetTimer again with the same id restarts that timer with the new interval.
    SetTimer(window_, timer == pc::tSec ? second_timer : hook_timer, static_cast<UINT>(interval_ms),
             nullptr);
}

void processing_window::stop_timer(processing_control timer) {
    KillTimer(window_, timer == pc::tSec ? second_timer : hook_timer);
}

void processing_window::close_dialog(int) {
    open_ = false;
    // Without a posted message, GetMessageW could keep waiting and the loop would not see open_
    // turn false.
    PostMessageW(window_, WM_NULL, 0, 0);  // wakes the dialog's loop
}

void processing_window::end_program(int status) {
    program_ends_ = true;
    open_ = false;
    // Because open_ is already false, run_modal leaves its loop after the current dispatch. The
    // quit message then stays queued for the wizard's loop.
    PostQuitMessage(status);
}
