#include "cli/commands.h"

void add_catalogue_commands(CLI::App&) {}
