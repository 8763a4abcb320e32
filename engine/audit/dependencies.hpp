#pragma once
// Calls from extension code into typical objects that the update removed.
#include <string_view>
#include <vector>

#include "engine/core/record.hpp"
#include "engine/core/regex.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

// Object.Method( with optional white space (line breaks included) around the
// full stop and before the parenthesis; letter case ignored. Both names have
// the identifier form of engine/bsl/reader.hpp.
const Regex& kCallRe();

// The matches of kCallRe in a text from left to right, exactly as
// kCallRe().find_all(text) gives them, found by running the expression only
// around full stops.
std::vector<Match> find_calls(std::string_view text);

// The dependency findings of the extension modules, in module-map order.
Record analyze_dependencies(const ModuleMap& ext_modules, const PathIndex& old_index,
                            const PathIndex& new_index);

}  // namespace korvane
