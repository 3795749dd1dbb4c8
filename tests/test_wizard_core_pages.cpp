// The wizard's behaviour without a toolkit, on image files: the page commands,
// the hidden-page rules, the list's lines and the selection's reason, the
// information page's count, and the action on the volume shown or on a
// medium swapped since.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/refusal_tags.h"
#include "engine/refusal_texts.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "support/dialog_loop.h"
#include "support/fat_image.h"
#include "support/recording_views.h"
#include "support/scoped_env.h"
#include "task/task_runner.h"
#include "ui/core/form_description.h"
#include "volume/volume_catalogue.h"

namespace {

using wc = wizard_control;
using pc = processing_control;

const std::vector<int64_t> bad_clusters{100, 101, 5000, 70000};

#ifdef _WIN32
// mkfs.fat is a Linux program: on Windows the test run's setup made the
// images beforehand (fat32-SERIAL.img, small16.img) in the folder named by
// QUORVANE_WIZARD_IMAGES, and each test works on a copy.
std::string premade(const std::string& name) {
    const char* folder = std::getenv("QUORVANE_WIZARD_IMAGES");
    return std::string(folder == nullptr ? "." : folder) + "/" + name;
}
#endif

std::string make_fat32(const std::string& path, const char* serial) {
#ifdef _WIN32
    std::filesystem::copy_file(premade(std::string("fat32-") + serial + ".img"), path,
                               std::filesystem::copy_options::overwrite_existing);
#else
    fat_image::make(path, 40000, 1, std::string("-n CARD -i ") + serial);
#endif
    fat_image::mark_bad(path, bad_clusters);
    return path;
}

void make_fat16(const std::string& path) {
#ifdef _WIN32
    std::filesystem::copy_file(premade("small16.img"), path);
#else
    fat_image::run("mkfs.fat -F 16 -n SMALL16 -C " + fat_image::quote(path) + " 20000");
#endif
}

// The system's spellings: where the automatic backups of an un-marking go,
// the separator of paths and the end of a list name.
#ifdef _WIN32
constexpr const char* state_variable = "LOCALAPPDATA";
constexpr wchar_t list_separator = L'\\';
constexpr const wchar_t* list_prefix = L"\\\\?\\";
constexpr const char* path_separator = "\\";
#else
constexpr const char* state_variable = "XDG_STATE_HOME";
constexpr wchar_t list_separator = L'/';
constexpr const wchar_t* list_prefix = L"";
constexpr const char* path_separator = "/";
#endif

struct wizard_core_pages : ::testing::Test {
    static inline std::string dir;
    static inline std::string fat32;
    static inline std::string fat16;
    static inline std::string garbage;

    recording_wizard_view view;
    wizard_core core{view};
    std::vector<std::wstring> images;

    static void SetUpTestSuite() {
        // Paths spelled as the system's list spells them.
        dir =
            std::filesystem::absolute(fat_image::temp_dir("wizard_core")).make_preferred().string();
        fat32 = make_fat32(dir + path_separator + "bad32.img", "0000CA01");
        fat16 = dir + path_separator + "small16.img";
        make_fat16(fat16);
        garbage = dir + path_separator + "garbage.img";
        // A file of bytes that hold no file system (write_bytes only writes
        // into a file that is there).
        std::ofstream(garbage, std::ios::binary).close();
        ASSERT_TRUE(fat_image::write_bytes(garbage, 0, fat_image::pattern(1 << 20, 7)));
    }

    wizard_core_pages() {
        view.attach(core);
        core.given_images = [this] { return images; };
        give({fat32, fat16, garbage});
    }
    ~wizard_core_pages() override {
        set_catalogue_images({});
        wizard_core::remember_images({});
    }

    void give(const std::vector<std::string>& paths) {
        images.clear();
        for (const std::string& path : paths) {
            images.push_back(from_utf8(path));
        }
        set_catalogue_images(images);
    }
    static std::wstring listed(const std::string& image) {
        return list_prefix + from_utf8(image) + list_separator;
    }

