/*
 * Turns findings into Russian explanations, sorts them into action groups and builds the
 * adaptation plan of a report. diagnostics_stage first settles the diagnostic code of a hook
 * finding, then has humanize_finding combine its group, an object label taken from the module
 * path, texts picked by diagnostic_texts and a summary of the diff. The stage also classifies the
 * metadata map and builds the plan last, because the plan copies the finished human records. The
 * report is changed in place, while the text and label tables are constants. The stage only reads
 * signature_changed and targeted_metadata_map, so whatever sets them has to run earlier.
 */
#include "engine/audit/diagnostics.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/audit/audit.hpp"
#include "engine/bsl/reader.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// Simple Unicode upper-casing, one code point at a time (enough to compare with
// the ASCII severity names: "crıtıcal" still reads as CRITICAL).
std::string to_upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t cp = utf8_next(s, pos);
        utf8_append(out,
                    static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    }
    return out;
}

// First `limit` code points of a text.
std::string take_chars(std::string_view s, std::size_t limit) {
    // The cut is found by stepping over whole code points, so a two-byte Cyrillic letter is not
    // split. A limit of 220 can therefore keep 440 bytes of Cyrillic, and a shorter text comes
    // back whole.
    std::size_t pos = 0;
    for (std::size_t n = 0; n < limit && pos < s.size(); ++n)
        utf8_next(s, pos);
    return std::string(s.substr(0, pos));
}

// Every run of white space becomes one space; the result is trimmed.
std::string collapse_spaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    // A space is only remembered here and written when a visible character follows, which is what
    // drops the trailing run. The check for an empty result drops the leading one: "  a \t b "
    // gives "a b".
    bool pending_space = false;
    while (pos < s.size()) {
        std::size_t start = pos;
        char32_t cp = utf8_next(s, pos);
        if (is_space(cp)) {
            pending_space = true;
            continue;
        }
        if (pending_space && !out.empty()) out.push_back(' ');
        pending_space = false;
        out.append(s.substr(start, pos - start));
    }
    return out;
}

// The key is the name used in the report and in code; the label is what a person reads.
struct GroupInfo {
    const char* key;
    const char* label;
};

// adaptation_plan creates one array for each row, so these keys exist in the plan even when there
// are no findings. They have to match the strings that finding_action_group returns and that the
// plan summary counts.
constexpr std::array<GroupInfo, 4> kGroups{{
    {"MUST_FIX", "ТРЕБУЕТ ИСПРАВЛЕНИЯ"},
    {"REVIEW", "НУЖНО ПРОВЕРИТЬ"},
    {"CLARIFY", "НУЖНО УТОЧНИТЬ"},
    {"OK", "БЕЗ ИЗМЕНЕНИЙ"},
}};

// A group outside the table is returned as its own label. This can happen because a finding may
// bring its own action_group.
std::string status_label(const std::string& group) {
    for (const auto& g : kGroups)
        if (group == g.key) return g.label;
    return group;
}

struct KindInfo {
    const char* folder;  // lower-cased
    const char* kind;
};

// The folder is compared with a lower-cased path part, so a row with a capital letter would never
// match. The number of rows must equal the array size: with fewer rows the rest would hold null
// pointers, which the comparison in metadata_label_from_module would read.
constexpr std::array<KindInfo, 20> kKinds{{
    {"documents", "Документ"},
    {"catalogs", "Справочник"},
    {"reports", "Отчёт"},
    {"dataprocessors", "Обработка"},
    {"commonmodules", "Общий модуль"},
    {"informationregisters", "Регистр сведений"},
    {"accumulationregisters", "Регистр накопления"},
    {"accountingregisters", "Регистр бухгалтерии"},
    {"calculationregisters", "Регистр расчёта"},
    {"businessprocesses", "Бизнес-процесс"},
    {"tasks", "Задача"},
    {"chartsofcharacteristictypes", "План видов характеристик"},
    {"chartsofaccounts", "План счетов"},
    {"chartsofcalculationtypes", "План видов расчёта"},
    {"constants", "Константа"},
    {"enums", "Перечисление"},
    {"documentjournals", "Журнал документов"},
    {"exchangeplans", "План обмена"},
    {"commands", "Команда"},
    {"forms", "Форма"},
}};

