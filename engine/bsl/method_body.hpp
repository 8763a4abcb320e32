#pragma once
// The body of a method as the comparisons and the merge see it.
#include <string>
#include <vector>

#include "engine/bsl/bsl.hpp"

namespace korvane {

// Body lines of a method: its text lines without the declaration (which may
// span lines, see engine/bsl/declaration.hpp) and the end line.
std::vector<std::string> method_body_lines(const BslMethod* method);
// Gestalt ratio of two line lists without the popular-element rule.
double line_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace korvane
