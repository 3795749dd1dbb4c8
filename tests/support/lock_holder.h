// How a refusal names this test process when it holds a volume's lock:
// "program (pid N)", the program as procfs gives it (cut to 15 bytes).
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

inline std::string this_process_as_holder() {
    std::ifstream comm("/proc/self/comm");
    std::string program;
    std::getline(comm, program);
    return program + " (pid " + std::to_string(::getpid()) + ")";
}
