/*
 * Takes a method's body through split_method_text, giving an empty list for a null method, and
 * scores two line lists with SequenceMatcher.
 */
#include "engine/bsl/method_body.hpp"

#include "engine/bsl/declaration.hpp"
#include "engine/core/difflib.hpp"

namespace korvane {

std::vector<std::string> method_body_lines(const BslMethod* method) {
    if (!method) return {};
    return split_method_text(method->text).body;
}

double line_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return SequenceMatcher::lines(a, b, false).ratio();
}

}  // namespace korvane
