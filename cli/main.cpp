#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/terminal.h"

int cli_exit_status = 0;

namespace {
// The task log goes to standard output, one line per finished line.
int32_t stdout_line_sink(const char16_t* text, int32_t length) {
    if (length > 0) {
        std::string line = utf16_to_utf8(std::u16string_view(text, static_cast<size_t>(length)));
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    line_sink = stdout_line_sink;
    prepare_console_output();

    CLI::App app{
        "Quorvane for FAT32: gives back the clusters of a FAT32 volume that are marked bad."};
    app.set_help_all_flag("--help-all", "Show help for every subcommand");
    app.set_version_flag("--version", std::string("quorvane-cli ") + QUORVANE_VERSION);
    app.require_subcommand(1);
    add_task_commands(app);
    add_catalogue_commands(app);
    add_backup_commands(app);
    add_bad_block_commands(app);

    try {
        // CLI11 takes the arguments last to first.
        std::vector<std::string> arguments = utf8_arguments(argc, argv);
        std::reverse(arguments.begin(), arguments.end());
        app.name(arguments.back());  // the program's name, as usage lines show it
        arguments.pop_back();
        app.parse(arguments);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        // Usage errors share the exit status of a task text that does not parse.
        return code == 0 ? 0 : 2;
    }
    return cli_exit_status;
}
