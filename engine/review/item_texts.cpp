/*
 * Turns one repair item's record into the texts a reviewer reads. review_view_text takes a view
 * key and passes the item to that view's function, which picks the first filled field from a fixed
 * order of candidates, or builds the AI text from the stored analysis. Titles are derived from the
 * same view functions, and review_view_states cuts its state words back out of those titles, so
 * wording and separators are shared between them. Status words come from one table through
 * review_status_labels. Apart from constant tables nothing is kept between calls, so the functions
 * may be called in any order.
 */
#include "engine/review/item_texts.hpp"

#include <utf8proc.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/plural.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/core/unified_diff.hpp"
#include "engine/repair/acceptance.hpp"
#include "engine/repair/coverage.hpp"
#include "engine/repair/proposals.hpp"
#include "engine/repair/review_marks.hpp"

namespace korvane {

namespace {

// A stored null counts as no value, so the caller leaves the line out instead of printing an empty
// one.
bool has_value(const Record& record, const char* key) {
    return !rec::member(record, key).is_null();
}

// A scalar as the review shows it: texts as they are, booleans as True/False,
// numbers in their shortest form; null and containers as empty text.
std::string scalar_text(const Record& v) {
    // Unsigned numbers are tested before signed ones: 18446744073709551615 is written from its
    // unsigned form and never passes through long long, which cannot hold it.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number_float()) return format_float(v.get<double>());
    return {};
}

// A list entry as text: containers in compact JSON, everything else as a scalar.
std::string entry_text(const Record& v) {
    // Without this branch a nested object in a list would read as empty text, since scalar_text
    // drops containers.
    if (v.is_array() || v.is_object()) return dump_json(v, -1);
    return scalar_text(v);
}

// Anything that is not an array gives an empty list. A null inside an array still takes a place as
// an empty text, so callers that prefix entries print a bare "- " for it.
std::vector<std::string> list_entries(const Record& record, const char* key) {
    std::vector<std::string> out;
    const Record& v = rec::member(record, key);
    if (v.is_array())
        for (const Record& entry : v)
            out.push_back(entry_text(entry));
    return out;
}

// All candidates are read before the first is chosen, because the list holds finished strings.
// Only emptiness is tested, so a text of spaces alone wins over later candidates.
std::string first_non_empty(std::initializer_list<std::string> texts) {
    for (const auto& t : texts)
        if (!t.empty()) return t;
    return {};
}

// Maps one code point to one code point, so letters outside ASCII are raised too, which a
// byte-wise conversion would not do.
std::string upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : utf8_decode(s))
        utf8_append(out,
                    static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    return out;
}

// This status switches the whole item from "proposed" to "done": the proposal's lines and platform
// check disappear from the information, and the recommended view shows the applied text.
bool is_user_applied(const Record& item) {
    return rec::text(item, "status") == "USER_APPLIED";
}

// Callers read empty() on the result as "no proposal", so an item without one needs no separate
// test before its fields are read.
const Record& proposal_of(const Record& item) {
    return rec::object(item, "proposal");
}

// "{first}–{last}" of a line pair; "?" for a number that is not there.
std::string line_pair_text(const Record& pair) {
    // Each half is judged alone: [12, 18] gives "12–18", [12] gives "12–?", and a value that is no
    // array gives "?–?".
    auto part = [&](std::size_t i) -> std::string {
        if (!pair.is_array() || pair.size() <= i || !pair[i].is_number()) return "?";
        auto n = whole_number(pair[i]);
        return n ? std::to_string(*n) : "?";
    };
    return part(0) + "–" + part(1);
}

// 12.34 gives "12.3". Fixed notation writes out every digit, so a value such as 1e100 does not fit
// the 64 characters; to_chars then reports an error and the shortest form is used instead.
std::string one_decimal(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : format_float(v);
}

// The code is compared in upper case, so "neither" and "NEITHER" read the same. An unknown
// decision is shown in upper case rather than hidden, and only an empty one reads as not given.
std::string decision_label(const std::string& decision) {
    if (decision.empty()) return "НЕ УКАЗАНО";
    const std::string code = upper(decision);
    if (code == "PROPOSAL") return "ПРИМЕНИТЬ ПРЕДЛОЖЕНИЕ";
    if (code == "ALTERNATIVE") return "ПРИМЕНИТЬ АЛЬТЕРНАТИВУ";
    if (code == "NEITHER") return "НЕ ПРИМЕНЯТЬ НИ ОДИН ГОТОВЫЙ ВАРИАНТ";
    if (code == "MANUAL") return "РУЧНАЯ ПРОВЕРКА";
    return code;
}

// "{matched}/{total}" of a coverage record; a missing number reads 0.
std::string coverage_text(const Record& coverage) {
    // Numbers stored as text do not count: a matched of 7 and a total of 9 give "7/9", while a
    // matched of "7" gives "0/9".
    auto number = [&](const char* key) {
        const Record& v = rec::member(coverage, key);
        return v.is_number() ? scalar_text(v) : std::string("0");
    };
    return number("matched") + "/" + number("total");
}

// Builds the block in a fixed order: verdict, reason, preferred variant, coverage of each
// candidate, decisive evidence. Each part is left out when its field is empty, and an empty result
// tells parsed_ai_text to drop the block with its blank line.
std::vector<std::string> verification_lines(const Record& verification) {
    std::vector<std::string> lines;
    const std::string status = rec::text(verification, "status");
    const std::string reason = rec::text(verification, "reason");
    if (status == "CONTRADICTION") {
        lines.push_back("⚠ ПРОВЕРКА KORVANE: РЕКОМЕНДАЦИЯ AI ПРОТИВОРЕЧИТ КОДУ");
        lines.push_back("Рекомендация AI заблокирована для доверенного использования.");
    } else if (status == "NO_CONTRADICTION") {
        lines.push_back("Проверка Korvane: явного текстового противоречия не найдено.");
    } else if (status == "REVIEW") {
        lines.push_back("Проверка Korvane: требуется ручное решение.");
    } else if (status == "NOT_APPLICABLE" && !reason.empty()) {
        // Needs a reason as well as the status; without one this status adds no line, so the check
        // alone does not open a block in the AI text.
        lines.push_back("Проверка Korvane: неприменима.");
    }
    // The reason is printed for every status, also for one that has no verdict line above.
    if (!reason.empty()) lines.push_back(reason);
    const std::string preferred = rec::text(verification, "preferred_by_coverage");
    if (!preferred.empty()) lines.push_back("По точному покрытию изменений сильнее: " + preferred);
    const Record& candidates = rec::object(verification, "candidates");
    for (const char* name : {"PROPOSAL", "ALTERNATIVE"}) {
        const Record& candidate = rec::object(candidates, name);
        // A candidate not marked as existing is skipped, since coverage_text would otherwise show
        // it as "0/0", which looks like a measured result.
        if (!rec::is_true(candidate, "exists")) continue;
        lines.push_back(std::string(name) + ": типовая " +
                        coverage_text(rec::object(candidate, "typical")) + ", расширение " +
                        coverage_text(rec::object(candidate, "extension")));
    }
    const auto evidence = list_entries(verification, "decisive_evidence");
    if (!evidence.empty()) {
        lines.push_back("Точное доказательство, отсутствующее в выбранном AI варианте:");
        for (const auto& e : evidence)
            lines.push_back("- " + e);
    }
    return lines;
}

// Writes the answer in the order a reader needs it: format warning, provider and decision,
// measurements, Korvane's own verification, explanation, then the lists and the suggested method.
// The parsed answer is shown even when its format was judged invalid, with the warning above it.
std::string parsed_ai_text(const Record& analysis, const Record& parsed) {
    std::string out;
    auto line = [&out](const std::string& s) {
        out += s;
        out += '\n';
    };
    // Anything but a true format_valid counts as invalid, so an analysis lacking the flag also
    // gets the warning.
    if (!rec::is_true(analysis, "format_valid")) {
        line("⚠ НЕКОРРЕКТНЫЙ ОТВЕТ AI — решение нельзя использовать автоматически.");
        auto errors = list_entries(analysis, "format_errors");
        // Keeps the warning from standing without a cause when no error was recorded.
        if (errors.empty()) errors.push_back("AI нарушил требуемый формат ответа.");
        for (const auto& e : errors)
            line("- " + e);
        line("");
    }
    line("Провайдер: " + rec::text(analysis, "provider"));
    line("Модель: " + rec::text(analysis, "model"));
    line("Решение AI: " + decision_label(rec::text(parsed, "decision")));
    // The percent sign is always added, so a missing confidence leaves "Уверенность: %".
    line("Уверенность: " + scalar_text(rec::member(parsed, "confidence")) + "%");
    // scalar_text writes a boolean as True or False here, and review_display_text looks for
    // exactly this label and value as a whole line. A changed label must be changed there too, or
    // the window goes back to showing True and False.
    line("Требуется ручная проверка: " + scalar_text(rec::member(parsed, "manual_required")));

    const Record& elapsed = rec::member(analysis, "elapsed_seconds");
    if (elapsed.is_number()) line("Время ответа: " + one_decimal(elapsed.get<double>()) + " сек");
    const Record& metrics = rec::object(analysis, "metrics");
    if (has_value(metrics, "prompt_eval_count"))
        line("Ollama prompt tokens: " + entry_text(rec::member(metrics, "prompt_eval_count")));
    if (has_value(metrics, "eval_count"))
        line("Ollama answer tokens: " + entry_text(rec::member(metrics, "eval_count")));
    const Record& prompt = rec::object(analysis, "prompt");
    const Record& context_limit = rec::member(prompt, "context_limit");
    // A limit of 0 is treated like a missing one, so the line appears only when there is a limit
    // to compare the estimate with.
    if (context_limit.is_number() && context_limit.get<double>() != 0) {
        const Record& tokens = rec::member(prompt, "estimated_prompt_tokens");
        // The noun is inflected from the whole count; when the estimate yields none, "токенов" is
        // used.
        const std::optional<long long> count = whole_number(tokens);
        line("Контекст: " + scalar_text(context_limit) + " / оценка входа ~" + scalar_text(tokens) +
             " " +
             std::string(count ? plural_form(*count, "токен", "токена", "токенов") : "токенов"));
    }
    if (rec::is_true(prompt, "truncated"))
        line("ВНИМАНИЕ: часть diff-контекста была сокращена Korvane");
    if (rec::is_true(rec::object(analysis, "json_parse"), "normalized_control_chars"))
        line("JSON AI: нормализован Korvane (неэкранированные управляющие символы в строках)");
    line("");

    // The checks are gathered first so that the separating blank line is written only when there
    // is something to separate.
    const auto checks = verification_lines(rec::object(analysis, "verification"));
    if (!checks.empty()) {
        for (const auto& l : checks)
            line(l);
        line("");
    }

    line("Объяснение AI:");
    line(rec::text(parsed, "explanation"));
    line("");

    // Pairs of a heading and the key of its list in the parsed answer; the order here is the order
    // on screen.
    static const std::pair<const char*, const char*> kSections[] = {
        {"Что изменила типовая:", "typical_changes"},
        {"Что сохранить из расширения:", "extension_changes"},
        {"Проблемы предложения:", "proposal_issues"},
        {"Проблемы альтернативы:", "alternative_issues"},
        {"Риски:", "risks"},
        {"Что проверить:", "checks"},
    };
    // Headings are printed even for empty lists, so the layout stays the same for each answer. Two
    // risks "а" and "б" give "Риски:", "- а", "- б" and a blank line; with no risks the heading is
    // followed by two blank lines.
    for (const auto& [title, key] : kSections) {
        std::vector<std::string> entries;
        for (const auto& e : list_entries(parsed, key))
            entries.push_back("- " + e);
        out += title;
        out += '\n';
        out += join(entries, "\n");
        out += "\n\n";
    }
    // The suggested method comes last and unaltered, with no line feed added, so everything after
    // this heading is the method's text.
    out += "Собственный метод AI (только для NEITHER):\n";
    out += rec::text(parsed, "suggested_method");
    return out;
}

}  // namespace

