/*
 * Turns a model's raw reply into a JSON value, checks its format, and measures by line counts
 * whether the chosen candidate keeps the code changes. parse_ai_json_with_meta yields the value,
 * validate_ai_decision judges its fields, and verify_ai_decision expects that verdict as its valid
 * argument. Verification derives two deltas from the item's own texts, the lines added by the new
 * typical method and those added by the extension, and counts how many of them each candidate
 * contains. ai_stored_answer makes the reduced form for storage and plays no part in the checks.
 */
#include "engine/ai/answer.hpp"

#include <utf8proc.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "engine/ai/prompt.hpp"
#include "engine/ai/providers.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/regex.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// validate_ai_decision requires an array under each of these keys, and ai_stored_answer keeps them
// as lists of texts. A key in neither this table nor the next one is dropped from the stored
// answer.
constexpr std::array<const char*, 6> kListKeys = {
    "typical_changes", "extension_changes", "proposal_issues", "alternative_issues", "risks",
    "checks",
};

// The fields of the answer format that are neither lists nor nested.
constexpr std::array<const char*, 5> kScalarKeys = {
    "decision", "confidence", "explanation", "suggested_method", "manual_required",
};

bool is_list_key(std::string_view key) {
    for (const char* k : kListKeys)
        if (key == k) return true;
    return false;
}

bool is_scalar_key(std::string_view key) {
    for (const char* k : kScalarKeys)
        if (key == k) return true;
    return false;
}

// The compact JSON text of a value, cut.
std::string json_text_cut(const Record& value) {
    return head_chars(dump_json(value, -1), kAiStoredValueChars);
}

// A scalar as it is; a list or an object as its JSON text.
Record flat_value(const Record& value) {
    // Null, numbers, booleans and texts pass unchanged and uncut, while the list [1,2] becomes the
    // text "[1,2]".
    if (!value.is_array() && !value.is_object()) return value;
    return Record(json_text_cut(value));
}

// Every element as a text: texts as they are, anything else as its JSON text.
Record text_list(const Record& list) {
    Record out = Record::array();
    for (const Record& element : list)
        out.push_back(element.is_string() ? element : Record(json_text_cut(element)));
    return out;
}

// Upper-casing code point by code point (with ß as SS).
std::string upper_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        // utf8_next moves pos past the code point, which is what brings the loop to its end.
        char32_t cp = utf8_next(s, pos);
        // utf8proc_toupper returns a single code point and so cannot give the two letters needed
        // here.
        if (cp == U'\u00DF') {
            out += "SS";
            continue;
        }
        utf8_append(out,
                    static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    }
    return out;
}

// The decision of an answer object, trimmed and upper-cased; "" unless a text.
std::string decision_of(const Record& parsed) {
    const Record* v = rec::find(parsed, "decision");
    if (!v || !v->is_string()) return {};
    // Validation and verification both read the decision through this function, so " proposal "
    // counts as PROPOSAL in each of them.
    return upper_text(trim(v->get_ref<const std::string&>()));
}

// Absent, null, blank text and the other empty or false values count as no
// suggested method.
bool suggested_method_blank(const Record& parsed) {
    const Record* v = rec::find(parsed, "suggested_method");
    if (!v || v->is_null()) return true;
    // Along with blank text, the values false, 0, [] and {} are blank by the tests below, while
    // true, 1 and [0] count as a suggested method.
    if (v->is_string()) return is_blank(v->get_ref<const std::string&>());
    if (v->is_boolean()) return !v->get<bool>();
    if (v->is_number_integer() || v->is_number_unsigned()) return v->get<long long>() == 0;
    if (v->is_number_float()) return v->get<double>() == 0.0;
    if (v->is_array() || v->is_object()) return v->empty();
    return false;
}

// The nesting of brackets outside strings stays within the limit. Checked
// before parsing, so that nothing downstream has to walk a pathological tree.
bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        // Brackets within a string do not count: {"a":"[["} reaches depth 1. A backslash hides the
        // character after it, so an escaped quote does not end the string.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // A depth equal to the limit still passes; one more opening bracket fails.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The condition above skips a closing bracket with nothing open, since the unsigned
            // depth would wrap. This function does not refuse unbalanced text; that is left to the
            // parser.
            --depth;
        }
    }
    return true;
}

