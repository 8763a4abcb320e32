#pragma once
// What a change of an intercepted typical method means for the interception:
// a change in comments and white space only, an &Вместо that still runs the
// typical method through ПродолжитьВызов, or a change that needs the usual
// handling.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/continue_call.hpp"
#include "engine/bsl/signatures.hpp"

namespace korvane {

// How an &Вместо method runs the typical method.
enum class ContinueCallUse {
    // No call: the method replaces the typical one.
    None,
    // Calls only inside Если/Для/Пока/Попытка blocks: some paths skip it.
    Partial,
    // A call at the top level of the body: every path runs the typical method.
    Always,
    // Always, but a call passes a number of arguments that the typical
    // method AFTER does not take.
    ArgumentsMismatch,
};

struct ContinueCallVerdict {
    ContinueCallUse use = ContinueCallUse::None;
    // For ArgumentsMismatch: the first call whose count does not fit.
    int arguments = 0;
};

// Whether `arguments` fits a parameter list: required <= arguments <= total.
bool arguments_fit(int arguments, const ParameterArity& arity);

// The use of the calls found in an &Вместо method, checked against the
// typical method's parameters AFTER the update (unknown parameters: no check).
ContinueCallVerdict continue_call_use(const std::vector<ContinueCall>& calls,
                                      const std::optional<ParameterArity>& after_params);

enum class HookChange {
    // The change needs the handling of its annotation.
    Changed,
    // Only comments and white space changed (&Перед, &После, &Вместо).
    Cosmetic,
    // &Вместо with a top-level ПродолжитьВызов.
    Wrapper,
    // The same with arguments that do not fit the AFTER parameter list.
    WrapperArgumentsMismatch,
    // &Вместо that calls ПродолжитьВызов only on some paths.
    PartialWrapper,
};

struct HookChangeVerdict {
    HookChange change = HookChange::Changed;
    // For WrapperArgumentsMismatch: the arguments of the call that does not
    // fit and the typical method's parameters AFTER.
    int arguments = 0;
    ParameterArity params;
};

// The verdict for an interception (annotation as written, any letter case)
// whose typical method differs BEFORE and AFTER. &ИзменениеИКонтроль is
// always Changed: the platform compares its comments too.
HookChangeVerdict hook_change(std::string_view annotation, const BslMethod& old_method,
                              const BslMethod& new_method, const BslMethod& ext_method);

// The message of a call whose argument count does not fit.
std::string arguments_mismatch_message(int arguments, const ParameterArity& params);

}  // namespace korvane
