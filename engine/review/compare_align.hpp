#pragma once
// The side-by-side comparison of the review: up to six versions of a method
// aligned on the AFTER text with virtual empty lines, and the row tints.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/review/code_styles.hpp"

namespace korvane {

// The panes in their fixed order; "after" is the alignment base. The last
// two show the method that took over the typical logic (engine/review/
// moved_compare.hpp) and take no part in the alignment.
inline constexpr const char* kComparePaneKeys[] = {"before",       "after",       "extension",
                                                   "result",       "recommended", "alternative",
                                                   "moved_before", "moved_after"};

// Aligns every text on `base`: each text's own gap lines at a boundary come
// first, then empty lines up to the most any text has there; a base line's row
// holds its matched (or replaced) counterpart or an empty line. The key "after"
// gets the base itself. Lines are joined with LF, none after the last.
std::map<std::string, std::string> align_on_base(std::string_view base,
                                                 const std::map<std::string, std::string>& texts);

// The tints and extension-block styles of the aligned panes, whole lines.
std::map<std::string, std::vector<LineStyle>> compare_line_styles(
    const std::map<std::string, std::string>& aligned);

}  // namespace korvane
