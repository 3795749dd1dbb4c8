// The wizard's "Unmark all bad" on drive X:, answered as Windows answers for
// a card in a card reader (answering_drive, its medium a FAT32 image): the
// drive is listed with its disk, and the action frees the marks, whether the
// volume walk lists the drive or only the drive letters show it (as Wine
// shows a drive mapped to a device). A drive-letter entry is examined again
// as the drive it is, not taken for a medium that has changed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "answering_drive.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "../support/dialog_loop.h"
#include "../support/fat_image.h"
#include "../support/recording_views.h"
#include "../support/scoped_env.h"
#include "task/task_runner.h"
#include "volume/volume_catalogue.h"

namespace {

using wc = wizard_control;
using pc = processing_control;

const std::vector<int64_t> bad_clusters{100, 101, 5000, 70000};
const std::wstring card_guid = L"\\\\?\\Volume{5eed0c4a-0000-4000-8000-00000000c0de}\\";

struct walk_case {
    const char* name;
    bool listed_by_the_walk;  // false: only the drive letters show it
    std::wstring row;         // the row's volume name
};

void PrintTo(const walk_case& c, std::ostream* out) {
    *out << c.name;
}

const walk_case walk_cases[] = {
    {"listed_by_the_volume_walk", true, card_guid},
    {"shown_by_its_drive_letter_only", false, L"\\\\.\\X:\\"},
};

class wizard_answered_drive : public ::testing::TestWithParam<walk_case> {
protected:
    void SetUp() override {
        dir_ = std::filesystem::absolute(fat_image::temp_dir("wizard_answered"))
                   .make_preferred()
                   .string();
        image_ = dir_ + "\\card.img";
        ASSERT_EQ(fat_image::make(image_, 40000, 1).status, 0);
        ASSERT_TRUE(fat_image::mark_bad(image_, bad_clusters));
    }

    answers::drive card(bool listed) const {
        const int64_t length = static_cast<int64_t>(std::filesystem::file_size(image_));
        constexpr int64_t start = 8192 * 512;
        answers::drive d;
        d.medium = from_utf8(image_);
        d.volume_guid = listed ? card_guid : std::wstring();
        d.length = length;
        d.extents = {{2, start, length}};
        d.partition = answers::mbr_partition(start, length, 1, 0x0C);
        d.disk_number = 2;
        d.disk_serial = "058F63666485";
        d.disk_size = start + length;
        return d;
    }

    std::string dir_;
    std::string image_;
    recording_wizard_view view;
    wizard_core core{view};
};

TEST_P(wizard_answered_drive, unmark_all_bad_frees_the_marks_of_drive_x) {
    const walk_case& c = GetParam();
    answers::answering_drive system(card(c.listed_by_the_walk));
    const scoped_env state("LOCALAPPDATA", dir_ + "\\state");
    view.attach(core);
    core.given_images = [] { return std::vector<std::wstring>{}; };
    set_catalogue_images({});
    log_view_append = log_to_pending;
    view.while_processing = [this] { run_dialog_to_end(view, core); };

    core.FormCreate();
    core.bNextClick(wc::bNext);
    view.focused = view.entry_named(c.row);
    ASSERT_GE(view.focused, 0) << "no row for X:";
    for (const list_row& row : view.rows) {
        if (row.entry == view.focused) {
            EXPECT_EQ(row.columns[0], L"X:\\");
            EXPECT_EQ(row.columns[4], L"\\\\.\\PHYSICALDRIVE2");
        }
    }
    core.ListView1SelectItem(true, view.focused, true);
    core.bNextClick(wc::bNext);
    ASSERT_EQ(view.page, wc::tSelect);
    core.bNextClick(wc::bNext);
    ASSERT_EQ(view.page, wc::tUnmarkAll);

    core.bUnmarkAllClick();
    log_view_append = nullptr;
    EXPECT_EQ(view.count("message medium_changed"), 0u)
        << (view.messages.empty() ? std::string() : to_utf8(view.messages[0]));
    ASSERT_EQ(view.count("show_processing"), 1u);
    ASSERT_NE(core.current_task, nullptr);
    EXPECT_EQ(core.current_task->result.load(), 0);
    EXPECT_EQ(view.dialog_view[pc::fProcessing].text, L"Finished");
    for (int64_t cluster : bad_clusters) {
        EXPECT_EQ(fat_image::read_entry(image_, 0, cluster), 0u) << cluster;
        EXPECT_EQ(fat_image::read_entry(image_, 1, cluster), 0u) << cluster;
    }
    EXPECT_EQ(system.locks_held(), 0);
}

INSTANTIATE_TEST_SUITE_P(drives, wizard_answered_drive, ::testing::ValuesIn(walk_cases),
                         [](const ::testing::TestParamInfo<walk_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
