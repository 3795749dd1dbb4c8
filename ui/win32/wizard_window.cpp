/*
 * Builds the main wizard window from the form description: a tab control, one child window per
 * page, the window's buttons, a shared tooltip and the volume list. It is the Win32 view that
 * wizard_core drives. The constructor makes the core first, then builds every control, then
 * creates the processing dialog owned by this window. Control messages from the pages are passed
 * by page_procedure to the main window, where handle, on_command and on_notify turn them into
 * calls on the core. The core answers through the set_* methods, which change pages, tabs, texts,
 * checks, colours and the list. run and process_messages share is_message_for_dialog, which offers
 * each message to the processing dialog first.
 */
#include "ui/win32/wizard_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <span>
#include <string_view>

#include "ui/core/form_description.h"
#include "ui/win32/win32_keys.h"
#include "ui/win32/win32_text.h"
#include "volume/volume_catalogue.h"

namespace {

using wc = wizard_control;

constexpr wchar_t window_class[] = L"QuorvaneWizard";
constexpr wchar_t page_class[] = L"QuorvanePage";
// Control ids are this base plus the enum value; ids below it, such as IDCANCEL, are not wizard
// controls.
constexpr int control_id_base = 100;
// The list column that says whether a volume is mounted or read-only; it is
// shown second, after the root.
constexpr int state_column = 6;

int id_of(wc control) {
    return control_id_base + static_cast<int>(control);
}

// Searches the wizard_pages array linearly.
bool is_page(wc control) {
    return std::find(std::begin(wizard_pages), std::end(wizard_pages), control) !=
           std::end(wizard_pages);
}

// A page's tab text is the caption of its form row.
const wchar_t* page_caption(wc page) {
    return wizard_form_control(control_name(page)).caption;
}

}  // namespace

wizard_window::wizard_window() {
    core_ = std::make_unique<wizard_core>(*this);
    build();
    // The processing dialog needs window_ as its owner and dpi_, and build sets both.
    processing_ = std::make_unique<processing_window>(window_, core_->current_task, dpi_);
}

wizard_window::~wizard_window() {
    // The processing dialog goes first, while its owner window still exists.
    processing_.reset();
    core_.reset();
    // WM_CLOSE may already have destroyed the window.
    if (IsWindow(window_)) {
        DestroyWindow(window_);
    }
    for (HFONT font : {font_, title_font_, option_font_}) {
        DeleteObject(font);
    }
    // Brushes are created on demand by handle, one for each colour used.
    for (auto& [colour, brush] : brushes_) {
        DeleteObject(brush);
    }
}

wizard_core& wizard_window::core() {
    return *core_;
}

// ---------------------------------------------------------------------------
// The forms

HWND wizard_window::add(wc id, const wchar_t* type, const wchar_t* caption, DWORD style,
                        HWND parent, int x, int y, int w, int h, const wchar_t* hint) {
    // Only the exact type string L"BUTTON" gets an access-key marker.
    const std::wstring shown =
        type == std::wstring(L"BUTTON") ? with_access_key(caption) : std::wstring(caption);
    // The control is shown only when style includes WS_VISIBLE.
    HWND made = CreateWindowExW(0, type, shown.c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, px(x),
                                px(y), px(w), px(h), parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_of(id))),
                                GetModuleHandleW(nullptr), nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    controls_[id] = made;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND makes uId the control's handle, and TTF_SUBCLASS lets the tooltip watch the
    // mouse over that control by itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(made);
    tool.lpszText = const_cast<wchar_t*>(hint == nullptr ? L"" : hint);
    if (id == wc::ListView1) {
        // The list's hint shows where no row is; a row shows its own tip.
        list_hint_ = hint == nullptr ? L"" : hint;
        // The list's text is requested again at each display through TTN_GETDISPINFOW, which
        // on_notify answers per row.
        tool.lpszText = LPSTR_TEXTCALLBACKW;
    }
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    return made;
}

// A static made here gets no id, no entry in controls_ and no tooltip, and it is always visible.
HWND wizard_window::add_static(HWND parent, const wchar_t* caption, int x, int y, int w, int h,
                               DWORD style) {
    HWND made = CreateWindowExW(0, L"STATIC", caption,
                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, px(x), px(y),
                                px(w), px(h), parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return made;
}

HWND wizard_window::add(wc id, const wchar_t* type, DWORD style, HWND parent) {
    const form_control& row = wizard_form_control(control_name(id));
    const form_place& at = row.place;
    // Visibility, place, caption and hint come from the form row; fonts other than Tahoma 8 are
    // swapped in afterwards.
    HWND made = add(id, type, row.caption, style | (row.visible ? WS_VISIBLE : 0), parent, at.x,
                    at.y, at.width, at.height, row.hint);
    if (row.font != form_typeface::tahoma_8) {
        SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_of(row.font)), FALSE);
    }
    return made;
}

