#include "engine/repair/resolutions.hpp"

#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/platform_lock.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/paths.hpp"
#include "engine/repair/file_tree.hpp"
#include "engine/repair/journal.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/validation.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

constexpr const char* kBackupDir = "user-backups";
constexpr std::size_t kUserDiffLines = 1000;

const char* const kUserKeys[] = {"user_choice", "user_applied_text", "user_patch_diff"};

constexpr const char* kAppliedMessage =
    "Вариант подтвержден пользователем и применен к fixed-extension. Исходная выгрузка "
    "расширения не изменялась.";
constexpr const char* kRevertedWithProposal =
    "Пользовательское исправление отменено. Предложение снова ожидает подтверждения.";
constexpr const char* kReverted = "Пользовательское исправление отменено.";
constexpr const char* kRejectedMessage =
    "Автоисправление отклонено пользователем: в fixed-extension возвращен метод расширения. "
    "Исправленный текст сохранен в user-backups, отмена — «Отменить ручную правку».";
constexpr const char* kNoMethod = "У элемента нет BSL-метода, который можно заменить.";
constexpr const char* kNoBaseline =
    "Для этого элемента нет сохраненного исходного варианта метода.";

// A text field of an item: missing or null gives nothing, a string its value,
// any other type an error.
std::optional<std::string> item_text(const Record& item, const char* key, long long index) {
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        throw KorvaneError("Некорректный repair-plan.json: поле " + std::string(key) +
                           " элемента #" + std::to_string(index) + " должно быть строкой.");
    }
    return it->get<std::string>();
}

// The module, the method and one text an item must name for a change to its
// method; `missing` is the message when any of them is absent or empty.
struct MethodTexts {
    std::string module;
    std::string method;
    std::string text;
};

MethodTexts required_texts(const Record& item, long long index, const char* text_key,
                           const std::string& missing) {
    auto module = item_text(item, "extension_module", index);
    auto method = item_text(item, "extension_method", index);
    auto text = item_text(item, text_key, index);
    if (!module || module->empty() || !method || method->empty() || !text || text->empty())
        throw KorvaneError(missing);
    return {std::move(*module), std::move(*method), std::move(*text)};
}

bool has_value(const Record& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string() || it->is_object() || it->is_array()) return !it->empty();
    return true;
}

// A relative path from the plan, refused when it is absolute or climbs out of
// its base folder with "..".
fs::path checked_relative(const std::string& rel) {
    auto refuse = [&rel] {
        throw KorvaneError("Путь модуля в repair-plan.json недопустим: «" + rel +
                           "». Ожидается относительный путь внутри fixed-extension.");
    };
    if (rel.empty() || rel.find('\0') != std::string::npos) refuse();
    if (rel.front() == '/' || rel.front() == '\\') refuse();
    if (rel.size() >= 2 && rel[1] == ':') refuse();  // a drive letter
    std::size_t start = 0;
    bool any_name = false;
    while (start <= rel.size()) {
        std::size_t end = rel.find_first_of("/\\", start);
        if (end == std::string::npos) end = rel.size();
        std::string_view part(rel.data() + start, end - start);
        if (part == "..") refuse();
        if (!part.empty() && part != ".") any_name = true;
        start = end + 1;
    }
    fs::path p = path_from_text(rel);
    if (!any_name || p.is_absolute() || p.has_root_name() || p.has_root_directory()) refuse();
    return p.lexically_normal();
}

struct Targets {
    fs::path rel;         // the module path, relative to the extension
    fs::path module;      // out_dir / fixed-extension / module path
    fs::path backup;      // out_dir / user-backups / module path + suffix
    fs::path module_rel;  // both relative to out_dir
    fs::path backup_rel;
};

Targets checked_targets(const fs::path& out_dir, const std::string& module,
                        const std::string& method) {
    fs::path rel = checked_relative(module);
    Targets t;
    t.rel = rel;
    t.module = out_dir / output_names::kFixedExtensionDir / rel;
    fs::path backup_rel = rel;
    backup_rel.replace_filename(path_from_text(path_text(rel.filename()) + "." +
                                               safe_filename(method) + ".before-user-apply.txt"));
    t.backup = out_dir / kBackupDir / backup_rel;
    t.module_rel = fs::path(output_names::kFixedExtensionDir) / rel;
    t.backup_rel = fs::path(kBackupDir) / backup_rel;

    std::error_code ec;
    fs::path root = fs::weakly_canonical(out_dir, ec);
    if (ec) throw KorvaneError("Папка результатов недоступна: " + path_text(out_dir));
    // The bases are the resolved output folder joined with a plain folder name,
    // so a base folder that is itself a link to elsewhere does not count.
    if (!resolves_strictly_inside(t.module, root / output_names::kFixedExtensionDir)) {
        throw KorvaneError("Путь модуля «" + module +
                           "» ведет за пределы fixed-extension; изменение не применено.");
    }
    if (!resolves_strictly_inside(t.backup, root / kBackupDir)) {
        throw KorvaneError("Путь резервной копии метода ведет за пределы user-backups: " +
                           path_text(t.backup) + "; изменение не применено.");
    }
    return t;
}

