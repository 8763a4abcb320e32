#pragma once
// The audit run: analysis context, base report and its enrichment.
#include <filesystem>
#include <optional>
#include <string>

#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

// The whole audit of an extension against an update; returns the report record.
// `memo`, when given, is the caller's run's index memo.
Record audit(const std::filesystem::path& old_root, const std::filesystem::path& new_root,
             const std::filesystem::path& ext_root,
             const std::optional<std::string>& checker_json = {},
             const ProgressCallback& progress = {}, std::optional<long long> workers = {},
             IndexMemo* memo = nullptr);

// The base report (hooks, dependencies, module changes, checker result).
Record audit_from_context(const AnalysisContext& context,
                          const std::optional<std::string>& checker_json,
                          const ProgressCallback& progress = {});

// Both enrichment stages, in place; returns the report.
Record& enrich_report(const AnalysisContext& context, Record& report,
                      const ProgressCallback& progress = {});

// Severity counts: CRITICAL, HIGH, REVIEW, WARNING, OK, INFO first, then any
// other severity in order of first occurrence.
Record summarize(const Record& findings);

// `checker`: null without a path, an `error` map on a failure; FileLimitError ends the run.
Record load_checker_json(const std::optional<std::string>& path);

// How the typical modules that the extension touches changed.
Record relevant_module_changes(const ModuleMap& ext_modules, const ModuleMap& old_modules,
                               const ModuleMap& new_modules);

}  // namespace korvane
