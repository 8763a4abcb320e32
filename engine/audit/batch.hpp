/*
 * Declares a run over many extensions that share one pair of old and new dumps: discovery under a
 * parent folder, the batch itself, and a summary written from the batch record.
 */
#pragma once
// Audit or repair of every extension dump found in one folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

std::vector<std::string> discover_extension_roots_v07(const std::string& parent);
std::string _safe_batch_name_v07(const std::string& folder);
// Without the last argument repair stays off; progress and workers have no defaults here, unlike
// in audit.
Record audit_batch_v07(const std::string& old_root, const std::string& new_root,
                       const std::string& extensions_parent, const std::string& out_dir,
                       const std::optional<std::string>& checker_json,
                       const ProgressCallback& progress, std::optional<long long> workers,
                       bool repair = false);
Record write_batch_summary_v07(const Record& batch, const std::filesystem::path& out_dir);

}  // namespace korvane
