#include "task/task_mark.h"

#include "volume/dry_run_endpoint.h"

Ttask_mark::Ttask_mark() {
    progress.reset();
}

Ttask_mark::~Ttask_mark() {
    if (thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(gate_mutex);
            if (!gate_open) {
                // Never resumed: let the thread leave without running the task.
                abandoned = true;
                gate_open = true;
            }
        }
        gate.notify_all();
        thread.join();
    }
}
