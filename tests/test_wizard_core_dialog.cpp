// The progress dialog's behaviour without a toolkit: the log's sizes, pause,
// continue and cancel, how a task's end is shown, stop signals and closing.
// The task records are made by hand; no worker runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/recording_views.h"
#include "task/task_runner.h"
#include "ui/core/debug_capture.h"

namespace {

using pc = processing_control;

struct wizard_core_dialog : ::testing::Test {
    std::unique_ptr<Ttask_mark> slot;
    recording_processing_view view;
    processing_core core{view, slot};

    wizard_core_dialog() {
        view.core = &core;
        core.start();
    }
    // A task as the wizard hands it over, shown as the action page shows it.
    Ttask_mark& show_task() {
        slot = std::make_unique<Ttask_mark>();
        core.start_on_show();
        core.shown(false);
        return *slot;
    }
    void finish(int64_t result) {
        slot->result.store(result);
        slot->finished.store(1);
        core.tProcessHookTimer();
    }
};

constexpr int log_hidden = processing_core::log_top;
constexpr int log_designed = processing_core::log_top + processing_core::log_height + 8;

TEST_F(wizard_core_dialog, show_log_sizes_the_dialog_and_keeps_the_users_height) {
    EXPECT_TRUE(view.timer_running);
    core.FormShow();
    EXPECT_EQ(view.width, processing_core::designed_width);
    EXPECT_FALSE(view[pc::mLog].visible);
    EXPECT_EQ(view.height, log_hidden);
    // Without the log there is nothing to grow.
    EXPECT_EQ(view.minimum_height, log_hidden);
    EXPECT_EQ(view.maximum_height, log_hidden);

    view.set_checked(pc::cbShowLog, true);  // the user ticks Show Log
    EXPECT_TRUE(view[pc::mLog].visible);
    EXPECT_EQ(view.height, log_designed);
    EXPECT_EQ(view.maximum_height, -1);
    EXPECT_LT(view.minimum_height, log_designed);
    EXPECT_GT(view.minimum_height, log_hidden);

    // The user's height comes back with the log, not the dialog's own sizing.
    view.user_resizes(400);
    view.set_checked(pc::cbShowLog, false);
    EXPECT_EQ(view.height, log_hidden);
    view.set_checked(pc::cbShowLog, true);
    EXPECT_EQ(view.height, 400);

    // The next task opens in the designed sizes again.
    view.width = 700;
    core.start_on_show();
    core.shown(false);
    EXPECT_EQ(view.width, processing_core::designed_width);
    EXPECT_EQ(view.height, log_hidden);
    view.set_checked(pc::cbShowLog, true);
    EXPECT_EQ(view.height, log_designed);
}

TEST_F(wizard_core_dialog, a_show_by_the_system_does_not_start_the_task_again) {
    core.start_on_show();
    core.shown(true);  // restored after it was minimised
    EXPECT_TRUE(view[pc::bClose].enabled);
    Ttask_mark& task = show_task();
    EXPECT_FALSE(view[pc::bClose].enabled);
    view.set_enabled(pc::bClose, true);
    core.shown(false);  // no start pending any more
    EXPECT_TRUE(view[pc::bClose].enabled);
    EXPECT_EQ(task.progress.cancel_requested.load(), 0);
}

TEST_F(wizard_core_dialog, pause_and_continue_follow_the_worker) {
    Ttask_mark& task = show_task();
    core.tProcessHookTimer();
    EXPECT_EQ(view[pc::bPause].text, L"Pause");
    EXPECT_TRUE(view[pc::bPause].enabled);
    EXPECT_TRUE(view[pc::bCancel].enabled);
    EXPECT_FALSE(view[pc::bClose].enabled);
    EXPECT_FALSE(core.FormCloseQuery());

    core.bPauseClick();
    EXPECT_EQ(task.progress.pause_requested.load(), 1);
    // The caption follows the worker's state, not the request.
    core.tProcessHookTimer();
    EXPECT_EQ(view[pc::bPause].text, L"Pause");
    task.progress.paused.store(1);
    core.tProcessHookTimer();
    EXPECT_EQ(view[pc::bPause].text, L"Continue");

    core.bPauseClick();
    EXPECT_EQ(task.progress.pause_requested.load(), 0);
    task.progress.paused.store(0);
    core.tProcessHookTimer();
    EXPECT_EQ(view[pc::bPause].text, L"Pause");
}

struct cancel_case {
    const char* name;
    bool paused_before;
    bool answer_yes;
};

class wizard_core_cancel : public wizard_core_dialog,
                           public ::testing::WithParamInterface<cancel_case> {};

TEST_P(wizard_core_cancel, the_question_pauses_and_only_yes_cancels) {
    const cancel_case& c = GetParam();
    Ttask_mark& task = show_task();
    task.progress.paused.store(c.paused_before ? 1 : 0);
    task.progress.pause_requested.store(c.paused_before ? 1 : 0);
    int paused_while_asked = -1;
    view.while_asked = [&] { paused_while_asked = task.progress.pause_requested.load(); };
    view.answers.push_back(c.answer_yes);

    core.bCancelClick();
    ASSERT_EQ(view.boxes, std::vector<std::string>{"abort_question"});
    EXPECT_EQ(paused_while_asked, 1);
    EXPECT_EQ(task.progress.cancel_requested.load(), c.answer_yes ? 1 : 0);
    // A pause the user made stays; the question's own ends with it.
    EXPECT_EQ(task.progress.pause_requested.load(), c.paused_before ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(cases, wizard_core_cancel,
                         ::testing::Values(cancel_case{"running_no", false, false},
                                           cancel_case{"running_yes", false, true},
                                           cancel_case{"paused_no", true, false},
                                           cancel_case{"paused_yes", true, true}),
                         [](const ::testing::TestParamInfo<cancel_case>& info) {
                             return info.param.name;
                         });

struct end_case {
    const char* name;
    int64_t result;
    // The log's last lines after the task's own.
    std::vector<std::wstring> tail;
    bool error_shown;
};

class wizard_core_task_end : public wizard_core_dialog,
                             public ::testing::WithParamInterface<end_case> {};

TEST_P(wizard_core_task_end, the_log_ends_with_the_note_and_the_reason) {
    const end_case& c = GetParam();
    show_task();
    core.closing_note = L"The volume stays unmounted (it was mounted at /media/card).";
    core.append_log_line(L"a line of the task");
    finish(c.result);

    EXPECT_EQ(view[pc::fProcessing].text, L"Finished");
    EXPECT_EQ(view[pc::Label2].text, L"Ready");
    EXPECT_FALSE(view[pc::bPause].enabled);
    EXPECT_FALSE(view[pc::bCancel].enabled);
    EXPECT_TRUE(view[pc::bClose].enabled);
    EXPECT_TRUE(view[pc::bClose].is_default);
    EXPECT_FALSE(view[pc::bPause].is_default);
    std::vector<std::wstring> expected{L"a line of the task"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(view.log(), expected);
    // The outcome is in view at the end of every run; after a failure the
    // log cannot be hidden.
    EXPECT_TRUE(view[pc::cbShowLog].checked);
    EXPECT_TRUE(view[pc::mLog].visible);
    EXPECT_EQ(view[pc::cbShowLog].enabled, !c.error_shown);
    EXPECT_EQ(view[pc::lProcess].text == L"Error! See log", c.error_shown);

    // Later ticks add nothing.
    core.tProcessHookTimer();
    EXPECT_EQ(view.log(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, wizard_core_task_end,
    ::testing::Values(end_case{"done",
                               0,
                               {L"The volume stays unmounted (it was mounted at /media/card)."},
                               false},
                      // A cancel's log ends with the engine's count line, and its end is
                      // shown as the end of a task that did not complete.
                      end_case{"cancelled", task_result_cancelled, {}, true},
                      end_case{"not_opened",
                               task_result_not_opened,
                               {L"The volume stays unmounted (it was mounted at /media/card).",
                                L"Reason: the volume cannot be opened."},
                               true}),
    [](const ::testing::TestParamInfo<end_case>& info) { return info.param.name; });

// A reason ends in one full stop, whether or not the system's message that
// ends it brings its own.
TEST(wizard_core_reason_line, ends_in_one_full_stop) {
    const struct {
        std::string sentence;
        std::string line;
    } cases[] = {
        {"the volume cannot be opened", "Reason: the volume cannot be opened."},
        {"the volume cannot be opened: Access denied.",
         "Reason: the volume cannot be opened: Access denied."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reason_line(c.sentence), c.line) << c.sentence;
    }
}

TEST_F(wizard_core_dialog, closing_is_refused_and_said_while_the_task_runs) {
    show_task();
    EXPECT_FALSE(core.close_requested());
    EXPECT_EQ(view.boxes, std::vector<std::string>{"close_refused"});
    // Escape asks to cancel; Enter pauses.
    core.escape_pressed();
    EXPECT_EQ(view.boxes.back(), "abort_question");
    core.enter_pressed();
    EXPECT_EQ(slot->progress.pause_requested.load(), 1);
    EXPECT_EQ(view.closed_with, 0);

    finish(task_result_cancelled);
    EXPECT_TRUE(core.close_requested());
    EXPECT_EQ(view.boxes.size(), 2u);
    core.enter_pressed();
    EXPECT_EQ(view.closed_with, 1);
}

TEST_F(wizard_core_dialog, a_stop_signal_cancels_and_ends_after_the_write_back) {
    Ttask_mark& task = show_task();
    // The signal comes while the abort question is on show.
    view.while_asked = [&] { core.stop_requested(15); };
    core.bCancelClick();
    EXPECT_EQ(task.progress.cancel_requested.load(), 1);
    EXPECT_EQ(view.count_calls("dismiss_box"), 1u);
    EXPECT_EQ(view.ended_with, 0);
    core.tProcessHookTimer();
    EXPECT_EQ(view.ended_with, 0);  // the worker has not written back yet
    finish(task_result_cancelled);
    EXPECT_EQ(view.ended_with, 128 + 15);
}

TEST_F(wizard_core_dialog, a_stop_signal_without_a_running_task_ends_at_once) {
    core.stop_requested(2);
    EXPECT_EQ(view.ended_with, 128 + 2);
}

}  // namespace
