/*
 * Builds one finding for each annotation of each extension method and grades it by what became of
 * the intercepted method. analyze_extension_hooks finds the typical modules of both dumps for an
 * extension module, fills a finding with neutral values and hands it to classify. Where a module
 * or method is absent on either side, classify copies a fixed case; otherwise it compares hashes,
 * takes the base severity from the annotation and lets hook_change refine it. The action group and
 * the human text are derived last, because they read the fields set before them.
 */
#include "engine/audit/hooks.hpp"

#include <algorithm>
#include <vector>

#include "engine/audit/diagnostics.hpp"
#include "engine/audit/hook_change.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// A ready verdict for interceptions that have no pair of methods to compare. apply_case copies its
// four texts into a finding and leaves base_changed and diff alone.
struct HookCase {
    const char* severity;
    const char* code;
    const char* group;
    const char* message;
};

constexpr HookCase kModuleNotFoundBoth{
    "WARNING", "MODULE_NOT_FOUND_BOTH", "CLARIFY",
    "Соответствующий типовой модуль не найден ни в конфигурации ДО, ни в конфигурации ПОСЛЕ. "
    "Возможен собственный объект или зависимость от другого расширения."};
// Shares its diagnostic code with kTargetAdded; the message differs because here the whole typical
// module was absent before the update, not just the method.
constexpr HookCase kTargetAddedNewModule{
    "REVIEW", "TARGET_ADDED_AFTER_UPDATE", "CLARIFY",
    "Целевого метода не было ДО, но он найден ПОСЛЕ обновления."};
constexpr HookCase kModuleAdded{
    "WARNING", "MODULE_ADDED_AFTER_UPDATE", "CLARIFY",
    "Соответствующий модуль появился ПОСЛЕ обновления, но целевой метод в нём не найден."};
constexpr HookCase kModuleRemoved{
    "CRITICAL", "MODULE_REMOVED_AFTER_UPDATE", "MUST_FIX",
    "Соответствующий модуль удалён или перемещён в конфигурации ПОСЛЕ обновления."};
constexpr HookCase kTargetAdded{
    "REVIEW", "TARGET_ADDED_AFTER_UPDATE", "CLARIFY",
    "Перехватываемого метода не было ДО, но он появился ПОСЛЕ обновления."};
constexpr HookCase kTargetNotFoundBoth{
    "WARNING", "TARGET_NOT_FOUND_BOTH", "CLARIFY",
    "Перехватываемый метод не найден ни в модуле ДО, ни в модуле ПОСЛЕ. Проверьте зависимость от "
    "другого расширения или имя метода."};
constexpr HookCase kTargetRemoved{
    "CRITICAL", "TARGET_REMOVED_AFTER_UPDATE", "MUST_FIX",
    "Перехватываемый метод существовал ДО и отсутствует ПОСЛЕ обновления."};

constexpr const char* kCosmeticMessage =
    "Типовой метод изменился только в комментариях и пробелах.";
constexpr const char* kWrapperMessage =
    "&Вместо вызывает ПродолжитьВызов: типовой метод по-прежнему выполняется; проверьте смысл "
    "изменений.";
// Starts with a space because it is appended to the message already in the finding.
constexpr const char* kPartialWrapperSentence =
    " ПродолжитьВызов выполняется не на всех путях: часть вызовов заменяет типовой метод.";

void apply_case(Record& finding, const HookCase& c) {
    finding["severity"] = c.severity;
    finding["message"] = c.message;
    finding["diagnostic_code"] = c.code;
    finding["action_group"] = c.group;
}

// An unmatched module is written as a JSON null, so the field is present in the finding either
// way.
Record module_path_or_null(const ModuleInfo* module) {
    return module ? Record(module->rel_path) : Record(nullptr);
}

// Severity, code and message of a changed typical method by what the change
// means for the interception.
void apply_change(Record& finding, const HookChangeVerdict& verdict) {
    // The finding arrives with the severity, message and code of an ordinary change, and each case
    // overwrites only what differs. A Wrapper under &Вместо drops from HIGH to REVIEW but keeps
    // BASE_CHANGED, while an argument mismatch rises to CRITICAL.
    switch (verdict.change) {
        case HookChange::Changed:
            return;
        case HookChange::Cosmetic:
            finding["severity"] = "INFO";
            finding["message"] = kCosmeticMessage;
            finding["diagnostic_code"] = "BASE_CHANGED_COSMETIC";
            return;
        case HookChange::Wrapper:
            finding["severity"] = "REVIEW";
            finding["message"] = kWrapperMessage;
            return;
        case HookChange::WrapperArgumentsMismatch:
            finding["severity"] = "CRITICAL";
            finding["message"] = arguments_mismatch_message(verdict.arguments, verdict.params);
            finding["diagnostic_code"] = "CONTINUE_CALL_ARGUMENTS_MISMATCH";
            return;
        case HookChange::PartialWrapper:
            // Severity and code stay as they were; the message must already be set, since the
            // sentence is added to its end.
            finding["message"] = finding["message"].get<std::string>() + kPartialWrapperSentence;
            return;
    }
}

