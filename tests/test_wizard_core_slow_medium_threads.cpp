// The wizard on a medium whose every read is slow (a FUSE file that holds each
// read until the test lets it go): the window goes on taking input while the
// list loads, while the bad clusters are counted and while the volume is
// examined again before the action; the count can be cancelled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/wide_text.h"
#include "support/eio_fuse_mount.h"
#include "support/fat_image.h"
#include "support/recording_views.h"
#include "task/task_runner.h"
#include "volume/volume_catalogue.h"

namespace {

using wc = wizard_control;

const std::vector<int64_t> bad_clusters{100, 101, 5000, 70000};

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

struct wizard_core_slow_medium : ::testing::Test {
    std::string dir = fat_image::temp_dir("slow_medium");
    std::string backing = dir + "/card.img";
    std::string gate = dir + "/gate";
    std::unique_ptr<fuse_image> served;
    recording_wizard_view view;
    wizard_core core{view};

    // What the window saw each time it took input while the medium was read.
    int answered_in_read = 0;
    int answered_with_inputs_held = 0;

    void SetUp() override {
        ASSERT_EQ(fat_image::make(backing, 40000, 1, "-n CARD -i 0000CA01").status, 0);
        ASSERT_TRUE(fat_image::mark_bad(backing, bad_clusters));
        ::mkdir(gate.c_str(), 0755);
        open_gate();
        served = std::make_unique<fuse_image>(backing, dir + "/mnt",
                                              std::vector<std::string>{"--slow", gate});
        if (!served->usable()) {
            GTEST_SKIP() << served->reason();
        }
        view.attach(core);
        const std::vector<std::wstring> images{from_utf8(served->image())};
        core.given_images = [images] { return images; };
        set_catalogue_images(images);
    }
    void TearDown() override { set_catalogue_images({}); }

    // Reads answer at once while the gate is open; else each read waits.
    void open_gate() { fat_image::run("touch " + fat_image::quote(gate + "/open")); }
    void close_gate() { ::unlink((gate + "/open").c_str()); }
    bool read_under_way() const { return exists(gate + "/reading"); }

    // On each turn of the window's message loop: a read held by the file
    // system means the window answered in the middle of it.
    void answer_pings(const std::function<void()>& in_read = {}) {
        view.on_messages = [this, in_read] {
            if (!read_under_way()) {
                return;
            }
            ++answered_in_read;
            if (!view[wc::bRefresh].enabled && !view[wc::bNext].enabled &&
                !view[wc::bBack].enabled && !view[wc::PageControl1].enabled) {
                ++answered_with_inputs_held;
            }
            if (in_read) {
                in_read();
            }
            open_gate();
        };
    }

    int32_t listed_entry() const { return view.entry_named(from_utf8(served->image() + "/")); }

    void walk_to_list() {
        core.FormCreate();
        core.bNextClick(wc::bNext);
        ASSERT_EQ(view.page, wc::TabSheet4);
    }
    void choose_card() {
        view.focused = listed_entry();
        ASSERT_GE(view.focused, 0);
        core.ListView1SelectItem(true, view.focused, true);
    }
    bool info_says(const std::wstring& line) {
        const std::vector<std::wstring>& lines = view[wc::m_info].lines;
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(wizard_core_slow_medium, the_list_loads_while_the_window_takes_input) {
    close_gate();
    // A page chosen while the list loads is refused: the list page stays.
    answer_pings([this] {
        view.page = wc::tWelcome;
        core.page_chosen();
    });
    walk_to_list();
    EXPECT_GE(answered_in_read, 1);
    EXPECT_EQ(answered_with_inputs_held, answered_in_read);
    EXPECT_EQ(view.page, wc::TabSheet4);
    EXPECT_GE(listed_entry(), 0);
    // The inputs held during the load are given back.
    EXPECT_TRUE(view[wc::bRefresh].enabled);
    EXPECT_TRUE(view[wc::bBack].enabled);
    EXPECT_TRUE(view[wc::PageControl1].enabled);
    EXPECT_TRUE(view[wc::ListView1].enabled);
}

TEST_F(wizard_core_slow_medium, the_count_can_be_cancelled_and_counted_again) {
    walk_to_list();
    choose_card();
    close_gate();
    bool cancel_shown = false;
    bool refused_close = false;
    answer_pings([&] {
        if (view[wc::Panel3].visible && view[wc::bCancelCount].visible &&
            view[wc::bCancelCount].enabled && !cancel_shown) {
            cancel_shown = true;
            // Closing the window while the medium is read is refused with
            // a reason.
            refused_close = !core.close_requested();
            core.bCancelCountClick();
        }
    });
    core.bNextClick(wc::bNext);
    ASSERT_EQ(view.page, wc::tSelect);
    EXPECT_GE(answered_in_read, 1);
    EXPECT_EQ(answered_with_inputs_held, answered_in_read);
    EXPECT_TRUE(cancel_shown);
    EXPECT_TRUE(refused_close);
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_TRUE(info_says(L"Clusters marked bad: not counted; the count was cancelled"));
    EXPECT_EQ(core.shown_bad_clusters, -1);
    EXPECT_FALSE(view[wc::Panel3].visible);
    EXPECT_FALSE(view[wc::bCancelCount].visible);
    // Back, Next, Refresh and the tabs answer again.
    for (wc input : {wc::bBack, wc::bNext, wc::bRefresh, wc::PageControl1}) {
        EXPECT_TRUE(view[input].enabled) << control_name(input);
    }
    EXPECT_TRUE(core.close_requested());

    // Refresh counts again, to the end this time.
    view.on_messages = {};
    open_gate();
    core.bRefreshClick();
    EXPECT_TRUE(info_says(L"Clusters marked bad: 4"));
    EXPECT_EQ(core.shown_bad_clusters, 4);
}

TEST_F(wizard_core_slow_medium, the_volume_is_examined_again_beside_the_window) {
    walk_to_list();
    choose_card();
    core.bNextClick(wc::bNext);
    ASSERT_EQ(view.page, wc::tSelect);
    core.bNextClick(wc::bNext);
    ASSERT_EQ(view.page, wc::tUnmarkAll);
    ASSERT_TRUE(view[wc::bUnmarkAll].enabled);

    close_gate();
    bool action_held = false;
    answer_pings([&] { action_held = !view[wc::bUnmarkAll].enabled; });
    core.bUnmarkAllClick();
    EXPECT_GE(answered_in_read, 1);
    EXPECT_EQ(answered_with_inputs_held, answered_in_read);
    EXPECT_TRUE(action_held);
    // The same medium: the dialog comes up.
    EXPECT_EQ(view.count("show_processing"), 1u);
}

}  // namespace