// The three answers given for a finding; texts_record stores them under what_happened,
// why_it_matters and recommended_action.
struct Texts {
    const char* what;
    const char* why;
    const char* action;
};

struct CodeTexts {
    const char* code;
    Texts texts;
};

// These rows take precedence over the texts chosen by annotation, since diagnostic_texts searches
// them first. A diagnostic code without a row here is no error: the choice then goes on to
// base_changed, the annotation and the finding's message.
constexpr std::array<CodeTexts, 9> kCodeTexts{{
    {"TARGET_ADDED_AFTER_UPDATE",
     {"Целевого метода не было в конфигурации ДО, но он есть в конфигурации ПОСЛЕ.",
      "Сравнить старую типовую реализацию невозможно: для этого перехвата нет базы ДО.",
      "Проверить, что расширение действительно должно перехватывать новый метод. Если "
      "расширение адаптируется к новой версии — принять новую типовую реализацию как базу."}},
    {"TARGET_NOT_FOUND_BOTH",
     {"Целевой метод не найден ни в конфигурации ДО, ни в конфигурации ПОСЛЕ.",
      "Перехват может относиться к другому расширению, к переименованному методу или к "
      "объекту, которого нет в выбранных выгрузках.",
      "Проверить зависимости расширения и имя целевого метода. Не применять автоматическое "
      "исправление."}},
    {"MODULE_ADDED_AFTER_UPDATE",
     {"Соответствующего типового модуля не было ДО обновления, но он появился ПОСЛЕ.",
      "У Korvane нет старой типовой версии модуля для трёхстороннего сравнения.",
      "Проверить назначение перехвата относительно новой типовой версии."}},
    {"MODULE_NOT_FOUND_BOTH",
     {"Соответствующий типовой модуль не найден ни ДО, ни ПОСЛЕ.",
      "Это может быть собственный объект расширения или зависимость от другого расширения.",
      "Проверить происхождение объекта и зависимости. Автоматически не исправлять."}},
    {"TARGET_REMOVED_AFTER_UPDATE",
     {"Целевой метод существовал ДО обновления и отсутствует ПОСЛЕ.",
      "Перехват расширения больше не имеет прежней точки подключения.",
      "Найти новую точку расширения или вероятно переименованный метод и адаптировать код "
      "вручную."}},
    {"MODULE_REMOVED_AFTER_UPDATE",
     {"Типовой модуль существовал ДО обновления и не найден ПОСЛЕ.",
      "Расширение ссылается на точку расширения, которая была удалена или перемещена.",
      "Проверить переименование/перемещение объекта и перенести доработку в актуальный "
      "модуль."}},
    {"SIGNATURE_CHANGED",
     {"Изменилась сигнатура целевого метода.",
      "Перехват может получать другой набор параметров или перестать соответствовать типовой "
      "процедуре.",
      "Синхронизировать сигнатуру расширения с новой типовой и проверить использование "
      "добавленных/удалённых параметров."}},
    {"BASE_CHANGED_COSMETIC",
     {"Типовой метод изменился только в комментариях и пробелах.",
      "Код типового метода остался прежним, поэтому перехват работает так же, как до "
      "обновления.",
      "Исправление не требуется."}},
    {"CONTINUE_CALL_ARGUMENTS_MISMATCH",
     {"Число аргументов ПродолжитьВызов не подходит к параметрам нового типового метода.",
      "Платформа выдаст ошибку при каждом вызове метода расширения.",
      "Привести аргументы ПродолжитьВызов (и при необходимости параметры метода расширения) в "
      "соответствие с объявлением типового метода ПОСЛЕ обновления."}},
}};

// Used only when base_changed is present and is the boolean false.
constexpr Texts kUnchangedTexts{
    "Целевой типовой метод не изменился.",
    "Для этого перехвата обновление основной конфигурации не внесло изменений.",
    "Дополнительная адаптация по этому месту обычно не требуется."};

constexpr Texts kChangeAndControlTexts{
    "Типовой метод изменился, а расширение использует &ИзменениеИКонтроль.",
    "Расширение содержит контролируемую копию логики типового метода; новая типовая логика "
    "должна быть учтена.",
    "Перенести изменения из новой типовой процедуры в процедуру расширения и затем проверить "
    "результат."};