HWND wizard_window::add_static(HWND parent, const char* name, DWORD style) {
    const form_control& row = wizard_form_control(name);
    const form_place& at = row.place;
    HWND made = add_static(parent, row.caption, at.x, at.y, at.width, at.height, style);
    if (row.font != form_typeface::tahoma_8) {
        SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_of(row.font)), FALSE);
    }
    return made;
}

// Any typeface not listed falls back to Tahoma 8.
HFONT wizard_window::font_of(form_typeface font) const {
    switch (font) {
        case form_typeface::tahoma_16_bold: return title_font_;
        case form_typeface::ms_sans_serif_13: return option_font_;
        default: return font_;
    }
}

HWND wizard_window::bar(HWND parent, int x, int y, int w, int h) {
    HWND made = add_static(parent, L"", x, y, w, h);
    // The colour entry makes WM_CTLCOLORSTATIC fill the bar with bar_colour.
    colours_[made] = bar_colour;
    return made;
}

void wizard_window::build() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = instance;
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    type.lpszClassName = window_class;
    type.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    RegisterClassExW(&type);
    // The page class reuses the window class with its own procedure and no icon.
    WNDCLASSEXW page_type = type;
    page_type.lpfnWndProc = page_procedure;
    page_type.lpszClassName = page_class;
    page_type.hIcon = nullptr;
    RegisterClassExW(&page_type);

    HDC screen = GetDC(nullptr);
    // The screen's density at start; WM_DPICHANGED updates it later.
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    font_ = form_font_pt(L"Tahoma", 8, dpi_);
    title_font_ = form_font_px(L"Tahoma", 16, dpi_, true);
    option_font_ = form_font_px(L"MS Sans Serif", 13, dpi_);

    // A fixed dialog frame of the designed client size, 594 x 376.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    RECT frame{0, 0, px(wizard_form_width), px(wizard_form_height)};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES);
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES, window_class,
                              wizard_core::product_title, style, CW_USEDEFAULT, CW_USEDEFAULT,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              instance, this);
    // The window itself is reachable as the fWizzard control.
    controls_[wc::fWizzard] = window_;
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0,
                               0, 0, 0, window_, nullptr, instance, nullptr);
    // A maximum width lets long hints break into several lines.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, px(500));

    // Tab order: the page control, its page, Next, Back, Refresh, Close.
    HWND tabs = add(wc::PageControl1, WC_TABCONTROLW, TCS_BUTTONS | TCS_MULTILINE, window_);
    const form_place& tabs_at = wizard_form_control("PageControl1").place;
    // Every page starts with a visible tab, and rebuild_tabs reads these flags.
    for (wc page : wizard_pages) {
        tabs_[page] = true;
    }
    rebuild_tabs();
    RECT inside{0, 0, px(tabs_at.width), px(tabs_at.height)};
    // With FALSE, the rectangle shrinks to the display area inside the tabs, where the pages are
    // placed. The pages are siblings of the tab control, not its children.
    TabCtrl_AdjustRect(tabs, FALSE, &inside);
    for (wc page : wizard_pages) {
        const form_place& page_at = wizard_form_control(control_name(page)).place;
        HWND made = CreateWindowExW(WS_EX_CONTROLPARENT, page_class, L"",
                                    WS_CHILD | WS_CLIPSIBLINGS, px(tabs_at.x) + inside.left,
                                    px(tabs_at.y) + inside.top, px(page_at.width),
                                    px(page_at.height), window_, nullptr, instance, this);
        controls_[page] = made;
        // Each page gets a bar along its top, and every page but tManage gets a second one at 283.
        bar(made, 0, 0, 570, 2);
        if (page != wc::tManage) {
            bar(made, 0, 283, 570, 2);
        }
    }
    build_welcome(control(wc::tWelcome));
    build_select_volume(control(wc::TabSheet4));
    build_select_task(control(wc::tSelect));
    build_do_action(control(wc::tUnmarkAll));

    // The window's buttons in their tab order.
    std::vector<const form_control*> buttons;
    for (const form_control& row : wizard_form()) {
        if (row.page == nullptr && row.kind == form_kind::button) {
            buttons.push_back(&row);
        }
    }
    // Buttons are ordered by tab_order as unsigned, so a negative order such as -1 becomes a very
    // large value and sorts last. stable_sort keeps the form's order among equal values.
    std::stable_sort(buttons.begin(), buttons.end(), [](const auto* a, const auto* b) {
        return static_cast<unsigned>(a->tab_order) < static_cast<unsigned>(b->tab_order);
    });
    for (const form_control* row : buttons) {
        // Finds the enum of the row's name by checking every control name; each match is created.
        for (int each = 0; each < wizard_control_count; ++each) {
            if (std::string_view(control_name(static_cast<wc>(each))) == row->name) {
                add(static_cast<wc>(each), L"BUTTON", WS_TABSTOP, window_);
            }
        }
    }
    // The coloured bar the buttons stand on, below them.
    HWND panel = add(wc::Panel1, L"STATIC", SS_SUNKEN, window_);
    // Sent to the bottom, so the buttons above it paint over the bar.
    SetWindowPos(panel, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    colours_[panel] = next_enabled_colour;
    // The pages stand above the page control that frames them; it takes no
    // focus, so its place in the order costs no stop of the Tab key.
    SetWindowPos(tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // The wizard opens on the welcome page.
    set_active_page(wc::tWelcome);
}

void wizard_window::build_welcome(HWND page) {
    // Owner-drawn, so its painting arrives as WM_DRAWITEM and goes to draw_logo.
    add_static(page, "Image1", SS_OWNERDRAW);
    const form_place& frame = wizard_form_control("GroupBox1").place;
    // The group box is created directly, with no id or tooltip.
    HWND group = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_GROUPBOX,
                                 px(frame.x), px(frame.y), px(frame.width), px(frame.height), page,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(group, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    add_static(page, "lTitle");
    HWND text = add_static(page, "lWelcome");
    SetWindowTextW(text, with_crlf(welcome_text).c_str());
    add(wc::Button1, L"BUTTON", WS_TABSTOP, page);
    // The frame is drawn under the texts it holds.
    SetWindowPos(group, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void wizard_window::build_select_volume(HWND page) {
    add_static(page, "Label2");
    HWND list = add(wc::ListView1, WC_LISTVIEWW,
                    WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                        LVS_SORTASCENDING | LVS_NOSORTHEADER,
                    page);
    // Grid lines and whole-row selection; LVS_SORTASCENDING keeps rows sorted by their root text.
    ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    // The hint follows the row under the pointer (its tip shows every cut
    // text of the row); where no row is, the list's own hint.
    SetWindowSubclass(list, list_pointer, 1, reinterpret_cast<DWORD_PTR>(this));
    const std::span<const form_column> columns = volume_list_columns();
    // Seven columns, 0 to state_column, are inserted from the column descriptions.
    for (int column = 0; column <= state_column; ++column) {
        LVCOLUMNW shown{};
        shown.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        shown.pszText = const_cast<wchar_t*>(columns[column].caption);
        shown.cx = px(columns[column].width);
        shown.iSubItem = column;
        ListView_InsertColumn(list, column, &shown);
    }
    // The state goes right after the root, where it is seen without scrolling.
    int order[] = {0, state_column, 1, 2, 3, 4, 5};
    ListView_SetColumnOrderArray(list, 7, order);

    add(wc::b_kr_refresh_list, L"BUTTON", WS_TABSTOP, page);
    add(wc::CheckBox5, L"BUTTON", WS_TABSTOP | BS_CHECKBOX, page);
    HWND waiting = add(wc::Panel2, L"STATIC", SS_CENTER | SS_CENTERIMAGE | WS_BORDER, page);
    // The waiting panel has a white background through the colour map.
    colours_[waiting] = 0xFFFFFF;
    add(wc::lRights, L"STATIC", 0, page);
    add(wc::bRestartAdmin, L"BUTTON", WS_TABSTOP, page);
    // Shows the elevation shield on the restart button.
    SendMessageW(control(wc::bRestartAdmin), BCM_SETSHIELD, 0, TRUE);
    add(wc::lListNote, L"STATIC", SS_NOPREFIX, page);
}

void wizard_window::build_select_task(HWND page) {
    add_static(page, "Label5");
    add(wc::m_info, L"EDIT", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
        page);
    leave_dialog_keys(control(wc::m_info));
    add_static(page, "Label6");
    for (wc option : {wc::CheckBox1, wc::CheckBox3, wc::CheckBox2}) {
        HWND box = add(option, L"BUTTON", WS_TABSTOP | BS_CHECKBOX, page);
        // The three options start disabled.
        EnableWindow(box, FALSE);
    }
    add(wc::b_kr_update_info, L"BUTTON", WS_TABSTOP, page);
    HWND waiting = add(wc::Panel3, L"STATIC", SS_CENTER | SS_CENTERIMAGE | WS_BORDER, page);
    colours_[waiting] = 0xFFFFFF;
    add(wc::bCancelCount, L"BUTTON", WS_TABSTOP, page);
}

void wizard_window::build_do_action(HWND page) {
    add_static(page, "Label7");
    add(wc::Button3, L"BUTTON", WS_TABSTOP, page);
    // Button3 and Button4 start disabled.
    EnableWindow(control(wc::Button3), FALSE);
    add(wc::bUnmarkAll, L"BUTTON", WS_TABSTOP, page);
    add(wc::Button4, L"BUTTON", WS_TABSTOP, page);
    EnableWindow(control(wc::Button4), FALSE);
    for (const form_note& note : action_notes()) {
        const form_place& at = note.place;
        HWND label = add_static(page, note.text, at.x, at.y, at.width, at.height, SS_CENTERIMAGE);
        SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(option_font_), FALSE);
        // Grey notes are kept so that WM_CTLCOLORSTATIC gives them grey text.
        if (note.grey) {
            grey_labels_.push_back(label);
        }
    }
    for (const form_place& at : action_separators()) {
        add_static(page, L"", at.x, at.y, at.width, at.height, SS_ETCHEDHORZ);
    }
    add(wc::lActionNote, L"STATIC", SS_NOPREFIX, page);
    add(wc::bUnmount, L"BUTTON", WS_TABSTOP, page);
}

void wizard_window::draw_logo(const DRAWITEMSTRUCT& item) {
    // The product mark: a grid of clusters, one of them marked bad.
    HDC dc = item.hDC;
    FillRect(dc, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    HBRUSH face = CreateSolidBrush(bar_colour);
    HPEN edge = CreatePen(PS_SOLID, px(2), 0x008D47);
    HGDIOBJ old_brush = SelectObject(dc, face);
    HGDIOBJ old_pen = SelectObject(dc, edge);
    // A rounded square with a 2-pixel edge, followed by a 4 by 4 grid of 10-pixel cells at a
    // 13-pixel pitch. Column 3, for example, spans 51 to 61.
    RoundRect(dc, px(2), px(2), px(71), px(71), px(20), px(20));
    SelectObject(dc, GetStockObject(NULL_PEN));
    HBRUSH good = CreateSolidBrush(0xFFFFFF);
    HBRUSH bad = CreateSolidBrush(RGB(200, 40, 40));
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            RECT cell{px(12 + column * 13), px(12 + row * 13), px(22 + column * 13),
                      px(22 + row * 13)};
            FillRect(dc, &cell, row == 2 && column == 1 ? bad : good);
        }
    }
    // The original objects are selected back before the made ones are deleted; the stock NULL_PEN
    // is never deleted.
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    for (HGDIOBJ made : {static_cast<HGDIOBJ>(face), static_cast<HGDIOBJ>(edge),
                         static_cast<HGDIOBJ>(good), static_cast<HGDIOBJ>(bad)}) {
        DeleteObject(made);
    }
}

// The tab control shows the pages not hidden, in page order.
void wizard_window::rebuild_tabs() {
    HWND tabs = control(wc::PageControl1);
    // Tabs are removed and inserted again for the visible pages only. Each tab's lParam holds its
    // page, so tab indexes may shift without harm.
    TabCtrl_DeleteAllItems(tabs);
    int index = 0;
    for (wc page : wizard_pages) {
        if (!tabs_[page]) {
            continue;
        }
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = const_cast<wchar_t*>(page_caption(page));
        item.lParam = static_cast<LPARAM>(page);
        TabCtrl_InsertItem(tabs, index, &item);
        // If the active page's tab is hidden, no tab is selected.
        if (page == active_) {
            TabCtrl_SetCurSel(tabs, index);
        }
        ++index;
    }
}

void wizard_window::layout_list_note() {
    // The lines under the list take the room they need, three lines at most
    // (the hint holds the rest); the list gives it up.
    HWND note = control(wc::lListNote);
    const int length = GetWindowTextLengthW(note);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(note, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    // With the rights row visible the note ends at 247, otherwise at 281.
    const int bottom = IsWindowVisible(control(wc::lRights)) ? 247 : 281;
    int height = 0;
    if (!text.empty()) {
        HDC dc = GetDC(note);
        HGDIOBJ old = SelectObject(dc, font_);
        RECT room{0, 0, px(552), 0};
        DrawTextW(dc, text.c_str(), -1, &room, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, old);
        ReleaseDC(note, dc);
        // The measured height is turned back into design units and capped at 42. At 120 dpi, for
        // example, a text 50 pixels high gives 40, while a taller one gives 42.
        height = std::min(MulDiv(room.bottom, 96, dpi_), 42);
    }
    MoveWindow(note, px(8), px(bottom - height), px(552), px(height), TRUE);
    // The list ends 2 units above the note, or at the bottom when there is no note.
    MoveWindow(control(wc::ListView1), px(1), px(35), px(568),
               px(bottom - 35 - (height > 0 ? height + 2 : 0)), TRUE);
}

HWND wizard_window::control(wc which) const {
    const auto found = controls_.find(which);
    return found == controls_.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------
// Messages

LRESULT CALLBACK wizard_window::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<wizard_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // During creation window_ is still null, so messages sent before CreateWindowExW returns get
    // the default handling.
    if (self == nullptr || self->window_ != window) {
        return DefWindowProcW(window, message, w, l);
    }
    return self->handle(message, w, l);
}

LRESULT CALLBACK wizard_window::list_pointer(HWND list, UINT message, WPARAM w, LPARAM l,
                                             UINT_PTR id, DWORD_PTR data) {
    if (message == WM_MOUSEMOVE) {
        auto* self = reinterpret_cast<wizard_window*>(data);
        LVHITTESTINFO at{};
        at.pt = {GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        // -1 when the pointer is over no row.
        const int row = ListView_HitTest(list, &at);
        if (row != self->hovered_row_) {
            self->hovered_row_ = row;
            // The tooltip asks for its text again only when the pointer crosses into another row.
            SendMessageW(self->tooltip_, TTM_UPDATE, 0, 0);
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(list, list_pointer, id);
    }
    return DefSubclassProc(list, message, w, l);
}

// A page passes its controls' messages on to the window.
LRESULT CALLBACK wizard_window::page_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        // Forwarded to the top-level window, so every control id and colour is handled in one
        // place.
        case WM_DRAWITEM: return SendMessageW(GetAncestor(window, GA_ROOT), message, w, l);
        // A page lives as long as the window: a close sent to it (a multi-line
        // edit sends one on Escape) is no close of the wizard either.
        case WM_CLOSE: return 0;
        default: return DefWindowProcW(window, message, w, l);
    }
}

LRESULT wizard_window::handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        // LOWORD is the control id and HIWORD the notification code.
        case WM_COMMAND: on_command(LOWORD(w), HIWORD(w)); return 0;
        case WM_NOTIFY: on_notify(*reinterpret_cast<const NMHDR*>(l)); return 0;
        case WM_DROPFILES: on_drop(reinterpret_cast<HDROP>(w)); return 0;
        // Image1 is the only owner-drawn control built here.
        case WM_DRAWITEM: draw_logo(*reinterpret_cast<const DRAWITEMSTRUCT*>(l)); return TRUE;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            const auto from = reinterpret_cast<HWND>(l);
            const auto dc = reinterpret_cast<HDC>(w);
            if (const auto found = colours_.find(from); found != colours_.end()) {
                // One brush for each colour, made on first use and shared by every control of that
                // colour.
                HBRUSH& brush = brushes_[found->second];
                if (brush == nullptr) {
                    brush = CreateSolidBrush(found->second);
                }
                SetBkColor(dc, found->second);
                return reinterpret_cast<LRESULT>(brush);
            }
            if (std::find(grey_labels_.begin(), grey_labels_.end(), from) != grey_labels_.end()) {
                SetTextColor(dc, RGB(128, 128, 128));
            }
            SetBkMode(dc, TRANSPARENT);
            // Other statics and buttons draw transparently over the button face.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_HELP: core_->FormHelp(); return TRUE;
        case WM_DPICHANGED: {
            // Moved to a screen of another density: the forms keep their
            // designed sizes in that screen's pixels.
            const int to_dpi = HIWORD(w);
            const HFONT old_fonts[3] = {font_, title_font_, option_font_};
            const HFONT new_fonts[3] = {form_font_pt(L"Tahoma", 8, to_dpi),
                                        form_font_px(L"Tahoma", 16, to_dpi, true),
                                        form_font_px(L"MS Sans Serif", 13, to_dpi)};
            HWND list = control(wc::ListView1);
            const int columns = Header_GetItemCount(ListView_GetHeader(list));
            // Column widths are not child windows, so they are scaled here. At 96 to 144 dpi, for
            // example, 100 becomes 150.
            for (int column = 0; column < columns; ++column) {
                ListView_SetColumnWidth(list, column,
                                        MulDiv(ListView_GetColumnWidth(list, column), to_dpi,
                                               dpi_));
            }
            rescale_children(window_, rescale_job{dpi_, to_dpi, old_fonts, new_fonts, 3});
            for (HFONT old : old_fonts) {
                DeleteObject(old);
            }
            font_ = new_fonts[0];
            title_font_ = new_fonts[1];
            option_font_ = new_fonts[2];
            // dpi_ is set before SetWindowPos, so anything sized during the move uses the new
            // density.
            dpi_ = to_dpi;
            const RECT& suggested = *reinterpret_cast<const RECT*>(l);
            SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                         suggested.right - suggested.left, suggested.bottom - suggested.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE: DestroyWindow(window_); return 0;
        case WM_DESTROY:
            // closing_ stops close_window from destroying the window a second time; the quit
            // message ends run's loop.
            closing_ = true;
            PostQuitMessage(0);
            return 0;
        default: break;
    }
    return DefWindowProcW(window_, message, w, l);
}

void wizard_window::on_command(int id, int code) {
    if (id == IDOK) {
        // IDOK comes from Enter through IsDialogMessageW.
        enter_pressed();
        return;
    }
    // Notification codes other than a click, or 0, are ignored.
    if (id < control_id_base || (code != BN_CLICKED && code != 0)) {
        return;  // Escape (IDCANCEL): no button of the window cancels
    }
    const auto which = static_cast<wc>(id - control_id_base);
    switch (which) {
        case wc::CheckBox5:
        case wc::CheckBox1:
        case wc::CheckBox2:
        // The check boxes are not automatic: they are toggled here, and set_checked runs the
        // core's handler.
        case wc::CheckBox3: set_checked(which, !is_checked(which)); return;
        default: click(which); return;
    }
}

// Enter: none of the window's buttons is the default one. In the volume list
// it is the double click's step; on a button that has the focus, its click.
void wizard_window::enter_pressed() {
    HWND focused = GetFocus();
    if (focused == control(wc::ListView1)) {
        core_->ListView1DblClick();
        return;
    }
    for (const auto& [which, made] : controls_) {
        // WM_GETDLGCODE tells whether the focused control is a push button.
        if (made == focused && IsWindowEnabled(made) &&
            (SendMessageW(made, WM_GETDLGCODE, 0, 0) &
             (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0) {
            click(which);
            return;
        }
    }
}

void wizard_window::on_notify(const NMHDR& header) {
    if (header.hwndFrom == tooltip_ && header.code == TTN_GETDISPINFOW) {
        auto& tip = reinterpret_cast<NMTTDISPINFOW&>(const_cast<NMHDR&>(header));
        HWND list = control(wc::ListView1);
        LVHITTESTINFO at{};
        // The row is taken from the pointer's position at the moment the tip asks.
        GetCursorPos(&at.pt);
        ScreenToClient(list, &at.pt);
        const int row = ListView_HitTest(list, &at);
        if (row < 0) {
            // The pointer stays valid until list_hint_ is next assigned.
            tip.lpszText = const_cast<wchar_t*>(list_hint_.c_str());
            return;
        }
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        ListView_GetItem(list, &item);
        // The row's lParam is its entry, the key of row_tips_; an entry with no tip shows an empty
        // text.
        const auto found = row_tips_.find(static_cast<int32_t>(item.lParam));
        tip.lpszText = const_cast<wchar_t*>(found == row_tips_.end() ? L"" : found->second.c_str());
        return;
    }
    if (header.hwndFrom == control(wc::PageControl1) && header.code == TCN_SELCHANGE) {
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        TabCtrl_GetItem(header.hwndFrom, TabCtrl_GetCurSel(header.hwndFrom), &item);
        // The tab's lParam holds the page it stands for.
        set_active_page(static_cast<wc>(item.lParam));
        core_->page_chosen();
        return;
    }
    // Ignores the list's notices while fill_list empties it.
    if (header.hwndFrom != control(wc::ListView1) || filling_) {
        return;
    }
    if (header.code == LVN_ITEMCHANGED) {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        // Only state changes are considered, and only a change of selection in either direction
        // reaches the core.
        if ((change.uChanged & LVIF_STATE) == 0) {
            return;
        }
        const bool was = (change.uOldState & LVIS_SELECTED) != 0;
        const bool is = (change.uNewState & LVIS_SELECTED) != 0;
        if (was != is) {
            core_->ListView1SelectItem(true, static_cast<int32_t>(change.lParam), is);
        }
    } else if (header.code == NM_DBLCLK) {
        core_->ListView1DblClick();
    }
}

void wizard_window::on_drop(HDROP drop) {
    std::vector<std::wstring> paths;
    // An index of 0xFFFFFFFF asks for the number of dropped files.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The length excludes the terminator, so the buffer gets one more character that is
        // trimmed after copying.
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        paths.push_back(path);
    }
    // The drop handle is freed before anything else uses the paths.
    DragFinish(drop);
    // Image files dropped on the volume list are taken as images given.
    if (active_ != wc::TabSheet4) {
        return;
    }
    const std::vector<std::wstring> images = core_->droppable_images(paths);
    if (!images.empty()) {
        core_->add_images(images);
    }
}

bool wizard_window::is_message_for_dialog(MSG& message) {
    // Order matters here: the processing dialog's keys come first (only while it is visible), then
    // F1, then the wizard's own dialog keys.
    if (processing_->dialog_message(message)) {
        return true;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_F1) {
        core_->FormHelp();
        return true;
    }
    return IsWindow(window_) && IsDialogMessageW(window_, &message);
}

int wizard_window::run() {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        if (!is_message_for_dialog(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // Returns the quit code, or 1 when GetMessageW fails.
    return got == 0 ? static_cast<int>(message.wParam) : 1;
}

// ---------------------------------------------------------------------------
// The view the core drives

void wizard_window::set_active_page(wc page) {
    active_ = page;
    for (wc each : wizard_pages) {
        // Only the chosen page is shown.
        ShowWindow(control(each), each == page ? SW_SHOW : SW_HIDE);
    }
    HWND tabs = control(wc::PageControl1);
    const int count = TabCtrl_GetItemCount(tabs);
    for (int index = 0; index < count; ++index) {
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        TabCtrl_GetItem(tabs, index, &item);
        // The tab is selected only if the page still has one.
        if (static_cast<wc>(item.lParam) == page) {
            TabCtrl_SetCurSel(tabs, index);
        }
    }
}

wc wizard_window::active_page() const {
    return active_;
}

void wizard_window::set_tab_visible(wc page, bool visible) {
    // Tabs are rebuilt only when visibility actually changes.
    if (tabs_[page] != visible) {
        tabs_[page] = visible;
        rebuild_tabs();
    }
}

bool wizard_window::tab_visible(wc page) const {
    // at throws std::out_of_range for a page missing from tabs_, but build puts every page in it.
    return tabs_.at(page);
}

void wizard_window::set_visible(wc which, bool visible) {
    if (is_page(which)) {
        return;  // a page shows when it is the active one
    }
    HWND target = control(which);
    ShowWindow(target, visible ? SW_SHOW : SW_HIDE);
    if (visible && (which == wc::Panel2 || which == wc::Panel3)) {
        // The waiting panels stand above the page's controls.
        SetWindowPos(target, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        UpdateWindow(target);
    }
    if (which == wc::lRights) {
        // The rights row changes the room under the list.
        layout_list_note();
    }
}

void wizard_window::set_enabled(wc which, bool enabled) {
    HWND target = control(which);
    if (!enabled) {
        // The focus leaves a control before it is disabled, never to nowhere.
        move_focus_off(window_, target);
    }
    EnableWindow(target, enabled);
    if (enabled) {
        take_stray_focus(window_, target);
    }
}

bool wizard_window::is_enabled(wc which) const {
    return IsWindowEnabled(control(which)) != 0;
}

void wizard_window::set_checked(wc which, bool checked) {
    HWND box = control(which);
    // Ticks on controls that do not exist are ignored.
    if (IsWindow(box) == FALSE) {
        return;
    }
    const bool changed = is_checked(which) != checked;
    SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    // Only a tick that took runs the handler: the handler ticks others.
    if (!changed || is_checked(which) != checked) {
        return;
    }
    // Ticking from code runs the handler, as a click does.
    if (which == wc::CheckBox5) {
        core_->CheckBox5Click();
    } else {
        // Every other box shares CheckBox2Click, which is told which box changed.
        core_->CheckBox2Click(which);
    }
}

bool wizard_window::is_checked(wc which) const {
    return SendMessageW(control(which), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void wizard_window::set_text(wc which, const std::wstring& text) {
    wchar_t type[16] = {};
    GetClassNameW(control(which), type, 16);
    // The system reports the button class as "Button", so both spellings are accepted.
    const bool button = std::wstring(type) == L"Button" || std::wstring(type) == L"BUTTON";
    // Buttons get their access key and other controls CR LF line breaks.
    SetWindowTextW(control(which), (button ? with_access_key(text) : with_crlf(text)).c_str());
    if (which == wc::lListNote) {
        // The note's height follows its text.
        layout_list_note();
    }
}

void wizard_window::set_hint(wc which, const std::wstring& text) {
    if (which == wc::ListView1) {
        // The list's hint is stored to answer TTN_GETDISPINFOW and is not sent to the tooltip.
        list_hint_ = text;
        return;
    }
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window_;
    // hwnd and uId must match the tool registered in add.
    tool.uId = reinterpret_cast<UINT_PTR>(control(which));
    tool.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void wizard_window::set_colour(wc which, uint32_t bgr) {
    // The colour is in COLORREF byte order. The brush for it is made at the next WM_CTLCOLOR
    // message, which the repaint below causes.
    colours_[control(which)] = bgr;
    InvalidateRect(control(which), nullptr, TRUE);
}

void wizard_window::append_line(wc memo, const std::wstring& line) {
    HWND edit = control(memo);
    append_memo_line(edit, line);
    if (memo == wc::m_info) {
        // The information is read from its first line ("Root directory:");
        // the box stays there as lines are added.
        SendMessageW(edit, EM_SETSEL, 0, 0);
        SendMessageW(edit, WM_VSCROLL, SB_TOP, 0);
    }
}

void wizard_window::click(wc button) {
    wizard_core& core = *core_;
    switch (button) {
        case wc::bBack:
        // Back and Next share one handler, which is told which button was clicked.
        case wc::bNext: core.bNextClick(button); break;
        case wc::bRefresh: core.bRefreshClick(); break;
        case wc::bClose: core.bCloseClick(); break;
        case wc::b_kr_interface_clear: core.b_kr_interface_clearClick(); break;
        case wc::Button1: core.Button1Click(); break;
        case wc::b_kr_refresh_list: core.b_kr_refresh_listClick(); break;
        case wc::b_kr_update_info: core.b_kr_update_infoClick(); break;
        case wc::bCancelCount: core.bCancelCountClick(); break;
        case wc::bRestartAdmin: core.bRestartAdminClick(); break;
        case wc::Button3: core.Button3Click(); break;
        case wc::bUnmarkAll: core.bUnmarkAllClick(); break;
        case wc::Button4: core.Button4Click(); break;
        case wc::bUnmount: core.bUnmountClick(); break;
        default: break;
    }
}

void wizard_window::focus(wc which) {
    HWND target = control(which);
    // Focus is moved only while the window is visible and the target enabled.
    if (IsWindowVisible(window_) && IsWindowEnabled(target)) {
        SetFocus(target);
    }
}

void wizard_window::fill_list(const std::vector<list_row>& rows) {
    HWND list = control(wc::ListView1);
    filling_ = true;  // emptying the list is no change of selection
    ListView_DeleteAllItems(list);
    filling_ = false;
    row_tips_.clear();
    for (const list_row& row : rows) {
        // The narrow root column cuts an image's path; the row's tip has it
        // whole, with the row's other texts.
        const std::wstring root = row.columns.empty() ? L"" : row.columns[0];
        // Each row's tip is keyed by its entry and rebuilt with the rows.
        row_tips_[row.entry] = row_tip(row);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        // Rows are appended, but the list keeps its rows sorted, so the index returned by the
        // insert is used for the sub-items.
        item.iItem = ListView_GetItemCount(list);
        item.pszText = const_cast<wchar_t*>(root.c_str());
        // The entry in lParam links the row to its tip, to focused_entry and to focus_entry.
        item.lParam = row.entry;
        const int at = ListView_InsertItem(list, &item);
        for (size_t column = 1; column < row.columns.size(); ++column) {
            ListView_SetItemText(list, at, static_cast<int>(column),
                                 const_cast<wchar_t*>(row.columns[column].c_str()));
        }
    }
}

int32_t wizard_window::focused_entry() const {
    HWND list = control(wc::ListView1);
    const int at = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
    if (at < 0) {
        // -1 when no row has the focus.
        return -1;
    }
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = at;
    ListView_GetItem(list, &item);
    return static_cast<int32_t>(item.lParam);
}

void wizard_window::focus_entry(int32_t entry) {
    HWND list = control(wc::ListView1);
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = entry;
    const int at = ListView_FindItem(list, -1, &find);
    // An entry not in the list changes nothing.
    if (at >= 0) {
        ListView_SetItemState(list, at, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(list, at, FALSE);
    }
}

std::wstring wizard_window::run_file_dialog(file_dialog dialog, const std::wstring& proposed) {
    std::wstring name(MAX_PATH, L'\0');
    // At most MAX_PATH - 1 characters are copied, so the buffer stays null-terminated.
    proposed.copy(name.data(), std::min<size_t>(proposed.size(), MAX_PATH - 1));
    OPENFILENAMEW box{};
    box.lStructSize = sizeof box;
    box.hwndOwner = window_;
    // One entry: its name as the form gives it, then its pattern.
    const std::wstring filter =
        std::wstring(text_filter_name) + L'\0' + text_filter_pattern + L'\0';
    box.lpstrFilter = filter.c_str();
    box.lpstrFile = name.data();
    box.nMaxFile = MAX_PATH;
    box.lpstrDefExt = text_default_extension;
    BOOL chosen;
    if (dialog == file_dialog::SaveTextFileDialog1) {
        box.lpstrTitle = save_dialog_title;
        // The read-only box set and hidden.
        box.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_READONLY | OFN_HIDEREADONLY |
                    OFN_EXPLORER | OFN_ENABLESIZING;
        chosen = GetSaveFileNameW(&box);
    } else {
        box.lpstrTitle = open_dialog_title;
        box.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING;
        chosen = GetOpenFileNameW(&box);
    }
    // An empty string means the box was cancelled.
    return chosen ? std::wstring(name.c_str()) : std::wstring();
}

void wizard_window::process_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // A quit met while pumping is posted again, so run's loop still ends.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (!is_message_for_dialog(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void wizard_window::show_message(message_kind kind, const char*, const std::wstring& text) {
    MessageBoxW(window_, text.c_str(), wizard_core::product_title,
                MB_OK | (kind == message_kind::warning ? MB_ICONWARNING : MB_ICONINFORMATION));
}

processing_core& wizard_window::processing() {
    return processing_->core;
}

void wizard_window::show_processing() {
    // The control that started the task has the focus again afterwards.
    HWND before = GetFocus();
    processing_->run_modal();
    if (IsWindow(before) && IsWindowVisible(before) && IsWindowEnabled(before)) {
        SetFocus(before);
    }
}

void wizard_window::close_window() {
    if (!closing_) {
        // Does nothing once WM_DESTROY has set closing_.
        DestroyWindow(window_);
    }
}
