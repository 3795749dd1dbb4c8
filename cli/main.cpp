// quorvane-cli's entry point: the option parser with every verb registered,
// the usage errors it would word wrongly, and the exit status of the verb run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/task_running.h"
#include "cli/verb_options.h"
#include "engine/debug_output.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/terminal.h"

int cli_exit_status = 0;

namespace {
// The task log goes to standard output, one line per finished line. A line
// standard output cannot take is lost, and the task goes on.
int32_t stdout_line_sink(const char16_t* text, int32_t length) {
    if (length > 0 && output_failure() == 0) {
        std::string line = utf16_to_utf8(std::u16string_view(text, static_cast<size_t>(length)));
        line += '\n';
        put_output(line);
    }
    return 0;
}

constexpr const char* usage_hint = "Run with --help for more information.\n";

// A usage error: one line naming what is wrong, then the hint; status 2.
int usage_error(const std::string& what) {
    const std::string text = "quorvane-cli: " + escaped_bytes(what) + "\n" + usage_hint;
    std::fputs(text.c_str(), stderr);
    return 2;
}

// The option a word after the verb names ("--NAME" of "--NAME=VALUE"), of
// the verb or of the tool; null when it names none.
const CLI::Option* named_option(const CLI::App& app, const CLI::App& verb,
                                const std::string& word) {
    const std::string name = word.rfind("--", 0) == 0 ? word.substr(0, word.find('=')) : word;
    const CLI::Option* option = verb.get_option_no_throw(name);
    return option != nullptr ? option : app.get_option_no_throw(name);
}

// The errors the option parser would word wrongly, found before it runs: a
// first word that is no verb; an option given as "--NAME=" with nothing
// after the "=" (which the parser would fill with the next word); a word
// after the verb that begins with "-" and is none of its options (the parser
// would say that a required argument is missing, or name none). 0 when there
// is none. The words after "run" are the task text and are left alone.
int usage_precheck(const CLI::App& app, int argc, char** argv) {
    const CLI::App* verb = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            break;
        }
        if (word.size() > 3 && word.rfind("--", 0) == 0 && word.back() == '=') {
            return usage_error("the option " + word.substr(0, word.size() - 1) +
                               " is given an empty value");
        }
        if (verb != nullptr && word.size() > 1 && word[0] == '-' && word != "--trace" &&
            word != "-v") {
            const CLI::Option* option = named_option(app, *verb, word);
            if (option == nullptr) {
                return usage_error(word + " is not an option of " + verb->get_name() +
                                   "; -- ends the options, so a name that begins with - goes "
                                   "after it (" +
                                   verb->get_name() + " -- " + word + ")");
            }
            // "--NAME VALUE": the value is the next word, whatever it begins with.
            if (word.find('=') == std::string::npos && option->get_items_expected_min() > 0) {
                ++i;
            }
            continue;
        }
        if (verb != nullptr || word.empty() || word[0] == '-') {
            continue;
        }
        const auto all = [](const CLI::App*) { return true; };
        for (const CLI::App* sub : app.get_subcommands(all)) {
            if (verb == nullptr && sub->check_name(word)) {
                verb = sub;
            }
        }
        if (verb == nullptr) {
            std::string verbs;
            for (const CLI::App* sub : app.get_subcommands(all)) {
                verbs += (verbs.empty() ? "" : ", ") + sub->get_name();
            }
            return usage_error(word + " is not a verb of this tool; the verbs are " + verbs);
        }
        if (word == "run") {
            break;
        }
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    keep_running_when_output_closes();
    line_sink = stdout_line_sink;
    debug_sink = cli_trace_sink;
    prepare_console_output();

    CLI::App app{
        "Quorvane for FAT32: gives back the clusters of a FAT32 volume that are marked bad."};
    app.set_help_all_flag("--help-all", "Show help for every subcommand");
    app.footer(program_help_footer);
    app.set_version_flag("--version", std::string("quorvane-cli ") + QUORVANE_VERSION);
    app.add_flag("--trace,-v", cli_trace_requested,
                 "Show the diagnostic trace on standard error as it comes (without it, the "
                 "trace is shown only when the command fails)");
    app.require_subcommand(1);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "quorvane-cli: " + escaped_bytes(e.what()) + "\n" + usage_hint;
    });
    add_task_commands(app);
    add_bad_runs_command(app);
    add_catalogue_commands(app);
    add_backup_commands(app);
    add_mark_bad_command(app);

    if (const int status = usage_precheck(app, argc, argv); status != 0) {
        return status;
    }
    // --trace (-v) may also follow the verb: taken out of the words here, up
    // to the task text of run, which is the task's own.
    const std::vector<std::string> given = utf8_arguments(argc, argv);
    std::vector<std::string> arguments;
    for (size_t i = 0; i < given.size(); ++i) {
        const std::string& word = given[i];
        if (i > 0 && (word == "--trace" || word == "-v")) {
            cli_trace_requested = true;
            continue;
        }
        arguments.push_back(word);
        if (word == "run" || word == "--") {
            arguments.insert(arguments.end(), given.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             given.end());
            break;
        }
    }
    try {
        // CLI11 takes the arguments last to first.
        std::reverse(arguments.begin(), arguments.end());
        app.name(arguments.back());  // the program's name, as usage lines show it
        arguments.pop_back();
        app.parse(arguments);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        // Usage errors share the exit status of a task text that does not parse.
        return code == 0 ? 0 : 2;
    }
    // The work was done, but what it wrote to standard output was not all
    // taken: the status says so (a failed command keeps its own).
    if (cli_exit_status == 0 && output_failure() != 0) {
        cli_exit_status = say_output_lost();
    }
    if (cli_exit_status != 0) {
        show_kept_trace();
    }
    return cli_exit_status;
}
