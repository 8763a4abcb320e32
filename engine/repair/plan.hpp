#pragma once
// The repair plan files ("repair-plan.json/.txt/.html") and the repair reports.
#include <filesystem>
#include <string>

#include "engine/core/record.hpp"

namespace korvane {

// Writes the six audit report files, the three repair-plan files, the read-me in
// the copy and the validation files; returns the map of paths (as text).
Record write_repair_reports(Record& bundle, const std::filesystem::path& out_dir);
// Recomputes the record's summary and writes the three repair-plan files.
Record write_repair_only(Record& repair, const std::filesystem::path& out_dir);
// The text of "fixed-extension/KORVANE_AUTOFIX_README.txt" (ends with a line feed).
std::string autofix_readme_text();
std::string repair_report_txt(const Record& repair);
std::string repair_report_html(const Record& repair);
// Reads "repair-plan.json" of an output folder (KorvaneError with a Russian message).
Record load_repair_plan(const std::filesystem::path& out_dir);

}  // namespace korvane
