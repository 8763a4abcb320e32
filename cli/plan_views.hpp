#pragma once
// The people's views of korvane-plan: the to-do order of the items, the two
// diffs of an item, and the view names that `text` accepts.
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// Statuses that wait for a decision.
bool plan_item_waits(const Record& item);
// Whether an item passes the list filters: `statuses` (upper-cased codes; empty:
// any) and `todo` (only items that wait for a decision).
bool plan_item_listed(const Record& item, const std::vector<std::string>& statuses, bool todo);
// The items in to-do order: items of adopted objects missing from the typical
// dumps last (they wait for the right typical dump), then by severity
// (CRITICAL first), then MANUAL_REQUIRED before PROPOSAL_READY, then by number.
std::vector<const Record*> plan_todo_order(const Record& plan, std::vector<const Record*> items);

// "--status" values: comma-separated codes, trimmed and upper-cased.
std::vector<std::string> parse_status_list(const std::string& value);

// The short form of `show`: two diffs with what they compare. Each block is a
// title line "=== ... ===" and the diff or a sentence that says why there is none.
std::string plan_item_typical_diff(const Record& item);
std::string plan_item_extension_diff(const Record& item);

// The view key of a `text` argument (the review's keys, and "proposal" for
// "recommended"); nothing for an unknown name.
std::optional<std::string> plan_text_view(const std::string& name);
// The names `text` accepts, for messages.
std::string plan_text_view_names();

}  // namespace korvane
