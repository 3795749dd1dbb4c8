// The task runner across real threads: a worker created waiting, resumed,
// paused, cancelled, and its result published through `finished`.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/command_line_split.h"
#include "engine/wide_text.h"
#include "task/task_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;

// Waits for a condition that another thread brings about, within a generous
// bound so that a hang fails the test rather than the run.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Fixture that shares one image across the whole suite. The image is made once in SetUpTestSuite
// and deleted in TearDownTestSuite, and SetUp marks its clusters bad again before every test.
class runner : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = fat_image::temp_dir("runner");
        // The path is a heap-allocated static so that it exists before the first test and can be
        // reset to null after the last one. SetUp refuses to run while it is null.
        image_path = new std::string(dir + "/vol.img");
        auto made = fat_image::make(*image_path, 40 * 1024);
        ASSERT_EQ(made.status, 0) << made.output;
    }
    static void TearDownTestSuite() {
        delete image_path;
        image_path = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(image_path, nullptr);
        auto geo = fat_image::read_layout(*image_path);
        ASSERT_TRUE(geo.has_value());
        // FAT data clusters are numbered from 2, so the last one is count_of_clusters + 1. For
        // example, 1000 clusters run from 2 to 1001.
        last_cluster = geo->count_of_clusters + 1;
        // Tests that mark clusters as good clear these marks on the shared image, so each test
        // puts clusters 300, 301 and 30000 back to bad before it starts.
        ASSERT_TRUE(fat_image::mark_bad(*image_path, {300, 301, 30000}));
    }

    std::wstring on_volume(const std::wstring& head) const {
        // The image path is quoted so that a path with spaces stays one word when the command text
        // is split.
        return head + L" on volume " + quote_for_split(from_utf8(*image_path));
    }

    // Resumes the waiting worker and polls until it reports finished before calling wait_for_task.
    // A worker that hangs therefore fails the assertion within the polling bound.
    static void run_to_end(Ttask_mark& task) {
        resume_task(task);
        ASSERT_TRUE(eventually([&] { return task_finished(task); }));
        wait_for_task(task);
    }

    // Reads the entry from FAT copy 0 and masks it to the low 28 bits a FAT32 entry uses. An entry
    // that cannot be read counts as 0, which is not bad.
    bool bad(int64_t cluster) const {
        return (fat_image::read_entry(*image_path, 0, cluster).value_or(0) & 0x0FFFFFFF) ==
               0x0FFFFFF7;
    }

    static std::string* image_path;
    int64_t last_cluster = 0;
};

std::string* runner::image_path = nullptr;

TEST_F(runner, the_main_action_runs_to_the_end_and_publishes_its_result) {
    log_capture log;
    task_options options;
    // With pacing off, the worker walks without delays. The cancel test further down keeps the
    // default pacing so that its cancel lands while the worker is still being paced.
    options.pace = false;
    auto task = create_task(on_volume(L"j --mark as good all"), options);
    ASSERT_NE(task, nullptr);
    // Nothing runs before the resume.
    std::this_thread::sleep_for(100ms);
    // Both finished and percent are still 0 after the sleep, which shows the task was created
    // waiting.
    EXPECT_EQ(task->finished.load(), 0);
    EXPECT_EQ(task->progress.percent(), 0);

    run_to_end(*task);
    EXPECT_EQ(task->result.load(), 0);
    EXPECT_EQ(task->finished.load(), 1);
    EXPECT_EQ(task->progress.percent(), 100);
    EXPECT_FALSE(bad(300));
    EXPECT_FALSE(bad(30000));
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    // The second-to-last log line names the range from 2 to last_cluster, the whole data area.
    // With 1000 clusters it reads ";2-1001" followed by a tab and the message.
    EXPECT_EQ(lines[lines.size() - 2], ";2-" + std::to_string(last_cluster) +
                                           "\t; clusters are marked as good successfully.");
    // The three clusters freed are the three that SetUp marked bad.
    EXPECT_EQ(lines.back(),
              ";3 clusters freed, 0 kept because the file system refers to them, 0 bad marks were "
              "in one FAT copy only");
}

TEST_F(runner, results_of_tasks_that_do_not_mark) {
    // Each row pairs a command text with the result it should give and whether it opens the image.
    struct row {
        std::wstring text;
        int64_t result;
        bool opens_volume;
    };
    const std::vector<row> rows = {
        {L"j cluster 5", 1, false},                     // no command: nothing opened
        {on_volume(L"j --mark as free all"), 0, true},  // opened and closed, nothing marked
        {on_volume(L"j --mark as allocated all"), 0, true},
        {on_volume(L"j --mark as good cluster @list.txt"), 0, true},  // no range to hand out
    };
    for (const auto& r : rows) {
        log_capture log;
        task_options options;
        options.pace = false;
        auto task = create_task(r.text, options);
        ASSERT_NE(task, nullptr) << to_utf8(r.text);
        run_to_end(*task);
        EXPECT_EQ(task->result.load(), r.result) << to_utf8(r.text);
        // Cluster 300 is still bad after every row, which shows that none of these texts marks
        // anything.
        EXPECT_TRUE(bad(300)) << to_utf8(r.text);
        // An opened image says on the debug output that it has no physical disk.
        bool opened = false;
        for (const auto& line : log.debug_lines()) {
            // This flag stays true once any debug line reports the unresolved physical media.
            opened = opened || line == "Cant resolve physical media";
        }
        EXPECT_EQ(opened, r.opens_volume) << to_utf8(r.text);
    }
}