// For &Вместо with a severity other than REVIEW; the texts below cover REVIEW.
constexpr Texts kInsteadTexts{
    "Типовой метод изменился, а расширение использует &Вместо.",
    "Код расширения может полностью перекрыть новую типовую логику.",
    "Сравнить новую типовую реализацию с заменяющей процедурой и явно перенести нужную новую "
    "логику."};

// &Вместо whose every path calls ПродолжитьВызов (severity REVIEW).
constexpr Texts kInsteadWrapperTexts{
    "Типовой метод изменился, а &Вместо вызывает его через ПродолжитьВызов.",
    "Типовой метод по-прежнему выполняется, но код расширения вокруг вызова мог потерять смысл.",
    "Проверить изменённые участки типового метода и код расширения до и после "
    "ПродолжитьВызов."};

// &Перед and &После share this reason and the action below; only their first sentence differs, and
// diagnostic_texts assembles it.
constexpr const char* kBeforeAfterWhy =
    "Перехват, скорее всего, продолжит выполняться, но смысл точки расширения мог измениться.";
constexpr const char* kBeforeAfterAction =
    "Проверить изменённые участки типового метода и убедиться, что порядок выполнения "
    "расширения остаётся корректным.";

// Stands in for an empty message only. The other two fallback texts accompany the finding's own
// message as well.
constexpr const char* kFallbackWhat = "Обнаружено изменение, требующее проверки.";
constexpr const char* kFallbackWhy = "Нужно оценить влияние изменения на код расширения.";
constexpr const char* kFallbackAction = "Проверить технический diff и целевой метод.";

// humanize_finding reads these three keys back by name, so a renamed key has to change in both
// places.
Record texts_record(const std::string& what, const std::string& why, const std::string& action) {
    Record out = Record::object();
    out["what_happened"] = what;
    out["why_it_matters"] = why;
    out["recommended_action"] = action;
    return out;
}

// Words of the language that are never reported as changed identifiers.
const std::unordered_set<std::string>& keyword_stoplist() {
    // Shorter keywords need no entry, because identifiers_of drops words of fewer than four
    // characters before this list is consulted.
    static const std::unordered_set<std::string> words{
        "Если",    "Ложь",      "Иначе",     "Тогда",        "Истина",       "Возврат",
        "Функция", "КонецЕсли", "Процедура", "КонецФункции", "Неопределено", "КонецПроцедуры"};
    return words;
}

// The identifiers of at least four characters in the code of diff lines:
// words in string literals and comments do not count. A line read alone that
// begins with "|" goes on a string literal of the lines before it.
std::set<std::string> identifiers_of(const std::vector<std::string>& lines) {
    // Counted in code points, not bytes: "Для" takes six bytes but has three characters and is
    // left out.
    constexpr std::size_t kMinChars = 4;
    std::set<std::string> out;
    for (const auto& line : lines) {
        const bool continues_string = starts_with(trim(line), "|");
        // The added quote and line break open a literal before the continuation line, so the
        // tokenizer reads "| Товары" as text inside a string. Without them the words of a
        // multi-line string would be reported as identifiers.
        const std::string text = continues_string ? "\"\n" + line : line;
        for (const BslToken& t : bsl_tokens(text))
            if (t.kind == BslTokenKind::Identifier && utf8_length(t.text) >= kMinChars)
                out.emplace(t.text);
    }
    return out;
}

// Picks the first four distinct lines in diff order. Lines that differ only in their spacing count
// as one, because they are compared after collapse_spaces.
Record examples_of(const std::vector<std::string>& lines) {
    constexpr std::size_t kMaxExamples = 4;
    constexpr std::size_t kMaxExampleChars = 220;
    Record out = Record::array();
    std::unordered_set<std::string> seen;
    for (const auto& line : lines) {
        std::string text = collapse_spaces(line);
        // The whole collapsed line is remembered, not the shortened one, so two long lines that
        // differ only after character 220 are both kept.
        if (text.empty() || !seen.insert(text).second) continue;
        out.push_back(take_chars(text, kMaxExampleChars));
        if (out.size() >= kMaxExamples) break;
    }
    return out;
}

