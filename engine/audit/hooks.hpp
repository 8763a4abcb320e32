#pragma once
// Interception (hook) analysis: one finding per annotation of an extension
// method, classified by comparing the intercepted typical method BEFORE and
// AFTER the update.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

// Severity and message of a comparable interception whose typical method
// changed (changed = true) or did not (changed = false).
struct HookSeverity {
    std::string severity;
    std::string message;
};
HookSeverity severity_for_annotation(std::string_view annotation, bool changed);

// The hook findings of the extension modules, ordered by module path
// (letter case ignored), method order and annotation order.
Record analyze_extension_hooks(const ModuleMap& old_modules, const ModuleMap& new_modules,
                               const ModuleMap& ext_modules);

}  // namespace korvane
