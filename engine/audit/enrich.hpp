#pragma once
// Enrichment of a report: signatures, rename candidates and the targeted
// metadata map (the last two in rename_candidates.hpp and metadata_map.hpp).
#include "engine/audit/metadata_map.hpp"
#include "engine/audit/rename_candidates.hpp"
#include "engine/bsl/method_body.hpp"
#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

// The signature, rename and metadata stage (runs before the diagnostics stage).
void signature_stage(const AnalysisContext& context, Record& report,
                     const ProgressCallback& progress);

}  // namespace korvane