// Renders the changed plan once in memory, so that a hand-edited plan whose
// values have wrong types is refused before any file is touched.
void check_plan_renders(const Record& plan) {
    try {
        Record preview = plan;
        preview["summary"] = repair_summary(preview["items"]);
        (void)dump_json(preview);
        (void)repair_report_txt(preview);
        (void)repair_report_html(preview);
    } catch (const nlohmann::json::exception& e) {
        throw KorvaneError(
            "repair-plan.json содержит значения неверного типа; изменение не применено (" +
            std::string(e.what()) + ").");
    }
}

void require_module_file(const fs::path& module_file) {
    std::error_code ec;
    if (!fs::is_regular_file(module_file, ec)) {
        throw KorvaneError("Файл исправленной копии не найден: " + path_text(module_file));
    }
}

// The folder of the copy to validate: the plan's `fixed_extension` when it is
// the copy this output folder holds, otherwise output folder / fixed-extension.
std::string validation_copy(const Record& plan, const fs::path& out_dir) {
    fs::path own = out_dir / output_names::kFixedExtensionDir;
    auto it = plan.find("fixed_extension");
    if (it != plan.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        std::error_code ec;
        if (fs::equivalent(path_from_text(it->get<std::string>()), own, ec) && !ec)
            return it->get<std::string>();
    }
    return path_text(own);
}

// The method as it stands in the copy's module. Refused when its range in the
// file is not one complete method (no end line of its own), because replacing
// such a range would take the code after it along.
BslMethod method_in_copy(const fs::path& module_file, const std::string& method) {
    const std::string text = unify_newlines(read_text(module_file));
    MethodMap methods = parse_methods(text);
    const BslMethod* current = methods.find_name(method);
    if (current == nullptr) throw KorvaneError("Метод " + method + " не найден в fixed-extension.");
    const std::vector<std::string> lines = split_lines(current->text);
    if (lines.empty() || !kMethodEndRe().match(lines.back())) {
        throw KorvaneError("У метода " + method + " в " + path_text(module_file) +
                           " нет строки конца метода; заменять его небезопасно, изменение не "
                           "применено.");
    }
    return *current;
}

// The module's new bytes, or the source extension's bytes of the module when
// those are not UTF-8 (Windows-1251, which a rewrite turns into UTF-8) and
// hold the same text: a module taken back to the source's text (a revert, or
// an apply of the extension's own method) gets its own bytes back. A UTF-8
// module needs nothing: a rewrite keeps its mark and line ends.
std::string like_source(std::string bytes, const Record& plan, const fs::path& rel) {
    const Record source = plan.value("source_extension", Record());
    if (!source.is_string() || source.get_ref<const std::string&>().empty()) return bytes;
    try {
        std::string original = platform::read_bounded_file(
            path_from_text(source.get<std::string>()) / rel, kModuleReadLimit);
        std::string_view unmarked = original;
        if (unmarked.starts_with("\xEF\xBB\xBF")) unmarked.remove_prefix(3);
        if (original != bytes && !utf8_valid(unmarked) &&
            decode_text(original) == decode_text(bytes))
            return original;
    } catch (const std::exception&) {
        // No source to compare with: the rewrite's own form stands.
    }
    return bytes;
}

// Text compared line by line, line ends ignored and one trailing line end dropped.
std::string comparable(const std::string& text) {
    std::string unified = unify_newlines(text);
    if (!unified.empty() && unified.back() == '\n') unified.pop_back();
    return unified;
}

}  // namespace

