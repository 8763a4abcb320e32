#pragma once
// Human diagnostics, action groups, metadata classification and the
// adaptation plan.
#include "engine/core/record.hpp"

namespace korvane {

struct AnalysisContext;

std::string _finding_action_group_v08(const Record& finding);
std::string _metadata_label_from_module_v08(const std::string& rel_path);
// {what_happened, why_it_matters, recommended_action}
Record _diagnostic_texts_v08(const Record& finding);
Record _compact_diff_summary_v08(const std::string& diff_text);
// The human record of a finding.
Record _humanize_finding_v08(const Record& finding);
std::string _classify_metadata_v08(const Record& item);
// The adaptation plan of a report; completes findings that lack human/action_group.
Record _adaptation_plan_v08(Record& report);
// The diagnostics stage that runs after the signature/rename/metadata stage.
void _diagnostics_stage_v08(Record& report, const ProgressCallback& progress);

}  // namespace korvane
