#include "cli/commands.h"

void add_task_commands(CLI::App&) {}
