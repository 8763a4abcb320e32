#pragma once
// The set of files and folders that one repair run owns in its output folder,
// and how a new run replaces the previous set.
#include <filesystem>
#include <optional>
#include "engine/core/output_names.hpp"
#include "engine/repair/file_tree.hpp"

namespace korvane {

// The plan files, in the order a run writes them: output_names::kRepairPlanJson last,
// because a reader takes the plan as the sign that the set is complete.
inline constexpr const char* kPlanFiles[] = {
    output_names::kRepairPlanTxt, output_names::kRepairPlanHtml, output_names::kRepairPlanJson};
// Folder (inside the output folder) that keeps earlier runs' work of the user.
inline constexpr const char* kPreviousRunsDir = "previous-runs";

// When the output folder's output_names::kRepairPlanJson holds USER_APPLIED items (or
// cannot be read), copies the plan files, the validation files, the patch and
// output_names::kFixedExtensionDir into "previous-runs/repair-<date>_<time>" and returns that
// folder. The copy is built under a temporary name and renamed when complete.
std::optional<std::filesystem::path> keep_previous_user_work(const std::filesystem::path& out_dir);

// Removes the previous run's plan files (the JSON first), validation files,
// patch and audit report files, so that no plan stands beside a copy of
// another run.
void remove_previous_run_files(const std::filesystem::path& out_dir);

}  // namespace korvane
