#pragma once
// Proposals for a conflicting re-base of an extension method: a recommended
// and an alternative method text, each built by a named strategy, with a
// confidence, a rationale, a structural check and diffs against the current
// extension method.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/record.hpp"

namespace korvane {

// Markers of inserted and deleted typical code in an &ИзменениеИКонтроль
// method, case-folded; matched against a whole trimmed line.
const std::vector<std::string>& kExtensionControlDirectives();

// Strategy names.
inline constexpr const char* kStrategyCombineInsertions = "COMBINE_INSERTIONS";
inline constexpr const char* kStrategyExtensionPriority = "EXTENSION_PRIORITY";
inline constexpr const char* kStrategyNewTypicalPlusDeleteDirectives =
    "NEW_TYPICAL_PLUS_DELETE_DIRECTIVES";
inline constexpr const char* kStrategyTypicalPriorityAfterInvalidRecommended =
    "TYPICAL_PRIORITY_AFTER_INVALID_RECOMMENDED";
inline constexpr const char* kStrategyTypicalPriority = "TYPICAL_PRIORITY";
inline constexpr const char* kStrategyRejectedInvalid = "REJECTED_INVALID";

// A merge without conflicts that is still not written without the user
// (a changed declaration, a text the platform would refuse).
inline constexpr const char* kStrategyCleanMerge = "CLEAN_MERGE";

struct ProposalOptions {
    // Declaration (lines joined with line feeds) and end line put around every
    // candidate instead of the extension method's own.
    std::optional<std::pair<std::string, std::string>> header_footer;
    // A sentence appended to the rationale (begins with a space).
    std::string note;
};

// The proposal record for a method that is not re-based without the user: the
// typical method BEFORE and AFTER the update, the extension method and the
// interception annotation word. For &ИзменениеИКонтроль both texts are put
// to the platform's acceptance check (engine/repair/acceptance.hpp); the
// results are the last keys of the record.
Record build_conflict_proposal(const BslMethod& old_method, const BslMethod& new_method,
                               const BslMethod& ext_method, std::string_view annotation,
                               const ProposalOptions& options = {});

// Parentheses balance outside string literals and comments, never negative
// on the way and zero at the end.
bool bsl_parentheses_sane(std::string_view text);

// Trimmed non-empty lines of a method text without its header, its end line
// and its control directive lines.
std::vector<std::string> normalized_method_body_without_directives(std::string_view method_text);

// True when the new typical method has a non-empty comparison form equal to
// that of the candidate.
bool candidate_is_new_typical_plus_only_directives(std::string_view new_method_text,
                                                   std::string_view candidate_text);

// True when the text holds both deletion markers (letter case ignored).
bool has_delete_directives(std::string_view text);

// The label of a proposal text that would change nothing.
inline constexpr const char* kNothingToApplyLabel =
    "совпадает с текущим методом расширения — применять нечего";
// True when a proposal text equals the extension's current method with white
// space aside: the same non-blank lines, each trimmed.
bool same_as_extension_method(std::string_view text, std::string_view extension_method_text);

}  // namespace korvane
