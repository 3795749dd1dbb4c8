// Why a system call failed, as the system says it: its own error number (errno
// on Linux, GetLastError on Windows) and its text for that number (strerror on
// Linux, FormatMessageW as UTF-8 on Windows). Code 0 is success.
#pragma once

#include <string>

struct system_failure {
    int code = 0;
    std::string text;  // empty for success

    bool failed() const { return code != 0; }
    explicit operator bool() const { return failed(); }
};

// The record of an error number of this system; 0 gives success.
system_failure system_failure_of(int code);
// The record of the last failed call on this thread (errno, GetLastError).
system_failure last_system_failure();

// The failures the layers above tell apart.
enum class failure_cause {
    other,
    exists,         // the file is already there
    name_too_long,  // a path or name is longer than the system takes
    not_found,      // no such file or folder
};
failure_cause cause_of(const system_failure& failure);
// The record of a failure of this cause, with this system's number and text.
system_failure system_failure_for(failure_cause cause);
