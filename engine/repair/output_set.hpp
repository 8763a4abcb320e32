#pragma once
// The set of files and folders that one repair run owns in its output folder,
// and how a new run replaces the previous set.
#include <filesystem>
#include <optional>
#include "engine/core/output_names.hpp"

namespace korvane {

// The plan files, in the order a run writes them: output_names::kRepairPlanJson last,
// because a reader takes the plan as the sign that the set is complete.
inline constexpr const char* kPlanFiles[] = {
    output_names::kRepairPlanTxt, output_names::kRepairPlanHtml, output_names::kRepairPlanJson};
// Folder (inside the output folder) that keeps earlier runs' work of the user.
inline constexpr const char* kPreviousRunsDir = "previous-runs";

// When the output folder's output_names::kRepairPlanJson holds USER_APPLIED items (or
// cannot be read), copies the plan files, the validation files and
// output_names::kFixedExtensionDir into "previous-runs/repair-<date>_<time>" and returns that
// folder. The copy is built under a temporary name and renamed when complete.
std::optional<std::filesystem::path> keep_previous_user_work(const std::filesystem::path& out_dir);

// Removes the previous run's plan files (the JSON first), validation files
// and audit report files, so that no plan stands beside a copy of another run.
void remove_previous_run_files(const std::filesystem::path& out_dir);

// Copies a folder tree: files with contents and modification times, folders,
// and links as links (never followed, so nothing outside the tree is read
// or copied). Throws KorvaneError naming the entry that failed.
void copy_tree_keeping_links(const std::filesystem::path& src, const std::filesystem::path& dst);

// Refuses (KorvaneError) a write of `target` below `out_dir` when a folder
// between them is a link: the write would land outside the output folder.
void check_no_links_between(const std::filesystem::path& out_dir,
                            const std::filesystem::path& target);

// Removes a file or a tree without following links; failures are ignored.
void discard_tree(const std::filesystem::path& p) noexcept;

}  // namespace korvane
