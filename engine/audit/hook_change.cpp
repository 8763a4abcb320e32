/*
 * Judges how much a changed typical method matters to the extension method that intercepts it.
 * hook_change sets aside annotations it has no finer verdict for, compares the two typical texts,
 * and for &Вместо alone goes on to continue_call_use, which weighs the calls first by block depth
 * and then by argument count. The count is held against the method as it stands after the update.
 * No state is kept between calls.
 */
#include "engine/audit/hook_change.hpp"

#include <string>

#include "engine/bsl/reader.hpp"
#include "engine/core/text.hpp"

namespace korvane {

bool arguments_fit(int arguments, const ParameterArity& arity) {
    return arity.required <= arguments && arguments <= arity.total;
}

ContinueCallVerdict continue_call_use(const std::vector<ContinueCall>& calls,
                                      const std::optional<ParameterArity>& after_params) {
    bool top_level = false;
    for (const ContinueCall& call : calls)
        top_level = top_level || call.depth == 0;
    if (calls.empty()) return {};
    if (!top_level) return {ContinueCallUse::Partial};
    if (after_params) {
        // The first call that does not fit decides. For a method taking 1 to 2 arguments, calls
        // with 2, 3 and 0 arguments give ArgumentsMismatch with 3.
        for (const ContinueCall& call : calls)
            if (!arguments_fit(call.arguments, *after_params))
                return {ContinueCallUse::ArgumentsMismatch, call.arguments};
    }
    return {ContinueCallUse::Always};
}

HookChangeVerdict hook_change(std::string_view annotation, const BslMethod& old_method,
                              const BslMethod& new_method, const BslMethod& ext_method) {
    const std::string word = to_lower(annotation);
    const bool instead = word == "вместо";
    if (!instead && word != "перед" && word != "после") return {};
    // This holds for &Перед and &После as well, so it has to stand before the &Вместо test below.
    if (same_bsl_code(old_method.text, new_method.text)) return {HookChange::Cosmetic};
    if (!instead) return {};
    const std::optional<ParameterArity> params = parameter_arity(&new_method);
    const ContinueCallVerdict calls = continue_call_use(continue_calls(ext_method.text), params);
    switch (calls.use) {
        case ContinueCallUse::None:
            return {};
        case ContinueCallUse::Partial:
            return {HookChange::PartialWrapper};
        case ContinueCallUse::Always:
            return {HookChange::Wrapper};
        case ContinueCallUse::ArgumentsMismatch:
            // params has a value here: continue_call_use gives this verdict only when it was
            // handed a parameter list.
            return {HookChange::WrapperArgumentsMismatch, calls.arguments, *params};
    }
    return {};
}

std::string arguments_mismatch_message(int arguments, const ParameterArity& params) {
    std::string accepts;
    if (params.total == 0)
        accepts = "не принимает аргументов";
    else if (params.required == params.total)
        accepts = "принимает ровно " + std::to_string(params.total);
    else
        accepts = "принимает от " + std::to_string(params.required) + " до " +
                  std::to_string(params.total);
    return "&Вместо вызывает ПродолжитьВызов с числом аргументов " + std::to_string(arguments) +
           ", а типовой метод ПОСЛЕ " + accepts + ": платформа выдаст ошибку при каждом вызове.";
}

}  // namespace korvane
