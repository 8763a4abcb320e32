#pragma once
// Unified diffs whose lines are compared by keys other than their text (the
// declarations of the plain ones are in difflib.hpp).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// difflib.unified_diff over a and b with the lines compared by their keys (one
// per line; equal keys are equal lines) and written as given: context lines
// as a has them.
std::vector<std::string> unified_diff_keyed(const std::vector<std::string>& a,
                                            const std::vector<std::string>& b,
                                            const std::vector<std::string>& a_keys,
                                            const std::vector<std::string>& b_keys,
                                            std::string_view fromfile = "",
                                            std::string_view tofile = "", int n = 3);

// unified_diff_of_texts with the lines compared without their surrounding
// white space (and written as the texts have them); empty when only that
// differs.
std::string unified_diff_of_texts_ignoring_space(std::string_view old_text,
                                                 std::string_view new_text,
                                                 std::size_t max_lines = 120);

}  // namespace korvane
