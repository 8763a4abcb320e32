/*
 * Runs the audit from the dump folders to the finished report record. audit builds the analysis
 * context, audit_from_context makes the base report from it, and the later stages extend that same
 * record in place. Hook and dependency findings share one list, which is counted by severity;
 * module changes, the checker's JSON and warnings about module text stand beside it. The order of
 * stages matters, since later ones read what earlier ones stored, such as the findings and
 * module_changes.
 */
#include "engine/audit/audit.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/audit/adopted_objects.hpp"
#include "engine/audit/calls.hpp"
#include "engine/audit/dependencies.hpp"
#include "engine/audit/diagnostics.hpp"
#include "engine/audit/enrich.hpp"
#include "engine/audit/hooks.hpp"
#include "engine/audit/load_check.hpp"
#include "engine/audit/run_context.hpp"
#include "engine/core/bidi.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/path_index.hpp"

namespace korvane {

namespace {

// An optional that holds an empty string counts as no path, both when the checker file is loaded
// and when the inputs are recorded.
bool has_path(const std::optional<std::string>& path) {
    return path && !path->empty();
}

// The set has already removed duplicates and ordered the values by bytes, so the list does not
// depend on the order in which they were found.
Record sorted_list(const std::set<std::string>& values) {
    Record list = Record::array();
    for (const auto& v : values)
        list.push_back(v);
    return list;
}

// The empty lists and the zero mean that XML files were not compared, not that they are equal;
// mode and reason tell a reader so.
Record metadata_xml_changes() {
    Record r = Record::object();
    r["mode"] = "skipped_in_fast_mode";
    r["reason"] =
        "Полное хеширование десятков тысяч XML не влияет на текущую BSL-адаптацию расширения и "
        "отключено для скорости.";
    r["added"] = Record::array();
    r["removed"] = Record::array();
    r["changed"] = Record::array();
    r["unchanged_count"] = 0;
    return r;
}

// The warning for a module that holds direction controls, each kind named once.
std::optional<std::string> bidi_controls_warning(std::string_view label, const ModuleInfo& module) {
    const std::vector<BidiControl> found = find_bidi_controls(module.text);
    if (found.empty()) return std::nullopt;
    // Ordered by code point, so the text does not depend on where the controls stand: four
    // controls of two kinds give two names in a fixed order.
    std::set<char32_t> kinds;
    for (const BidiControl& control : found)
        kinds.insert(control.code_point);
    std::vector<std::string> names;
    for (const char32_t cp : kinds)
        names.push_back(code_point_name(cp));
    return std::string(label) + ": модуль " + module.rel_path +
           " содержит управляющие символы направления текста (" + join(names, ", ") +
           "): строки с ними могут выглядеть не так, как записаны. В отчётах и в консоли они "
           "показаны в виде <U+XXXX>, в окне просмотра отмечены красным.";
}

}  // namespace

Record summarize(const Record& findings) {
    Record counts = Record::object();
    // The six known severities are set to zero first, so they are present even for an empty list
    // or a value that is not an array.
    for (const char* key : {"CRITICAL", "HIGH", "REVIEW", "WARNING", "OK", "INFO"})
        counts[key] = 0;
    if (!findings.is_array()) return counts;
    for (const Record& finding : findings) {
        std::string severity = "INFO";
        if (finding.is_object()) {
            auto it = finding.find("severity");
            if (it != finding.end() && !it->is_null()) {
                // A severity that is not a string is counted under its JSON text, the number 3
                // under "3". A finding that is no object, or whose severity is absent or null,
                // counts as INFO.
                severity = it->is_string() ? it->get<std::string>() : it->dump();
            }
        }
        Record& slot = counts[severity];
        slot = slot.is_number_integer() ? slot.get<long long>() + 1 : 1;
    }
    return counts;
}

Record load_checker_json(const std::optional<std::string>& path) {
    if (!has_path(path)) return nullptr;
    std::error_code ec;
    // A path that cannot be examined is reported as not found too, because the error_code overload
    // returns false instead of throwing.
    if (!std::filesystem::exists(path_from_text(*path), ec)) {
        return Record{{"error", "Checker JSON not found: " + *path}};
    }
    try {
        return parse_json(
            decode_text(platform::read_bounded_file(path_from_text(*path), kCheckerJsonReadLimit)));
    } catch (const FileLimitError&) {
        // This handler has to stand before the general one, which would turn an exception derived
        // from std::exception into an error record and let the run go on.
        throw;
    } catch (const std::exception& e) {
        return Record{{"error", std::string("Cannot parse Checker JSON: ") + e.what()}};
    }
}

// Starts from the extension's modules and looks up each one in both typical dumps, so a typical
// module without a counterpart in the extension does not appear in the result, even if it changed.
Record relevant_module_changes(const ModuleMap& ext_modules, const ModuleMap& old_modules,
                               const ModuleMap& new_modules) {
    std::vector<std::pair<std::string, const ModuleInfo*>> ordered;
    ordered.reserve(ext_modules.size());
    for (const auto& [key, module] : ext_modules) {
        // The pointers lead into ext_modules, which must not change while the ordered list is in
        // use.
        ordered.emplace_back(to_lower(module.rel_path), &module);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // Two extension modules that match one typical module list it once here, whereas unchanged is
    // a plain counter and rises for each of them.
    std::set<std::string> added, removed, changed;
    long long unchanged = 0;
    for (const auto& entry : ordered) {
        const ModuleInfo* old_module = find_matching_module(entry.second->rel_path, old_modules);
        const ModuleInfo* new_module = find_matching_module(entry.second->rel_path, new_modules);
        // A module found in neither dump belongs to the extension alone and falls through all
        // branches uncounted. Added and changed modules are named by their path in the new dump,
        // removed ones by their path in the old dump.
        if (new_module && !old_module) {
            added.insert(new_module->rel_path);
        } else if (old_module && !new_module) {
            removed.insert(old_module->rel_path);
        } else if (old_module && new_module) {
            if (old_module->hash != new_module->hash) {
                changed.insert(new_module->rel_path);
            } else {
                ++unchanged;
            }
        }
    }

    Record r = Record::object();
    r["mode"] = "extension_relevant_only";
    r["added"] = sorted_list(added);
    r["removed"] = sorted_list(removed);
    r["changed"] = sorted_list(changed);
    r["unchanged_count"] = unchanged;
    return r;
}

Record audit_from_context(const AnalysisContext& context,
                          const std::optional<std::string>& checker_json,
                          const ProgressCallback& progress) {
    emit_progress(progress, "Проверяю перехваты методов…", 0, 3);
    Record findings =
        analyze_extension_hooks(context.old_modules, context.new_modules, context.ext_modules);

    emit_progress(progress, "Проверяю зависимости…", 1, 3);
    Record dependencies =
        analyze_dependencies(context.ext_modules, context.old_index, context.new_index);

    emit_progress(progress, "Формирую отчёт…", 2, 3);
    // Dependency findings follow the hook findings in one list. The adopted objects warning later
    // refers to findings by their position in it, so reordering the list after that would make its
    // numbers point elsewhere.
    for (Record& f : dependencies)
        findings.push_back(std::move(f));

    Record report = Record::object();
    report["product"] = "Korvane";
    report["version"] = kVersion;
    report["mode"] = "fast-extension-focused";

    Record inputs = Record::object();
    inputs["before"] = path_text(context.old_root);
    inputs["after"] = path_text(context.new_root);
    inputs["extension"] = path_text(context.ext_root);
    // Both branches are made a Record so that the conditional has one type; an absent or empty
    // path is written as null.
    inputs["checker_json"] = has_path(checker_json) ? Record(*checker_json) : Record(nullptr);
    report["inputs"] = std::move(inputs);

    Record performance = Record::object();
    performance["workers"] = context.workers;
    // Indexed and loaded sizes differ in meaning: the index lists the modules of a typical dump,
    // while the module map holds those loaded for the analysis.
    performance["before_bsl_indexed"] = context.old_index.size();
    performance["after_bsl_indexed"] = context.new_index.size();
    performance["before_bsl_loaded"] = context.old_modules.size();
    performance["after_bsl_loaded"] = context.new_modules.size();
    performance["extension_bsl_loaded"] = context.ext_modules.size();
    performance["xml_full_hashing"] = false;
    report["performance"] = std::move(performance);

    Record inventory = Record::object();
    inventory["before_bsl_modules"] = context.old_index.size();
    inventory["after_bsl_modules"] = context.new_index.size();
    inventory["extension_bsl_modules"] = context.ext_modules.size();
    inventory["before_modules_loaded_for_analysis"] = context.old_modules.size();
    inventory["after_modules_loaded_for_analysis"] = context.new_modules.size();
    report["inventory"] = std::move(inventory);

    report["module_changes"] =
        relevant_module_changes(context.ext_modules, context.old_modules, context.new_modules);
    report["metadata_xml_changes"] = metadata_xml_changes();
    // Must come before the next line, which moves the findings away and leaves nothing to count.
    report["summary"] = summarize(findings);
    report["findings"] = std::move(findings);
    report["checker"] = load_checker_json(checker_json);
    // Modules whose invalid bytes were read as U+FFFD: their methods may not
    // match, so the report says which ones they are; so are modules holding
    // direction controls, whose lines may read differently from what they are.
    Record warnings = Record::array();
    // The pairs carry addresses of the module maps, so that the maps with their texts are not
    // copied for this loop.
    for (const auto& [label, modules] : {std::pair{kLabelBefore, &context.old_modules},
                                         std::pair{kLabelAfter, &context.new_modules},
                                         std::pair{kLabelExtension, &context.ext_modules}}) {
        for (const auto& [key, module] : *modules) {
            if (module.read_with_replacement)
                warnings.push_back(std::string(label) + ": модуль " + module.rel_path +
                                   " содержит недопустимые байты UTF-8, они прочитаны как U+FFFD; "
                                   "проверьте кодировку файла.");
            // Independent of the check above: a module with both invalid bytes and direction
            // controls gets two warnings.
            if (auto warning = bidi_controls_warning(label, module)) warnings.push_back(*warning);
        }
    }
    // The key is left out when there is nothing to warn about, so a reader of the report must
    // allow for its absence.
    if (!warnings.empty()) report["warnings"] = std::move(warnings);

    emit_progress(progress, "Анализ завершён", 3, 3);
    return report;
}

// The base report has no targeted_metadata_map, and the adopted objects stage does nothing without
// one, so that stage stays last. The returned reference is the caller's own report, not a copy.
Record& enrich_report(const AnalysisContext& context, Record& report,
                      const ProgressCallback& progress) {
    signature_stage(context, report, progress);
    diagnostics_stage(report, progress);
    adopted_objects_stage(context, report);
    return report;
}

Record audit(const std::filesystem::path& old_path, const std::filesystem::path& new_path,
             const std::filesystem::path& ext_path, const std::optional<std::string>& checker_json,
             const ProgressCallback& progress, std::optional<long long> workers, IndexMemo* memo) {
    // Started before the context is built, so that indexing and loading the dumps fall within the
    // measured run.
    const RunClock clock = start_run_clock();
    // Without a caller's memo the audit keeps only which folder lists it
    // found unchanged, so that the .bsl and .xml lists of each typical dump
    // cost one check of its folders.
    IndexMemo own_checks(IndexMemo::Keeps::FolderChecks);
    // own_checks is declared before the context and so outlives it, which keeps this pointer valid
    // for the whole run.
    if (memo == nullptr) memo = &own_checks;
    AnalysisContext context = build_context(old_path, new_path, ext_path, progress, workers, memo);
    Record report = audit_from_context(context, checker_json, progress);
    enrich_report(context, report, progress);
    check_typical_calls(context, report, progress);
    // Needs just the context; the findings wait in a local value until the run context has been
    // stored, and are then moved into the report.
    Record load_findings = run_load_check(context);
    // Reads module_changes out of the report, so it cannot run before audit_from_context.
    report["run_context"] =
        run_context_record(old_path, new_path, ext_path, clock, report["module_changes"]);
    add_load_findings(report, std::move(load_findings));
    return report;
}

}  // namespace korvane
