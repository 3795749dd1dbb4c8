/*
 * Tprocessbase is a do-nothing progress object: it reports no progress and never cancels. Tprocess
 * keeps the real state in relaxed atomics. The worker sets a total weight, then for each step sets
 * a weight and a range, moves the position through the range and calls step_done. Each report is
 * also a pause and cancel point. percent adds the finished steps' weight to the share of the
 * current step.
 */
#include "engine/progress.h"

#include <chrono>
#include <thread>

Tprocessbase::~Tprocessbase() {
    guard = 0;
}

void Tprocessbase::set_step_weight(int64_t) {}
void Tprocessbase::set_range(int64_t, int64_t) {}
int32_t Tprocessbase::set_position(int64_t) {
    return 0;
}
int32_t Tprocessbase::step_done() {
    return 0;
}
long double Tprocessbase::step_fraction() {
    return 0;
}
long double Tprocessbase::percent() {
    return 0;
}
void Tprocessbase::reset() {}
int64_t Tprocessbase::pauses() const {
    return 0;
}

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

// Clearing the guard that Tprocessbase sets makes is_default return 0, so holders can tell this
// object is not a default one.
Tprocess::Tprocess() {
    guard = 0;
}

Tprocess::~Tprocess() {
    guard = 0;
}

void Tprocess::set_step_weight(int64_t weight) {
    step_weight.store(weight, relaxed);
}

void Tprocess::set_range(int64_t from, int64_t to) {
    range_start.store(from, relaxed);
    range_end.store(to, relaxed);
    // The position restarts at the range start, so step_fraction stays 0 until the worker moves
    // on.
    position.store(from, relaxed);
}

int32_t Tprocess::set_position(int64_t p) {
    position.store(p, relaxed);
    return wait_while_paused();
}

int32_t Tprocess::step_done() {
    // A plain load and store is enough because only the worker writes these weights. The step's
    // weight moves into done_weight and is then cleared, so step_fraction is 0 until the next step
    // is weighted.
    done_weight.store(done_weight.load(relaxed) + step_weight.load(relaxed), relaxed);
    step_weight.store(0, relaxed);
    return wait_while_paused();
}

int32_t Tprocess::wait_while_paused() {
    if (pause_requested.load(relaxed) != 0 && cancel_requested.load(relaxed) == 0) {
        do {
            paused.store(1, relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (pause_requested.load(relaxed) != 0 && cancel_requested.load(relaxed) == 0);
        // Only this thread raises `paused`, and only in the loop above.
        paused.store(0, relaxed);
        pauses_.store(pauses_.load(relaxed) + 1, relaxed);
    }
    return cancel_requested.load(relaxed) != 0 ? -1 : 0;
}

long double Tprocess::step_fraction() {
    const int64_t weight = step_weight.load(relaxed);
    if (weight == 0) {
        return 0;
    }
    const int64_t start = range_start.load(relaxed);
    const int64_t end = range_end.load(relaxed);
    const int64_t pos = position.load(relaxed);
    if (pos >= end) {
        return static_cast<long double>(weight);
    }
    if (pos <= start) {
        return 0;
    }
    // Example: a range of 0-99 at position 50 with weight 5000 gives 50 / 100 * 5000 = 2500.
    double d = static_cast<double>(end) - static_cast<double>(start) + 1.0;
    if (d < 1.0) {
        d = 1.0;
    }
    return (static_cast<double>(pos) - static_cast<double>(start)) / d *
           static_cast<double>(weight);
}

long double Tprocess::percent() {
    const double t = static_cast<double>(total_weight.load(relaxed)) * 0.01;
    const double c =
        (static_cast<double>(step_fraction()) + static_cast<double>(done_weight.load(relaxed))) *
        0.01;
    double v = c / t * 100.0;
    if (v > 100.0) {
        v = 100.0;
    }
    if (v < 0.0) {
        v = 0.0;
    }
    return v;
}

void Tprocess::reset() {
    total_weight.store(10000, relaxed);
    done_weight.store(0, relaxed);
    step_weight.store(0, relaxed);
}

void Tprocess::set_total_weight(int64_t weight) {
    total_weight.store(weight, relaxed);
}