void validate_custom_method_text(const std::string& text, const std::string& expected_method) {
    // One trailing line end is allowed; everything else must be the method
    // itself, so that the range it occupies in the module after the apply is
    // exactly this text and a revert gives back exactly what it replaced.
    std::string unified = unify_newlines(text);
    if (!unified.empty() && unified.back() == '\n') unified.pop_back();
    const MethodMap methods = parse_methods(unified);
    const BslMethod* method = methods.find_name(expected_method);
    if (method == nullptr) {
        throw KorvaneError("В применяемом тексте не найден метод " + expected_method +
                           ". Редактируйте только тело/код метода, не удаляя его объявление.");
    }
    std::vector<std::string> lines;
    for (std::size_t from = 0;;) {
        const std::size_t lf = unified.find('\n', from);
        lines.push_back(unified.substr(from, lf == std::string::npos ? lf : lf - from));
        if (lf == std::string::npos) break;
        from = lf + 1;
    }
    std::size_t headers = 0;
    for (const std::string& line : lines)
        if (kMethodStartRe().match(line)) ++headers;
    if (methods.size() != 1 || headers != 1) {
        throw KorvaneError("Применяемый текст должен содержать ровно один метод " +
                           expected_method + ", а в нем объявлений методов: " +
                           std::to_string(headers) + ". Изменение не применено.");
    }
    if (method->start_line != 1) {
        throw KorvaneError("Применяемый текст должен начинаться со строки объявления метода " +
                           expected_method +
                           " (без аннотаций и другого текста перед ней). Изменение не применено.");
    }
    const std::size_t end = static_cast<std::size_t>(method->end_line);
    if (end == 0 || end > lines.size() || !kMethodEndRe().match(lines[end - 1])) {
        throw KorvaneError("В применяемом тексте нет строки конца метода " + expected_method +
                           " (КонецПроцедуры или КонецФункции). Изменение не применено.");
    }
    if (end != lines.size()) {
        throw KorvaneError("После строки конца метода " + expected_method +
                           " в применяемом тексте есть другой текст (строка " +
                           std::to_string(end + 1) + "). Изменение не применено.");
    }
}

Record apply_user_resolution(const fs::path& out_dir, long long item_index,
                             const std::string& method_text, const std::string& choice) {
    const platform::FolderLock lock(out_dir);
    PlanItem found = locked_plan_item(out_dir, item_index);
    Record& item = found.item();
    auto module = item_text(item, "extension_module", item_index);
    auto method = item_text(item, "extension_method", item_index);
    if (!module || module->empty() || !method || method->empty()) throw KorvaneError(kNoMethod);
    auto baseline = item_text(item, "baseline_method_text", item_index);

    validate_custom_method_text(method_text, *method);
    Targets targets = checked_targets(out_dir, *module, *method);
    require_module_file(targets.module);
    const BslMethod current_method = method_in_copy(targets.module, *method);
    const BslMethod* current = &current_method;

    const std::string& diff_from = (baseline && !baseline->empty()) ? *baseline : current->text;
    item["status"] = "USER_APPLIED";
    item["user_choice"] = choice;
    item["user_applied_text"] = method_text;
    item["user_patch_diff"] = unified_diff_of_texts(diff_from, method_text, kUserDiffLines);
    item["message"] = kAppliedMessage;
    check_plan_renders(found.plan);

    // The backup, the module and the plan change together or not at all.
    OutputChange change;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(targets.backup, ec)))
        change.files.push_back({targets.backup_rel, to_native_line_ends(current->text)});
    change.files.push_back(
        {targets.module_rel,
         like_source(module_with_method_replaced(targets.module, *method, method_text), found.plan,
                     targets.rel)});
    change.plan = found.plan;
    change.revalidate = true;
    commit_output_change(out_dir, change);
    return found.item();
}

void check_revertible(const Record& item, long long item_index) {
    auto status = item_text(item, "status", item_index);
    if (!status || (*status != "USER_APPLIED" && *status != "USER_REJECTED")) {
        throw KorvaneError("Отменить можно только ручную правку: элемент #" +
                           std::to_string(item_index) + " имеет статус " +
                           (!status || status->empty() ? std::string("без значения") : *status) +
                           ", а не USER_APPLIED или USER_REJECTED.");
    }
}

namespace {

// The method in the copy must be `expected` (when there is such a text), so
// that a replacement takes exactly those lines.
BslMethod require_method_is(const Targets& targets, const std::string& method,
                            const std::optional<std::string>& expected, const char* what,
                            const char* refusal =
                                "; изменение не выполнено, чтобы не потерять "
                                "код.") {
    BslMethod current = method_in_copy(targets.module, method);
    if (expected && comparable(*expected) != comparable(current.text)) {
        throw KorvaneError("Метод " + method + " в " + path_text(targets.module) +
                           " отличается от " + what + refusal);
    }
    return current;
}

// The text that is about to go into the copy must be one complete method.
void require_whole_method(const std::string& text, const std::string& method, const char* what) {
    try {
        validate_custom_method_text(text, method);
    } catch (const KorvaneError& e) {
        throw KorvaneError(std::string(what) +
                           " в repair-plan.json не является одним полным методом; изменение не "
                           "выполнено. " +
                           e.what());
    }
}

// Undoes a rejection: the automatic fix goes back into the copy.
Record restore_auto_fix(const fs::path& out_dir, PlanItem& found, long long item_index) {
    Record& item = found.item();
    const MethodTexts texts = required_texts(item, item_index, "baseline_method_text", kNoBaseline);
    Targets targets = checked_targets(out_dir, texts.module, texts.method);
    require_module_file(targets.module);
    require_method_is(targets, texts.method, item_text(item, "extension_method_text", item_index),
                      "метода расширения, который вернуло отклонение");
    require_whole_method(texts.text, texts.method, "Автоисправленный вариант метода");
    item["status"] = "AUTO_FIXED";
    item["message"] = kAutoFixedMessage;
    check_plan_renders(found.plan);

    OutputChange change;
    change.files.push_back({targets.module_rel,
                            module_with_method_replaced(targets.module, texts.method, texts.text)});
    change.plan = found.plan;
    change.revalidate = true;
    commit_output_change(out_dir, change);
    return found.item();
}

}  // namespace

