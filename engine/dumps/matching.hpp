#pragma once
// Relative-path matching of extension modules against a dump's index or the
// loaded modules.
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/bsl/bsl.hpp"
#include "engine/core/ordered_map.hpp"
#include "engine/dumps/path_index.hpp"

namespace korvane {

// Relative-path key -> loaded module.
struct ModuleMap : OrderedMap<ModuleInfo> {
    // For typical modules loaded for an analysis: the key that each extension
    // module (by its relative-path key) matched in the whole dump's index, or
    // an empty text when it matched nothing there. find_matching_module answers
    // those paths from here, so that matching against the few loaded modules
    // gives the same result as matching against the whole dump.
    std::unordered_map<std::string, std::string> dump_matches;
};

// Relative-path matching: exact lower-cased key, else the unique entry whose key
// ends with the last n components (n from min(count, 7) down to 2).
// Returns the matched key, or nullopt.
std::optional<std::string> find_matching_path(const std::string& rel_path, const PathIndex& index);
const ModuleInfo* find_matching_module(const std::string& rel_path, const ModuleMap& modules);

}  // namespace korvane
