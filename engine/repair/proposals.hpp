#pragma once
// Proposals for a conflicting re-base of an extension method: a recommended
// and an alternative method text, each built by a named strategy, with a
// confidence, a rationale, a structural check and diffs against the current
// extension method.
#include <string>
#include <string_view>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/record.hpp"

namespace korvane {

// Markers of inserted and deleted typical code in an &ИзменениеИКонтроль
// method, case-folded; matched against a whole trimmed line.
const std::vector<std::string>& EXTENSION_CONTROL_DIRECTIVES_V096();

// Strategy names.
inline constexpr const char* STRATEGY_COMBINE_INSERTIONS = "COMBINE_INSERTIONS";
inline constexpr const char* STRATEGY_EXTENSION_PRIORITY = "EXTENSION_PRIORITY";
inline constexpr const char* STRATEGY_NEW_TYPICAL_PLUS_DELETE_DIRECTIVES =
    "NEW_TYPICAL_PLUS_DELETE_DIRECTIVES";
inline constexpr const char* STRATEGY_TYPICAL_PRIORITY_AFTER_INVALID_RECOMMENDED =
    "TYPICAL_PRIORITY_AFTER_INVALID_RECOMMENDED";
inline constexpr const char* STRATEGY_TYPICAL_PRIORITY = "TYPICAL_PRIORITY";
inline constexpr const char* STRATEGY_REJECTED_INVALID = "REJECTED_INVALID";

// The proposal record for a method whose three-way merge is not clean: the
// typical method BEFORE and AFTER the update, the extension method and the
// interception annotation word.
Record build_conflict_proposal(const BslMethod& old_method, const BslMethod& new_method,
                               const BslMethod& ext_method, std::string_view annotation);

// Parentheses balance outside string literals and comments, never negative
// on the way and zero at the end.
bool _bsl_parentheses_sane_v096(std::string_view text);

// Trimmed non-empty lines of a method text without its header, its end line
// and its control directive lines.
std::vector<std::string> _normalized_method_body_without_directives_v096(
    std::string_view method_text);

// True when the new typical method has a non-empty comparison form equal to
// that of the candidate.
bool _candidate_is_new_typical_plus_only_directives_v096(std::string_view new_method_text,
                                                         std::string_view candidate_text);

// True when the text holds both deletion markers (letter case ignored).
bool _has_delete_directives_v096(std::string_view text);

}  // namespace korvane
