#pragma once
// The console entry: options, mode selection, progress printing, exit status.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

struct CliOptions {
    std::string before;
    std::string after;
    std::optional<std::string> extension;
    std::optional<std::string> extensions_dir;
    std::string out = "korvane-output";
    std::optional<std::string> checker_json;
    bool repair = false;
    std::optional<long long> workers;
    bool help = false;
};

// Thrown for usage errors; the message is the text after "korvane-cli: error: ".
struct CliUsageError {
    std::string message;
};

std::string cli_usage();
std::string cli_help();
// Parses the arguments (without the program name). Throws CliUsageError.
CliOptions parse_cli_args(const std::vector<std::string>& args);

// The progress line for one report: "[{current}/{total}] {stage}" or the stage alone.
std::string progress_line(const std::string& stage, long long current, long long total);
// A progress callback that prints one line per report to `out` and flushes it;
// safe to call from several threads at once.
ProgressCallback console_progress(std::ostream& out);

// Whether standard output is a terminal, and its width (0: unknown).
struct CliTerminal {
    bool is_terminal = false;
    int columns = 0;
    // The terminal understands the erase-line escape sequence.
    bool erase_sequence = true;
};

// Runs the console entry; returns the exit status. At a terminal the progress
// is one line rewritten in place and the run ends with the elapsed time, the
// paths and the next step; otherwise the output is the plain lines only.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CliTerminal& terminal = {});

}  // namespace korvane