namespace {

// The one table of status words: the list, the item header, the exported
// context, and the list order.
constexpr ReviewStatusLabels kStatusLabels[] = {
    {"PROPOSAL_READY", "ПРЕДЛОЖЕНИЕ", "ПРЕДЛОЖЕНО — НЕ ПРИМЕНЕНО", "ПРЕДЛОЖЕНО — НЕ ПРИМЕНЕНО", 0},
    {"MANUAL_REQUIRED", "ВРУЧНУЮ", "НУЖНО РЕШИТЬ ВРУЧНУЮ", "НУЖНО РЕШИТЬ ВРУЧНУЮ", 1},
    {"USER_APPLIED", "ПРИМЕНЕНО", "ПРИМЕНЕНО ПОЛЬЗОВАТЕЛЕМ", "ПРИМЕНЕНО ПОЛЬЗОВАТЕЛЕМ", 2},
    {"USER_REJECTED", "ОТКЛОНЕНО", "АВТОИСПРАВЛЕНИЕ ОТКЛОНЕНО", "АВТОИСПРАВЛЕНИЕ ОТКЛОНЕНО", 2},
    {"REVIEW_ONLY", "ПРОВЕРИТЬ", "ТОЛЬКО ПРОВЕРКА", "ПРОВЕРИТЬ", 3},
    {"AUTO_FIXED", "ИСПРАВЛЕНО", "ИСПРАВЛЕНО АВТОМАТИЧЕСКИ", "ИСПРАВЛЕНО АВТОМАТИЧЕСКИ", 4},
    {"NO_CHANGE", "БЕЗ ИЗМЕНЕНИЙ", "НЕ ИЗМЕНЕНО", "БЕЗ ИЗМЕНЕНИЙ", 5},
};

}  // namespace

