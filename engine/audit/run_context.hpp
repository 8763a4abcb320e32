#pragma once
// The context of one run for the reports and the repair plan: which
// configurations and extension it compared (names, versions, folders), when it
// ran and how long, and the inputs that are not what they were given as.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

struct RunClock {
    std::string started_at;  // local "%Y-%m-%d %H:%M:%S"
    std::chrono::steady_clock::time_point started;
};

RunClock start_run_clock();

// The `run_context` record: `before`, `after`, `extension` (configuration
// records of read_configuration_info with `given`, the path as passed, at the
// end), `started_at`, `finished_at`, `duration_seconds` (rounded to 3
// decimals) and `input_warnings` (texts). `module_changes` is the report's
// record of the typical modules the run compared: with equal versions of
// BEFORE and AFTER, modules that differ add one more input warning.
Record run_context_record(const std::filesystem::path& before_given,
                          const std::filesystem::path& after_given,
                          const std::filesystem::path& extension_given, const RunClock& clock,
                          const Record& module_changes = Record());

// The configuration records and input warnings alone (no clock): what the
// console checks before a run starts.
Record input_warnings_for(const std::filesystem::path& before, const std::filesystem::path& after,
                          const std::filesystem::path& extension);

// The warnings about inputs that are not what their options say, as
// "ВНИМАНИЕ: ..." lines (none when all is well), as both consoles show them.
// `extensions` are the extension dumps of the run.
std::vector<std::string> input_warning_lines(const std::filesystem::path& before,
                                             const std::filesystem::path& after,
                                             const std::vector<std::filesystem::path>& extensions);

// The adopted-objects warning of a report or repair record as one line, or empty.
std::string adopted_warning_line(const Record& record);

// Puts the run context of a repair into its audit report and its repair
// record (after the adopted-objects warning of the report, copied first).
void add_run_notes(Record& bundle, const Record& run_context);

}  // namespace korvane