// Identifiers of `from` that `other` lacks, stop words left out, in byte order.
Record identifier_difference(const std::set<std::string>& from,
                             const std::set<std::string>& other) {
    constexpr std::size_t kMaxIdentifiers = 8;
    Record out = Record::array();
    for (const auto& id : from) {  // std::set iterates in byte order
        // Both filters run before the limit is counted, so shared names and keywords do not use up
        // any of the eight places. Since UTF-8 byte order puts Latin letters before Cyrillic ones,
        // Latin names are the first to be kept.
        if (other.count(id) || keyword_stoplist().count(id)) continue;
        out.push_back(id);
        if (out.size() >= kMaxIdentifiers) break;
    }
    return out;
}

// The fallback replaces a missing key only; a key that is present with a null value is copied as
// null.
Record copied_or(const Record& finding, const char* key, Record fallback) {
    auto it = finding.find(key);
    return it == finding.end() ? std::move(fallback) : *it;
}

}  // namespace

// An action_group already in the finding wins over its severity. This keeps the answer stable once
// adaptation_plan has written the group back. Without one, "high" and "HIGH" both give MUST_FIX,
// while an empty or unknown severity ends in OK.
std::string finding_action_group(const Record& finding) {
    std::string explicit_group = rec::text(finding, "action_group");
    if (!explicit_group.empty()) return explicit_group;
    std::string severity = rec::text(finding, "severity");
    if (severity.empty()) severity = "INFO";
    severity = to_upper(severity);
    if (severity == "CRITICAL" || severity == "HIGH") return "MUST_FIX";
    if (severity == "REVIEW") return "REVIEW";
    if (severity == "WARNING") return "CLARIFY";
    return "OK";
}

// Labels an object by the leftmost known folder that has a part after it.
// "Documents/Заказ/Forms/Основная" gives "Документ Заказ", not the form, because the outer folder
// is met first. A path without a known folder gives its first part.
std::string metadata_label_from_module(const std::string& rel_path) {
    if (rel_path.empty()) return "Объект расширения";
    std::string path = rel_path;
    // Both kinds of separator are accepted, so a path written with backslashes splits in the same
    // way.
    std::replace(path.begin(), path.end(), '\\', '/');
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        parts.push_back(
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // Stopping one short of the end guarantees that parts[i + 1], the object name, exists. A
    // folder name in last place is therefore not taken as a kind.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string folder = to_lower(parts[i]);
        for (const auto& k : kKinds)
            if (folder == k.folder) return std::string(k.kind) + " " + parts[i + 1];
    }
    // The splitting loop stores a part before it can stop, so there is at least one here.
    return parts.front();
}

// Goes from the most specific source to the least: diagnostic code, unchanged base, annotation,
// then the finding's message. The first match decides, so moving a step changes the text of
// findings that fit several.
Record diagnostic_texts(const Record& finding) {
    const std::string code = rec::text(finding, "diagnostic_code");
    for (const auto& row : kCodeTexts)
        if (code == row.code) return texts_record(row.texts.what, row.texts.why, row.texts.action);

    if (finding.is_object()) {
        auto it = finding.find("base_changed");
        // Only a real boolean false counts as unchanged. A missing or null base_changed says
        // nothing about the base and goes on to the annotation.
        if (it != finding.end() && it->is_boolean() && !it->get<bool>())
            return texts_record(kUnchangedTexts.what, kUnchangedTexts.why, kUnchangedTexts.action);
    }

    // The annotation is compared without its ampersand and in lower case, so "Вместо" and "ВМЕСТО"
    // choose the same text.
    const std::string annotation = to_lower(rec::text(finding, "annotation"));
    if (annotation == "изменениеиконтроль")
        return texts_record(kChangeAndControlTexts.what, kChangeAndControlTexts.why,
                            kChangeAndControlTexts.action);
    // This has to come before the plain "вместо" test, which would otherwise take the REVIEW
    // findings too and say that the typical logic may be fully replaced.
    if (annotation == "вместо" && to_upper(rec::text(finding, "severity")) == "REVIEW")
        return texts_record(kInsteadWrapperTexts.what, kInsteadWrapperTexts.why,
                            kInsteadWrapperTexts.action);
    if (annotation == "вместо")
        return texts_record(kInsteadTexts.what, kInsteadTexts.why, kInsteadTexts.action);
    if (annotation == "перед" || annotation == "после") {
        // "перед" puts "до" into the sentence, giving "выполняет код до него"; "после" keeps its
        // own word.
        const char* where = annotation == "перед" ? "до" : "после";
        return texts_record(
            std::string("Типовой метод изменился, а расширение выполняет код ") + where + " него.",
            kBeforeAfterWhy, kBeforeAfterAction);
    }

    std::string message = rec::text(finding, "message");
    if (message.empty()) message = kFallbackWhat;
    return texts_record(message, kFallbackWhy, kFallbackAction);
}

