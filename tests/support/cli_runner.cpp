/*
 * Runs the command-line program under test through the shell, with stdout and stderr redirected
 * into cli.out and cli.err in dir, and reads them back as lines. The remaining functions match
 * lines for test assertions.
 */
#include "tests/support/cli_runner.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/fat_image.h"

namespace cli_runner {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

result run(const std::vector<std::string>& args, const std::string& dir, const std::string& cwd) {
    // The braces group the optional cd and the program so that the redirections apply to both.
    // Each argument is quoted separately, and each run overwrites the same two files in dir.
    std::string command = "{ ";
    if (!cwd.empty()) {
        command += "cd " + fat_image::quote(cwd) + " && ";
    }
    command += fat_image::quote(QUORVANE_CLI);
    for (const auto& arg : args) {
        command.append(" ").append(fat_image::quote(arg));
    }
    const std::string out_path = dir + "/cli.out";
    const std::string err_path = dir + "/cli.err";
    command.append(" >").append(fat_image::quote(out_path));
    command.append(" 2>").append(fat_image::quote(err_path)).append("; }");
    result r;
    r.status = fat_image::run(command).status;
    r.out = fat_image::split_lines(slurp(out_path));
    r.err_text = slurp(err_path);
    r.err = fat_image::split_lines(r.err_text);
    return r;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int count_prefixed(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        // rfind from position 0 matches only at the start, so this counts lines that begin with
        // prefix.
        return l.rfind(prefix, 0) == 0;
    }));
}

bool has_block(const std::vector<std::string>& lines, const std::vector<std::string>& block) {
    // An empty block always matches. Otherwise std::search needs all of block's lines in order and
    // consecutive.
    if (block.empty()) {
        return true;
    }
    return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

}  // namespace cli_runner