    // Chooses the image's row as a click on it does.
    void choose(const std::string& image) {
        view.focused = view.entry_named(listed(image));
        ASSERT_GE(view.focused, 0) << image;
        core.ListView1SelectItem(true, view.focused, true);
    }
    // Welcome -> Select volume -> the image's row -> Select task -> Do action.
    void walk_to_action(const std::string& image) {
        core.FormCreate();
        core.bNextClick(wc::bNext);
        choose(image);
        core.bNextClick(wc::bNext);
        ASSERT_EQ(view.page, wc::tSelect);
        core.bNextClick(wc::bNext);
        ASSERT_EQ(view.page, wc::tUnmarkAll);
    }
    bool still_marked(const std::string& image) {
        for (int64_t cluster : bad_clusters) {
            if (fat_image::read_entry(image, 0, cluster) != 0x0FFFFFF7u) {
                return false;
            }
        }
        return true;
    }
    std::vector<wc> tabs(std::initializer_list<wc> shown) { return shown; }
};

TEST_F(wizard_core_pages, start_shows_welcome_with_two_tabs) {
    core.FormCreate();
    EXPECT_EQ(view[wc::fWizzard].text, L"Quorvane for FAT32 v2.47");
    EXPECT_EQ(view.page, wc::tWelcome);
    EXPECT_EQ(view.visible_tabs(), tabs({wc::tWelcome, wc::TabSheet4}));
    EXPECT_TRUE(view[wc::bNext].visible);
    EXPECT_TRUE(view[wc::bNext].enabled);
    EXPECT_EQ(view[wc::Panel1].colour, next_enabled_colour);
    EXPECT_FALSE(view[wc::bBack].visible);
    EXPECT_FALSE(view[wc::bRefresh].visible);
    EXPECT_FALSE(view[wc::bClose].visible);
}

TEST_F(wizard_core_pages, the_list_loads_on_the_first_entry_and_on_refresh_only) {
    core.FormCreate();
    core.bNextClick(wc::bNext);
    EXPECT_EQ(view.page, wc::TabSheet4);
    EXPECT_EQ(view.count("fill_list"), 1u);
    EXPECT_EQ(core.list_page_entries, 1);
    EXPECT_EQ(core.page_command, wc::b_kr_refresh_list);
    // The waiting panel stands while the list loads; the list takes no input.
    const auto shown = std::find(view.calls.begin(), view.calls.end(), "show Panel2");
    const auto filled = std::find(view.calls.begin(), view.calls.end(), "fill_list");
    const auto hidden = std::find(view.calls.begin(), view.calls.end(), "hide Panel2");
    EXPECT_TRUE(shown < filled && filled < hidden);
    EXPECT_TRUE(view[wc::ListView1].enabled);
    EXPECT_TRUE(view[wc::bRefresh].visible);
    EXPECT_TRUE(view[wc::bBack].visible);
    // Nothing chosen: Next is off and the bar grey.
    EXPECT_FALSE(view[wc::bNext].enabled);
    EXPECT_EQ(view[wc::Panel1].colour, next_disabled_colour);

    core.bNextClick(wc::bBack);
    EXPECT_EQ(view.page, wc::tWelcome);
    core.bNextClick(wc::bNext);
    EXPECT_EQ(view.page, wc::TabSheet4);
    EXPECT_EQ(view.count("fill_list"), 1u);
    EXPECT_EQ(core.list_page_entries, 2);

    core.bRefreshClick();
    EXPECT_EQ(view.count("fill_list"), 2u);
    // Another page's command, or none, is not run.
    core.page_command = wc::b_kr_update_info;
    core.bRefreshClick();
    core.b_kr_interface_clearClick();
    EXPECT_FALSE(core.page_command.has_value());
    core.bRefreshClick();
    EXPECT_EQ(view.count("fill_list"), 2u);
}

TEST_F(wizard_core_pages, a_hidden_page_chosen_brings_back_the_page_shown) {
    core.FormCreate();
    view.page = wc::tSelect;  // hidden: no volume chosen
    core.page_chosen();
    EXPECT_EQ(view.page, wc::tWelcome);
    EXPECT_EQ(core.list_page_entries, 0);

    view.page = wc::TabSheet4;
    core.page_chosen();
    EXPECT_EQ(core.list_page_entries, 1);
    view.page = wc::tManage;
    core.page_chosen();
    EXPECT_EQ(view.page, wc::TabSheet4);
    EXPECT_EQ(core.list_page_entries, 1);
}

TEST_F(wizard_core_pages, no_page_can_be_chosen_while_the_bad_clusters_are_counted) {
    core.FormCreate();
    core.bNextClick(wc::bNext);
    choose(fat32);
    bool tried = false;
    bool tabs_off = false;
    view.on_messages = [&] {
        if (view[wc::Panel3].visible && !tried) {
            tried = true;
            tabs_off = !view[wc::PageControl1].enabled && !view[wc::bNext].enabled &&
                       !view[wc::bBack].enabled;
            view.page = wc::TabSheet4;  // a tab click in the middle of the count
            core.page_chosen();
        }
    };
    view[wc::Panel3].visible = false;
    core.bNextClick(wc::bNext);
    ASSERT_TRUE(tried);
    EXPECT_TRUE(tabs_off);
    EXPECT_EQ(view.page, wc::tSelect);
    EXPECT_TRUE(view[wc::PageControl1].enabled);
    EXPECT_TRUE(view[wc::bNext].enabled);
    EXPECT_FALSE(view[wc::Panel3].visible);
}

TEST_F(wizard_core_pages, a_row_of_another_file_system_says_why_it_cannot_be_chosen) {
    core.FormCreate();
    core.bNextClick(wc::bNext);
    choose(fat16);
    EXPECT_FALSE(view[wc::bNext].enabled);
    EXPECT_FALSE(view[wc::CheckBox5].checked);
    EXPECT_FALSE(view.tabs[wc::tSelect]);
    const std::wstring& note = view[wc::lListNote].text;
    EXPECT_NE(note.find(L"FAT16"), std::wstring::npos) << to_utf8(note);
    EXPECT_TRUE(view[wc::lListNote].visible);
    core.ListView1DblClick();
    EXPECT_EQ(view.page, wc::TabSheet4);

    choose(fat32);
    EXPECT_EQ(view[wc::lListNote].text.find(L"FAT16"), std::wstring::npos);
    EXPECT_TRUE(view[wc::bNext].enabled);
    EXPECT_TRUE(view.tabs[wc::tSelect]);
    EXPECT_EQ(core.catalogue[0].selected, view.focused);
    // A double click on a FAT32 row acts as Next.
    core.ListView1DblClick();
    EXPECT_EQ(view.page, wc::tSelect);
}

TEST_F(wizard_core_pages, an_image_given_but_not_listed_is_named_under_the_list) {
    core.FormCreate();
    core.bNextClick(wc::bNext);
    EXPECT_EQ(view.entry_named(listed(garbage)), -1);
    const std::wstring& note = view[wc::lListNote].text;
    // It was read: the reason is what opening it as FAT32 found in its boot
    // sector (the bytes 510 and 511 of its pattern), as the command-line tool
    // says it, not that it cannot be read.
    const std::vector<uint8_t> bytes = fat_image::pattern(512, 7);
    const uint32_t signature = bytes[510] | (static_cast<uint32_t>(bytes[511]) << 8);
    const std::wstring reason =
        from_utf8(refusal_sentence(refusal_tags::boot_signature, {trace_hex(signature)}));
    EXPECT_EQ(note, L"Not listed: garbage.img: " + reason + L'.');
    // The hint names the image by its whole path.
    EXPECT_NE(view[wc::lListNote].hint.find(from_utf8(garbage) + L": "), std::wstring::npos);
    EXPECT_TRUE(view[wc::lListNote].visible);
}

// An image this user may read but not write: a file kept unchanged by the
// host's file system (immutable), whose permissions and attributes still say
// it can be written. It is listed read-only with the reason before any task
// starts, and the action cannot be started.
TEST_F(wizard_core_pages, an_image_that_cannot_be_written_is_shown_read_only) {
#ifdef _WIN32
    // Made and made immutable by the run's setup (a Windows program cannot).
    const std::string locked =
        std::filesystem::absolute(premade("locked.img")).make_preferred().string();
    if (!std::filesystem::exists(locked)) {
        GTEST_SKIP() << "the setup could not make an immutable image here";
    }
#else
    const std::string locked = make_fat32(dir + path_separator + "locked.img", "0000CA03");
    if (fat_image::run("chattr +i " + fat_image::quote(locked)).status != 0) {
        GTEST_SKIP() << "this file system keeps no immutable files here";
    }
    struct unlock {
        std::string path;
        ~unlock() { fat_image::run("chattr -i " + fat_image::quote(path)); }
    } unlocked{locked};
#endif
    give({fat32, locked});
    walk_to_action(locked);
    // The state column and its hint of an image's row.
    const auto row_of = [&](const std::string& image) {
        const int32_t entry = view.entry_named(listed(image));
        const auto row = std::find_if(view.rows.begin(), view.rows.end(),
                                      [&](const list_row& shown) { return shown.entry == entry; });
        return row == view.rows.end() ? std::optional<list_row>() : *row;
    };
    const std::optional<list_row> shown = row_of(locked);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->columns.back(), L"read-only");
    EXPECT_NE(shown->state_hint.find(L"Read-only"), std::wstring::npos)
        << to_utf8(shown->state_hint);
    const std::vector<std::wstring>& lines = view[wc::m_info].lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        L"Access: read-only; it can be examined but not changed"),
              lines.end());
    EXPECT_EQ(view[wc::lActionNote].text.rfind(L"This volume is read-only here", 0), 0u)
        << to_utf8(view[wc::lActionNote].text);
    EXPECT_FALSE(view[wc::bUnmarkAll].enabled);
    // The writable image beside it is not read-only.
    const std::optional<list_row> writable = row_of(fat32);
    ASSERT_TRUE(writable.has_value());
    EXPECT_EQ(writable->columns.back(), L"");
}

