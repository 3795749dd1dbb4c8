/*
 * Handles terminal signals and console setup on Linux. install_interrupt_handler routes SIGINT,
 * SIGTERM and SIGHUP to on_signal, which records the first signal's number and then calls the
 * given callback, and interrupting_signal reports that number. SIGPIPE can be ignored so closed
 * output gives write errors instead of ending the process. Arguments are already bytes and are
 * copied as they are, and console preparation does nothing here.
 */
#include "platform/terminal.h"

#include <unistd.h>
#include <atomic>
#include <csignal>

namespace {
void (*interrupt_handler)() = nullptr;
std::atomic<int> first_signal{0};
// The handler touches this atomic, and lock-free means that never takes a lock.
static_assert(std::atomic<int>::is_always_lock_free);

void on_signal(int number) {
    int none = 0;
    // The exchange succeeds only while the value is still 0, so later signals do not replace the
    // first.
    first_signal.compare_exchange_strong(none, number);
    if (interrupt_handler != nullptr) {
        interrupt_handler();
    }
}
}  // namespace

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void install_interrupt_handler(void (*handler)()) {
    interrupt_handler = handler;
    // Each installation starts a fresh record.
    first_signal.store(0);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(number, &action, nullptr);
    }
}

void keep_running_when_output_closes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

int interrupting_signal() {
    return first_signal.load();
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_console_output() {}
