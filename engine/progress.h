// Progress and cooperative pause/cancel, shared by a task's worker thread
// (which reports) and the user-interface thread (which reads and requests).
#pragma once

#include <atomic>
#include <cstdint>

class Tprocessbase {
public:
    static constexpr uint32_t default_guard = 0x5555aaaa;

    Tprocessbase() = default;
    Tprocessbase(const Tprocessbase&) = delete;
    Tprocessbase& operator=(const Tprocessbase&) = delete;
    virtual ~Tprocessbase();

    // 1 for a plain do-nothing object, which its holder owns; 0 for a Tprocess.
    int32_t is_default() const { return guard == default_guard ? 1 : 0; }

    virtual void set_step_weight(int64_t weight);
    virtual void set_range(int64_t from, int64_t to);
    virtual int32_t set_position(int64_t position);  // 0 go on, -1 cancelled
    virtual int32_t step_done();
    virtual long double step_fraction();
    virtual long double percent();
    virtual void reset();
    // How many times the worker has waited in a pause so far.
    virtual int64_t pauses() const;

    uint32_t guard = default_guard;
};

class Tprocess : public Tprocessbase {
public:
    Tprocess();
    ~Tprocess() override;

    void set_step_weight(int64_t weight) override;
    void set_range(int64_t from, int64_t to) override;
    int32_t set_position(int64_t position) override;
    int32_t step_done() override;
    long double step_fraction() override;
    long double percent() override;
    void reset() override;
    virtual void set_total_weight(int64_t weight);

    // Holds the calling worker while a pause is requested; -1 once cancelled.
    int32_t wait_while_paused();
    int64_t pauses() const override { return pauses_.load(std::memory_order_relaxed); }

    // Written by the worker, read by the UI thread.
    std::atomic<int64_t> range_start{0};
    std::atomic<int64_t> range_end{0};
    std::atomic<int64_t> position{0};
    std::atomic<int64_t> step_weight{10000};
    std::atomic<int64_t> total_weight{10000};
    std::atomic<int64_t> done_weight{0};
    // Requests, written by the UI thread only.
    std::atomic<int32_t> pause_requested{0};
    // 1 while the worker waits in a pause; written by the worker only.
    std::atomic<int32_t> paused{0};
    std::atomic<int32_t> cancel_requested{0};

private:
    std::atomic<int64_t> pauses_{0};  // written by the worker only
};
