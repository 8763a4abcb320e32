#pragma once
// Method declarations: extraction and comparison.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/record.hpp"

namespace korvane {

// The header of a method joined into one line (empty for an absent method).
std::string header_text(const BslMethod* method);
// The parameter declarations of a parameter text, each trimmed.
std::vector<std::string> split_params(std::string_view raw);
// {kind, name, params, param_names, export, raw, async}
Record method_signature(const BslMethod* method);
// {changed, before, after, added_params, removed_params}
Record compare_signatures(const BslMethod* old_method, const BslMethod* new_method);

// The parameters of a method: how many it declares and how many of them have
// no default value. nullopt for an absent method and for a header without the
// whole-line form (a parameter list that does not close within 20 lines).
struct ParameterArity {
    int required = 0;
    int total = 0;
};
std::optional<ParameterArity> parameter_arity(const BslMethod* method);

}  // namespace korvane