// Reads a unified diff line by line, sorts the changed lines by their sign and summarizes both
// sides. Context lines and blank changed lines count on neither side.
Record compact_diff_summary(const std::string& diff_text) {
    std::vector<std::string> added, removed;
    for (const auto& line : split_lines(diff_text)) {
        // Headers are dropped before the sign is looked at, since "+++" and "---" would otherwise
        // pass for an added and a removed line.
        if (starts_with(line, "+++") || starts_with(line, "---") || starts_with(line, "@@"))
            continue;
        if (line.empty() || (line[0] != '+' && line[0] != '-')) continue;
        std::string rest(trim(std::string_view(line).substr(1)));
        if (rest.empty()) continue;
        (line[0] == '+' ? added : removed).push_back(std::move(rest));
    }
    // Names are compared over all changed lines of each side, not line by line. With "-Сумма =
    // Цена;" and "+Сумма = Стоимость;" the name Сумма is on both sides and cancels out, leaving
    // Стоимость as added and Цена as removed.
    const auto ids_added = identifiers_of(added);
    const auto ids_removed = identifiers_of(removed);

    Record out = Record::object();
    // The totals include repeated lines and lines beyond the example limit, so they can be larger
    // than the example lists.
    out["added_lines"] = static_cast<long long>(added.size());
    out["removed_lines"] = static_cast<long long>(removed.size());
    out["added_examples"] = examples_of(added);
    out["removed_examples"] = examples_of(removed);
    out["identifiers_added"] = identifier_difference(ids_added, ids_removed);
    out["identifiers_removed"] = identifier_difference(ids_removed, ids_added);
    return out;
}

// Builds a new record and leaves the finding as it was; the callers store the result under
// "human".
Record humanize_finding(const Record& finding) {
    const std::string group = finding_action_group(finding);
    const std::string object = metadata_label_from_module(rec::text(finding, "extension_module"));
    // The target method is preferred, then the extension's own method, then a general word, so the
    // title has something after its arrow.
    std::string method = rec::text(finding, "target_method");
    if (method.empty()) method = rec::text(finding, "extension_method");
    if (method.empty()) method = "метод";
    Record texts = diagnostic_texts(finding);

    Record human = Record::object();
    human["group"] = group;
    human["status_label"] = status_label(group);
    human["object"] = object;
    human["method"] = method;
    human["title"] = object + " → " + method;
    human["what_happened"] = texts["what_happened"];
    human["why_it_matters"] = texts["why_it_matters"];
    human["recommended_action"] = texts["recommended_action"];
    human["change_summary"] = compact_diff_summary(rec::text(finding, "diff"));
    return human;
}

// Decides from three flags, where a flag that is not true counts as absent. The tests do not
// overlap, so exactly one class fits. OTHER is left for objects that are neither in the extension
// nor in the old configuration.
std::string classify_metadata(const Record& item) {
    const bool ext = rec::is_true(item, "extension_exists");
    const bool old_exists = rec::is_true(item, "old_exists");
    const bool new_exists = rec::is_true(item, "new_exists");
    if (ext && !old_exists && !new_exists) return "EXTENSION_OWN_OBJECT";
    if (ext && old_exists && new_exists) return "TYPICAL_EXTENDED_OBJECT";
    if (ext && !old_exists && new_exists) return "TYPICAL_OBJECT_ADDED_AFTER_UPDATE";
    // The extension flag is not tested here: an object that was there before the update and is
    // gone after it gets this class with or without an extension. It is the one class for which
    // diagnostics_stage sets requires_action.
    if (old_exists && !new_exists) return "TYPICAL_OBJECT_REMOVED_OR_MOVED";
    if (!ext && old_exists && new_exists) return "TYPICAL_OBJECT";
    return "OTHER";
}

