#pragma once
// The repair plan files ("repair-plan.json/.txt/.html") and the repair reports.
#include <filesystem>
#include <string>

#include "engine/core/record.hpp"

namespace korvane {

// Writes the six audit report files, the three repair-plan files, the read-me in
// the copy and the validation files; returns the map of paths (as text).
Record write_repair_reports_v06(Record& bundle, const std::filesystem::path& out_dir);
// Recomputes the record's summary and writes the three repair-plan files.
Record _write_repair_only_v06(Record& repair, const std::filesystem::path& out_dir);
// The text of "fixed-extension/KORVANE_AUTOFIX_README.txt" (ends with a line feed).
std::string autofix_readme_text_v06();
std::string repair_report_txt_v06(const Record& repair);
std::string repair_report_html_v06(const Record& repair);
// Reads "repair-plan.json" of an output folder (KorvaneError with a Russian message).
Record load_repair_plan_v06(const std::filesystem::path& out_dir);

}  // namespace korvane
