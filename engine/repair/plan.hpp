#pragma once
// The repair plan files ("repair-plan.json/.txt/.html") and the repair reports.
#include <cstddef>
#include <filesystem>
#include <optional>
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

// The message for the item at `position` (1-based) whose `index` is there but
// is not a whole number: every reader of the plan refuses it with this text.
std::string bad_item_index_message(std::size_t position);
// Throws KorvaneError with bad_item_index_message for the first item whose
// `index` is there, not null and not a whole number.
void check_item_indexes(const Record& plan);

// A loaded plan and the position of one of its items.
struct PlanItem {
    Record plan;
    std::optional<std::size_t> position;
    Record& item() { return plan["items"][*position]; }
};
// load_repair_plan() and the position of the first item whose `index` is the
// requested one (nothing when no item has it). Every item's index is checked
// (check_item_indexes), so that a damaged plan is refused as a whole rather
// than searched past.
PlanItem find_plan_item(const std::filesystem::path& out_dir, long long item_index);

}  // namespace korvane
