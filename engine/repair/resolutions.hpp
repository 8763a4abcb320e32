#pragma once
// User resolutions of repair items: apply a chosen or edited text, revert it.
#include <filesystem>
#include <string>

#include "engine/core/record.hpp"

namespace korvane {

// Both operations take the item by its `index` in "repair-plan.json" and write
// only inside the output folder: the module under "fixed-extension", the method
// backup under "user-backups", the plan files and the validation files. A plan
// item whose module path is absolute or leads out of those folders, or whose
// values have wrong types, is refused with a KorvaneError before anything is
// written. Each returns the updated item.
Record apply_user_resolution(const std::filesystem::path& out_dir, long long item_index,
                             const std::string& method_text, const std::string& choice = "user");
// Refuses (KorvaneError) every item that is not USER_APPLIED or USER_REJECTED:
// only a user's change is undone, never an automatic fix. A USER_REJECTED item
// gets its automatic fix (`baseline_method_text`) back and is AUTO_FIXED again.
Record revert_user_resolution(const std::filesystem::path& out_dir, long long item_index);
// Turns an AUTO_FIXED item back: the extension's own method text goes into
// fixed-extension again (the fixed text is kept in user-backups) and the item
// becomes USER_REJECTED. Refuses every other status.
Record reject_auto_fix(const std::filesystem::path& out_dir, long long item_index);
// The revert's status check alone, for callers that ask the user first.
void check_revertible(const Record& item, long long item_index);
// Throws KorvaneError with the refusal text when the text does not fit.
void validate_custom_method_text(const std::string& text, const std::string& expected_method);
// Validates the copy again and rewrites "fixed-validation.json/.txt". Returns the
// validation record, or null when the refresh failed (failures are swallowed).
Record refresh_validation_after_user_change(const std::filesystem::path& out_dir);

}  // namespace korvane
