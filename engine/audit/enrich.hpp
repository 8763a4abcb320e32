#pragma once
// Enrichment of a report: signatures, rename candidates and the targeted
// metadata map.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/method_body.hpp"
#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

Record method_rename_candidates(const BslMethod& old_method, const ModuleInfo& new_module,
                                std::size_t limit = 3);
Record module_rename_candidates(const std::string& rel_path, const PathIndex& index,
                                std::size_t limit = 5);
// Keys of `index` whose path similarity with `lower_path` (characters, without
// the popular-element rule) is at least `threshold`, with that similarity, in
// index order. Pairs that provably stay below the threshold are not matched.
std::vector<std::pair<std::string, double>> similar_index_paths(const std::string& lower_path,
                                                                const PathIndex& index,
                                                                double threshold);
// The first `limit` index keys of path similarity >= threshold, ordered by
// similarity (highest first), equal similarities by key in descending order.
// Entries whose full path `keep` rejects are left out.
std::vector<std::pair<std::string, double>> top_similar_index_paths(
    const std::string& lower_path, const PathIndex& index, double threshold, std::size_t limit,
    const std::function<bool(const std::string& full)>& keep = nullptr);
Record xml_identity(const std::string& path);
std::vector<std::string> related_metadata_candidates(const std::string& module_rel);
Record targeted_metadata_map(const AnalysisContext& context, const ProgressCallback& progress);

// The signature, rename and metadata stage (runs before the diagnostics stage).
void signature_stage(const AnalysisContext& context, Record& report,
                     const ProgressCallback& progress);

}  // namespace korvane
