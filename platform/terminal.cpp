/*
 * Keeps one callback that on_signal calls for SIGINT and SIGTERM, and tells whether standard error
 * is a terminal.
 */
#include "platform/terminal.h"

#include <unistd.h>
#include <csignal>

namespace {
void (*interrupt_handler)() = nullptr;

void on_signal(int) {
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
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted system calls instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