// The match is exact, including letter case. The pointer leads into a constant table and stays
// valid for the whole run, so callers may keep it but must test it for null.
const ReviewStatusLabels* review_status_labels(std::string_view status) {
    for (const ReviewStatusLabels& labels : kStatusLabels)
        if (status == labels.code) return &labels;
    return nullptr;
}

// An unknown code is shown as it is, so a status the table lacks stays visible in the list.
std::string review_status_list_label(std::string_view status) {
    const ReviewStatusLabels* labels = review_status_labels(status);
    return labels ? labels->list : std::string(status);
}

std::string review_status_header_label(std::string_view status) {
    const ReviewStatusLabels* labels = review_status_labels(status);
    return labels ? labels->header : std::string(status);
}

// Reads its own column because the export's wording is not the header's for every status:
// REVIEW_ONLY is "ПРОВЕРИТЬ" here but "ТОЛЬКО ПРОВЕРКА" in the header.
std::string review_status_export_label(std::string_view status) {
    const ReviewStatusLabels* labels = review_status_labels(status);
    return labels ? labels->exported : std::string(status);
}

// USER_APPLIED and USER_REJECTED share place 2, so this number alone does not order those two. A
// new row needs an order below 9 to stay ahead of unknown codes.
int review_status_order(std::string_view status) {
    const ReviewStatusLabels* labels = review_status_labels(status);
    return labels ? labels->order : 9;
}

