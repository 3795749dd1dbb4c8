#include "platform/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace {

int write_end = -1;
int read_end = -1;

// Runs in the signal handler: only write(2), with errno kept for the code it
// interrupted.
void wake_event_loop() {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(write_end, &byte, 1);
    errno = saved;
}

}  // namespace

int stop_signal_pipe() {
    if (read_end >= 0) {
        return read_end;
    }
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        return -1;
    }
    read_end = ends[0];
    write_end = ends[1];
    install_interrupt_handler(wake_event_loop);
    return read_end;
}

int take_stop_signals(int fd) {
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    return interrupting_signal();
}
