// Console and cancellation on Windows: Ctrl+C, Ctrl+Break and closing the
// console reach the same handler as the stop signals elsewhere.
#include "platform/terminal.h"

#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/windows/win32_support.h"

namespace {
void (*interrupt_handler)() = nullptr;
std::atomic<int> first_signal{0};

// The numbers kept for interrupting_signal, as a shell would report the
// matching signal: Ctrl+C as SIGINT, Ctrl+Break as SIGBREAK, the console
// closed (or the session ending) as a hang-up.
constexpr int hang_up = 1;
// Closing the console ends the process once the handler returns; the task
// gets this long to stop and close its volume first.
constexpr DWORD close_grace_ms = 4000;

BOOL WINAPI on_console_event(DWORD event) {
    int number = 0;
    switch (event) {
        case CTRL_C_EVENT: number = SIGINT; break;
        case CTRL_BREAK_EVENT: number = SIGBREAK; break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: number = hang_up; break;
        default: return FALSE;
    }
    int none = 0;
    first_signal.compare_exchange_strong(none, number);
    if (interrupt_handler != nullptr) {
        interrupt_handler();
    }
    if (number == hang_up) {
        Sleep(close_grace_ms);
    }
    return TRUE;
}
}  // namespace

bool stderr_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void install_interrupt_handler(void (*handler)()) {
    interrupt_handler = handler;
    first_signal.store(0);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void keep_running_when_output_closes() {}

int interrupting_signal() {
    return first_signal.load();
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(narrow(words[i]));
    }
    LocalFree(words);
    return arguments;
}

void prepare_console_output() {
    SetConsoleOutputCP(CP_UTF8);
}
