/*
 * Adds signature changes, likely renames and the metadata map to a finished list of findings. For
 * a hook finding, signature_stage looks up the extension module in the old and the new
 * configuration and then the target method in each; which of them exist decides whether signatures
 * are compared or a replacement is searched for. The report is changed in place: findings gain
 * keys and longer messages, and the report gains summaries. The context is only read.
 */
#include "engine/audit/enrich.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "engine/audit/audit.hpp"
#include "engine/bsl/declaration.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

const char* const kCacheNote =
    "Кэш содержит только индексы путей, исходники BSL/XML не копируются.";

// Takes a fraction, not a percentage, and rounds it to a whole number: 0.874 gives "87%".
std::string whole_percent(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f%%", value * 100.0);
    return buf;
}

}  // namespace

void signature_stage(const AnalysisContext& context, Record& report,
                     const ProgressCallback& progress) {
    emit_progress(progress, "0.7: проверяю сигнатуры и переименования…", 0, 2);

    long long changed_hooks = 0;
    long long rename_hints = 0;
    auto findings = report.find("findings");
    if (findings != report.end() && findings->is_array()) {
        for (Record& finding : *findings) {
            if (!finding.is_object() || rec::text(finding, "type") != "hook") continue;
            const std::string ext_module = rec::text(finding, "extension_module");
            const std::string target = rec::text(finding, "target_method");
            // Both lookups use the path of the extension module and may give null, as may the
            // method lookups below. The branches that follow depend on these four pointers.
            const ModuleInfo* old_module = find_matching_module(ext_module, context.old_modules);
            const ModuleInfo* new_module = find_matching_module(ext_module, context.new_modules);
            const BslMethod* old_method =
                old_module ? old_module->methods.find_name(target) : nullptr;
            const BslMethod* new_method =
                new_module ? new_module->methods.find_name(target) : nullptr;

            if (old_method && new_method) {
                Record signature = compare_signatures(old_method, new_method);
                // Read before the signature is moved into the finding; the parameter names are
                // copied out for the same reason.
                const bool changed = signature["changed"].get<bool>();
                std::vector<std::string> details;
                if (changed) {
                    auto names = [](const Record& list) {
                        std::vector<std::string> out;
                        for (const auto& n : list)
                            out.push_back(n.get<std::string>());
                        return out;
                    };
                    const auto added = names(signature["added_params"]);
                    const auto removed = names(signature["removed_params"]);
                    if (!added.empty())
                        details.push_back("добавлены параметры: " + join(added, ", "));
                    if (!removed.empty()) {
                        details.push_back("удалены параметры: " + join(removed, ", "));
                    }
                    // Something other than the set of parameter names changed, so the message
                    // still gets a general reason instead of empty parentheses.
                    if (details.empty()) details.emplace_back("изменено объявление метода");
                }
                finding["signature"] = std::move(signature);
                finding["signature_changed"] = changed;
                if (changed) {
                    ++changed_hooks;
                    // The sentence is appended to the existing message, so running the stage twice
                    // on one report would repeat it.
                    finding["message"] = rec::text(finding, "message") + " Сигнатура изменилась (" +
                                         join(details, "; ") + ").";
                }
            } else if (old_method && new_module) {
                // The module is still there but the method is gone, so only this new module is
                // searched for a replacement.
                Record candidates = method_rename_candidates(*old_method, *new_module);
                if (!candidates.empty()) {
                    const Record& best = candidates.front();
                    // The sentence is built before candidates is moved, because best refers to its
                    // first entry.
                    const std::string sentence =
                        " Вероятная замена метода: " + best["method"].get<std::string>() +
                        " (уверенность " + whole_percent(best["confidence"].get<double>()) + ").";
                    finding["rename_candidates"] = std::move(candidates);
                    ++rename_hints;
                    finding["message"] = rec::text(finding, "message") + sentence;
                }
            } else if (old_module && !new_module) {
                // The whole module is gone, so the path index is searched instead. Such a finding
                // gets the candidates, but its message stays as it is.
                Record candidates = module_rename_candidates(ext_module, context.new_index);
                if (!candidates.empty()) {
                    finding["module_rename_candidates"] = std::move(candidates);
                    ++rename_hints;
                }
            }
        }
    }

    emit_progress(progress, "0.7: сопоставляю XML-метаданные…", 1, 2);
    Record metadata = targeted_metadata_map(context, progress);

    report["version"] = kVersion;
    report["mode"] = "fast-extension-focused-v07";
    Record signature_summary = Record::object();
    signature_summary["changed_hooks"] = changed_hooks;
    signature_summary["rename_hints"] = rename_hints;
    report["signature_summary"] = std::move(signature_summary);
    report["targeted_metadata_map"] = std::move(metadata);
    Record cache = Record::object();
    cache["enabled"] = true;
    cache["location"] = path_text(cache_root());
    cache["note"] = kCacheNote;
    report["cache"] = std::move(cache);
    // Looked up again, because the iterator taken at the start may no longer be valid after new
    // keys were added to the report.
    const auto all_findings = report.find("findings");
    // Summarized only now, so that the summary is taken from the findings as this stage leaves
    // them. A report without findings is summarized as an empty array.
    report["summary"] = summarize(all_findings != report.end() ? *all_findings : Record::array());

    emit_progress(progress, "0.7: семантическая диагностика завершена", 2, 2);
}

}  // namespace korvane
