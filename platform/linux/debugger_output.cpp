// Linux has no debugger channel of its own; the tool's trace is the debug
// output's only reader here.
#include "platform/debugger_output.h"

void send_to_system_debugger(const wchar_t*) {}
