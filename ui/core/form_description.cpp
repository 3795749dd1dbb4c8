/*
 * Describes the wizard window and the progress dialog as fixed tables that live for the whole
 * program, plus the volume list's columns, the access-key letters, the action page's notes and its
 * separator lines. A control names its page by that page row's name string, so those strings must
 * match exactly. The page rows come right after the page control and before the controls that sit
 * on them. Each accessor returns a span over its static array. The two name lookups search one
 * table from the start and stop the program when a name is absent, so a caller always gets a valid
 * row.
 */
#include "ui/core/form_description.h"

#include <cstdlib>
#include <cstring>

#include "ui/core/wizard_core.h"
#include "ui/core/wizard_view.h"

namespace {

using k = form_kind;
using f = form_typeface;

// Captions that carry an access key (see button_access_keys).
constexpr const wchar_t* next_caption = L"Next >";
// These captions are shared by pointer with access_keys, and each index counts characters into the
// caption. For "< Back" index 2 is 'B', because '<' is 0 and the space is 1.
constexpr const wchar_t* back_caption = L"< Back";
constexpr const wchar_t* refresh_caption = L"Refresh";
constexpr const wchar_t* close_caption = L"Close";
// Index 11 in access_keys picks the 'a' of "administrator": "Restart" takes 0–6, then space 7,
// "as" 8–9, space 10.
constexpr const wchar_t* restart_caption = L"Restart as administrator";
constexpr const wchar_t* backup_caption = L"Make backup";
constexpr const wchar_t* unmark_caption = L"Unmark all bad";
constexpr const wchar_t* restore_caption = L"Restore from backup";
constexpr const wchar_t* unmount_caption = L"Unmount";
constexpr const wchar_t* pause_caption = L"Pause";
constexpr const wchar_t* cancel_caption = L"Cancel";

// These must equal the page rows' names below, because a control's page field is matched against
// them as a string. Because of this, the "Select volume" page is "TabSheet4" and "Do action" is
// "tUnmarkAll".
constexpr const char* welcome = "tWelcome";
constexpr const char* select_volume = "TabSheet4";
constexpr const char* select_task = "tSelect";
constexpr const char* do_action = "tUnmarkAll";

// Page by page, in the order the views create them.
const form_control wizard_rows[] = {
    {"PageControl1",
     k::page_control,
     nullptr,
     {8, 8, 578, 313},
     L"",
     nullptr,
     f::tahoma_8,
     0,
     true},
    {"tWelcome", k::page, nullptr, {0, 0, 570, 285}, L"Welcome", nullptr, f::tahoma_8, -1, true},
    {"TabSheet4",
     k::page,
     nullptr,
     {0, 0, 570, 285},
     L"Select volume",
     nullptr,
     f::tahoma_8,
     -1,
     true},
    {"tSelect", k::page, nullptr, {0, 0, 570, 285}, L"Select task", nullptr, f::tahoma_8, -1, true},
    {"tUnmarkAll",
     k::page,
     nullptr,
     {0, 0, 570, 285},
     L"Do action",
     nullptr,
     f::tahoma_8,
     -1,
     true},
    {"tManage",
     k::page,
     nullptr,
     {0, 0, 570, 285},
     L"Manage clusters",
     nullptr,
     f::tahoma_8,
     -1,
     true},
    // The window's own controls under the pages.
    {"Panel1", k::panel, nullptr, {8, 328, 577, 41}, L"", nullptr, f::tahoma_8, -1, true},
    {"bNext",
     k::button,
     nullptr,
     {504, 336, 73, 25},
     next_caption,
     L"Go to next step",
     f::tahoma_8,
     1,
     true},
    {"bBack",
     k::button,
     nullptr,
     {16, 336, 73, 25},
     back_caption,
     L"Go back",
     f::tahoma_8,
     2,
     true},
    {"bRefresh",
     k::button,
     nullptr,
     {264, 336, 73, 25},
     refresh_caption,
     L"Refresh list of available Volumes",
     f::tahoma_8,
     3,
     true},
    {"bClose",
     k::button,
     nullptr,
     {264, 336, 73, 25},
     close_caption,
     L"Close program",
     f::tahoma_8,
     4,
     true},
    {"b_kr_interface_clear",
     k::button,
     nullptr,
     {96, 336, 73, 25},
     L"kr_interface_clear",
     nullptr,
     f::tahoma_8,
     -1,
     false},
    // Welcome.
    {"Image1", k::picture, welcome, {12, 24, 73, 73}, L"", nullptr, f::tahoma_8, -1, true},
    {"GroupBox1", k::group_box, welcome, {96, 0, 473, 281}, L"", nullptr, f::tahoma_8, -1, true},
    {"lTitle",
     k::label,
     welcome,
     {112, 16, 441, 24},
     wizard_core::product_title,
     nullptr,
     f::tahoma_16_bold,
     -1,
     true},
    {"lWelcome",
     k::label,
     welcome,
     {112, 56, 441, 209},
     welcome_text,
     nullptr,
     f::tahoma_8,
     -1,
     true},
    {"Button1", k::button, welcome, {8, 248, 75, 25}, L"Button1", nullptr, f::tahoma_8, -1, false},
    // Select volume.
    {"Label2",
     k::label,
     select_volume,
     {11, 11, 334, 14},
     L"Step 1. Select FAT32 volume",
     nullptr,
     f::tahoma_8,
     -1,
     true},
    {"ListView1",
     k::list_view,
     select_volume,
     {1, 35, 568, 246},
     L"",
     L"Available Volumes",
     f::tahoma_8,
     -1,
     true},
    {"b_kr_refresh_list",
     k::button,
     select_volume,
     {224, 113, 89, 25},
     L"kr_load_list",
     nullptr,
     f::tahoma_8,
     -1,
     false},
    {"CheckBox5",
     k::check_box,
     select_volume,
     {224, 208, 97, 17},
     L"CheckBox5",
     nullptr,
     f::tahoma_8,
     -1,
     false},
    {"Panel2",
     k::waiting_panel,
     select_volume,
     {112, 120, 361, 84},
     L"Collecting information about available volumes. Please wait...",
     nullptr,
     f::tahoma_8,
     -1,
     false},
    {"lRights",
     k::label,
     select_volume,
     {8, 253, 400, 27},
     L"Disks and cards need administrator rights to be listed.",
     nullptr,
     f::tahoma_8,
     -1,
     false},
    {"bRestartAdmin",
     k::button,
     select_volume,
     {412, 254, 150, 25},
     restart_caption,
     L"Start the wizard again with administrator rights",
     f::tahoma_8,
     -1,
     false},
    {"lListNote", k::label, select_volume, {8, 253, 552, 28}, L"", nullptr, f::tahoma_8, -1, false},
    // Select task.
    {"Label5",
     k::label,
     select_task,
     {11, 11, 334, 14},
     L"Step 2. Check volume information",
     nullptr,
     f::tahoma_8,
     -1,
     true},
    {"m_info",
     k::memo,
     select_task,
     {8, 40, 561, 113},
     L"",
     L"Volume information",
     f::tahoma_8,
     -1,
     true},
    {"Label6",
     k::label,
     select_task,
     {11, 171, 334, 14},
     L"Step 3. Select task",
     nullptr,
     f::tahoma_8,
     -1,
     true},
    {"CheckBox1",
     k::check_box,
     select_task,
     {16, 208, 537, 17},
     L"Unmark all bad clusters of the volume (mark them as good).",
     nullptr,
     f::ms_sans_serif_13,
     -1,
     true},
    {"CheckBox3",
     k::check_box,
     select_task,
     {16, 232, 537, 17},
     L"Recover all bad marks from backup.",
     nullptr,
     f::ms_sans_serif_13,
     -1,
     true},
    {"CheckBox2",
     k::check_box,
     select_task,
     {16, 256, 537, 17},
     L"Mark any clusters as you want. Work with list of bad clusters.",
     nullptr,
     f::ms_sans_serif_13,
     -1,
     true},
    {"b_kr_update_info",
     k::button,
     select_task,
     {224, 113, 89, 25},
     L"kr_update_info",
     nullptr,
     f::tahoma_8,
     -1,
     false},
    {"Panel3",
     k::waiting_panel,
     select_task,
     {112, 56, 361, 84},
     L"Counting the clusters marked bad. Please wait...",
     nullptr,
     f::tahoma_8,
     -1,
     false},
    {"bCancelCount",
     k::button,
     select_task,
     {252, 144, 81, 25},
     cancel_caption,
     L"Stop counting the clusters marked bad",
     f::tahoma_8,
     -1,
     false},
    // Do action.
    {"Label7",
     k::label,
     do_action,
     {11, 11, 334, 14},
     L"Step 4. Make actions",
     nullptr,
     f::tahoma_8,
     -1,
     true},
    {"Button3",
     k::button,
     do_action,
     {16, 56, 153, 25},
     backup_caption,
     L"Save list of bad clusters to backup file",
     f::tahoma_8,
     -1,
     true},
    {"bUnmarkAll",
     k::button,
     do_action,
     {16, 112, 153, 25},
     unmark_caption,
     L"Mark all bad clusters of the volume as good",
     f::tahoma_8,
     -1,
     true},
    {"Button4",
     k::button,
     do_action,
     {16, 168, 153, 25},
     restore_caption,
     L"Restore bad cluster marks from the backup file",
     f::tahoma_8,
     -1,
     true},
    {"lActionNote", k::label, do_action, {16, 200, 433, 78}, L"", nullptr, f::tahoma_8, -1, true},
    {"bUnmount",
     k::button,
     do_action,
     {456, 200, 105, 25},
     unmount_caption,
     L"Unmount the volume so that its bad clusters can be freed",
     f::tahoma_8,
     -1,
     false},
};

// The dialog has no pages, so every page is nullptr. Its tab order runs Cancel 0, Pause 1, Close
// 2. "Label2" and "bClose" also name wizard rows, which is harmless because each lookup searches
// only its own table.
const form_control processing_rows[] = {
    {"Label1", k::label, nullptr, {0, 19, 73, 17}, L"Step 0", nullptr, f::tahoma_8, -1, true},
    {"lProcess", k::label, nullptr, {96, 19, 201, 17}, L"", nullptr, f::tahoma_8, -1, true},
    {"Label2", k::label, nullptr, {320, 19, 73, 17}, L"Step 0", nullptr, f::tahoma_8, -1, true},
    {"pProcess", k::progress_bar, nullptr, {8, 56, 377, 24}, L"", nullptr, f::tahoma_8, -1, true},
    {"bCancel",
     k::button,
     nullptr,
     {216, 88, 73, 25},
     cancel_caption,
     nullptr,
     f::tahoma_8,
     0,
     true},
    {"bPause", k::button, nullptr, {120, 88, 73, 25}, pause_caption, nullptr, f::tahoma_8, 1, true},
    {"bClose", k::button, nullptr, {312, 88, 73, 25}, close_caption, nullptr, f::tahoma_8, 2, true},
    {"cbShowLog",
     k::check_box,
     nullptr,
     {8, 96, 105, 17},
     L"Show Log",
     nullptr,
     f::tahoma_8,
     -1,
     true},
    {"mLog", k::memo, nullptr, {8, 128, 377, 145}, L"", nullptr, f::tahoma_8, -1, true},
};

// Widths are pixels on a 96-dpi screen. Together they come to 775, more than the 568-pixel list
// view.
const form_column list_columns[] = {
    {L"Root", 45},
    {L"Label", 90},
    {L"File system", 70},
    {L"Serial number", 80},
    {L"Physical location", 120},
    {L"Guid", 300},
    {L"State", 70},
};

// The letters of the access keys: Next, Back, Refresh, Close and the page
// buttons on the wizard; Pause or Continue, Cancel and Close on the dialog.
const form_access_key access_keys[] = {
    {next_caption, 0},     {back_caption, 2},   {refresh_caption, 0}, {close_caption, 1},
    {restart_caption, 11}, {backup_caption, 0}, {unmark_caption, 0},  {restore_caption, 2},
    {unmount_caption, 3},  {pause_caption, 0},  {L"Continue", 3},     {cancel_caption, 0},
};

// Each note sits at x 184, to the right of a 153-pixel button at x 16 that ends at 169. Its y
// matches that button's row: 56 for Button3, 112 for bUnmarkAll, 168 for Button4. The first and
// third notes are grey and the middle one is not.
const form_note notes[] = {
    {{184, 56, 377, 25}, L"Save the list of bad clusters to a text file.", true},
    {{184, 112, 377, 25}, L"Mark every bad cluster of the volume as good (free).", false},
    {{184, 168, 377, 25}, L"Mark the clusters of a saved list as bad again.", true},
};

// Each line falls in the gap between two button rows. The row at 56 ends at 81, so the first line
// is at 88, and the row at 112 ends at 137, so the second is at 144, with the next row at 168.
const form_place separators[] = {{16, 88, 521, 2}, {16, 144, 521, 2}};

// This is a linear search with strcmp, and the first row whose name matches wins. Within one table
// names must therefore be unique, and `name` must be a non-null, terminated string.
const form_control& find(std::span<const form_control> rows, const char* name) {
    for (const form_control& row : rows) {
        if (std::strcmp(row.name, name) == 0) {
            return row;
        }
    }
    // Reaching this line means the name is not in the table. abort ends the program at once,
    // without unwinding or a message, so an unknown name is never answered with a made-up row.
    std::abort();
}

}  // namespace

// The array turns into a span over static storage, so callers may keep it for as long as the
// program runs.
std::span<const form_control> wizard_form() {
    return wizard_rows;
}

std::span<const form_control> processing_form() {
    return processing_rows;
}

// Searches only the wizard's rows. A processing-dialog name such as "pProcess" stops the program
// here.
const form_control& wizard_form_control(const char* name) {
    return find(wizard_rows, name);
}

// Searches only the dialog's rows, so "bClose" here gives the dialog's button at x 312 and not the
// wizard's at x 264.
const form_control& processing_form_control(const char* name) {
    return find(processing_rows, name);
}

// Column order follows list_columns: Root first, State last.
std::span<const form_column> volume_list_columns() {
    return list_columns;
}

// The order follows the action page's buttons from top to bottom.
std::span<const form_note> action_notes() {
    return notes;
}

// One table serves both windows, so "Close" has the same index 1 on each. A view matches entries
// by the caption pointer or by its text.
std::span<const form_access_key> button_access_keys() {
    return access_keys;
}

// There are two lines, one for each gap between the three action rows.
std::span<const form_place> action_separators() {
    return separators;
}