Record reject_auto_fix(const fs::path& out_dir, long long item_index) {
    const platform::FolderLock lock(out_dir);
    PlanItem found = locked_plan_item(out_dir, item_index);
    Record& item = found.item();
    auto status = item_text(item, "status", item_index);
    if (!status || *status != "AUTO_FIXED") {
        throw KorvaneError("Отклонить можно только автоисправление: элемент #" +
                           std::to_string(item_index) + " имеет статус " +
                           (!status || status->empty() ? std::string("без значения") : *status) +
                           ", а не AUTO_FIXED.");
    }
    const MethodTexts texts =
        required_texts(item, item_index, "extension_method_text",
                       "Для этого элемента нет исходного текста метода расширения.");
    Targets targets = checked_targets(out_dir, texts.module, texts.method);
    require_module_file(targets.module);
    const BslMethod current = require_method_is(targets, texts.method,
                                                item_text(item, "baseline_method_text", item_index),
                                                "автоисправленного текста");
    require_whole_method(texts.text, texts.method, "Исходный метод расширения");
    item["status"] = "USER_REJECTED";
    item["message"] = kRejectedMessage;
    check_plan_renders(found.plan);

    OutputChange change;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(targets.backup, ec)))
        change.files.push_back({targets.backup_rel, to_native_line_ends(current.text)});
    change.files.push_back(
        {targets.module_rel,
         like_source(module_with_method_replaced(targets.module, texts.method, texts.text),
                     found.plan, targets.rel)});
    change.plan = found.plan;
    change.revalidate = true;
    commit_output_change(out_dir, change);
    return found.item();
}

Record revert_user_resolution(const fs::path& out_dir, long long item_index) {
    const platform::FolderLock lock(out_dir);
    PlanItem found = locked_plan_item(out_dir, item_index);
    Record& item = found.item();
    const MethodTexts texts = required_texts(item, item_index, "baseline_method_text", kNoBaseline);
    // Only a user's change is undone. Every other item with a baseline would be
    // taken back to it and left MANUAL_REQUIRED: a window showing an old state,
    // or a mistyped number, must not undo an AUTO_FIXED method that way.
    check_revertible(item, item_index);
    if (rec::text(item, "status") == "USER_REJECTED")
        return restore_auto_fix(out_dir, found, item_index);
    Targets targets = checked_targets(out_dir, texts.module, texts.method);
    require_module_file(targets.module);
    // The method in the copy must be the text the user applied (when there
    // is one), so that the revert replaces exactly those lines.
    require_method_is(targets, texts.method, item_text(item, "user_applied_text", item_index),
                      "примененного текста",
                      "; отмена не выполнена, чтобы не потерять код. Исходный метод сохранен в "
                      "папке user-backups.");
    try {
        validate_custom_method_text(texts.text, texts.method);
    } catch (const KorvaneError& e) {
        throw KorvaneError(std::string("Исходный вариант метода в repair-plan.json не является "
                                       "одним полным методом; отмена не выполнена. ") +
                           e.what());
    }

    bool has_proposal = has_value(item, "proposal");
    item["status"] = has_proposal ? "PROPOSAL_READY" : "MANUAL_REQUIRED";
    item["message"] = has_proposal ? kRevertedWithProposal : kReverted;
    for (const char* key : kUserKeys)
        item.erase(key);
    check_plan_renders(found.plan);

    OutputChange change;
    change.files.push_back(
        {targets.module_rel,
         like_source(module_with_method_replaced(targets.module, texts.method, texts.text),
                     found.plan, targets.rel)});
    change.plan = found.plan;
    change.revalidate = true;
    commit_output_change(out_dir, change);
    return found.item();
}

Record refresh_validation_after_user_change(const fs::path& out_dir) {
    try {
        Record plan = load_repair_plan(out_dir);
        if (!plan.is_object()) return Record();
        std::string source;
        auto it = plan.find("source_extension");
        if (it != plan.end() && it->is_string()) source = it->get<std::string>();
        Record validation = validate_fixed_extension(
            path_from_text(source), path_from_text(validation_copy(plan, out_dir)), plan);
        write_validation(out_dir, validation);
        return validation;
    } catch (const std::exception&) {
        // The user's change stands; the previous validation files stay.
        return Record();
    }
}

}  // namespace korvane
