/*
 * Gives the view contract its window-free parts: the welcome text every view shows, each control's
 * form name and a list row's tip. A view can label its widgets with control_name and build a row's
 * hover text with row_tip from the same list_row it fills the list with.
 */
#include "ui/core/wizard_view.h"

const wchar_t* const welcome_text =
    L"This wizard gives back the clusters of a FAT32 volume that the file system "
    L"has marked as bad.\n\n"
    L"A cluster marked bad is never used again, even when the fault that caused the "
    L"mark is long gone. The wizard frees every such cluster, so that the space can "
    L"be used again. Clusters that hold data are never touched.\n\n"
    L"1. Select the FAT32 volume.\n"
    L"2. Check its information.\n"
    L"3. Start the action and follow it; you can pause or cancel it.\n\n"
    L"Use a volume that is not mounted, and keep a copy of anything that matters.";

// Each enumerator has its own case, so the empty string at the end is reached only by a value cast
// from an integer outside the enumeration.
const char* control_name(wizard_control control) {
    using wc = wizard_control;
    switch (control) {
        case wc::fWizzard: return "fWizzard";
        case wc::PageControl1: return "PageControl1";
        case wc::Panel1: return "Panel1";
        case wc::bBack: return "bBack";
        case wc::b_kr_interface_clear: return "b_kr_interface_clear";
        case wc::bRefresh: return "bRefresh";
        case wc::bClose: return "bClose";
        case wc::bNext: return "bNext";
        case wc::tWelcome: return "tWelcome";
        case wc::TabSheet4: return "TabSheet4";
        case wc::tSelect: return "tSelect";
        case wc::tUnmarkAll: return "tUnmarkAll";
        case wc::tManage: return "tManage";
        case wc::Button1: return "Button1";
        case wc::ListView1: return "ListView1";
        case wc::b_kr_refresh_list: return "b_kr_refresh_list";
        case wc::CheckBox5: return "CheckBox5";
        case wc::Panel2: return "Panel2";
        case wc::lRights: return "lRights";
        case wc::bRestartAdmin: return "bRestartAdmin";
        case wc::lListNote: return "lListNote";
        case wc::m_info: return "m_info";
        case wc::CheckBox1: return "CheckBox1";
        case wc::CheckBox3: return "CheckBox3";
        case wc::CheckBox2: return "CheckBox2";
        case wc::b_kr_update_info: return "b_kr_update_info";
        case wc::Panel3: return "Panel3";
        case wc::Button3: return "Button3";
        case wc::bUnmarkAll: return "bUnmarkAll";
        case wc::Button4: return "Button4";
        case wc::lActionNote: return "lActionNote";
        case wc::bUnmount: return "bUnmount";
        case wc::bCancelCount: return "bCancelCount";
    }
    return "";
}

std::wstring row_tip(const list_row& row) {
    // Column 2 (file system) and column 6 (state) are left out; the state is represented by its
    // hint instead.
    static const struct {
        size_t column;
        const wchar_t* title;
    } shown[] = {{0, L"Root directory: "},
                 {1, L"Label: "},
                 {3, L"Serial number: "},
                 {4, L"Physical location: "},
                 {5, L"Volume name: "}};
    std::wstring tip;
    for (const auto& each : shown) {
        // A short row or an empty column adds nothing, so no title stands without text, and the
        // first line gets no leading newline. For columns {"/mnt/a", "", "FAT32", "X"} the tip is
        // "Root directory: /mnt/a\nSerial number: X".
        if (each.column < row.columns.size() && !row.columns[each.column].empty()) {
            tip +=
                (tip.empty() ? L"" : L"\n") + std::wstring(each.title) + row.columns[each.column];
        }
    }
    // The state's hint comes last and without a title; a row with no texts and no hint gives an
    // empty tip.
    if (!row.state_hint.empty()) {
        tip += (tip.empty() ? L"" : L"\n") + row.state_hint;
    }
    return tip;
}