TEST_F(wizard_core_pages, a_dropped_image_joins_the_images_given_and_is_chosen) {
    give({fat16});
    wizard_core::remember_images(images);
    core.given_images = [] { return wizard_core::remembered_images(); };
    core.FormCreate();
    core.bNextClick(wc::bNext);
    ASSERT_EQ(view.entry_named(listed(fat32)), -1);
    // Of a drop, only disk image files are taken: no folder, nothing missing.
    const std::vector<std::wstring> dropped = core.droppable_images(
        {from_utf8(dir), from_utf8(fat32), from_utf8(dir + path_separator + "missing.img")});
    ASSERT_EQ(dropped, std::vector<std::wstring>{from_utf8(fat32)});
    core.add_images(dropped);
    EXPECT_EQ(wizard_core::remembered_images(),
              (std::vector<std::wstring>{from_utf8(fat16), from_utf8(fat32)}));
    EXPECT_GE(view.entry_named(listed(fat16)), 0);
    EXPECT_EQ(view.focused, view.entry_named(listed(fat32)));
    EXPECT_EQ(core.catalogue[0].selected, view.focused);
    EXPECT_TRUE(view[wc::bNext].enabled);
    // Dropped again, an image is not given twice.
    core.add_images(dropped);
    EXPECT_EQ(wizard_core::remembered_images().size(), 2u);
    // While the list loads nothing is taken.
    view[wc::ListView1].enabled = false;
    EXPECT_TRUE(core.droppable_images({from_utf8(fat32)}).empty());
}

