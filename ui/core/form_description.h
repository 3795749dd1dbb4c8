// The wizard's two forms described once, without a toolkit: every control's
// kind, name on the form, page, place and size in pixels of a 96-dpi screen,
// caption, font, hint and place in the tab order. The Qt view and the Win32
// view create their controls from these rows and keep only what their toolkit
// needs.
#pragma once

#include <span>

enum class form_kind {
    page_control,  // the tabs and the pages they show
    page,          // a page of the page control; its caption is the tab's
    button,
    label,
    check_box,
    memo,           // a multi-line, read-only text
    list_view,      // report style; its columns are volume_list_columns()
    panel,          // a plain panel (the bar under the buttons)
    waiting_panel,  // a white panel with a centred text, shown while work runs
    group_box,
    picture,
    progress_bar,
};

enum class form_typeface {
    tahoma_8,          // Tahoma, height -11: the forms' own font
    tahoma_16_bold,    // the product title
    ms_sans_serif_13,  // the task options and the action notes
};

struct form_place {
    int x;
    int y;
    int width;
    int height;
};

struct form_control {
    const char* name;  // the control's name on the form
    form_kind kind;
    const char* page;  // the page it lies on; nullptr for the window itself
    form_place place;
    const wchar_t* caption;
    const wchar_t* hint;  // nullptr: none
    form_typeface font;
    int tab_order;  // its place in the window's own tab order; -1: none
    bool visible;   // shown from the start (a page's controls while it is)
};

struct form_column {
    const wchar_t* caption;
    int width;
};

// The wizard window: its client size, then the controls, page by page.
inline constexpr int wizard_form_width = 594;
inline constexpr int wizard_form_height = 376;
std::span<const form_control> wizard_form();
// The progress dialog's controls.
std::span<const form_control> processing_form();
// One control of a form by its name; the program stops on a name that is not
// there (a fault of the program, found by the first run).
const form_control& wizard_form_control(const char* name);
const form_control& processing_form_control(const char* name);
// The volume list's columns, in the catalogue's order.
std::span<const form_column> volume_list_columns();
// The action page's notes beside its buttons; a grey one stands for an action
// not offered.
struct form_note {
    form_place place;
    const wchar_t* text;
    bool grey;
};
std::span<const form_note> action_notes();
// The sunken lines between the action page's rows.
std::span<const form_place> action_separators();

// A button caption's access key: the index of its letter. Each window's keys
// differ. The Win32 view marks them; the Qt view leaves its captions plain.
struct form_access_key {
    const wchar_t* caption;
    int index;
};
std::span<const form_access_key> button_access_keys();

// The two file dialogs: their titles and their one filter.
inline constexpr const wchar_t* save_dialog_title =
    L"Specify file name to save list of bad clusters";
inline constexpr const wchar_t* open_dialog_title = L"Specify backup file";
inline constexpr const wchar_t* text_filter_name = L"Text file";
inline constexpr const wchar_t* text_filter_pattern = L"*.txt";
inline constexpr const wchar_t* text_default_extension = L"txt";
