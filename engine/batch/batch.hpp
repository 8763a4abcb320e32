#pragma once
// Audit or repair of every extension dump found in one folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.hpp"
#include "engine/dumps/path_index.hpp"

namespace korvane {

// Dump folders directly inside `parent` (an XML file stands for its folder),
// ordered by lower-cased name; empty when there are none.
std::vector<std::filesystem::path> discover_extension_roots(const std::filesystem::path& parent);
// The output sub-folder name of an extension folder (a safe file name of at
// most 80 characters; never "." or "..").
std::string safe_batch_name(const std::filesystem::path& folder);
// Runs the audit (or, with `repair`, the repair preparation) of every dump in
// `extensions_parent` into its own sub-folder of `out_dir` and writes the batch
// summary. Extensions whose safe names coincide (letter case ignored) get the
// suffixes "_2", "_3", ...; a sub-folder never is or holds a source dump, and an
// output folder inside a source dump is refused before anything is written.
// Every extension is analysed against the same BEFORE and AFTER dumps, so their
// path indexes are built once and kept in `memo` (the caller's run's), or in a
// memo of this call when none is given.
Record audit_batch(const std::filesystem::path& old_root, const std::filesystem::path& new_root,
                   const std::filesystem::path& extensions_parent,
                   const std::filesystem::path& out_dir,
                   const std::optional<std::string>& checker_json, const ProgressCallback& progress,
                   std::optional<long long> workers, bool repair = false,
                   IndexMemo* memo = nullptr);
// Writes "batch-summary.json/.txt/.html" (the JSON without `paths`) and returns
// their paths as `json`, `txt`, `html`.
Record write_batch_summary(const Record& batch, const std::filesystem::path& out_dir);

// UTF-8 text is not taken for a location: it would become a path through the
// system's narrow encoding. Callers convert with path_from_text or platform::user_path.
std::vector<std::filesystem::path> discover_extension_roots(const std::string&) = delete;
std::string safe_batch_name(const std::string&) = delete;

}  // namespace korvane
