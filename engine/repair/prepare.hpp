#pragma once
// Repair preparation: the fixed-extension copy, the repair items and their
// statuses, proposals for conflicting merges.
#include <filesystem>
#include <optional>
#include <string>

#include "engine/core/record.hpp"
#include "engine/dumps/path_index.hpp"

namespace korvane {

// Repair bundle keys: audit, repair, fixed_extension, [warnings], validation.
// Refuses (KorvaneError) an output folder inside one of the dumps and one whose
// recreated folders (fixed-extension, proposals, manual-context) would hold a
// dump. The copy and the proposal files are built in "<out>/.korvane-staging"
// and moved into place after the classification, so an interrupted run leaves
// the previous folders or leftovers that the next run removes. The two
// analysis passes share the BEFORE and AFTER path indexes through `memo` (the
// caller's run's), or through a memo of this call when none is given.
Record prepare_repairs(const std::filesystem::path& old_root, const std::filesystem::path& new_root,
                       const std::filesystem::path& ext_root, const std::filesystem::path& out_dir,
                       const std::optional<std::string>& checker_json,
                       const ProgressCallback& progress, std::optional<long long> workers,
                       IndexMemo* memo = nullptr);

// The bytes of a module file with one method replaced, in the file's line-end style.
std::string module_with_method_replaced(const std::filesystem::path& module_path,
                                        const std::string& method_name,
                                        const std::string& new_method_text);
// Replaces one method of a module file in place, keeping the file's line-end style.
void replace_method_in_file(const std::filesystem::path& module_path,
                            const std::string& method_name, const std::string& new_method_text);

// The message of an AUTO_FIXED item.
inline constexpr const char* kAutoFixedMessage =
    "Изменения расширения перенесены на новую типовую версию без пересечения диапазонов.";

// Status counts of repair items (AUTO_FIXED ... NO_CHANGE, others, TOTAL_FINDINGS).
// Items of `type` "call" (broken calls, for review only) are not counted.
Record repair_summary(const Record& items);

}  // namespace korvane
