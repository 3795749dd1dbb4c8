// The wizard window drawn with the system's own controls (tab control, report
// list view, edit, buttons, check boxes, labels): the view of wizard_core on
// Windows, at the forms' positions and sizes in Tahoma 8 point.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/form_description.h"
#include "ui/core/wizard_core.h"
#include "ui/core/wizard_view.h"
#include "ui/win32/processing_window.h"

// The Windows implementation of wizard_view: each override acts on native controls found by their
// wizard_control id, and the object owns its processing window and its wizard_core.
class wizard_window : public wizard_view {
public:
    wizard_window();
    ~wizard_window() override;
    // Copying is deleted: the unique_ptr members cannot be copied anyway, and each object stands
    // for a single top-level window handle.
    wizard_window(const wizard_window&) = delete;
    wizard_window& operator=(const wizard_window&) = delete;

    HWND handle() const { return window_; }
    wizard_core& core();
    // Runs the window until it closes; the program's exit status.
    int run();

    // The view the core drives.
    void set_active_page(wizard_control page) override;
    wizard_control active_page() const override;
    void set_tab_visible(wizard_control page, bool visible) override;
    bool tab_visible(wizard_control page) const override;
    void set_visible(wizard_control control, bool visible) override;
    void set_enabled(wizard_control control, bool enabled) override;
    bool is_enabled(wizard_control control) const override;
    void set_checked(wizard_control control, bool checked) override;
    bool is_checked(wizard_control control) const override;
    void set_text(wizard_control control, const std::wstring& text) override;
    void set_hint(wizard_control control, const std::wstring& text) override;
    void set_colour(wizard_control control, uint32_t bgr) override;
    void append_line(wizard_control memo, const std::wstring& line) override;
    void click(wizard_control button) override;
    void focus(wizard_control control) override;
    void fill_list(const std::vector<list_row>& rows) override;
    int32_t focused_entry() const override;
    void focus_entry(int32_t entry) override;
    std::wstring run_file_dialog(file_dialog dialog, const std::wstring& proposed) override;
    void process_messages() override;
    void show_message(message_kind kind, const char* name, const std::wstring& text) override;
    processing_core& processing() override;
    void show_processing() override;
    void close_window() override;

private:
    // These are static because Win32 calls window procedures as plain function pointers with no
    // object; handle below is the member that takes the same message arguments.
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK page_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    // The signature matches the comctl32 subclass procedure (SUBCLASSPROC), with the subclass id
    // and reference data as the last two arguments.
    static LRESULT CALLBACK list_pointer(HWND list, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                         DWORD_PTR data);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void build();
    void build_welcome(HWND page);
    void build_select_volume(HWND page);
    void build_select_task(HWND page);
    void build_do_action(HWND page);
    // The caller gives the position and size; a null hint means no tooltip text is passed.
    HWND add(wizard_control id, const wchar_t* type, const wchar_t* caption, DWORD style,
             HWND parent, int x, int y, int w, int h, const wchar_t* hint = nullptr);
    HWND add_static(HWND parent, const wchar_t* caption, int x, int y, int w, int h,
                    DWORD style = 0);
    // A control from its row of the form (place, caption, hint, font, shown).
    HWND add(wizard_control id, const wchar_t* type, DWORD style, HWND parent);
    HWND add_static(HWND parent, const char* name, DWORD style = 0);
    HFONT font_of(form_typeface font) const;
    HWND bar(HWND parent, int x, int y, int w, int h);
    void rebuild_tabs();
    void layout_list_note();
    void on_command(int id, int code);
    void enter_pressed();
    void on_notify(const NMHDR& header);
    void on_drop(HDROP drop);
    void draw_logo(const DRAWITEMSTRUCT& item);
    // Scales a length given at 96 dpi to the window's dpi. At 144 dpi, px(10) = MulDiv(10, 144,
    // 96) = 15. At the default 96, it returns the value unchanged.
    int px(int value) const { return MulDiv(value, dpi_, 96); }
    HWND control(wizard_control which) const;
    bool is_message_for_dialog(MSG& message);

    HWND window_ = nullptr;
    HWND tooltip_ = nullptr;
    int dpi_ = 96;
    HFONT font_ = nullptr;
    HFONT title_font_ = nullptr;
    HFONT option_font_ = nullptr;
    // Maps the core's ids to native handles; a control with no entry has no window.
    std::map<wizard_control, HWND> controls_;
    std::map<HWND, COLORREF> colours_;
    // Holds one brush per colour, so windows that share a colour also share a brush.
    std::map<COLORREF, HBRUSH> brushes_;
    std::vector<HWND> grey_labels_;
    std::map<wizard_control, bool> tabs_;
    std::map<int32_t, std::wstring> row_tips_;  // by catalogue entry
    std::wstring list_hint_;
    // -1 means that no list row is under the pointer.
    int hovered_row_ = -1;
    // Starts on the welcome page, which is the wizard's first tab.
    wizard_control active_ = wizard_control::tWelcome;
    bool filling_ = false;  // the list is being filled: no selection reports
    bool closing_ = false;
    // Declared last, so the language destroys processing_ and core_ before the maps and handles
    // declared above them.
    std::unique_ptr<processing_window> processing_;
    std::unique_ptr<wizard_core> core_;
};
