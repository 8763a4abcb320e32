#pragma once
// Calls from extension code into typical common modules and manager modules,
// checked against the methods those modules export BEFORE and AFTER the
// update. Objects are known from the dump layout: a common module by its
// folder (CommonModules/<Name>/Ext/Module.bsl), a manager module through its
// collection (Справочники.<Name> / Catalogs.<Name> ->
// Catalogs/<Name>/Ext/ManagerModule.bsl, and so on).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audit/call_scan.hpp"
#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

// The call findings of the extension: calls of typical objects whose module
// vanished AFTER, whose exported method is missing or no longer exported
// AFTER, or whose argument count no longer fits the AFTER parameter list.
// Only the typical modules that the extension calls are read (those the
// context already holds are taken from it).
Record analyze_typical_calls(const AnalysisContext& context, const ProgressCallback& progress = {});

// Texts of a call finding code: a short description of the rule and the
// recommended action (empty for an unknown code).
std::string call_rule_text(std::string_view code);
std::string call_action_text(std::string_view code);
// The codes in the order the reports list them.
const std::vector<std::string>& call_codes();

// Adds `call_findings` at the end of the report and the same list to its
// adaptation plan, when it has one. Returns the report.
Record& check_typical_calls(const AnalysisContext& context, Record& report,
                            const ProgressCallback& progress = {});

}  // namespace korvane