// These words are separate from the status table: "REVIEW" is a severity here, while the similar
// status code is "REVIEW_ONLY".
std::string review_severity_label(std::string_view severity) {
    if (severity == "CRITICAL") return "КРИТИЧНО";
    if (severity == "HIGH") return "ВЫСОКИЙ";
    if (severity == "REVIEW") return "ПРОВЕРИТЬ";
    if (severity == "WARNING") return "УТОЧНИТЬ";
    if (severity == "OK") return "OK";
    return std::string(severity);
}

// The diff, the AI text and the two moved views also give false, as does an unknown key.
bool is_extension_view(std::string_view key) {
    return key == "extension" || key == "result" || key == "recommended" || key == "alternative";
}

// Works on the text of the path alone and never touches the disk. The folder names decide the
// object's kind, a "Forms" folder adds the form, and the file name gives the module's kind;
// unknown names are passed through as they are.
std::string describe_module_path(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    // An empty path, or one of slashes only, has no part to describe and ends here; the code below
    // relies on at least one non-slash character.
    const std::size_t first = p.find_first_not_of('/');
    if (first == std::string::npos) return "Источник не определён";
    // Outer slashes would otherwise become empty first or last parts. For "/Documents/X/" the
    // first kept index is 1 and the last is 11, so 11 characters remain: "Documents/X".
    p = p.substr(first, p.find_last_not_of('/') - first + 1);

    // Splits at each slash and always yields at least one part, which front() and back() below
    // depend on. A doubled slash inside the path leaves an empty part.
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = p.find('/', start);
        parts.push_back(
            p.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }

    static const std::pair<const char*, const char*> kObjectWords[] = {
        {"Documents", "Документ"},
        {"Catalogs", "Справочник"},
        {"DataProcessors", "Обработка"},
        {"Reports", "Отчёт"},
        {"CommonModules", "Общий модуль"},
        {"InformationRegisters", "Регистр сведений"},
        {"AccumulationRegisters", "Регистр накопления"},
        {"BusinessProcesses", "Бизнес-процесс"},
        {"Tasks", "Задача"},
    };
    // A folder that is not in the table keeps its own name, so "Constants/X" starts with
    // "Constants.X".
    std::string word = parts.front();
    for (const auto& [folder, name] : kObjectWords)
        if (word == folder) word = name;
    // A lone file name has no object: "Module.bsl" gives "Module.bsl.? → Модуль".
    const std::string object = parts.size() > 1 ? parts[1] : "?";

    std::vector<std::string> pieces = {word + "." + object};
    bool has_forms = false;
    // Only the first "Forms" folder counts. "Catalogs/X/Forms/F/Ext/Form/Module.bsl" gives
    // "Справочник.X → Форма.F → Модуль формы"; has_forms is what turns the final "Модуль" into
    // "Модуль формы".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] != "Forms") continue;
        has_forms = true;
        if (i + 1 < parts.size()) pieces.push_back("Форма." + parts[i + 1]);
        break;
    }
    const std::string& last = parts.back();
    // The lower-case copy serves only the comparison; an unrecognised file is listed in its own
    // spelling.
    const std::string file = to_lower(last);
    if (file == "objectmodule.bsl")
        pieces.push_back("Модуль объекта");
    else if (file == "managermodule.bsl")
        pieces.push_back("Модуль менеджера");
    else if (file == "module.bsl")
        pieces.push_back(has_forms ? "Модуль формы" : "Модуль");
    else if (file == "recordsetmodule.bsl")
        pieces.push_back("Модуль набора записей");
    else
        pieces.push_back(last);
    return join(pieces, " → ");
}

