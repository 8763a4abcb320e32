#pragma once
// The conflict-context export of the review window: the file name and the
// text built from what the eight detail views hold.
#include <map>
#include <string>
#include <string_view>

#include "engine/core/record.hpp"

namespace korvane {

// Every run of characters other than ASCII letters and digits, Cyrillic А–я,
// Ё, ё, "_", "." and "-" becomes one "_"; "_" at both ends is removed; an
// empty result gives "method".
std::string conflict_context_safe_name(std::string_view name);
// "{index, at least three digits}_{safe name of target_method or "method"}.txt".
std::string conflict_context_file_name(const Record& item);
// The status as the export writes it (differs from the header for
// REVIEW_ONLY and NO_CHANGE).
std::string conflict_context_status_label(std::string_view status);
// The file's text: thirteen header lines, then a section per detail view
// (`before`, `after`, `extension`, `result`, `recommended`, `alternative`,
// `diff`, `ai`, and for an item with `moved_to` also `moved_before` and
// `moved_after`) with its text exactly as given; line feeds only, no final one.
std::string conflict_context_text(const Record& item,
                                  const std::map<std::string, std::string>& view_texts);

}  // namespace korvane
