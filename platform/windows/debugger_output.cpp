// The debug output on Windows: the system's debugger channel.
#include "platform/debugger_output.h"

#include <windows.h>

void send_to_system_debugger(const wchar_t* text) {
    if (text != nullptr) {
        OutputDebugStringW(text);
    }
}
