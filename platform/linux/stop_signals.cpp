/*
 * A self-pipe for stop signals. stop_signal_pipe makes a non-blocking pipe once and installs a
 * handler for SIGINT, SIGTERM and SIGHUP, and later calls return the same read end. The handler
 * writes each signal's number as one byte, so an event loop can wait on the read end and call
 * take_stop_signals.
 */
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace {

int write_end = -1;
int read_end = -1;

// The signal handler: only write(2) of the signal's number, with errno kept
// for the code it interrupted.
void wake_event_loop(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // The pipe is non-blocking, so with a full pipe this write fails at once instead of hanging
    // the handler. The byte is lost then, but earlier bytes stay.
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
    struct sigaction action {};
    action.sa_handler = wake_event_loop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(number, &action, nullptr);
    }
    return read_end;
}

int take_stop_signals(int fd) {
    int first = 0;
    unsigned char bytes[64];
    // Drains every byte waiting. On the empty non-blocking pipe, read fails and ends the loop.
    // Returns the first signal number seen, or 0 when none was waiting.
    for (ssize_t count; (count = ::read(fd, bytes, sizeof bytes)) > 0;) {
        if (first == 0) {
            first = bytes[0];
        }
    }
    return first;
}