std::optional<Record> try_parse(const std::string& text, bool relaxed) {
    // A byte-order mark is not JSON.
    if (starts_with(text, "\xEF\xBB\xBF")) return std::nullopt;
    if (!nesting_within(text, kAiJsonMaxDepth)) return std::nullopt;
    try {
        return parse_json(text, relaxed);
    } catch (const std::exception&) {
        // A parse failure is an ordinary outcome here: the caller goes on to the next candidate or
        // to the relaxed mode.
        return std::nullopt;
    }
}

// How much of a delta a text holds, with repeated lines counted separately: matched plus the size
// of missing equals the size of the delta.
struct Coverage {
    std::size_t matched = 0;
    std::vector<std::string> missing;
};

// Compares the lines as multisets, without regard to position: delta A, A, B against candidate A,
// C gives matched 1 and missing A, B.
Coverage coverage_of(const std::vector<std::string>& delta,
                     const std::vector<std::string>& candidate_lines) {
    // The keys are views into the two argument vectors, so neither may change during the call.
    // missing receives copies and may outlive them.
    std::unordered_map<std::string_view, std::size_t> have;
    for (const std::string& line : candidate_lines)
        ++have[line];
    std::unordered_map<std::string_view, std::size_t> need;
    // Keeps the order of first appearance, which an unordered map does not, so missing follows the
    // order of the delta.
    std::vector<std::string_view> order;
    for (const std::string& line : delta) {
        if (need[line]++ == 0) order.push_back(line);
    }
    Coverage c;
    for (std::string_view line : order) {
        std::size_t wanted = need[line];
        auto it = have.find(line);
        std::size_t got = std::min(wanted, it == have.end() ? std::size_t{0} : it->second);
        c.matched += got;
        // One entry for each lacking copy: with 3 wanted and 1 found, the line is listed twice.
        for (std::size_t k = got; k < wanted; ++k)
            c.missing.emplace_back(line);
    }
    return c;
}

Record coverage_record(std::size_t matched, std::size_t total,
                       const std::vector<std::string>& missing, double ratio) {
    Record r = Record::object();
    r["matched"] = matched;
    r["total"] = total;
    r["missing"] = missing;
    r["ratio"] = ratio;
    return r;
}

double ratio_of(std::size_t matched, std::size_t total) {
    // An empty delta has nothing to lose, so it counts as fully covered, which also avoids a
    // division by zero.
    return total == 0 ? 1.0 : static_cast<double>(matched) / static_cast<double>(total);
}

// One candidate text measured against both deltas. lines stays empty when the candidate does not
// exist.
struct CandidateCheck {
    bool exists = false;
    std::vector<std::string> lines;
    Coverage typical, extension;
};

CandidateCheck check_candidate(const std::string& text, const std::vector<std::string>& t_delta,
                               const std::vector<std::string>& e_delta) {
    CandidateCheck c;
    c.exists = !text.empty();
    if (!c.exists) {
        // Without a text each delta line is missing and matched stays 0, so the sums described at
        // Coverage still hold.
        c.typical.missing = t_delta;
        c.extension.missing = e_delta;
        return c;
    }
    c.lines = ai_semantic_lines(text);
    c.typical = coverage_of(t_delta, c.lines);
    c.extension = coverage_of(e_delta, c.lines);
    return c;
}

Record candidate_record(const CandidateCheck& c, std::size_t t_total, std::size_t e_total) {
    Record r = Record::object();
    r["exists"] = c.exists;
    // An absent candidate gets 0.0 here, because ratio_of would give 1.0 when the delta is empty.
    r["typical"] = coverage_record(c.typical.matched, t_total, c.typical.missing,
                                   c.exists ? ratio_of(c.typical.matched, t_total) : 0.0);
    r["extension"] = coverage_record(c.extension.matched, e_total, c.extension.missing,
                                     c.exists ? ratio_of(c.extension.matched, e_total) : 0.0);
    return r;
}

std::string fraction(std::size_t matched, std::size_t total) {
    return std::to_string(matched) + "/" + std::to_string(total);
}

}  // namespace