TEST_F(wizard_core_pages, the_backup_buttons_only_run_their_dialogs) {
    walk_to_action(fat32);
    core.Button3Click();
    EXPECT_EQ(view.proposed_file, L"bad marks of volume " + core.current_volume->serial_text);
    EXPECT_EQ(view.calls.back(), "SaveTextFileDialog1");
    core.Button4Click();
    EXPECT_EQ(view.proposed_file, L"");
    EXPECT_EQ(view.calls.back(), "OpenTextFileDialog1");
    EXPECT_TRUE(still_marked(fat32));
}

TEST_F(wizard_core_pages, the_information_page_counts_the_clusters_marked_bad) {
    core.FormCreate();
    core.bNextClick(wc::bNext);
    choose(fat32);
    core.bNextClick(wc::bNext);
    const std::vector<std::wstring>& lines = view[wc::m_info].lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Clusters marked bad: 4"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Mounted: no"), lines.end());
    EXPECT_EQ(core.shown_bad_clusters, 4);
    EXPECT_EQ(core.current_volume, &core.catalogue[core.catalogue[0].selected]);
    EXPECT_EQ(core.info_page_entries, 1);
    EXPECT_EQ(core.page_command, wc::b_kr_update_info);
    // The first option is always ticked; Do action follows it.
    EXPECT_TRUE(view[wc::CheckBox1].checked);
    EXPECT_TRUE(view[wc::bNext].enabled);
    EXPECT_EQ(view.visible_tabs(),
              tabs({wc::tWelcome, wc::TabSheet4, wc::tSelect, wc::tUnmarkAll}));
    // The options are the wizard's to set, never the user's.
    for (wc option : {wc::CheckBox1, wc::CheckBox2, wc::CheckBox3}) {
        EXPECT_FALSE(view[option].enabled) << control_name(option);
    }
    EXPECT_FALSE(view[wc::CheckBox2].checked);
    EXPECT_FALSE(view.tabs[wc::tManage]);
}

