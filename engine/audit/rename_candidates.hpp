#pragma once
// Rename candidates: methods of the new module that look like a vanished
// method, and paths of the new dump that look like a vanished module.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/record.hpp"
#include "engine/dumps/path_index.hpp"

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

}  // namespace korvane