namespace {

// Gives one of three answers: no check record, accepted, or refused with the problem in brackets.
std::string verdict(const Record& acceptance) {
    if (!acceptance.is_object()) return "нет текста";
    // An object without the key falls through to the refusal, so acceptance has to be stated and
    // is not assumed.
    if (acceptance.contains("accepted") && acceptance["accepted"] == true) return "пройдёт";
    return "не пройдёт (" + acceptance_problem_text(acceptance) + ")";
}

// What the platform will say of the texts of an &ИзменениеИКонтроль item: of
// both proposal texts while the proposal waits, otherwise of the text that
// stands in the copy. Empty for other items.
std::string platform_check_text(const Record& item, const Record& proposal) {
    const std::string title = "Проверка платформы &ИзменениеИКонтроль: ";
    // The presence of the key decides, not its value: it shows that the proposal was checked. A
    // variant whose own acceptance record is missing then reads "нет текста".
    if (!proposal.empty() && !is_user_applied(item) && proposal.contains("recommended_accepted")) {
        return title + "предложение — " + verdict(rec::member(proposal, "recommended_acceptance")) +
               "; альтернатива — " + verdict(rec::member(proposal, "alternative_acceptance"));
    }
    // Letter case is folded, so an annotation typed in another case is still recognised.
    if (case_fold(rec::text(item, "annotation")) != "изменениеиконтроль") return {};
    const std::string typical = rec::text(item, "new_method_text");
    const std::optional<std::string> current = planned_method_text(item);
    // The check compares two texts, so without the new typical method or a planned one there is
    // nothing to report, and the line is left out rather than showing a refusal.
    if (typical.empty() || !current) return {};
    return title + "метод в fixed-extension — " +
           verdict(check_change_and_control(*current, typical).to_record());
}

}  // namespace

namespace {

// What the proposal's texts keep and drop, and which of them change nothing;
// nothing once a text is applied.
std::vector<std::string> proposal_lines(const Record& item, const Record& proposal) {
    // Once a text is applied, what a waiting proposal would keep or drop no longer applies.
    if (proposal.empty() || is_user_applied(item)) return {};
    std::vector<std::string> lines = proposal_coverage_lines(proposal);
    const std::string recommended = rec::text(proposal, "recommended_text");
    const std::string alternative = rec::text(proposal, "alternative_text");
    if (review_text_changes_nothing(item, recommended))
        lines.push_back(std::string("Предложение ") + kNothingToApplyLabel + ".");
    if (review_text_changes_nothing(item, alternative))
        lines.push_back(std::string("Альтернатива ") + kNothingToApplyLabel + ".");
    return lines;
}

}  // namespace

// An empty text on either side gives false: a missing method is no proof that a proposal is
// without effect.
bool review_text_changes_nothing(const Record& item, std::string_view text) {
    const std::string current = rec::text(item, "extension_method_text");
    return !text.empty() && !current.empty() && same_as_extension_method(text, current);
}

// A load item has no annotation or target method, so it names the object and, if given, the part:
// "#12  ТОЛЬКО ПРОВЕРКА  Проверка загрузки: X → Y". A missing index leaves a bare "#" instead of
// failing.
std::string review_item_header(const Record& item) {
    auto index = whole_number(rec::member(item, "index"));
    if (rec::text(item, "type") == "load") {
        const std::string part = rec::text(item, "part");
        return "#" + (index ? std::to_string(*index) : std::string()) + "  " +
               review_status_header_label(rec::text(item, "status")) +
               "  Проверка загрузки: " + rec::text(item, "object") +
               (part.empty() ? "" : " → " + part);
    }
    return "#" + (index ? std::to_string(*index) : std::string()) + "  " +
           review_status_header_label(rec::text(item, "status")) + "  &" +
           rec::text(item, "annotation") + "(\"" + rec::text(item, "target_method") + "\")";
}

