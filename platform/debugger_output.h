// The system's own debugger channel: the debug lines go there as well as to
// the tool's trace. Windows has one (read by a debugger or a debug-output
// viewer); on a system without one the text goes nowhere.
#pragma once

// Sends one debug text, as the debug output gives it, to the system's
// debugger channel. Safe from any thread.
void send_to_system_debugger(const wchar_t* text);