// Besides returning the plan, this writes human and action_group into the findings of the report,
// which is why the report is not const.
Record adaptation_plan(Record& report) {
    Record groups = Record::object();
    for (const auto& g : kGroups)
        groups[g.key] = Record::array();

    if (report.is_object() && report.contains("findings") && report["findings"].is_array()) {
        long long index = 0;
        for (auto& finding : report["findings"]) {
            // Counted before the type check, so the index is the position in the findings array
            // starting at 1, even when an entry is skipped.
            ++index;
            if (!finding.is_object()) continue;
            auto human_it = finding.find("human");
            // A human record that already has content is kept; only a missing, null or empty one
            // is filled in.
            if (human_it == finding.end() || human_it->is_null() || human_it->empty())
                finding["human"] = humanize_finding(finding);
            const std::string group = finding_action_group(finding);
            finding["action_group"] = group;

            Record entry = Record::object();
            entry["index"] = index;
            // Each entry gets all of these keys, with null for those the finding lacks, so the
            // entries have the same shape.
            for (const char* key : {"severity", "diagnostic_code", "annotation", "extension_module",
                                    "extension_method", "target_method"})
                entry[key] = copied_or(finding, key, nullptr);
            entry["human"] = finding["human"];
            entry["signature"] = copied_or(finding, "signature", nullptr);
            entry["rename_candidates"] = copied_or(finding, "rename_candidates", Record::array());
            entry["module_rename_candidates"] =
                copied_or(finding, "module_rename_candidates", Record::array());

            auto& list = groups[group];
            // A group outside kGroups has no array yet and reads as null; it gets one on first
            // use.
            if (!list.is_array()) list = Record::array();
            list.push_back(std::move(entry));
        }
    }

    // The total runs over every group, including groups outside kGroups, so it can exceed the sum
    // of the four named counts.
    long long total = 0;
    for (const auto& [key, list] : groups.items())
        total += static_cast<long long>(list.size());
    // The counts have to be taken before groups is moved into the plan below.
    Record summary = Record::object();
    summary["must_fix"] = static_cast<long long>(groups["MUST_FIX"].size());
    summary["review"] = static_cast<long long>(groups["REVIEW"].size());
    summary["clarify"] = static_cast<long long>(groups["CLARIFY"].size());
    summary["ok"] = static_cast<long long>(groups["OK"].size());
    summary["total"] = total;

    Record plan = Record::object();
    plan["version"] = kVersion;
    plan["summary"] = std::move(summary);
    plan["groups"] = std::move(groups);
    return plan;
}

void diagnostics_stage(Record& report, const ProgressCallback& progress) {
    (void)progress;  // the stage is short and reports no steps of its own
    if (report.contains("findings") && report["findings"].is_array()) {
        for (auto& finding : report["findings"]) {
            // Findings of other types are passed over here; adaptation_plan gives them a human
            // record later if they have none.
            if (!finding.is_object() || rec::text(finding, "type") != "hook") continue;
            // A call that the platform refuses says more than the changed
            // declaration that usually causes it.
            if (rec::is_true(finding, "signature_changed") &&
                rec::text(finding, "diagnostic_code") != "CONTINUE_CALL_ARGUMENTS_MISMATCH")
                finding["diagnostic_code"] = "SIGNATURE_CHANGED";
            // Written even over an existing record, because the diagnostic code may just have
            // changed and the texts depend on it. It must therefore follow the assignment above.
            finding["human"] = humanize_finding(finding);
        }
    }

    Record metadata_summary = Record::object();
    if (report.contains("targeted_metadata_map") && report["targeted_metadata_map"].is_array()) {
        for (auto& item : report["targeted_metadata_map"]) {
            if (!item.is_object()) continue;
            const std::string classification = classify_metadata(item);
            item["classification"] = classification;
            item["requires_action"] = classification == "TYPICAL_OBJECT_REMOVED_OR_MOVED";
            auto& slot = metadata_summary[classification];
            // A class met for the first time has a null slot and starts at 1; later items add to
            // it.
            slot = slot.is_number_integer() ? slot.get<long long>() + 1 : 1;
        }
    }
    report["metadata_summary"] = std::move(metadata_summary);
    report["version"] = kVersion;
    report["mode"] = "human-adaptation-plan-v08";
    report["summary"] = summarize(report.contains("findings") ? report["findings"] : Record());
    // Has to come after the loop over the findings, since the plan copies each human record as it
    // stands at this moment.
    report["adaptation_plan"] = adaptation_plan(report);
}

}  // namespace korvane
