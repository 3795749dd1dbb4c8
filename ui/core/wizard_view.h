// What the wizard's behaviour needs of its window, whatever draws it: the
// controls are named as on the forms, and every operation acts on one of them.
// A toolkit realises these interfaces; the tests record the calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The wizard window's controls and pages.
enum class wizard_control {
    fWizzard,  // the window itself (its caption)
    PageControl1,
    Panel1,
    bBack,
    b_kr_interface_clear,
    bRefresh,
    bClose,
    bNext,
    // Pages, in page order.
    tWelcome,
    TabSheet4,
    tSelect,
    tUnmarkAll,
    tManage,
    // Welcome page.
    Button1,
    // Select volume page.
    ListView1,
    b_kr_refresh_list,
    CheckBox5,
    Panel2,
    lRights,
    bRestartAdmin,
    lListNote,
    // Select task page.
    m_info,
    CheckBox1,
    CheckBox3,
    CheckBox2,
    b_kr_update_info,
    Panel3,
    // Do action page.
    Button3,
    bUnmarkAll,
    Button4,
    lActionNote,
    bUnmount,
    // Select task page: stops the count of clusters marked bad.
    bCancelCount,
};

inline constexpr int wizard_control_count = static_cast<int>(wizard_control::bCancelCount) + 1;
// The control's name on the form.
const char* control_name(wizard_control control);

// The pages of PageControl1 in page order; Next and Back follow it.
inline constexpr wizard_control wizard_pages[] = {wizard_control::tWelcome,
                                                  wizard_control::TabSheet4,
                                                  wizard_control::tSelect,
                                                  wizard_control::tUnmarkAll,
                                                  wizard_control::tManage};

// One row of the volume list: the texts of its columns (root, label, file
// system, serial number, location, name, state), the hint of the state column,
// the hint of the whole row (every column's text uncut, and what tells it
// from a row of the same label and serial number) and the catalogue entry it
// stands for.
struct list_row {
    std::vector<std::wstring> columns;
    std::wstring state_hint;
    std::wstring hint;
    int32_t entry = -1;
};

// A row's tip, which shows its cut texts whole and tells apart two rows of one
// label: the root, label, serial number, location and volume name, one a
// line, those that are not empty, then the state's hint.
std::wstring row_tip(const list_row& row);

// The forms' colours, blue in the high byte and red in the low byte.
constexpr uint32_t bar_colour = 0x81C0A0;           // frame bars
constexpr uint32_t next_enabled_colour = 0x00CA65;  // Next is enabled
constexpr uint32_t next_disabled_colour = 0x808080;
constexpr uint32_t progress_colour = 50274;  // progress bar fill

// The welcome page's text, the same in every view.
extern const wchar_t* const welcome_text;

enum class message_kind { information, warning };

// The action page's file dialogs.
enum class file_dialog {
    SaveTextFileDialog1,  // where to save the list of bad clusters
    OpenTextFileDialog1,  // which backup file to read
};

class processing_core;

class wizard_view {
public:
    virtual ~wizard_view() = default;

    // Pages. Making a page active or showing a tab from code raises no change
    // of page; a hidden tab cannot be chosen by the user.
    virtual void set_active_page(wizard_control page) = 0;
    virtual wizard_control active_page() const = 0;
    virtual void set_tab_visible(wizard_control page, bool visible) = 0;
    virtual bool tab_visible(wizard_control page) const = 0;

    // Controls. Ticking or clearing a check box from code runs its click
    // handler, as a user's click does.
    virtual void set_visible(wizard_control control, bool visible) = 0;
    virtual void set_enabled(wizard_control control, bool enabled) = 0;
    virtual bool is_enabled(wizard_control control) const = 0;
    virtual void set_checked(wizard_control control, bool checked) = 0;
    virtual bool is_checked(wizard_control control) const = 0;
    virtual void set_text(wizard_control control, const std::wstring& text) = 0;
    virtual void set_hint(wizard_control control, const std::wstring& text) = 0;
    // Colours hold blue in the high byte and red in the low byte.
    virtual void set_colour(wizard_control control, uint32_t bgr) = 0;
    // Adds a line at the end of a memo.
    virtual void append_line(wizard_control memo, const std::wstring& line) = 0;
    // Runs a button's click handler.
    virtual void click(wizard_control button) = 0;
    virtual void focus(wizard_control control) = 0;

    // The volume list. Filling it replaces every row; emptying it is no
    // change of selection.
    virtual void fill_list(const std::vector<list_row>& rows) = 0;
    // The catalogue entry of the list's focused row; -1 when none.
    virtual int32_t focused_entry() const = 0;
    // Makes the row of a catalogue entry the focused and selected one, as a
    // click on it does (its selection is reported).
    virtual void focus_entry(int32_t entry) = 0;

    // Lets the window handle pending input and draw, in the middle of a long step.
    virtual void process_messages() = 0;
    // A modal message with an OK button; `name` tells the boxes apart.
    virtual void show_message(message_kind kind, const char* name, const std::wstring& text) = 0;
    // Runs a file dialog with a proposed file name; the name chosen, or empty
    // when the user cancelled.
    virtual std::wstring run_file_dialog(file_dialog dialog, const std::wstring& proposed) = 0;
    // The progress dialog's core, and showing the dialog modally until it closes.
    virtual processing_core& processing() = 0;
    virtual void show_processing() = 0;
    // Closes the window, which ends the program.
    virtual void close_window() = 0;
};