// Collects source, description, call line and review mark first, then appends the proposal's
// strategy, the platform check, the proposal lines and the note on moved logic. Each appended
// piece brings its own leading line feed, which is why the result has no final one.
std::string review_item_information(const Record& item) {
    const std::string path = rec::text(item, "extension_module");
    const Record& human = rec::object(item, "human");
    const Record& proposal = proposal_of(item);
    std::vector<std::string> lines = {"Источник: " + describe_module_path(path), "Файл: " + path};
    // The "human" record is preferred as the fuller description; the plain message and rationale
    // stand in only when it is empty.
    if (!human.empty()) {
        lines.push_back(rec::text(human, "object") + " → " + rec::text(human, "method"));
        lines.push_back("Что произошло: " + rec::text(human, "what_happened"));
        lines.push_back("Почему важно: " + rec::text(human, "why_it_matters"));
        lines.push_back("Что делать: " + rec::text(human, "recommended_action"));
        lines.push_back("Строки расширения: " +
                        line_pair_text(rec::member(item, "extension_method_lines")));
    } else {
        lines.push_back(rec::text(item, "message"));
        lines.push_back(rec::text(proposal, "rationale"));
    }
    if (const auto line = rec::integer(item, "line"))
        lines.push_back("Строка вызова: " + std::to_string(*line));
    const std::string mark = review_mark_line(item);
    if (!mark.empty()) lines.push_back("✔ " + mark);
    std::string out = join(lines, "\n");

    const std::string strategy = rec::text(proposal, "recommended_strategy");
    const std::string rationale = rec::text(proposal, "rationale");
    // A confidence alone does not open this block; it needs a strategy or a rationale to refer to.
    if (!proposal.empty() && !is_user_applied(item) && (!strategy.empty() || !rationale.empty())) {
        const std::string confidence = rec::text(proposal, "confidence");
        if (!strategy.empty()) out += "\nСтратегия: " + strategy;
        if (!confidence.empty()) out += " / уверенность " + confidence;
        if (!rationale.empty()) out += "\nПочему предложение выбрано: " + rationale;
    }
    const std::string platform = platform_check_text(item, proposal);
    if (!platform.empty()) out += "\n" + platform;
    for (const std::string& line : proposal_lines(item, proposal))
        out += "\n" + line;
    // The tab names inside the quotes come from review_view_title, so the instruction keeps naming
    // the tabs as the window does.
    const std::string moved = rec::text(item, "moved_to");
    if (!moved.empty())
        out += "\nЛогика перенесена в " + moved +
               ": перенесите туда доработку расширения (вкладки «" +
               review_view_title(item, "moved_before") + "» и «" +
               review_view_title(item, "moved_after") + "»).";
    return out;
}

// An item without method texts (a load item, a broken call) shows its XML
// texts or the typical method's declarations in the same views.
std::string review_before_text(const Record& item) {
    // Method text comes first, then XML, then the declaration. An empty stored method counts as
    // missing and lets the next one through.
    return first_non_empty({rec::text(item, "old_method_text"), rec::text(item, "old_xml_text"),
                            rec::text(item, "before_declaration")});
}

// Uses the same order of sources as the BEFORE view, so the two views show texts of the same kind
// when both sides are filled.
std::string review_after_text(const Record& item) {
    return first_non_empty({rec::text(item, "new_method_text"), rec::text(item, "new_xml_text"),
                            rec::text(item, "after_declaration")});
}

// No declaration is used here, unlike in the typical views, so a broken call without a method text
// leaves this view empty.
std::string review_extension_text(const Record& item) {
    return first_non_empty(
        {rec::text(item, "extension_method_text"), rec::text(item, "extension_xml_text")});
}

// The order of sources depends on the status. By default the baseline text wins over the
// extension's own method, while for a rejected fix the extension's method wins. review_view_title
// compares this result with review_extension_text, so a change of order also changes whether the
// tab says "ИЗМЕНЕН".
std::string review_result_text(const Record& item) {
    // A rejected automatic fix put the extension's method back.
    if (rec::text(item, "status") == "USER_REJECTED")
        return first_non_empty(
            {rec::text(item, "extension_method_text"), rec::text(item, "baseline_method_text")});
    if (is_user_applied(item))
        return first_non_empty({rec::text(item, "user_applied_text"),
                                rec::text(item, "baseline_method_text"),
                                rec::text(item, "extension_method_text")});
    // A load check item changes nothing in the copy: its result is the extension's XML.
    return first_non_empty({rec::text(item, "baseline_method_text"),
                            rec::text(item, "extension_method_text"),
                            rec::text(item, "extension_xml_text")});
}

