#include "engine/repair/prepare.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/audit/audit.hpp"
#include "engine/audit/calls.hpp"
#include "engine/audit/diagnostics.hpp"
#include "engine/audit/enrich.hpp"
#include "engine/audit/hook_change.hpp"
#include "engine/audit/hooks.hpp"
#include "engine/audit/load_check.hpp"
#include "engine/audit/run_context.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/bsl/declaration.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/bsl/text_form.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/interruption.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/platform_lock.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/context.hpp"
#include "engine/repair/acceptance.hpp"
#include "engine/repair/file_tree.hpp"
#include "engine/repair/journal.hpp"
#include "engine/repair/load_items.hpp"
#include "engine/repair/merge.hpp"
#include "engine/repair/moved_logic.hpp"
#include "engine/repair/output_set.hpp"
#include "engine/repair/patch.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/proposals.hpp"
#include "engine/repair/review_marks.hpp"
#include "engine/repair/validation.hpp"

namespace korvane {

namespace fs = std::filesystem;

std::string module_with_method_replaced(const fs::path& module_path, const std::string& method_name,
                                        const std::string& new_method_text) {
    const std::string raw = platform::read_bounded_file(module_path, kModuleReadLimit);
    // The module keeps its form: a module with the UTF-8 mark keeps it, and a
    // Windows-1251 one, written as UTF-8 now, gets it (the form the Designer
    // writes), so that the platform and editors still read it as Cyrillic.
    TextForm form;
    const std::string text = decode_text_form(raw, form);
    const bool bom = form.bom || form.windows1251;
    const MethodMap methods = parse_methods(text);
    const BslMethod* method = methods.find_name(method_name);
    if (method == nullptr) {
        throw KorvaneError("Метод " + method_name + " не найден при записи " +
                           path_text(module_path));
    }
    std::string_view eol = "\n";
    if (text.find("\r\n") != std::string::npos)
        eol = "\r\n";
    else if (text.find('\r') != std::string::npos)
        eol = "\r";

    std::vector<std::string> lines = split_lines_keepends(text);
    const long long start = method->start_line;
    const long long end = method->end_line;
    if (start < 1 || end < start || end > static_cast<long long>(lines.size())) {
        throw KorvaneError("Некорректный диапазон метода " + method_name + ": " +
                           std::to_string(start) + "-" + std::to_string(end) + " в " +
                           path_text(module_path));
    }

    // The method's lines are replaced, the line end after its last line stays
    // as it was: one final line end of the new text is not part of the method.
    std::string unified = unify_newlines(new_method_text);
    if (!unified.empty() && unified.back() == '\n') unified.pop_back();
    std::string replacement;
    for (char c : unified) {
        if (c == '\n')
            replacement.append(eol);
        else
            replacement.push_back(c);
    }
    const std::string& old_last = lines[static_cast<std::size_t>(end - 1)];
    const bool old_terminated =
        !old_last.empty() && (old_last.back() == '\n' || old_last.back() == '\r');
    if (old_terminated) replacement.append(eol);

    std::string out;
    out.reserve(text.size() + replacement.size() + 3);
    if (bom) out.append("\xEF\xBB\xBF");
    for (long long i = 0; i < start - 1; ++i)
        out.append(lines[static_cast<std::size_t>(i)]);
    out.append(replacement);
    for (std::size_t i = static_cast<std::size_t>(end); i < lines.size(); ++i)
        out.append(lines[i]);
    return out;
}

void replace_method_in_file(const fs::path& module_path, const std::string& method_name,
                            const std::string& new_method_text) {
    write_bytes_file(module_path,
                     module_with_method_replaced(module_path, method_name, new_method_text));
}

Record repair_summary(const Record& items) {
    Record counts = Record::object();
    for (const char* status : {"AUTO_FIXED", "PROPOSAL_READY", "USER_APPLIED", "MANUAL_REQUIRED",
                               "REVIEW_ONLY", "NO_CHANGE"})
        counts[status] = 0;
    long long total = 0;
    if (items.is_array()) {
        for (const Record& item : items) {
            if (rec::text(item, "type") == "call") continue;
            std::string status = "MANUAL_REQUIRED";
            if (item.is_object()) {
                auto it = item.find("status");
                if (it != item.end() && it->is_string()) status = it->get<std::string>();
            }
            auto it = counts.find(status);
            if (it == counts.end())
                counts[status] = 1;
            else
                *it = it->get<long long>() + 1;
            ++total;
        }
    }
    counts["TOTAL_FINDINGS"] = total;
    return counts;
}

namespace {

constexpr const char* kProposalsDir = "proposals";
constexpr const char* kContextDir = "manual-context";
// Everything of a run is first built here and moved into place only when the
// classification has finished, so an interrupted run never leaves a half
// copy under the final names; the next run removes this folder first.
constexpr const char* kStagingDir = ".korvane-staging";

constexpr const char* kMsgDependency =
    "Зависимость/метаданные требуют отдельного решения; BSL-метод автоматически не заменяется.";
constexpr const char* kMsgNoChange = "Типовой метод не изменился; исправление не требуется.";
constexpr const char* kMsgCosmetic =
    "Типовой метод изменился только в комментариях и пробелах; исправление не требуется.";
constexpr const char* kMsgWrapper =
    "&Вместо вызывает ПродолжитьВызов: типовой метод по-прежнему выполняется, автоматическая "
    "замена тела не нужна; проверьте смысл изменений.";
constexpr const char* kMsgWrapperMismatchTail = " Исправьте метод расширения вручную.";
constexpr const char* kMsgModuleMissing =
    "Не удалось однозначно сопоставить модуль ДО/ПОСЛЕ/РАСШИРЕНИЕ.";
constexpr const char* kMsgMethodMissing = "Один из методов ДО/ПОСЛЕ/РАСШИРЕНИЕ отсутствует.";
constexpr const char* kMsgReviewOnly =
    "Типовой метод изменился. Для &Перед/&После автоматическая замена тела не нужна. ";
constexpr const char* kMsgSignatureChanged =
    "Сигнатура типового метода также изменилась — параметры нужно проверить.";
constexpr const char* kMsgSignatureSame =
    "Сигнатура не изменилась; нужно проверить только смысл новой типовой логики.";
constexpr const char* kMsgDirectives =
    "В методе расширения есть #Вставить/#Удалить. 0.6 не перезаписывает такие методы "
    "автоматически.";
constexpr const char* kMsgAutoFixed = kAutoFixedMessage;
constexpr const char* kMsgDeclarationChanged =
    "Объявление типового метода изменилось, поэтому метод не переносится автоматически: "
    "предложение несёт новый список параметров типового метода под именем метода расширения. "
    "Ничего не применено без подтверждения.";
constexpr const char* kNoteDeclarationChanged =
    " Объявление типового метода изменилось: в обоих вариантах стоит новый список параметров "
    "под именем метода расширения; проверьте, что тело обращается к параметрам по новым именам.";
constexpr const char* kNoteDeclarationUnreadable =
    " Объявление типового метода изменилось, но его список параметров не удалось прочитать: "
    "объявление метода расширения нужно поправить вручную.";
constexpr const char* kMsgRefusedByPlatformHead =
    "Изменения расширения переносятся без пересечения диапазонов, но результат не пройдёт "
    "проверку платформы &ИзменениеИКонтроль (";
constexpr const char* kMsgRefusedByPlatformTail =
    "). Korvane подготовил вариант исправления и альтернативу. Ничего не применено без "
    "подтверждения.";
constexpr const char* kMsgMovedHead = "Логика метода перенесена в ";
constexpr const char* kMsgMovedTail = ": перенесите туда доработку расширения.";
constexpr const char* kMsgProposal =
    "Изменения пересекаются. Korvane подготовил конкретный вариант исправления и альтернативу. "
    "Ничего не применено без подтверждения.";

Record lower_or_null(const Record& value) {
    return value.is_string() ? Record(to_lower(value.get<std::string>())) : Record();
}

// The key by which a finding of one analysis pass finds its counterpart in
// another: interceptions by module, extension method, target and annotation;
// dependency findings by module and the called object and method, so that two
// broken calls of one module never take each other's texts.
std::string finding_key(const Record& finding) {
    Record key = Record::array();
    const std::string type = rec::text(finding, "type");
    key.push_back(type);
    key.push_back(rec::member(finding, "extension_module"));
    if (type == "hook") {
        key.push_back(rec::member(finding, "extension_method"));
        key.push_back(rec::member(finding, "target_method"));
        key.push_back(lower_or_null(rec::member(finding, "annotation")));
    } else {
        key.push_back(lower_or_null(rec::member(finding, "object")));
        key.push_back(lower_or_null(rec::member(finding, "method")));
    }
    return key.dump();
}

// Last finding per key.
std::map<std::string, const Record*> findings_by_key(const Record& report) {
    std::map<std::string, const Record*> out;
    auto it = report.find("findings");
    if (it == report.end() || !it->is_array()) return out;
    for (const Record& finding : *it) {
        if (finding.is_object()) out[finding_key(finding)] = &finding;
    }
    return out;
}

Record method_lines(const BslMethod& method) {
    return Record::array({method.start_line, method.end_line});
}

std::string first_line(const std::string& text) {
    const std::string normalized = normalize_bsl(text);
    return normalized.substr(0, normalized.find('\n'));
}

std::string whole_percentage(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", value * 100.0);
    return buf;
}

std::string join_lines(const std::string& header, const std::vector<std::string>& body,
                       const std::string& footer) {
    std::string out = header;
    for (const std::string& line : body) {
        out.push_back('\n');
        out.append(line);
    }
    out.push_back('\n');
    out.append(footer);
    return out;
}

struct Folders {
    fs::path out;      // as the caller named it
    fs::path staging;  // where this run builds its folders
};

// Writes a clean re-base into the copy and records it in the item.
void write_auto_fixed(Record& item, const ModuleInfo& ext_module, const BslMethod& ext_method,
                      const std::string& repaired, double similarity, const Folders& folders) {
    const fs::path rel = path_from_text(ext_module.rel_path);
    replace_method_in_file(folders.staging / output_names::kFixedExtensionDir / rel,
                           ext_method.name, repaired);
    item["status"] = "AUTO_FIXED";
    item["message"] = kMsgAutoFixed;
    item["similarity"] = similarity;
    item["baseline_method_text"] = repaired;
    item["patch_diff"] = unified_diff_of_texts(ext_method.text, repaired, 800);
    item["fixed_file"] = path_text(folders.out / output_names::kFixedExtensionDir / rel);
}

// An &ИзменениеИКонтроль item that is not re-based (unchanged typical
// method, or one that only AFTER has) still carries the typical method AFTER
// and the text that stands in the copy, so that the platform check after
// every preparation, apply and revert covers its method too.
void add_controlled_texts(Record& item, const Record& finding, const AnalysisContext& context) {
    if (case_fold(rec::text(finding, "annotation")) != "изменениеиконтроль") return;
    const std::string module_path = rec::text(finding, "extension_module");
    const ModuleInfo* ext_module = find_matching_module(module_path, context.ext_modules);
    const ModuleInfo* new_module = find_matching_module(module_path, context.new_modules);
    if (ext_module == nullptr || new_module == nullptr) return;
    const BslMethod* ext_method =
        ext_module->methods.find_name(rec::text(finding, "extension_method"));
    const BslMethod* new_method =
        new_module->methods.find_name(rec::text(finding, "target_method"));
    if (ext_method == nullptr || new_method == nullptr) return;
    item["new_method_text"] = new_method->text;
    item["baseline_method_text"] = ext_method->text;
}

// The three methods of a hook item.
struct HookMethods {
    const BslMethod& old_method;
    const BslMethod& new_method;
    const BslMethod& ext_method;
};

// Builds the proposal of a method that is not re-based without the user and
// writes its files below the staging folder; the item gets `proposal` and the
// final paths of the files.
void add_proposal(Record& item, const HookMethods& methods, const std::string& annotation,
                  long long index, const ProposalOptions& proposal_options,
                  const Folders& folders) {
    const BslMethod* old_method = &methods.old_method;
    const BslMethod* new_method = &methods.new_method;
    const BslMethod* ext_method = &methods.ext_method;
    const std::string module_path = rec::text(item, "extension_module");
    const std::string ext_name = rec::text(item, "extension_method");
    const std::string target = rec::text(item, "target_method");
    Record proposal = build_conflict_proposal(*old_method, *new_method, *ext_method,
                                              to_lower(annotation), proposal_options);
    char number[32];
    std::snprintf(number, sizeof number, "%03lld", index);
    const std::string name = std::string(number) + "_" +
                             safe_filename(path_text(path_from_text(module_path).stem())) + "_" +
                             safe_filename(target);
    const std::string recommended = rec::text(proposal, "recommended_text");
    const std::string alternative = rec::text(proposal, "alternative_text");
    const std::string context_text = join(
        std::vector<std::string>{
            "&" + annotation + "(\"" + target + "\")", "Модуль: " + module_path,
            "Метод расширения: " + ext_name, "", "=== ТИПОВАЯ ДО ===", old_method->text, "",
            "=== ТИПОВАЯ ПОСЛЕ ===", new_method->text, "", "=== РАСШИРЕНИЕ ===", ext_method->text,
            "", "=== ПРЕДЛОЖЕНИЕ 0.6 ===", recommended, "", "=== АЛЬТЕРНАТИВА ===", alternative},
        "\n");
    // The names are UTF-8 text: made paths through path_from_text (on Windows a
    // narrow path would be read through the ANSI code page).
    const fs::path recommended_name = path_from_text(name + "_recommended.bsl.txt");
    const fs::path alternative_name = path_from_text(name + "_alternative.bsl.txt");
    const fs::path context_name = path_from_text(name + ".txt");
    write_text_file(folders.staging / kProposalsDir / recommended_name, recommended);
    write_text_file(folders.staging / kProposalsDir / alternative_name, alternative);
    write_text_file(folders.staging / kContextDir / context_name, context_text);
    item["proposal"] = std::move(proposal);
    item["proposal_recommended_file"] = path_text(folders.out / kProposalsDir / recommended_name);
    item["proposal_alternative_file"] = path_text(folders.out / kProposalsDir / alternative_name);
    item["manual_context"] = path_text(folders.out / kContextDir / context_name);
}

// The method that took over the typical logic, at the end of the item.
void add_moved_texts(Record& item, const MovedLogic& moved) {
    item["moved_to"] = moved.target();
    item["moved_old_method_text"] = moved.old_method_text;
    item["moved_new_method_text"] = moved.new_method_text;
}

// Turns one finding into a repair item; writes the copy's module or the
// proposal files below the staging folder and records their final paths.
Record classify_finding(const Record& finding, long long index, const AnalysisContext& context,
                        const Folders& folders) {
    Record item = Record::object();
    item["index"] = index;
    item["type"] = rec::member(finding, "type");
    item["severity"] = rec::member(finding, "severity");
    item["annotation"] = rec::member(finding, "annotation");
    item["extension_module"] = rec::member(finding, "extension_module");
    item["extension_method"] = rec::member(finding, "extension_method");
    item["target_method"] = rec::member(finding, "target_method");
    item["extension_method_lines"] = rec::member(finding, "extension_method_lines");
    item["original_message"] = rec::member(finding, "message");

    if (rec::text(finding, "type") != "hook") {
        const std::string severity = rec::text(finding, "severity");
        item["status"] =
            severity == "CRITICAL" || severity == "HIGH" ? "MANUAL_REQUIRED" : "REVIEW_ONLY";
        item["message"] = kMsgDependency;
        return item;
    }
    const Record base_changed = rec::member(finding, "base_changed");
    if (base_changed.is_boolean() && !base_changed.get<bool>()) {
        item["status"] = "NO_CHANGE";
        item["message"] = kMsgNoChange;
        add_controlled_texts(item, finding, context);
        return item;
    }
    if (rec::text(finding, "diagnostic_code") == "BASE_CHANGED_COSMETIC") {
        item["status"] = "NO_CHANGE";
        item["message"] = kMsgCosmetic;
        return item;
    }

    const std::string module_path = rec::text(finding, "extension_module");
    const ModuleInfo* ext_module = find_matching_module(module_path, context.ext_modules);
    const ModuleInfo* old_module = find_matching_module(module_path, context.old_modules);
    const ModuleInfo* new_module = find_matching_module(module_path, context.new_modules);
    if (ext_module == nullptr || old_module == nullptr || new_module == nullptr) {
        item["status"] = "MANUAL_REQUIRED";
        item["message"] = kMsgModuleMissing;
        add_controlled_texts(item, finding, context);
        return item;
    }

    const std::string ext_name = rec::text(finding, "extension_method");
    const std::string target = rec::text(finding, "target_method");
    const BslMethod* ext_method = ext_module->methods.find_name(ext_name);
    const BslMethod* old_method = old_module->methods.find_name(target);
    const BslMethod* new_method = new_module->methods.find_name(target);
    if (ext_method == nullptr || old_method == nullptr || new_method == nullptr) {
        item["status"] = "MANUAL_REQUIRED";
        item["message"] = kMsgMethodMissing;
        add_controlled_texts(item, finding, context);
        return item;
    }

    item["old_method_text"] = old_method->text;
    item["new_method_text"] = new_method->text;
    item["extension_method_text"] = ext_method->text;
    item["old_method_lines"] = method_lines(*old_method);
    item["new_method_lines"] = method_lines(*new_method);
    item["baseline_method_text"] = ext_method->text;

    const std::string annotation = rec::text(finding, "annotation");
    const std::string annotation_lower = to_lower(annotation);
    if (annotation_lower == "перед" || annotation_lower == "после") {
        const bool signature_changed = first_line(old_method->text) != first_line(new_method->text);
        item["status"] = "REVIEW_ONLY";
        item["signature_changed"] = signature_changed;
        item["message"] = std::string(kMsgReviewOnly) +
                          (signature_changed ? kMsgSignatureChanged : kMsgSignatureSame);
        return item;
    }

    if (annotation_lower == "вместо") {
        const HookChangeVerdict verdict =
            hook_change(annotation, *old_method, *new_method, *ext_method);
        if (verdict.change == HookChange::Wrapper) {
            item["status"] = "REVIEW_ONLY";
            item["message"] = kMsgWrapper;
            return item;
        }
        if (verdict.change == HookChange::WrapperArgumentsMismatch) {
            item["status"] = "MANUAL_REQUIRED";
            item["message"] = arguments_mismatch_message(verdict.arguments, verdict.params) +
                              kMsgWrapperMismatchTail;
            return item;
        }
    }

    if (!ext_method->directives.empty()) {
        item["status"] = "MANUAL_REQUIRED";
        item["message"] = kMsgDirectives;
        item["directives"] = ext_method->directives;
        return item;
    }

    const std::vector<std::string> old_body = method_body_lines(old_method);
    const std::vector<std::string> new_body = method_body_lines(new_method);
    const std::vector<std::string> ext_body = method_body_lines(ext_method);
    const double similarity = body_similarity(old_body, ext_body);
    const double threshold = annotation_lower == "вместо" ? 0.3 : 0.2;
    // A typical method that now only calls another one: the extension's
    // edits belong to that method, whatever a merge would give.
    const std::optional<MovedLogic> moved =
        find_moved_logic(context, module_path, *old_method, *new_method);
    if (similarity < threshold && !moved) {
        item["status"] = "MANUAL_REQUIRED";
        item["similarity"] = similarity;
        item["message"] =
            "Метод расширения слишком сильно отличается от старой типовой процедуры "
            "(сходство " +
            whole_percentage(similarity) + "%). Автоматический rebase был бы недостоверным.";
        return item;
    }

    // A changed typical declaration is never carried over without the user:
    // the proposal puts the new parameter list under the extension's name.
    const bool declaration_changed = compare_signatures(old_method, new_method)["changed"] == true;
    const bool controlled = annotation_lower == "изменениеиконтроль";
    ProposalOptions proposal_options;
    std::string proposal_message = kMsgProposal;
    const MergeResult merge = three_way_merge_lines(old_body, new_body, ext_body);
    if (declaration_changed) {
        proposal_options.header_footer = retarget_declaration(ext_method->text, new_method->text);
        proposal_options.note =
            proposal_options.header_footer ? kNoteDeclarationChanged : kNoteDeclarationUnreadable;
        proposal_message = kMsgDeclarationChanged;
    } else if (merge.clean && merge.merged && !moved) {
        const auto [header, footer] = method_header_footer(*ext_method);
        const std::string repaired = join_lines(header, *merge.merged, footer);
        const AcceptanceResult acceptance =
            controlled ? check_change_and_control(repaired, new_method->text) : AcceptanceResult{};
        if (!controlled || acceptance.accepted) {
            write_auto_fixed(item, *ext_module, *ext_method, repaired, similarity, folders);
            return item;
        }
        proposal_message = std::string(kMsgRefusedByPlatformHead) +
                           acceptance_problem_text(acceptance.to_record()) +
                           kMsgRefusedByPlatformTail;
    }

    const HookMethods methods{*old_method, *new_method, *ext_method};
    if (moved) {
        item["status"] = "MANUAL_REQUIRED";
        item["message"] = kMsgMovedHead + moved->target() + kMsgMovedTail;
        item["similarity"] = similarity;
        if (!merge.clean || declaration_changed)
            add_proposal(item, methods, annotation, index, proposal_options, folders);
        add_moved_texts(item, *moved);
        return item;
    }
    item["status"] = "PROPOSAL_READY";
    item["message"] = proposal_message;
    item["similarity"] = similarity;
    add_proposal(item, methods, annotation, index, proposal_options, folders);
    return item;
}

// One item per broken call into a typical module, for review only: the
// repair changes nothing for it, and the summary does not count it.
Record call_item(const Record& finding, long long index) {
    Record item = Record::object();
    item["index"] = index;
    item["type"] = "call";
    item["severity"] = rec::member(finding, "severity");
    item["annotation"] = nullptr;
    item["extension_module"] = rec::member(finding, "extension_module");
    item["extension_method"] = rec::member(finding, "extension_method");
    item["target_method"] = rec::text(finding, "object") + "." + rec::text(finding, "method");
    item["extension_method_lines"] = nullptr;
    item["original_message"] = rec::member(finding, "message");
    item["status"] = "REVIEW_ONLY";
    item["message"] = rec::member(finding, "message");
    for (const char* key : {"code", "line", "object", "method", "typical_module",
                            "before_declaration", "after_declaration"})
        item[key] = rec::member(finding, key);
    return item;
}

// The call items after the items of the findings, numbered on from them.
void append_call_items(Record& items, const Record& report) {
    long long next = 0;
    for (const Record& item : items)
        next = std::max(next, rec::integer(item, "index").value_or(0));
    for (const Record& finding : rec::list(report, "call_findings"))
        items.push_back(call_item(finding, ++next));
}

// The previous run's plan, read before the run replaces it; null when there
// is none or it cannot be read.
Record previous_plan(const fs::path& out_dir) {
    try {
        std::error_code ec;
        if (!fs::exists(out_dir / output_names::kRepairPlanJson, ec)) return Record();
        return load_repair_plan(out_dir);
    } catch (const std::exception&) {
        return Record();
    }
}

// Second analysis pass: the enriched report and the items with the
// enrichment copied in. Nothing of the bundle changes unless it all succeeds.
struct DumpRoots {
    fs::path old_root, new_root, ext_root;
};

void enrich_bundle(Record& bundle, const DumpRoots& first, const std::vector<std::string>& keys,
                   const std::optional<std::string>& checker_json, const ProgressCallback& progress,
                   std::optional<long long> workers, IndexMemo* memo) {
    AnalysisContext context =
        build_context(first.old_root, first.new_root, first.ext_root, progress, workers, memo);
    Record report = audit_from_context(context, checker_json, progress);
    enrich_report(context, report, progress);
    check_typical_calls(context, report, progress);
    add_load_findings(report, run_load_check(context));

    Record items = bundle["repair"]["items"];
    const auto by_key = findings_by_key(report);
    for (std::size_t i = 0; i < items.size() && i < keys.size(); ++i) {
        auto found = by_key.find(keys[i]);
        if (found == by_key.end()) continue;
        const Record& finding = *found->second;
        Record& item = items[i];
        if (finding.contains("signature")) {
            item["signature"] = finding["signature"];
            item["signature_changed"] = rec::member(finding, "signature_changed");
        }
        for (const char* key : {"rename_candidates", "module_rename_candidates"}) {
            if (finding.contains(key)) item[key] = finding[key];
        }
    }
    append_call_items(items, report);

    // The load check's items follow every other item.
    append_load_items(items, rec::member(report, "load_findings"));

    Record& repair = bundle["repair"];
    repair["summary"] = repair_summary(items);
    repair["items"] = std::move(items);
    repair["audit_summary"] = rec::member(report, "summary");
    repair["version"] = kVersion;
    bundle["audit"] = std::move(report);
}

}  // namespace

Record prepare_repairs(const fs::path& old_path, const fs::path& new_path, const fs::path& ext_path,
                       const fs::path& out_path, const std::optional<std::string>& checker_json,
                       const ProgressCallback& progress, std::optional<long long> workers,
                       IndexMemo* memo) {
    const RunClock clock = start_run_clock();
    // The two analysis passes share the BEFORE and AFTER path indexes.
    IndexMemo own_memo;
    IndexMemo* const shared_indexes = memo != nullptr ? memo : &own_memo;
    // A cheap early refusal before the first pass; repeated on the roots that
    // the pass settles on.
    check_output_folder(out_path, {{kLabelBefore, normalize_source_path(old_path)},
                                   {kLabelAfter, normalize_source_path(new_path)},
                                   {kLabelExtension, normalize_source_path(ext_path)}});

    // 1. First analysis pass, without progress reports of the audit itself.
    // The first pass's modules are freed before the second pass loads them again.
    auto first_pass = std::make_unique<AnalysisContext>(
        build_context(old_path, new_path, ext_path, progress, workers, shared_indexes));
    const AnalysisContext& context = *first_pass;
    const DumpRoots roots{context.old_root, context.new_root, context.ext_root};
    Record report = audit_from_context(context, checker_json, {});
    check_output_folder(out_path, {{kLabelBefore, context.old_root},
                                   {kLabelAfter, context.new_root},
                                   {kLabelExtension, context.ext_root}});

    // 2. The output folder: a fresh copy of the extension and empty proposal
    //    folders, first built in the staging folder.
    Folders folders;
    folders.out = out_path;
    folders.staging = folders.out / kStagingDir;
    create_folder(folders.out);
    const platform::FolderLock lock(folders.out);
    // An interrupted user change is finished first, so that the work kept
    // aside below is the copy and the plan that agree.
    if (auto repaired = recover_output_change_locked(folders.out))
        emit_progress(progress, *repaired, 0, 0);
    const Record old_plan = previous_plan(folders.out);
    remove_tree(folders.staging);
    create_folder(folders.staging);
    Record items = Record::array();
    std::vector<std::string> keys;
    try {
        // Links inside the extension are copied as links, never followed.
        copy_tree_keeping_links(context.ext_root,
                                folders.staging / output_names::kFixedExtensionDir);
        interruption_point("copy-made");
        create_folder(folders.staging / kProposalsDir);
        create_folder(folders.staging / kContextDir);

        // 3. One repair item per finding.
        const Record& findings = report["findings"];
        const long long total = static_cast<long long>(findings.size());
        for (long long i = 0; i < total; ++i) {
            emit_progress(
                progress,
                "Формирую исправления: " + std::to_string(i + 1) + "/" + std::to_string(total),
                i + 1, total);
            const Record& finding = findings[static_cast<std::size_t>(i)];
            items.push_back(classify_finding(finding, i + 1, context, folders));
            keys.push_back(finding_key(finding));
            interruption_point("item-prepared");
        }
        // The patch of the copy against the extension it was copied from.
        if (auto patch = extension_patch(context.ext_root,
                                         folders.staging / output_names::kFixedExtensionDir))
            write_bytes_file(folders.staging / output_names::kFixedExtensionPatch, *patch);
        interruption_point("staging-built");

        // The switch: the user's earlier work is kept aside, the previous
        // plan goes before anything of the new run moves in, and the new plan
        // is written last (write_repair_reports), so that a plan never
        // stands beside a copy of another run.
        if (auto previous = keep_previous_user_work(folders.out)) {
            emit_progress(progress,
                          "Предыдущий план с исправлениями пользователя (USER_APPLIED) и "
                          "его fixed-extension сохранены в " +
                              path_text(*previous),
                          0, 0);
        }
        remove_previous_run_files(folders.out);
        for (const char* name : {output_names::kFixedExtensionDir, kProposalsDir, kContextDir}) {
            move_into_place(folders.staging / name, folders.out / name);
            interruption_point(name);
        }
        const fs::path staged_patch = folders.staging / output_names::kFixedExtensionPatch;
        std::error_code patch_ec;
        if (fs::exists(fs::symlink_status(staged_patch, patch_ec))) {
            move_into_place(staged_patch, folders.out / output_names::kFixedExtensionPatch);
            interruption_point(output_names::kFixedExtensionPatch);
        }
        remove_tree(folders.staging);
    } catch (...) {
        discard_tree(folders.staging);
        throw;
    }

    // 4. The repair record and the bundle.
    const fs::path fixed = folders.out / output_names::kFixedExtensionDir;
    Record repair = Record::object();
    repair["product"] = "Korvane";
    repair["version"] = kVersion;
    repair["mode"] = "repair-review";
    repair["source_extension"] = path_text(context.ext_root);
    repair["fixed_extension"] = path_text(fixed);
    repair["output_dir"] = path_text(out_path);
    repair["summary"] = repair_summary(items);
    repair["items"] = std::move(items);
    repair["audit_summary"] = rec::member(report, "summary");

    Record bundle = Record::object();
    bundle["audit"] = std::move(report);
    bundle["repair"] = std::move(repair);
    bundle["fixed_extension"] = path_text(fixed);

    // 5.-7. Second pass and enrichment; a failure keeps the base repair.
    first_pass.reset();
    try {
        enrich_bundle(bundle, roots, keys, checker_json, progress, workers, shared_indexes);
    } catch (const std::exception& e) {
        bundle["warnings"] = Record::array(
            {std::string("0.7 enrichment failed, base repair preserved: ") + e.what()});
    } catch (...) {
        bundle["warnings"] =
            Record::array({"0.7 enrichment failed, base repair preserved: unknown error"});
    }

    // 8. Validation of the copy against the folder it was copied from.
    bundle["validation"] = validate_fixed_extension(roots.ext_root, fixed, bundle["repair"]);

    // 9. Diagnostics of the final report.
    const auto by_key = findings_by_key(bundle["audit"]);
    Record& final_items = bundle["repair"]["items"];
    for (std::size_t i = 0; i < final_items.size() && i < keys.size(); ++i) {
        auto found = by_key.find(keys[i]);
        if (found == by_key.end()) continue;
        const Record& finding = *found->second;
        Record& item = final_items[i];
        item["diagnostic_code"] = rec::member(finding, "diagnostic_code");
        item["action_group"] = finding.contains("action_group")
                                   ? finding["action_group"]
                                   : Record(finding_action_group(finding));
        item["human"] = finding.contains("human") ? finding["human"] : humanize_finding(finding);
    }
    carry_review_marks(old_plan, final_items);
    add_run_notes(bundle, run_context_record(old_path, new_path, ext_path, clock,
                                             rec::member(bundle["audit"], "module_changes")));
    if (bundle["audit"].contains("load_findings")) {
        Record load_findings = bundle["audit"]["load_findings"];
        add_load_findings(bundle["audit"], load_findings);
        bundle["repair"]["load_findings"] = std::move(load_findings);
    }
    return bundle;
}

}  // namespace korvane
