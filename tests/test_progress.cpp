// Progress objects: weights, fractions, percentages, and the request flags as
// seen from one thread.
#include <gtest/gtest.h>

#include <string>

#include "engine/progress.h"
#include "task/task_mark.h"
#include "tests/support/row_name.h"

namespace {

struct percent_case {
    const char* name;
    int64_t total, done, step, from, to, position;
    double fraction;
    double percent;
};

class progress_figures : public testing::TestWithParam<percent_case> {};

TEST_P(progress_figures, give_this_fraction_and_percent) {
    const percent_case& c = GetParam();
    Tprocess p;
    p.reset();
    p.set_total_weight(c.total);
    p.done_weight = c.done;
    p.set_step_weight(c.step);
    p.set_range(c.from, c.to);
    p.position = c.position;
    EXPECT_NEAR(static_cast<double>(p.step_fraction()), c.fraction, 1e-9);
    EXPECT_NEAR(static_cast<double>(p.percent()), c.percent, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    figures, progress_figures,
    testing::Values(
        // Halfway through the pacing step of a running task.
        percent_case{"pacing_half", 10300, 0, 300, 0, 30, 15, 15.0 / 31 * 300,
                     15.0 / 31 * 300 / 10300 * 100},
        percent_case{"at_range_end_whole_weight", 10300, 0, 300, 0, 30, 30, 300,
                     300.0 / 10300 * 100},
        percent_case{"past_range_end_whole_weight", 10300, 0, 300, 0, 30, 99, 300,
                     300.0 / 10300 * 100},
        percent_case{"at_range_start_nothing", 10300, 0, 300, 0, 30, 0, 0, 0},
        percent_case{"before_range_start_nothing", 10300, 300, 10000, 2, 1000, -5, 0,
                     300.0 / 10300 * 100},
        // A reversed range: the position lies after the end and earns it all...
        percent_case{"reversed_range_past_end", 10000, 0, 1000, 10, 5, 7, 1000, 10},
        // ...and a degenerate range divides by one.
        percent_case{"one_value_range", 10000, 0, 1000, 4, 4, 4, 1000, 10},
        percent_case{"clusters_step", 10300, 300, 10000, 2, 1001, 502, 500.0 / 1000 * 10000,
                     (5000.0 + 300) / 10300 * 100},
        percent_case{"no_step_under_way", 10300, 300, 0, 0, 30, 15, 0, 300.0 / 10300 * 100},
        percent_case{"all_done", 10300, 10300, 0, 0, 0, 0, 0, 100},
        percent_case{"more_than_all_done", 10300, 20000, 0, 0, 0, 0, 0, 100},
        percent_case{"negative_done_floors_at_zero", 10000, -500, 0, 0, 0, 0, 0, 0},
        percent_case{"whole_volume_range", 10000, 0, 10000, 2, 268435456, 134217729,
                     134217727.0 / 268435455 * 10000, 134217727.0 / 268435455 * 100}),
    row_name());

TEST(progress, pacing_figure_is_about_1_41_percent) {
    Tprocess p;
    p.reset();
    p.set_total_weight(10300);
    p.set_step_weight(300);
    p.set_range(0, 30);
    p.set_position(15);
    EXPECT_NEAR(static_cast<double>(p.percent()), 1.41, 0.005);
}

TEST(progress, a_fresh_task_record_is_at_zero_percent) {
    Ttask_mark task;
    EXPECT_EQ(task.progress.percent(), 0);
    EXPECT_EQ(task.progress.total_weight, 10000);
    EXPECT_EQ(task.progress.done_weight, 0);
    EXPECT_EQ(task.progress.step_weight, 0);
    EXPECT_EQ(task.progress.is_default(), 0);
    EXPECT_EQ(task.progress.guard, 0u);
}

TEST(progress, construction_before_reset_weighs_one_whole_step) {
    Tprocess p;
    EXPECT_EQ(p.step_weight, 10000);
    EXPECT_EQ(p.total_weight, 10000);
    EXPECT_EQ(p.pause_requested, 0);
    EXPECT_EQ(p.paused, 0);
    EXPECT_EQ(p.cancel_requested, 0);
}

TEST(progress, step_done_keeps_the_weight_and_starts_from_nothing) {
    Tprocess p;
    p.reset();
    p.set_total_weight(10300);
    p.set_step_weight(300);
    p.set_range(0, 30);
    p.set_position(30);
    EXPECT_EQ(p.step_done(), 0);
    EXPECT_EQ(p.done_weight, 300);
    EXPECT_EQ(p.step_fraction(), 0);
    EXPECT_NEAR(static_cast<double>(p.percent()), 300.0 / 10300 * 100, 1e-9);
    p.set_step_weight(10000);
    p.set_range(2, 101);
    EXPECT_EQ(p.position, 2);
    EXPECT_EQ(p.step_fraction(), 0);
    p.set_position(101);
    EXPECT_EQ(p.step_done(), 0);
    EXPECT_EQ(p.done_weight, 10300);
    EXPECT_EQ(p.percent(), 100);
    p.reset();
    EXPECT_EQ(p.done_weight, 0);
    EXPECT_EQ(p.total_weight, 10000);
    EXPECT_EQ(p.percent(), 0);
}

TEST(progress, a_cancel_is_final_and_beats_a_pause) {
    Tprocess p;
    p.reset();
    EXPECT_EQ(p.set_position(1), 0);
    p.cancel_requested = 1;
    p.pause_requested = 1;  // would hold the worker forever if it counted
    EXPECT_EQ(p.set_position(2), -1);
    EXPECT_EQ(p.step_done(), -1);
    EXPECT_EQ(p.wait_while_paused(), -1);
    EXPECT_EQ(p.paused, 0);
    EXPECT_EQ(p.position, 2);
    p.pause_requested = 0;
    EXPECT_EQ(p.set_position(3), -1);
}

TEST(progress, the_plain_object_does_nothing) {
    Tprocessbase plain;
    EXPECT_EQ(plain.is_default(), 1);
    EXPECT_EQ(plain.guard, Tprocessbase::default_guard);
    plain.set_step_weight(500);
    plain.set_range(0, 10);
    EXPECT_EQ(plain.set_position(5), 0);
    EXPECT_EQ(plain.step_done(), 0);
    EXPECT_EQ(plain.step_fraction(), 0);
    EXPECT_EQ(plain.percent(), 0);
    plain.reset();
    EXPECT_EQ(plain.is_default(), 1);

    // Through the base interface a Tprocess answers as itself.
    Tprocess real;
    Tprocessbase& base = real;
    EXPECT_EQ(base.is_default(), 0);
    base.reset();
    base.set_step_weight(10000);
    base.set_range(0, 9);
    base.set_position(9);
    EXPECT_EQ(base.percent(), 100);
}

}  // namespace