// An applied item shows what was applied, and does not fall back to the proposal when that text is
// empty.
std::string review_recommended_text(const Record& item) {
    if (is_user_applied(item)) return rec::text(item, "user_applied_text");
    return rec::text(proposal_of(item), "recommended_text");
}

std::string review_alternative_text(const Record& item) {
    return rec::text(proposal_of(item), "alternative_text");
}

// Returns a stored diff and computes none. The order, user's patch, proposal, automatic patch,
// must stay the same as in stored_diff_sources, or the view that ignores white space would compare
// other texts than the ones shown here.
std::string review_diff_text(const Record& item) {
    return first_non_empty({rec::text(item, "user_patch_diff"),
                            rec::text(proposal_of(item), "recommended_diff"),
                            rec::text(item, "patch_diff")});
}

namespace {

// The two texts of the stored diff that review_diff_text shows, and the line
// limit it was written with; none when the item has no diff.
struct DiffSources {
    std::string old_text, new_text;
    // Passed on to the diff builder, so the recomputed diff is cut at the same length as the
    // stored one.
    std::size_t max_lines = 0;
};

// Tests the three diff fields in the order of review_diff_text and returns the pair behind the
// first filled one. The limit goes with the pair: 1000 lines for a user's patch, 800 for the other
// two.
std::optional<DiffSources> stored_diff_sources(const Record& item) {
    const std::string extension = rec::text(item, "extension_method_text");
    const std::string baseline = rec::text(item, "baseline_method_text");
    if (!rec::text(item, "user_patch_diff").empty())
        return DiffSources{baseline.empty() ? extension : baseline,
                           rec::text(item, "user_applied_text"), 1000};
    const Record& proposal = proposal_of(item);
    if (!rec::text(proposal, "recommended_diff").empty())
        return DiffSources{
            // The proposal's own copy of the extension method is preferred to the item's, which
            // serves only when that copy is empty.
            first_non_empty({rec::text(proposal, "extension_method_text"), extension}),
            rec::text(proposal, "recommended_text"), 800};
    if (!rec::text(item, "patch_diff").empty()) return DiffSources{extension, baseline, 800};
    return std::nullopt;
}

}  // namespace

// Computes the diff anew from the source texts, because a stored diff cannot be filtered
// afterwards. Identical texts and an item without a diff both give an empty result.
std::string review_diff_text_ignoring_space(const Record& item) {
    const auto sources = stored_diff_sources(item);
    if (!sources) return {};
    std::string diff = unified_diff_of_texts_ignoring_space(sources->old_text, sources->new_text,
                                                            sources->max_lines);
    // An empty diff of unequal texts means that only surrounding white space differs. Without the
    // note, "  А = 1;" against "А = 1;" would look like no difference at all.
    if (diff.empty() && sources->old_text != sources->new_text)
        return "Тексты различаются только пробелами в начале и в конце строк.";
    return diff;
}

// Distinguishes three states: a parsed object is laid out in full, a raw answer without one is
// shown under a warning, and with neither the text says the analysis has not been run. A parsed
// value that is not an object counts as not parsed.
std::string review_ai_text(const Record& item) {
    const Record& analysis = rec::object(item, "ai_analysis");
    const Record& parsed = rec::member(analysis, "parsed");
    if (parsed.is_object()) return parsed_ai_text(analysis, parsed);
    const std::string raw = rec::text(analysis, "raw");
    if (!raw.empty())
        return "⚠ НЕКОРРЕКТНЫЙ ОТВЕТ AI — не получен требуемый JSON.\n"
               "Решение AI использовать нельзя.\n\nСырой ответ:\n" +
               raw;
    return "AI-разбор ещё не выполнен.\n"
           "Он является только вторым мнением и никогда не применяется автоматически.";
}

std::string review_moved_before_text(const Record& item) {
    return rec::text(item, "moved_old_method_text");
}

std::string review_moved_after_text(const Record& item) {
    return rec::text(item, "moved_new_method_text");
}

bool is_moved_view(std::string_view key) {
    return key == "moved_before" || key == "moved_after";
}