// Fills severity, code, group, base_changed, message and diff by the first
// case that fits the matched typical modules and target methods.
void classify(Record& finding, const ModuleInfo* old_module, const ModuleInfo* new_module,
              const std::string& target, const BslMethod& ext_method) {
    // The lookups run before the case tests and give null when the module is absent, so the tests
    // below can read both pointers freely.
    const BslMethod* old_method = old_module ? old_module->methods.find_name(target) : nullptr;
    const BslMethod* new_method = new_module ? new_module->methods.find_name(target) : nullptr;

    // The order matters: each test relies on the earlier ones having returned. Past the last of
    // them both modules and both methods exist and can be dereferenced.
    if (!old_module && !new_module) return apply_case(finding, kModuleNotFoundBoth);
    if (!old_module) {
        return apply_case(finding, new_method ? kTargetAddedNewModule : kModuleAdded);
    }
    if (!new_module) return apply_case(finding, kModuleRemoved);
    if (!old_method) return apply_case(finding, new_method ? kTargetAdded : kTargetNotFoundBoth);
    if (!new_method) {
        apply_case(finding, kTargetRemoved);
        // A removed method counts as changed, and its diff is the old text against an empty one,
        // so the report shows all that was lost.
        finding["base_changed"] = true;
        finding["diff"] = unified_diff_of_texts(old_method->normalized_text, "");
        return;
    }

    const bool changed = old_method->hash != new_method->hash;
    HookSeverity sev = severity_for_annotation(finding["annotation"].get<std::string>(), changed);
    finding["severity"] = sev.severity;
    finding["base_changed"] = changed;
    finding["message"] = sev.message;
    if (changed)
        finding["diff"] =
            unified_diff_of_texts(old_method->normalized_text, new_method->normalized_text);
    // Set before apply_change, which replaces the code for a cosmetic change and for an argument
    // mismatch.
    finding["diagnostic_code"] = changed ? "BASE_CHANGED" : "NO_CHANGE";
    if (changed)
        apply_change(finding, hook_change(finding["annotation"].get<std::string>(), *old_method,
                                          *new_method, ext_method));
    // action_group is still empty here, so the group follows from the severity.
    finding["action_group"] = finding_action_group(finding);
}

}  // namespace

HookSeverity severity_for_annotation(std::string_view annotation, bool changed) {
    if (!changed) return {"OK", "Перехватываемый метод основной конфигурации не изменился."};
    // The letter case of the annotation is ignored. An annotation that is neither of the two named
    // below, such as &Перед or &После, falls through to REVIEW.
    const std::string word = to_lower(annotation);
    if (word == "изменениеиконтроль") {
        return {"CRITICAL",
                "Метод основной конфигурации изменился под &ИзменениеИКонтроль; требуется "
                "адаптация расширения."};
    }
    if (word == "вместо") {
        return {"HIGH",
                "Метод основной конфигурации изменился, а расширение использует &Вместо. Новая "
                "типовая логика может быть перекрыта."};
    }
    return {"REVIEW",
            "Перехватываемый типовой метод изменился. Расширение, вероятно, применится, но нужно "
            "проверить смысл изменений."};
}

Record analyze_extension_hooks(const ModuleMap& old_modules, const ModuleMap& new_modules,
                               const ModuleMap& ext_modules) {
    std::vector<std::pair<std::string, const ModuleInfo*>> ordered;
    ordered.reserve(ext_modules.size());
    // The list points into ext_modules, so nothing is copied, and the map must stay unchanged
    // while the findings are built. The lowered path is computed once per module rather than in
    // every comparison.
    for (const auto& [key, module] : ext_modules)
        ordered.emplace_back(to_lower(module.rel_path), &module);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    Record findings = Record::array();
    for (const auto& [sort_key, ext] : ordered) {
        const ModuleInfo* old_module = find_matching_module(ext->rel_path, old_modules);
        const ModuleInfo* new_module = find_matching_module(ext->rel_path, new_modules);
        for (const auto& [method_key_text, method] : ext->methods) {
            // A method with two annotations gives two findings, each with its own target.
            for (const auto& [annotation, target] : method.annotations) {
                Record finding = Record::object();
                finding["type"] = "hook";
                finding["severity"] = "INFO";
                finding["annotation"] = annotation;
                finding["extension_module"] = ext->rel_path;
                finding["extension_method"] = method.name;
                finding["target_method"] = target;
                finding["extension_method_lines"] =
                    Record::array({method.start_line, method.end_line});
                finding["has_insert_delete_directives"] = !method.directives.empty();
                finding["directives"] = method.directives;
                finding["old_base_module"] = module_path_or_null(old_module);
                finding["new_base_module"] = module_path_or_null(new_module);
                // Null means that no comparison took place. It stays so in the fixed cases, except
                // for a removed method, where classify writes true.
                finding["base_changed"] = nullptr;
                finding["message"] = "";
                finding["diff"] = "";
                finding["diagnostic_code"] = "";
                finding["action_group"] = "";
                classify(finding, old_module, new_module, target, method);
                // Comes after classify, so that the text is made from the final severity, code and
                // message.
                finding["human"] = humanize_finding(finding);
                findings.push_back(std::move(finding));
            }
        }
    }
    return findings;
}

}  // namespace korvane
