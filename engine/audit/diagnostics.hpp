#pragma once
// Human diagnostics, action groups, metadata classification and the
// adaptation plan.
#include "engine/core/record.hpp"

namespace korvane {

struct AnalysisContext;

std::string finding_action_group(const Record& finding);
std::string metadata_label_from_module(const std::string& rel_path);
// {what_happened, why_it_matters, recommended_action}
Record diagnostic_texts(const Record& finding);
Record compact_diff_summary(const std::string& diff_text);
// The human record of a finding.
Record humanize_finding(const Record& finding);
std::string classify_metadata(const Record& item);
// The adaptation plan of a report; completes findings that lack human/action_group.
Record adaptation_plan(Record& report);
// The diagnostics stage that runs after the signature/rename/metadata stage.
void diagnostics_stage(Record& report, const ProgressCallback& progress);

}  // namespace korvane