// State words follow the name after " — ". review_view_states searches for exactly that separator,
// so a new title must use it for a state and for nothing else.
std::string review_view_title(const Record& item, std::string_view view_key) {
    if (view_key == "before") return "Типовая ДО";
    if (view_key == "after") return "Типовая ПОСЛЕ";
    if (view_key == "extension") return "Расширение ДО исправления";
    // The comparison is exact, so a change of white space alone also reads "ИЗМЕНЕН".
    if (view_key == "result")
        return review_result_text(item) != review_extension_text(item)
                   ? "Результат fixed-extension — ИЗМЕНЕН"
                   : "Результат fixed-extension — БЕЗ ИЗМЕНЕНИЙ";
    if (view_key == "recommended") {
        if (is_user_applied(item)) return "Предложение — ПРИМЕНЕНО";
        // Depends on the proposal record being present, not on its recommended text, so the title
        // can carry a state while the view is empty.
        return proposal_of(item).empty() ? "Предложение" : "Предложение — НЕ ПРИМЕНЕНО";
    }
    if (view_key == "alternative")
        return review_alternative_text(item).empty() ? "Альтернатива"
                                                     : "Альтернатива — НЕ ПРИМЕНЕНА";
    if (view_key == "diff") return "Diff";
    if (view_key == "ai") return "AI-разбор";
    if (view_key == "moved_before") return "Перенесено ДО";
    if (view_key == "moved_after") return "Перенесено ПОСЛЕ";
    return {};
}

// Needs no item, so these names stay the same whatever the item's state. review_view_states uses
// them as labels in front of the state words.
std::string review_tab_title(std::string_view view_key) {
    static const std::pair<const char*, const char*> kTitles[] = {
        {"before", "Типовая ДО"},
        {"after", "Типовая ПОСЛЕ"},
        {"extension", "Расширение"},
        {"result", "Результат"},
        {"recommended", "Предложение"},
        {"alternative", "Альтернатива"},
        {"diff", "Diff"},
        {"ai", "AI-разбор"},
        {"moved_before", "Перенесено ДО"},
        {"moved_after", "Перенесено ПОСЛЕ"}};
    for (const auto& [key, title] : kTitles)
        if (view_key == key) return title;
    return {};
}

// Derives the states from the full titles instead of testing the item again, so header and tabs
// cannot disagree.
std::string review_view_states(const Record& item) {
    std::vector<std::string> parts;
    for (const char* key : {"result", "recommended", "alternative"}) {
        const std::string title = review_view_title(item, key);
        const std::size_t dash = title.find(" — ");
        if (dash == std::string::npos) continue;
        // The separator is 5 bytes long: a space, the 3-byte dash and a space. "Результат
        // fixed-extension — ИЗМЕНЕН" thus leaves "ИЗМЕНЕН" and gives "Результат: изменен"; the
        // hyphen inside "fixed-extension" does not match.
        parts.push_back(review_tab_title(key) + ": " + to_lower(title.substr(dash + 5)));
    }
    return join(parts, " · ");
}

// The text is taken by value and edited in place, so the caller's copy keeps the original words.
// Keys other than "diff" and "ai" return it unchanged.
std::string review_display_text(std::string_view view_key, std::string text) {
    auto replace_line = [&text](const std::string& from, const std::string& to) {
        // The search resumes after the replacement text, so inserted words are not scanned again
        // and the loop always moves forward.
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            const std::size_t end = at + from.size();
            const bool line_start = at == 0 || text[at - 1] == '\n';
            const bool line_end = end == text.size() || text[end] == '\n';
            // Only a whole line is replaced; the same words within a longer sentence of the AI's
            // explanation stay as written.
            if (line_start && line_end) text.replace(at, from.size(), to);
        }
    };
    static const std::string kHeader = "--- before\n+++ after\n";
    if (view_key == "diff") {
        // Only the header: a removed line "-- before" of the body stays.
        if (text.starts_with(kHeader)) text.replace(0, kHeader.size(), "--- ДО\n+++ ПОСЛЕ\n");
    } else if (view_key == "ai") {
        replace_line("Требуется ручная проверка: True", "Требуется ручная проверка: да");
        replace_line("Требуется ручная проверка: False", "Требуется ручная проверка: нет");
    }
    return text;
}

// Dispatches on the keys of kReviewViewKeys. A key added to that list needs a branch here and in
// both title functions; without one the view is simply empty, with no error to point at the
// omission.
std::string review_view_text(const Record& item, std::string_view view_key) {
    if (view_key == "before") return review_before_text(item);
    if (view_key == "after") return review_after_text(item);
    if (view_key == "extension") return review_extension_text(item);
    if (view_key == "result") return review_result_text(item);
    if (view_key == "recommended") return review_recommended_text(item);
    if (view_key == "alternative") return review_alternative_text(item);
    if (view_key == "diff") return review_diff_text(item);
    if (view_key == "ai") return review_ai_text(item);
    if (view_key == "moved_before") return review_moved_before_text(item);
    if (view_key == "moved_after") return review_moved_after_text(item);
    return {};
}

}  // namespace korvane
