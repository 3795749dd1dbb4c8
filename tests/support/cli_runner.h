// Runs the quorvane-cli binary of this build the way a script would, with
// standard output and standard error kept apart.
#pragma once

#include <string>
#include <vector>

namespace cli_runner {

struct result {
    int status = -1;               // exit status, -1 when killed or not run
    std::vector<std::string> out;  // standard output, line by line
    std::vector<std::string> err;  // standard error, line by line
    std::string err_text;          // standard error as written
};

// Runs QUORVANE_CLI with the arguments; dir receives the two output files.
// With cwd, the tool runs in that folder (for relative names).
result run(const std::vector<std::string>& args, const std::string& dir,
           const std::string& cwd = "");

// The lines with a newline after each, for failure messages and parsing.
std::string joined(const std::vector<std::string>& lines);
// Whether line occurs as a whole line.
bool has_line(const std::vector<std::string>& lines, const std::string& line);
// How many lines start with prefix.
int count_prefixed(const std::vector<std::string>& lines, const std::string& prefix);
// Whether block occurs as consecutive whole lines.
bool has_block(const std::vector<std::string>& lines, const std::vector<std::string>& block);

}  // namespace cli_runner
