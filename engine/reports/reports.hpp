#pragma once
// The six report files of an audit: the report and its adaptation plan as
// JSON, text and HTML.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// Writes korvane-report.{json,txt,html} and adaptation-plan.{json,txt,html}
// into out_dir (created with its parents when missing). Completes the findings
// (human record, action group) and stores the adaptation plan in the report
// when it has none. Returns {json, txt, html, adaptation_json, adaptation_txt,
// adaptation_html}: out_dir as passed joined with each file name, as text.
Record write_reports(Record& report, const std::filesystem::path& out_dir);

// The renderers use the report's adaptation plan when it is present and not
// empty, else a plan built from a copy of the report. None of them ends with a
// line feed.
std::string report_txt(const Record& report);
std::string report_html(const Record& report);
std::string adaptation_plan_txt(const Record& report);
std::string adaptation_plan_html(const Record& report);

// The short change lines of a human record (none for a missing record).
std::vector<std::string> change_summary_lines(const Record& human);

}  // namespace korvane