TEST_F(wizard_core_pages, the_action_frees_the_bad_marks_of_the_volume_shown) {
    const std::string card = make_fat32(dir + path_separator + "run.img", "0000CA03");
    give({card});
    // The automatic backup of the un-marking goes to a folder of this test's
    // own, not the one other test programs count backups in.
    const scoped_env state(state_variable, dir + path_separator + "state");
    log_view_append = log_to_pending;
    view.while_processing = [this] { run_dialog_to_end(view, core); };
    walk_to_action(card);
    EXPECT_FALSE(view[wc::bNext].visible);
    EXPECT_TRUE(view[wc::bClose].visible);
    EXPECT_TRUE(view[wc::bUnmarkAll].enabled);
    EXPECT_EQ(view[wc::lActionNote].text, L"");

    core.bUnmarkAllClick();
    log_view_append = nullptr;
    ASSERT_EQ(view.count("show_processing"), 1u);
    ASSERT_NE(core.current_task, nullptr);
    EXPECT_EQ(core.current_task->result.load(), 0);
    EXPECT_EQ(view.dialog_view[pc::fProcessing].text, L"Finished");
    EXPECT_EQ(view.dialog_view[pc::lProcess].text, L"100%");
    EXPECT_FALSE(view.dialog_view.log().empty());
    EXPECT_TRUE(view.dialog_view[pc::cbShowLog].checked);
    for (int64_t cluster : bad_clusters) {
        EXPECT_EQ(fat_image::read_entry(card, 0, cluster), 0u) << cluster;
    }
    // The information page is examined again on the next visit.
    EXPECT_EQ(core.info_page_entries, 0);
}

TEST_F(wizard_core_pages, a_medium_swapped_after_its_information_is_not_written) {
    const std::string card = make_fat32(dir + path_separator + "swapped.img", "0000CA01");
    give({card});
    walk_to_action(card);
    // Another card with another serial number goes in under the same name.
    std::filesystem::remove(card);
    make_fat32(card, "0000CA02");

    core.bUnmarkAllClick();
    EXPECT_EQ(view.count("message medium_changed"), 1u);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find(L"serial number 0000-CA01, now 0000-CA02"), std::wstring::npos)
        << to_utf8(view.messages[0]);
    EXPECT_EQ(view.count("show_processing"), 0u);
    EXPECT_EQ(core.current_task, nullptr);
    EXPECT_TRUE(still_marked(card));
    // The list is loaded again and the volume must be chosen again.
    EXPECT_EQ(view.page, wc::TabSheet4);
    EXPECT_EQ(view.count("fill_list"), 2u);
    EXPECT_FALSE(core.shown_volume.has_value());
    EXPECT_FALSE(view.tabs[wc::tUnmarkAll]);
}

