#pragma once
// Logic that an update moved out of an intercepted method: the typical method
// AFTER hands its whole work to another method, in its own module or in a
// common module, so the extension's edits belong there now.
#include <optional>
#include <string>
#include <string_view>

#include "engine/bsl/bsl.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

// The method a body hands its work to: `module` as written before the full
// stop (empty for a call in the same module) and the method name.
struct DelegationCall {
    std::string module;
    std::string method;
    bool operator==(const DelegationCall&) const = default;
};

// The call a method delegates to: its body (comments and preprocessor lines
// aside) is one statement, `Метод(...)`, `Модуль.Метод(...)`, or the same after
// Возврат (and Ждать), with an optional ";". The method itself and
// ПродолжитьВызов are never a delegation.
std::optional<DelegationCall> delegation_call(const BslMethod& method);

// The method that took over the logic, with its texts BEFORE and AFTER the
// update (the BEFORE text is empty when the method is new).
struct MovedLogic {
    std::string module;  // name of the common module, or of the intercepted module's object
    std::string method;  // name as declared AFTER
    std::string old_method_text;
    std::string new_method_text;

    // "{module}.{method}"
    std::string target() const;
};

// When the AFTER method delegates and the BEFORE one did not delegate to the
// same method, the callee found in the AFTER module itself or in the common
// module of the AFTER dump (only that module is read, and its BEFORE
// counterpart). Nothing when the callee is not found.
std::optional<MovedLogic> find_moved_logic(const AnalysisContext& context,
                                           const std::string& module_path,
                                           const BslMethod& old_method,
                                           const BslMethod& new_method);

}  // namespace korvane