// Offers up to three readings of an answer in the order they are tried: the whole, the text
// without its code fences, and the span from the first { to the last }. A blank answer gives an
// empty list.
std::vector<std::string> ai_json_candidates(std::string_view raw) {
    static const Regex opening_fence(R"(```(?:json)?\s*)", Regex::IgnoreCase);
    const std::string_view answer = trim(raw);
    std::vector<std::string_view> found;
    found.push_back(answer);

    // Each fence is removed on its own, so an answer that was cut off before its closing fence
    // still loses the opening one. The pattern also takes the json tag and the line break after
    // it, and rtrim drops the line break before the closing fence.
    std::string_view unfenced = answer;
    if (auto m = opening_fence.match(unfenced, 0)) unfenced.remove_prefix(m->end());
    if (ends_with(unfenced, "```")) {
        unfenced.remove_suffix(3);
        unfenced = rtrim(unfenced);
    }
    found.push_back(unfenced);

    // Finds an object with prose around it: Result: {"a":1}. gives {"a":1}. Braces are not
    // balanced here, so two separate objects come out as one span with the text between them.
    std::size_t first = answer.find('{');
    std::size_t last = answer.rfind('}');
    if (first != std::string_view::npos && last != std::string_view::npos && last > first)
        found.push_back(answer.substr(first, last - first + 1));

    std::vector<std::string> out;
    for (std::string_view c : found) {
        if (c.empty()) continue;
        bool repeated = false;
        for (const std::string& seen : out)
            repeated = repeated || seen == c;
        // A plain JSON object without fences yields the same text three times; keeping one avoids
        // parsing it again in each mode.
        if (!repeated) out.emplace_back(c);
    }
    return out;
}

AiJsonParse parse_ai_json_with_meta(std::string_view raw) {
    AiJsonParse result;
    result.meta = Record::object();
    const std::vector<std::string> candidates = ai_json_candidates(raw);
    // All candidates are tried strictly before one is tried relaxed, so a later candidate that is
    // valid JSON wins over an earlier one that parses only when relaxed.
    for (bool relaxed : {false, true}) {
        for (const std::string& c : candidates) {
            // A JSON value of whatever type ends the search: the answer [{"a":1}] is returned as
            // an array without trying its inner object, and validate_ai_decision then rejects it.
            if (auto value = try_parse(c, relaxed)) {
                result.value = std::move(*value);
                result.meta["mode"] = relaxed ? "relaxed_control_chars" : "strict";
                result.meta["normalized_control_chars"] = relaxed;
                return result;
            }
        }
    }
    // Reached when no candidate parses in either mode; value is left as it was constructed.
    result.meta["mode"] = "invalid";
    result.meta["normalized_control_chars"] = false;
    return result;
}

Record ai_stored_answer(const Record& parsed) {
    if (parsed.is_array()) return text_list(parsed);
    if (!parsed.is_object()) return parsed;
    Record stored = Record::object();
    // {"risks":["x",{"a":1}],"extra":1} is stored with risks as the texts x and {"a":1}, and
    // without extra. Applied to its own output this changes nothing, so persist_ai_result may
    // repeat it.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        const Record& value = it.value();
        if (is_list_key(it.key()))
            stored[it.key()] = value.is_array() ? text_list(value) : flat_value(value);
        else if (is_scalar_key(it.key()))
            stored[it.key()] = flat_value(value);
    }
    return stored;
}

// Gathers the format errors instead of stopping at the first one, except for a value that is not
// an object, where there are no fields to check.
AiValidation validate_ai_decision(const Record& parsed) {
    AiValidation v;
    if (!parsed.is_object()) {
        v.errors.push_back("Ответ AI не является JSON-объектом.");
        return v;
    }
    const std::string decision = decision_of(parsed);
    // NEITHER stays out of this flag because it may bring a suggested_method. An unknown decision
    // also leaves the flag false, so it is reported once and does not add the suggested_method
    // error.
    const bool ready_candidate_or_manual =
        decision == "PROPOSAL" || decision == "ALTERNATIVE" || decision == "MANUAL";
    if (!ready_candidate_or_manual && decision != "NEITHER")
        v.errors.push_back("Поле decision отсутствует или имеет недопустимое значение.");

    // Both ends are accepted: 0 and 100 pass, -1 and 101 do not.
    auto confidence = rec::integer(parsed, "confidence");
    if (!confidence || *confidence < 0 || *confidence > 100)
        v.errors.push_back("confidence должен быть целым числом 0..100.");

    // An empty array passes, while a missing key is an error.
    for (const char* key : kListKeys) {
        const Record* list = rec::find(parsed, key);
        if (!list || !list->is_array())
            v.errors.push_back(std::string(key) + " должен быть массивом.");
    }

    if (ready_candidate_or_manual && !suggested_method_blank(parsed))
        v.errors.push_back("suggested_method должен быть пустым, если decision не NEITHER.");

    v.valid = v.errors.empty();
    return v;
}

