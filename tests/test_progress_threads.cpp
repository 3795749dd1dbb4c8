// Pause, continue and cancel between a worker thread that reports progress and
// a second thread that requests, as the processing dialog does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/progress.h"

namespace {

void nap() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A worker walking positions 0, 1, 2 ... until a report answers non-zero.
class walking_worker {
public:
    explicit walking_worker(Tprocess& progress, bool with_steps = false)
        : progress_(progress), thread_([this, with_steps] { walk(with_steps); }) {}
    ~walking_worker() {
        if (thread_.joinable()) {
            progress_.cancel_requested = 1;
            thread_.join();
        }
    }
    void join() { thread_.join(); }

    int64_t last_position() const { return last_.load(); }
    int32_t last_answer() const { return answer_.load(); }

    void wait_until_past(int64_t position) const {
        while (last_.load() <= position) {
            nap();
        }
    }

private:
    void walk(bool with_steps) {
        progress_.reset();
        progress_.set_step_weight(10000);
        progress_.set_range(0, INT64_MAX);
        for (int64_t i = 0;; ++i) {
            last_.store(i);
            int32_t answer = progress_.set_position(i);
            if (answer == 0 && with_steps) {
                answer = progress_.step_done();
                progress_.set_step_weight(1);
            }
            if (answer != 0) {
                answer_.store(answer);
                return;
            }
        }
    }

    Tprocess& progress_;
    std::atomic<int64_t> last_{-1};
    std::atomic<int32_t> answer_{0};
    std::thread thread_;
};

void wait_until_paused(const Tprocess& p) {
    while (p.paused.load() == 0) {
        nap();
    }
}

TEST(progress_threads, pause_holds_the_worker_and_cancel_releases_it_with_minus_one) {
    Tprocess progress;
    walking_worker worker(progress);
    worker.wait_until_past(1000);

    progress.pause_requested = 1;
    wait_until_paused(progress);
    const int64_t held_at = worker.last_position();
    // While paused the worker stays inside the report at `held_at`.
    for (int i = 0; i < 20; ++i) {
        nap();
        ASSERT_EQ(worker.last_position(), held_at);
        ASSERT_EQ(progress.paused.load(), 1);
    }

    progress.cancel_requested = 1;
    worker.join();
    EXPECT_EQ(worker.last_answer(), -1);
    EXPECT_EQ(worker.last_position(), held_at);
    EXPECT_EQ(progress.paused.load(), 0);
    EXPECT_EQ(progress.pause_requested.load(), 1);
}

TEST(progress_threads, continue_lets_the_worker_go_on) {
    Tprocess progress;
    walking_worker worker(progress);
    worker.wait_until_past(100);

    progress.pause_requested = 1;
    wait_until_paused(progress);
    const int64_t held_at = worker.last_position();
    progress.pause_requested = 0;
    worker.wait_until_past(held_at + 1000);
    while (progress.paused.load() != 0) {
        nap();
    }

    progress.cancel_requested = 1;
    worker.join();
    EXPECT_EQ(worker.last_answer(), -1);
    EXPECT_GT(worker.last_position(), held_at + 1000);
}

// The cancel button halts a running worker while it asks; the answer "no"
// lets the worker go on, the answer "yes" stops it.
TEST(progress_threads, cancel_question_answered_no_then_yes) {
    Tprocess progress;
    walking_worker worker(progress, true);
    worker.wait_until_past(100);

    for (bool answer_yes : {false, true}) {
        const bool was_paused = progress.paused.load() != 0;
        ASSERT_FALSE(was_paused);
        progress.pause_requested = 1;
        wait_until_paused(progress);
        const int64_t held_at = worker.last_position();
        if (answer_yes) {
            progress.cancel_requested = 1;
        }
        progress.pause_requested = 0;
        if (!answer_yes) {
            worker.wait_until_past(held_at + 100);
            while (progress.paused.load() != 0) {
                nap();
            }
        }
    }
    worker.join();
    EXPECT_EQ(worker.last_answer(), -1);
    EXPECT_EQ(progress.paused.load(), 0);
}

TEST(progress_threads, percent_can_be_read_while_the_worker_reports) {
    Tprocess progress;
    progress.reset();
    progress.set_total_weight(10300);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        progress.set_step_weight(300);
        progress.set_range(0, 30);
        for (int64_t i = 0; i <= 30; ++i) {
            progress.set_position(i);
        }
        progress.step_done();
        progress.set_step_weight(10000);
        progress.set_range(2, 200001);
        for (int64_t c = 2; c <= 200001; ++c) {
            progress.set_position(c);
        }
        progress.step_done();
        done = true;
    });
    while (!done.load()) {
        const long double now = progress.percent();
        ASSERT_GE(now, 0);
        ASSERT_LE(now, 100);
    }
    worker.join();
    EXPECT_EQ(progress.percent(), 100);
}

}  // namespace