TEST_F(runner, a_text_that_fails_its_check_makes_no_task) {
    log_capture log;
    EXPECT_EQ(create_task(on_volume(L"j --mark cluster 5")), nullptr);
    EXPECT_EQ(create_task(L"j --mark --mark"), nullptr);
    EXPECT_EQ(create_task(L"j"), nullptr);
    ASSERT_FALSE(log.lines().empty());
    // Only the last call, the bare "j", decides this final line, because each refused text writes
    // its own lines first.
    EXPECT_EQ(log.lines().back(), "Command is missing (--mark, -backup)");
}

TEST_F(runner, an_unopenable_volume_gives_minus_one_and_no_log_line_after_the_check) {
    const std::string dir = fat_image::temp_dir("runner-zero");
    const std::string empty = dir + "/empty.img";
    // A zero-byte file passes the command check but cannot be opened as a volume.
    ASSERT_TRUE(std::ofstream(empty, std::ios::binary).good());
    log_capture log;
    task_options options;
    options.pace = false;
    auto task = create_task(L"j --mark as good all on volume " + quote_for_split(from_utf8(empty)),
                            options);
    ASSERT_NE(task, nullptr);
    run_to_end(*task);
    EXPECT_EQ(task->result.load(), -1);
    ASSERT_FALSE(log.lines().empty());
    // The result is -1, yet the log still ends with the check's "Success.". Nothing is logged once
    // the open fails.
    EXPECT_EQ(log.lines().back(), "Success.");
}

TEST_F(runner, a_pause_holds_the_worker_and_continue_lets_it_finish) {
    log_capture log;
    task_options options;
    options.pace = false;
    auto task = create_task(on_volume(L"j --mark as good all"), options);
    ASSERT_NE(task, nullptr);
    // The pause is requested before the resume, so the worker stops before its walk begins.
    task->progress.pause_requested.store(1);
    resume_task(*task);
    ASSERT_TRUE(eventually([&] { return task->progress.paused.load() == 1; }));
    // The percent is recorded once the worker is paused. After 200 ms it must be unchanged and the
    // task still unfinished.
    const long double held_at = task->progress.percent();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(task->finished.load(), 0);
    EXPECT_EQ(task->progress.percent(), held_at);
    EXPECT_TRUE(bad(300));  // the walk has not begun

    // Clearing the request lets the paused worker go on and finish normally.
    task->progress.pause_requested.store(0);
    ASSERT_TRUE(eventually([&] { return task_finished(*task); }));
    wait_for_task(*task);
    EXPECT_EQ(task->progress.paused.load(), 0);
    EXPECT_EQ(task->result.load(), 0);
    EXPECT_FALSE(bad(300));
}

TEST_F(runner, a_cancel_during_the_pacing_stops_the_walk_at_its_first_report) {
    log_capture log;
    auto task = create_task(on_volume(L"j --mark as good all"));  // paced, as in the wizard
    ASSERT_NE(task, nullptr);
    resume_task(*task);
    // The cancel is set right after the resume, while the paced worker is still in its pacing. The
    // walk then stops at its first report with result -5.
    task->progress.cancel_requested.store(1);
    ASSERT_TRUE(eventually([&] { return task_finished(*task); }));
    wait_for_task(*task);
    EXPECT_EQ(task->result.load(), -5);
    EXPECT_TRUE(bad(300));
    // Both FAT copies still match after the cancel.
    EXPECT_TRUE(fat_image::fats_equal(*image_path));
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], ";Error {BB6B0867-B83B-47d2-B949-3F319F043370}");
    EXPECT_EQ(lines[lines.size() - 2], ";Process aborted by user2");
    EXPECT_EQ(lines.back(), ";0 clusters freed before the cancel");
}

TEST_F(runner, a_record_dropped_before_its_resume_ends_its_thread_unrun) {
    task_options options;
    options.pace = false;
    for (int i = 0; i < 2; ++i) {
        auto task = create_task(on_volume(L"j --mark as good all"), options);
        ASSERT_NE(task, nullptr);
        // Dropping the record before any resume must not run the action, so cluster 300 stays bad
        // after both rounds.
        task.reset();  // joins the waiting thread without running it
    }
    EXPECT_TRUE(bad(300));
}

}  // namespace