// Before A, B, C and after A, X, C, D give X, D. A line that is only removed leaves no trace in
// the result, so coverage measures which additions were kept and says nothing about deletions.
std::vector<std::string> semantic_delta_added(std::string_view before, std::string_view after) {
    const std::vector<std::string> a = ai_semantic_lines(before);
    const std::vector<std::string> b = ai_semantic_lines(after);
    std::vector<std::string> out;
    SequenceMatcher sm = SequenceMatcher::lines(a, b, false);
    for (const Opcode& op : sm.opcodes()) {
        if (op.tag != OpTag::Insert && op.tag != OpTag::Replace) continue;
        // j1 and j2 index b, the lines of after, with j2 itself excluded.
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(op.j1),
                   b.begin() + static_cast<std::ptrdiff_t>(op.j2));
    }
    return out;
}

Record coverage_against_delta(const std::vector<std::string>& delta,
                              std::string_view candidate_text) {
    // An empty delta yields ratio 1.0 even for an empty candidate, unlike the records made by
    // candidate_record.
    Coverage c = coverage_of(delta, ai_semantic_lines(candidate_text));
    return coverage_record(c.matched, delta.size(), c.missing, ratio_of(c.matched, delta.size()));
}

// Leaves by the first exit that applies: no valid answer, no ready candidate chosen, chosen text
// absent, no rival text, rival dominates, lines missing, nothing found against the choice.
// recommendation_usable becomes true in just two branches, and both need the chosen text to cover
// the two deltas in full.
Record verify_ai_decision(const Record& item, const Record& parsed, bool valid) {
    Record r = Record::object();
    // Defaults for the fields, so that the early returns below give a record of the same shape as
    // a full check.
    r["status"] = "NOT_APPLICABLE";
    r["recommendation_usable"] = false;
    r["selected_decision"] = "";
    r["preferred_by_coverage"] = "";
    r["reason"] = "";
    r["typical_delta_total"] = 0;
    r["extension_delta_total"] = 0;
    r["candidates"] = Record::object();
    r["decisive_evidence"] = Record::array();

    if (!valid || !parsed.is_object()) {
        r["reason"] = "Нельзя проверить решение: AI не вернул корректный структурированный ответ.";
        return r;
    }
    const std::string decision = decision_of(parsed);
    r["selected_decision"] = decision;
    // Taken for NEITHER and MANUAL, the other two decisions that validation lets through.
    if (decision != "PROPOSAL" && decision != "ALTERNATIVE") {
        r["status"] = "REVIEW";
        r["reason"] =
            "AI не выбрал готовый кандидат; детерминированное сравнение не заменяет ручное "
            "решение.";
        return r;
    }

    const Record* proposal = rec::find(item, "proposal");
    // Gives prop something to refer to that lives until the function ends; both candidate texts
    // then read as empty.
    const Record no_proposal = Record::object();
    const Record& prop = proposal ? *proposal : no_proposal;
    const std::string proposal_text = rec::text(prop, "recommended_text");
    const std::string alternative_text = rec::text(prop, "alternative_text");
    const bool chose_proposal = decision == "PROPOSAL";
    const std::string rival = chose_proposal ? "ALTERNATIVE" : "PROPOSAL";
    // Ends the check before the deltas are computed, so both totals stay 0 and candidates stays
    // empty in this case.
    if ((chose_proposal ? proposal_text : alternative_text).empty()) {
        r["status"] = "CONTRADICTION";
        r["reason"] = "AI выбрал " + decision + ", но такого готового кандидата в Korvane нет.";
        return r;
    }

    // Both deltas start from the same old text, so a line added by the new typical method and by
    // the extension alike is counted in each total.
    const std::string old_text = rec::text(item, "old_method_text");
    const std::vector<std::string> t_delta =
        semantic_delta_added(old_text, rec::text(item, "new_method_text"));
    const std::vector<std::string> e_delta =
        semantic_delta_added(old_text, rec::text(item, "extension_method_text"));
    const std::size_t t_total = t_delta.size();
    const std::size_t e_total = e_delta.size();
    r["typical_delta_total"] = t_total;
    r["extension_delta_total"] = e_total;

    const CandidateCheck proposal_check = check_candidate(proposal_text, t_delta, e_delta);
    const CandidateCheck alternative_check = check_candidate(alternative_text, t_delta, e_delta);
    r["candidates"]["PROPOSAL"] = candidate_record(proposal_check, t_total, e_total);
    r["candidates"]["ALTERNATIVE"] = candidate_record(alternative_check, t_total, e_total);

    const CandidateCheck& chosen = chose_proposal ? proposal_check : alternative_check;
    const CandidateCheck& other = chose_proposal ? alternative_check : proposal_check;
    const std::size_t ct = chosen.typical.matched, ce = chosen.extension.matched;
    const bool misses = ct < t_total || ce < e_total;

    auto missing_evidence = [&]() {
        Record evidence = Record::array();
        for (const auto* list : {&chosen.typical.missing, &chosen.extension.missing}) {
            for (const std::string& line : *list) {
                // The cap covers both lists together and typical lines come first, so twelve
                // missing typical lines leave no room for extension lines.
                if (evidence.size() == 12) return evidence;
                evidence.push_back(line);
            }
        }
        return evidence;
    };
    const std::string counts =
        "типовая " + fraction(ct, t_total) + ", расширение " + fraction(ce, e_total);

    // With no rival text there is nothing to compare, so the completeness of the chosen text
    // decides alone.
    if (!other.exists) {
        if (misses) {
            r["status"] = "REVIEW";
            r["recommendation_usable"] = false;
            r["decisive_evidence"] = missing_evidence();
            r["reason"] = "Другого готового кандидата нет, но " + decision +
                          " не содержит все точные изменения: " + counts +
                          ". Требуется ручная проверка.";
        } else {
            r["status"] = "NO_CONTRADICTION";
            r["recommendation_usable"] = true;
            r["reason"] =
                "Другого готового кандидата нет; выбранный вариант содержит все точные "
                "добавления новой типовой и расширения.";
        }
        return r;
    }

    const std::size_t rt = other.typical.matched, re = other.extension.matched;
    // The rival dominates when it is no worse on either delta and better on at least one. Chosen
    // 3/5 and 2/2 against 5/5 and 2/2 is a contradiction; against 5/5 and 1/2 it is not, and ends
    // as REVIEW below.
    if (rt >= ct && re >= ce && (rt > ct || re > ce)) {
        const std::unordered_set<std::string_view> rival_lines(other.lines.begin(),
                                                               other.lines.end());
        std::unordered_set<std::string_view> taken;
        Record evidence = Record::array();
        for (const auto* list : {&chosen.typical.missing, &chosen.extension.missing}) {
            for (const std::string& line : *list) {
                // Leaves the inner loop only. The second list then stops at its first line, so the
                // cap of 12 holds for both together.
                if (evidence.size() == 12) break;
                // Only lines that the rival contains count as evidence against the choice: a line
                // absent from both texts is passed over, and taken keeps repeats out.
                if (rival_lines.count(line) && taken.insert(line).second) evidence.push_back(line);
            }
        }
        r["status"] = "CONTRADICTION";
        r["recommendation_usable"] = false;
        r["preferred_by_coverage"] = rival;
        r["decisive_evidence"] = std::move(evidence);
        r["reason"] = "Выбранный AI вариант " + decision +
                      " сохраняет меньше точных изменений кода, чем " + rival + ": типовая " +
                      fraction(ct, t_total) + " против " + fraction(rt, t_total) + ", расширение " +
                      fraction(ce, e_total) + " против " + fraction(re, e_total) +
                      ". Рекомендация AI помечена как противоречащая исходному коду и не должна "
                      "использоваться без ручной проверки.";
        return r;
    }

    // Here the two candidates may be equal, or each may keep something the other loses, so
    // preferred_by_coverage stays empty and a person has to decide.
    if (misses) {
        r["status"] = "REVIEW";
        r["recommendation_usable"] = false;
        r["decisive_evidence"] = missing_evidence();
        r["reason"] = "Явного доминирования второго кандидата нет, но " + decision +
                      " сохраняет не все точные изменения: " + counts +
                      ". Требуется ручная проверка.";
        return r;
    }

    // Reached only when the chosen text covers both deltas in full, including the case where both
    // are empty and the counts read 0/0.
    r["status"] = "NO_CONTRADICTION";
    r["recommendation_usable"] = true;
    r["reason"] = "Явного текстового противоречия не найдено: " + decision +
                  " покрывает точные добавления типовой " + fraction(ct, t_total) +
                  " и расширения " + fraction(ce, e_total) +
                  ". Это не является доказательством корректности BSL; обязательна проверка в "
                  "тестовой 1С.";
    return r;
}

}  // namespace korvane