TEST_F(wizard_core_pages, the_restart_as_administrator_ends_the_wizard_or_says_why_not) {
    core.FormCreate();
    bool hidden_while_running = false;
    wizard_core::restart_result result{false, L"The authentication was dismissed."};
    core.restart_as_administrator = [&] {
        hidden_while_running = !view[wc::fWizzard].visible;
        return result;
    };
    core.bRestartAdminClick();
    EXPECT_TRUE(hidden_while_running);
    EXPECT_TRUE(view[wc::fWizzard].visible);
    EXPECT_EQ(view.count("message restart_failed"), 1u);
    EXPECT_EQ(view.messages, std::vector<std::wstring>{result.sentence});
    EXPECT_EQ(view.count("close_window"), 0u);

    result = {true, L""};
    core.bRestartAdminClick();
    EXPECT_EQ(view.count("close_window"), 1u);
    EXPECT_EQ(view.count("message restart_failed"), 1u);
}

}  // namespace

// Two images of one label differ in the tip, which carries every cut text.
TEST(wizard_core_rows, the_tip_tells_apart_two_images_of_one_label) {
    list_row one;
    one.columns = {
        L"\\\\?\\Z:\\a\\card.img\\", L"CARD", L"FAT32", L"0000-CA21", L"Unknown", L"", L""};
    list_row two = one;
    two.columns[0] = L"\\\\?\\Z:\\b\\card.img\\";
    two.state_hint = L"Read-only: it can be examined but not changed";
    EXPECT_NE(row_tip(one), row_tip(two));
    EXPECT_EQ(row_tip(one),
              L"Root directory: \\\\?\\Z:\\a\\card.img\\\nLabel: CARD\nSerial number: 0000-CA21\n"
              L"Physical location: Unknown");
    EXPECT_EQ(row_tip(two),
              L"Root directory: \\\\?\\Z:\\b\\card.img\\\nLabel: CARD\nSerial number: 0000-CA21\n"
              L"Physical location: Unknown\nRead-only: it can be examined but not changed");
}

// Both views create every control from its row: a control without one would
// stop the program at start, a row twice would be ambiguous.
TEST(wizard_form, every_control_has_one_row_and_the_buttons_their_tab_order) {
    for (int each = 1; each < wizard_control_count; ++each) {
        const char* name = control_name(static_cast<wizard_control>(each));
        const auto rows =
            std::count_if(wizard_form().begin(), wizard_form().end(), [&](const form_control& row) {
                return std::string_view(row.name) == name;
            });
        EXPECT_EQ(rows, 1) << name;
    }
    for (wizard_control page : wizard_pages) {
        EXPECT_EQ(wizard_form_control(control_name(page)).kind, form_kind::page);
    }
    // The window's own tab order: the page control, Next, Back, Refresh, Close.
    std::vector<std::string> order;
    for (int place = 0; place < 8; ++place) {
        for (const form_control& row : wizard_form()) {
            if (row.page == nullptr && row.tab_order == place) {
                order.push_back(row.name);
            }
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"PageControl1", "bNext", "bBack", "bRefresh", "bClose"}));
    std::vector<std::string> dialog;
    for (int place = 0; place < 4; ++place) {
        for (const form_control& row : processing_form()) {
            if (row.tab_order == place) {
                dialog.push_back(row.name);
            }
        }
    }
    EXPECT_EQ(dialog, (std::vector<std::string>{"bCancel", "bPause", "bClose"}));
}
