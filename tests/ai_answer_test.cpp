// A model's answer: extraction of JSON candidates, strict and relaxed parsing,
// validation of the decision object, the semantic delta and its coverage, and
// the verification verdicts.
#include "engine/ai/answer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"

namespace korvane {
namespace {

using Lines = std::vector<std::string>;

// Written with a blank after each comma and colon, exactly as dump_json prints with indent -1. The
// same constant can therefore serve as a model's input and as the expected compact text; other
// spacing here would fail the strict cases of the parse table though the value were equal.
const std::string kObject = R"({"decision": "PROPOSAL", "confidence": 80})";

// The expected lists fix the order as well as the content: the trimmed whole text comes first,
// then the inside of a fence, then the slice from the first { to the last }. A candidate equal to
// an earlier one is not repeated, which is why a bare object gives one entry and a fenced object
// two. Blank input gives an empty list, not a list with an empty text.
TEST(AiAnswerCandidates, Table) {
    struct Case {
        const char* name;
        std::string raw;
        Lines expected;
    };
    // The slice does not balance braces or look at strings. For A {"a": 1} B {"b": 2} C it runs
    // from the brace before "a" to the brace after 2, so the B between them stays inside and the
    // candidate is no valid JSON. With "} нет {" the last } stands before the first {, so there is
    // no slice and just the whole text remains.
    const std::vector<Case> cases = {
        {"a bare object is one candidate", "  " + kObject + "\n", {kObject}},
        {"a fenced block with the word json",
         "```json\n" + kObject + "\n```",
         {"```json\n" + kObject + "\n```", kObject}},
        {"the fence word in any letter case, no line break",
         "```JSON " + kObject + " ```",
         {"```JSON " + kObject + " ```", kObject}},
        {"a fence without a closing fence", "```\n" + kObject, {"```\n" + kObject, kObject}},
        {"prose around the object",
         "Вот ответ:\n" + kObject + "\nГотово.",
         {"Вот ответ:\n" + kObject + "\nГотово.", kObject}},
        {"several objects: from the first { to the last }",
         R"(A {"a": 1} B {"b": 2} C)",
         {R"(A {"a": 1} B {"b": 2} C)", R"({"a": 1} B {"b": 2})"}},
        {"braces inside strings", R"(x {"s": "}{"} y)", {R"(x {"s": "}{"} y)", R"({"s": "}{"})"}},
        {"a closing brace before the opening one", "} нет {", {"} нет {"}},
        {"prose only", "Не могу ответить.", {"Не могу ответить."}},
        {"blank", " \n\t ", {}},
        {"a bare fence", "```", {"```"}},
    };
    for (const Case& c : cases) {
        // The trace puts the case name into a failure message. EXPECT rather than ASSERT lets the
        // remaining rows run after one has failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ai_json_candidates(c.raw), c.expected);
    }
}

TEST(AiAnswerParse, Table) {
    struct Case {
        const char* name;
        std::string raw;
        std::string mode;
        std::string value;  // compact JSON of the parsed value
    };
    // An ordinary literal, so \n and \t become real control bytes inside the JSON string, which
    // strict JSON forbids. The expected values are raw literals, where the same two characters
    // stay a backslash and a letter: the relaxed parser must keep the control characters as data,
    // and the dump escapes them again.
    const std::string tabbed = "{\"suggested_method\": \"Процедура А()\n\tБ = 1;\nКонец\"}";
    // Strict parsing is tried on the whole candidate list before relaxed parsing starts. In the
    // row with a list, the full text holds a raw tab and would parse only relaxed, but the later
    // slice {"b": 1} parses strictly and wins. Relaxing covers control characters inside strings
    // and nothing else: a missing comma or brace, NaN, bad UTF-8 or a control byte between tokens
    // still ends as "invalid" with a null value.
    const std::vector<Case> cases = {
        {"a fenced object parses strictly", "```json\n" + kObject + "\n```", "strict", kObject},
        {"prose around the object", "Ответ:\n" + kObject + "\nВсё.", "strict", kObject},
        {"a list is a JSON value too", "[1, {\"a\": 2}]", "strict", R"([1, {"a": 2}])"},
        {"raw control characters inside strings need the relaxed parser", tabbed,
         "relaxed_control_chars", R"({"suggested_method": "Процедура А()\n\tБ = 1;\nКонец"})"},
        {"a strict candidate wins over an earlier relaxed one", "[\"\t\", {\"b\": 1}]", "strict",
         R"({"b": 1})"},
        {"prose, then an object with a raw line feed", "Итак:\n{\"a\": \"x\ny\"}",
         "relaxed_control_chars", R"({"a": "x\ny"})"},
        {"a missing comma is not repaired", R"({"decision": "PROPOSAL" "confidence": 5})",
         "invalid", "null"},
        {"a missing brace is not repaired", R"({"decision": "PROPOSAL")", "invalid", "null"},
        {"several objects", R"({"a": 1} и {"b": 2})", "invalid", "null"},
        {"a brace after the object spoils the third candidate", R"({"a": "}"} :-})", "invalid",
         "null"},
        {"a control character outside strings", "{\"a\":\x01 1}", "invalid", "null"},
        {"prose", "Не знаю.", "invalid", "null"},
        {"empty", "", "invalid", "null"},
        {"invalid UTF-8", "{\"a\": \"\xff\xfe\"}", "invalid", "null"},
        {"NaN is not JSON", R"({"confidence": NaN})", "invalid", "null"},
        {"nesting within the limit", std::string(100, '[') + std::string(100, ']'), "strict",
         std::string(100, '[') + std::string(100, ']')},
        {"nesting far beyond the limit", std::string(200000, '[') + std::string(200000, ']'),
         "invalid", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiJsonParse parsed = parse_ai_json_with_meta(c.raw);
        EXPECT_EQ(parsed.meta["mode"], c.mode);
        // The flag must agree with the mode: true for relaxed_control_chars, false for both strict
        // and invalid.
        EXPECT_EQ(parsed.meta["normalized_control_chars"], c.mode == "relaxed_control_chars");
        EXPECT_EQ(dump_json(parsed.value, -1), c.value);
        // Exactly two keys, mode and normalized_control_chars. A new key in meta fails every row
        // here until this count is changed with it.
        EXPECT_EQ(parsed.meta.size(), 2u);
    }
}

// No time is measured; the test asks that input of this size comes back with the right mode.
// Parsing that copies or rescans the text for each brace would show up here as a very slow run.
TEST(AiAnswerParse, HugeAnswers) {
    const std::string prose(10 * 1024 * 1024, 'x');
    // Ten megabytes of prose before the object.
    AiJsonParse after_prose = parse_ai_json_with_meta(prose + "\n" + kObject);
    EXPECT_EQ(after_prose.meta["mode"], "strict");
    EXPECT_EQ(after_prose.value["confidence"], 80);
    // Ten megabytes of opening braces.
    EXPECT_EQ(parse_ai_json_with_meta(std::string(10 * 1024 * 1024, '{')).meta["mode"], "invalid");
    // A huge string value full of raw tabs.
    std::string tabs(10 * 1024 * 1024, '\t');
    // Relaxed parsing must keep each of the 10 * 1024 * 1024 tabs as one character, so the size of
    // the parsed string is compared with the size of the source. get_ref reads the string in place
    // instead of copying ten megabytes.
    AiJsonParse relaxed = parse_ai_json_with_meta("{\"s\": \"" + tabs + "\"}");
    EXPECT_EQ(relaxed.meta["mode"], "relaxed_control_chars");
    EXPECT_EQ(relaxed.value["s"].get_ref<const std::string&>().size(), tabs.size());
    // Braces scattered through prose.
    std::string scattered;
    // The first { opens the text and the last } ends it, so the brace slice is the whole two
    // million bytes again. The 500000 inner pairs must not become candidates of their own.
    for (int i = 0; i < 500000; ++i)
        scattered += "{ab}";
    EXPECT_EQ(parse_ai_json_with_meta(scattered).meta["mode"], "invalid");
}

// Builds a complete, valid answer and applies the changes on top, so that a test names just the
// fields it cares about. A key that exists keeps its place when its value is replaced. The text
// "<absent>" removes the key, whereas nullptr stores a JSON null; the validation cases need both,
// since a field can be missing or be present without a value.
Record answer(const Record& changes) {
    Record a = {{"decision", "PROPOSAL"},
                {"confidence", 80},
                {"explanation", "почему"},
                {"typical_changes", {"Т1"}},
                {"extension_changes", Record::array()},
                {"proposal_issues", Record::array()},
                {"alternative_issues", Record::array()},
                {"risks", Record::array()},
                {"checks", Record::array()},
                {"suggested_method", ""},
                {"manual_required", false}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().is_string() && it.value() == "<absent>")
            a.erase(it.key());
        else
            a[it.key()] = it.value();
    }
    return a;
}

// What the plan keeps of an answer: the prompt's fields, flat; a second pass
// changes nothing, so that a stored result can be stored again.
TEST(AiStoredAnswer, KeepsThePromptsFieldsFlat) {
    // Both columns are JSON texts. Inside a list, a number, true or null becomes its text, and a
    // nested list or object becomes its compact JSON: [1, "б"] turns into the single text [1,
    // "б"]. A scalar in a field of its own keeps its type, so confidence 7 stays a number and a
    // null explanation stays null.
    const struct {
        const char* name;
        std::string answer;
        std::string stored;
    } cases[] = {
        {"complete answer", answer(Record::object()).dump(), answer(Record::object()).dump()},
        {"unknown fields dropped, order kept",
         R"({"zz": [[1]], "confidence": 7, "decision": "MANUAL", "explanation": null})",
         R"({"confidence":7,"decision":"MANUAL","explanation":null})"},
        {"list elements as texts", R"({"risks": ["а", 1, 2.5, true, null, [1, "б"], {"в": [2]}]})",
         R"({"risks":["а","1","2.5","true","null","[1, \"б\"]","{\"в\": [2]}"]})"},
        {"nested scalar fields as texts",
         R"({"decision": ["PROPOSAL"], "suggested_method": {}, "manual_required": [true]})",
         R"({"decision":"[\"PROPOSAL\"]","suggested_method":"{}","manual_required":"[true]"})"},
        {"a list field that is not a list", R"({"checks": "строка", "risks": {"a": 1}})",
         R"({"checks":"строка","risks":"{\"a\": 1}"})"},
        {"list answer", R"([1, "а", [2]])", R"(["1","а","[2]"])"},
        {"scalar answer", R"("просто текст")", R"("просто текст")"},
        {"nothing parsed", "null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Record stored = ai_stored_answer(parse_json(c.answer));
        // Record::dump writes no blanks after separators, while the nested values that became
        // texts carry them. That is why the expected column mixes {"risks":[ with [1, \"б\"].
        EXPECT_EQ(stored.dump(), c.stored);
        // A text must pass through as it is. If texts were dumped like other values, "а" would
        // gain quotes on the second pass and more on each later one.
        EXPECT_EQ(ai_stored_answer(stored).dump(), c.stored);
    }
}

TEST(AiAnswerValidation, Table) {
    // The messages are compared in full, so a change of wording in the validator has to be
    // repeated here.
    const std::string kNotObject = "Ответ AI не является JSON-объектом.";
    const std::string kDecision = "Поле decision отсутствует или имеет недопустимое значение.";
    const std::string kConfidence = "confidence должен быть целым числом 0..100.";
    const std::string kSuggested = "suggested_method должен быть пустым, если decision не NEITHER.";
    struct Case {
        const char* name;
        Record value;
        Lines errors;
    };
    // Errors come in a fixed order: decision, confidence, the six list fields, then
    // suggested_method. A value that is no object gives one message and no field checks. The
    // decision is compared without regard to case or outer blanks. Numeric confidence is truncated
    // before the range check, so -0.5 becomes 0 and passes while -1 fails; a text must hold a
    // whole number, so " 85 " passes and "85.5" does not. The method check needs a known decision,
    // hence "maybe" with a method reports the decision alone.
    const std::vector<Case> cases = {
        {"a complete answer", answer(Record::object()), {}},
        {"a list", Record::array({answer(Record::object())}), {kNotObject}},
        {"a text", "PROPOSAL", {kNotObject}},
        {"null", nullptr, {kNotObject}},
        {"decision in lower case with a blank", answer({{"decision", "proposal "}}), {}},
        {"decision NEITHER with a method",
         answer({{"decision", "NEITHER"}, {"suggested_method", "Процедура"}}),
         {}},
        {"decision MANUAL with a method",
         answer({{"decision", "MANUAL"}, {"suggested_method", "Процедура А()"}}),
         {kSuggested}},
        {"decision ALTERNATIVE with a method of another type",
         answer({{"decision", "ALTERNATIVE"}, {"suggested_method", {"Процедура"}}}),
         {kSuggested}},
        {"a blank method", answer({{"suggested_method", " \n\t"}}), {}},
        {"a null method", answer({{"suggested_method", nullptr}}), {}},
        {"an unknown decision skips the method check",
         answer({{"decision", "maybe"}, {"suggested_method", "x"}}),
         {kDecision}},
        {"decision absent", answer({{"decision", "<absent>"}}), {kDecision}},
        {"decision of another type", answer({{"decision", 1}}), {kDecision}},
        {"confidence 85.9", answer({{"confidence", 85.9}}), {}},
        {"confidence as text", answer({{"confidence", " 85 "}}), {}},
        {"confidence 0 and 100", answer({{"confidence", 100}}), {}},
        {"confidence -0.5 truncates to 0", answer({{"confidence", -0.5}}), {}},
        {"confidence 101", answer({{"confidence", 101}}), {kConfidence}},
        {"confidence -1", answer({{"confidence", -1}}), {kConfidence}},
        {"confidence high", answer({{"confidence", "high"}}), {kConfidence}},
        {"confidence as a decimal text", answer({{"confidence", "85.5"}}), {kConfidence}},
        {"confidence null", answer({{"confidence", nullptr}}), {kConfidence}},
        {"confidence absent", answer({{"confidence", "<absent>"}}), {kConfidence}},
        {"confidence true", answer({{"confidence", true}}), {kConfidence}},
        {"confidence huge", answer({{"confidence", "99999999999999999999999"}}), {kConfidence}},
        {"a list key of another type", answer({{"risks", "нет"}}), {"risks должен быть массивом."}},
        {"every list key absent, in order",
         answer({{"typical_changes", "<absent>"},
                 {"extension_changes", nullptr},
                 {"proposal_issues", Record::object()},
                 {"alternative_issues", 1},
                 {"risks", "<absent>"},
                 {"checks", "<absent>"}}),
         {"typical_changes должен быть массивом.", "extension_changes должен быть массивом.",
          "proposal_issues должен быть массивом.", "alternative_issues должен быть массивом.",
          "risks должен быть массивом.", "checks должен быть массивом."}},
        {"messages keep the order of the checks",
         answer({{"decision", "MANUAL"},
                 {"confidence", "много"},
                 {"checks", nullptr},
                 {"suggested_method", "Процедура"}}),
         {kConfidence, "checks должен быть массивом.", kSuggested}},
        {"an empty object",
         Record::object(),
         {kDecision, kConfidence, "typical_changes должен быть массивом.",
          "extension_changes должен быть массивом.", "proposal_issues должен быть массивом.",
          "alternative_issues должен быть массивом.", "risks должен быть массивом.",
          "checks должен быть массивом."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiValidation v = validate_ai_decision(c.value);
        EXPECT_EQ(v.errors, c.errors);
        // valid carries no information of its own: it is true exactly when the error list is
        // empty.
        EXPECT_EQ(v.valid, c.errors.empty());
    }
}

TEST(AiSemanticDelta, Table) {
    struct Case {
        const char* name;
        std::string before, after;
        Lines expected;
    };
    // Both texts have 211 lines and differ in the first alone; the other 210 are the same line. A
    // diff that leaves very frequent lines out of its matching in long input could report those
    // repeats as added, but the one expected line is "Х = 2;".
    Lines many_before = {"Х = 1;"}, many_after = {"Х = 2;"};
    for (int i = 0; i < 210; ++i) {
        many_before.push_back("КонецЕсли;");
        many_after.push_back("КонецЕсли;");
    }
    // The delta lists what the second text adds, in its order, with lines trimmed and blank ones
    // dropped. For А Б В Г against А Б2 В, Б2 replaces Б and is listed, while the deleted Г leaves
    // no trace. Repeats stay, because coverage later counts copies.
    const std::vector<Case> cases = {
        {"inserted lines", "А;\nБ;", "А;\n  Н1;\nБ;\nН2;", {"Н1;", "Н2;"}},
        {"replaced lines count, deleted lines do not", "А;\nБ;\nВ;\nГ;", "А;\nБ2;\nВ;", {"Б2;"}},
        {"indentation and blank lines are no change", "\tА;\n\n\tБ;", "А;\r\nБ;\r\n\r\n", {}},
        {"a line added twice is kept twice", "А;\nБ;", "А;\nХ();\nБ;\nХ();", {"Х();", "Х();"}},
        {"a popular line is still an anchor",
         join(many_before, "\n"),
         join(many_after, "\n"),
         {"Х = 2;"}},
        {"empty texts", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(semantic_delta_added(c.before, c.after), c.expected);
    }
}

TEST(AiCoverage, Table) {
    struct Case {
        const char* name;
        Lines delta;
        std::string candidate;
        std::string expected;  // compact JSON
    };
    // Coverage counts copies and ignores order. The delta holds a three times, b and c once; the
    // candidate offers one a and one b, so 2 of 5 match and the ratio is 0.4. Missing lines are
    // grouped by line in order of first appearance: b, a, b against nothing gives b, b, a. Extra
    // copies in the candidate earn nothing, and an empty delta counts as fully covered with ratio
    // 1.0.
    const std::vector<Case> cases = {
        {"multiset counts, missing grouped by line",
         {"a", "b", "a", "c", "a"},
         "  a\nb\n\nz",
         R"({"matched": 2, "total": 5, "missing": ["a", "a", "c"], "ratio": 0.4})"},
        {"every line present",
         {"a", "b"},
         "b\na\nb",
         R"({"matched": 2, "total": 2, "missing": [], "ratio": 1.0})"},
        {"an empty delta", {}, "a", R"({"matched": 0, "total": 0, "missing": [], "ratio": 1.0})"},
        {"an empty candidate",
         {"b", "a", "b"},
         "",
         R"({"matched": 0, "total": 3, "missing": ["b", "b", "a"], "ratio": 0.0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump_json(coverage_against_delta(c.delta, c.candidate), -1), c.expected);
    }
    // Two thirds has no short decimal text, so it is compared as a number instead of through the
    // dump.
    EXPECT_DOUBLE_EQ(coverage_against_delta({"a", "b", "c"}, "a\nb")["ratio"].get<double>(),
                     2.0 / 3.0);
}

// The typical update adds four lines, the extension two.
const std::string kOld = "Процедура П()\n\tА = 1;\n\tБ = 2;\nКонецПроцедуры";
// The additions stand on both sides of the unchanged line Б = 2, so the delta has to collect them
// from two separate places.
const std::string kNew =
    "Процедура П()\n\tА = 1;\n\tТ1();\n\tТ2();\n\tБ = 2;\n\tТ3();\n\tТ4();\nКонецПроцедуры";
const std::string kExt = "Процедура П()\n\tА = 1;\n\tБ = 2;\n\tЕ1();\n\tЕ2();\nКонецПроцедуры";

// Builds a merged method from the old text plus the kept lines, all placed after Б = 2. Т1 and Т2
// stand before that line in the new typical text, which does not matter here because coverage
// ignores position.
std::string candidate(const Lines& kept) {
    Lines lines = {"Процедура П()", "\tА = 1;", "\tБ = 2;"};
    for (const std::string& line : kept)
        lines.push_back("\t" + line);
    lines.push_back("КонецПроцедуры");
    return join(lines, "\n");
}

// recommended_text is the candidate behind the decision PROPOSAL, alternative_text the one behind
// ALTERNATIVE. An empty text means that the candidate does not exist.
Record item_with(const std::string& proposal, const std::string& alternative) {
    return {{"old_method_text", kOld},
            {"new_method_text", kNew},
            {"extension_method_text", kExt},
            {"proposal", {{"recommended_text", proposal}, {"alternative_text", alternative}}}};
}

const Lines kAll = {"Т1();", "Т2();", "Т3();", "Т4();", "Е1();", "Е2();"};

TEST(AiVerification, Verdicts) {
    const Record proposal_answer = answer(Record::object());
    // The blanks and lower case are deliberate: this record goes straight to verify_ai_decision,
    // which must normalize the decision itself and report it as ALTERNATIVE.
    const Record alternative_answer = answer({{"decision", " alternative "}});
    struct Case {
        const char* name;
        Record item;
        Record parsed;
        bool valid;
        std::string status;
        bool usable;
        std::string selected, preferred;
        Lines evidence;
        std::string reason;
    };
    // The cases go from early exits to full comparison: unusable answer, no candidate chosen,
    // chosen candidate absent, no rival, two candidates. A rival dominates when it is no worse on
    // both deltas and better on one: 4/4 and 2/2 beat 3/4 and 2/2. With 4/4 and 1/2 against 3/4
    // and 2/2 neither dominates, so the verdict is REVIEW for the lost Е2. Only dominance fills
    // preferred, and only NO_CONTRADICTION makes the recommendation usable.
    const std::vector<Case> cases = {
        {"an invalid answer",
         item_with(candidate(kAll), ""),
         proposal_answer,
         false,
         "NOT_APPLICABLE",
         false,
         "",
         "",
         {},
         "Нельзя проверить решение: AI не вернул корректный структурированный ответ."},
        {"a list even when called valid",
         item_with(candidate(kAll), ""),
         Record::array(),
         true,
         "NOT_APPLICABLE",
         false,
         "",
         "",
         {},
         "Нельзя проверить решение: AI не вернул корректный структурированный ответ."},
        {"NEITHER",
         item_with(candidate(kAll), ""),
         answer({{"decision", "NEITHER"}}),
         true,
         "REVIEW",
         false,
         "NEITHER",
         "",
         {},
         "AI не выбрал готовый кандидат; детерминированное сравнение не заменяет ручное "
         "решение."},
        {"MANUAL",
         item_with(candidate(kAll), ""),
         answer({{"decision", "manual"}}),
         true,
         "REVIEW",
         false,
         "MANUAL",
         "",
         {},
         "AI не выбрал готовый кандидат; детерминированное сравнение не заменяет ручное "
         "решение."},
        {"the chosen candidate does not exist",
         item_with(candidate(kAll), ""),
         alternative_answer,
         true,
         "CONTRADICTION",
         false,
         "ALTERNATIVE",
         "",
         {},
         "AI выбрал ALTERNATIVE, но такого готового кандидата в Korvane нет."},
        {"no rival, the chosen one misses lines",
         item_with(candidate({"Т1();", "Т2();", "Т4();", "Е2();"}), ""),
         proposal_answer,
         true,
         "REVIEW",
         false,
         "PROPOSAL",
         "",
         {"Т3();", "Е1();"},
         "Другого готового кандидата нет, но PROPOSAL не содержит все точные изменения: "
         "типовая 3/4, расширение 1/2. Требуется ручная проверка."},
        {"no rival, the chosen one keeps all",
         item_with("", candidate(kAll)),
         alternative_answer,
         true,
         "NO_CONTRADICTION",
         true,
         "ALTERNATIVE",
         "",
         {},
         "Другого готового кандидата нет; выбранный вариант содержит все точные добавления "
         "новой типовой и расширения."},
        {"the rival dominates",
         item_with(candidate({"Т1();", "Т2();", "Т4();", "Е1();", "Е2();"}), candidate(kAll)),
         proposal_answer,
         true,
         "CONTRADICTION",
         false,
         "PROPOSAL",
         "ALTERNATIVE",
         {"Т3();"},
         "Выбранный AI вариант PROPOSAL сохраняет меньше точных изменений кода, чем "
         "ALTERNATIVE: типовая 3/4 против 4/4, расширение 2/2 против 2/2. Рекомендация AI "
         "помечена как противоречащая исходному коду и не должна использоваться без ручной "
         "проверки."},
        {"neither dominates",
         item_with(candidate({"Т1();", "Т2();", "Т3();", "Е1();", "Е2();"}),
                   candidate({"Т1();", "Т2();", "Т3();", "Т4();", "Е1();"})),
         alternative_answer,
         true,
         "REVIEW",
         false,
         "ALTERNATIVE",
         "",
         {"Е2();"},
         "Явного доминирования второго кандидата нет, но ALTERNATIVE сохраняет не все точные "
         "изменения: типовая 4/4, расширение 1/2. Требуется ручная проверка."},
        {"both keep everything",
         item_with(candidate(kAll), candidate(kAll)),
         proposal_answer,
         true,
         "NO_CONTRADICTION",
         true,
         "PROPOSAL",
         "",
         {},
         "Явного текстового противоречия не найдено: PROPOSAL покрывает точные добавления "
         "типовой 4/4 и расширения 2/2. Это не является доказательством корректности BSL; "
         "обязательна проверка в тестовой 1С."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record v = verify_ai_decision(c.item, c.parsed, c.valid);
        EXPECT_EQ(v["status"], c.status);
        EXPECT_EQ(v["recommendation_usable"], c.usable);
        EXPECT_EQ(v["selected_decision"], c.selected);
        EXPECT_EQ(v["preferred_by_coverage"], c.preferred);
        // Record turns the lines into a JSON array, so a case without evidence expects [] and not
        // null.
        EXPECT_EQ(v["decisive_evidence"], Record(c.evidence));
        EXPECT_EQ(v["reason"], c.reason);
    }
}

TEST(AiVerification, RecordOfAContradiction) {
    Record item =
        item_with(candidate({"Т1();", "Т2();", "Т4();", "Е1();", "Е2();"}), candidate(kAll));
    Record v = verify_ai_decision(item, answer(Record::object()));
    // The dump pins the key order and the nested layout of the whole record. The reason is taken
    // from the result itself, so its wording is not tested here; the case where the rival
    // dominates in the verdict table compares that text.
    const std::string expected =
        R"({"status": "CONTRADICTION", "recommendation_usable": false, )"
        R"("selected_decision": "PROPOSAL", "preferred_by_coverage": "ALTERNATIVE", "reason": )" +
        dump_json(v["reason"], -1) +
        R"(, "typical_delta_total": 4, "extension_delta_total": 2, "candidates": {"PROPOSAL": )"
        R"({"exists": true, "typical": {"matched": 3, "total": 4, "missing": ["Т3();"], )"
        R"("ratio": 0.75}, "extension": {"matched": 2, "total": 2, "missing": [], "ratio": 1.0}}, )"
        R"("ALTERNATIVE": {"exists": true, "typical": {"matched": 4, "total": 4, "missing": [], )"
        R"("ratio": 1.0}, "extension": {"matched": 2, "total": 2, "missing": [], "ratio": 1.0}}}, )"
        R"("decisive_evidence": ["Т3();"]})";
    EXPECT_EQ(dump_json(v, -1), expected);

    // A missing rival is recorded with everything missing and ratio 0.0, also
    // for an empty delta; the initial record keeps its keys on early returns.
    Record lone = verify_ai_decision({{"old_method_text", kOld},
                                      {"new_method_text", kOld},
                                      {"extension_method_text", kOld},
                                      {"proposal", {{"recommended_text", kOld}}}},
                                     answer(Record::object()));
    // All three method texts are equal, so both deltas are empty and the proposal lacks nothing.
    // The absent alternative still reports ratio 0.0, where coverage of an empty delta by an
    // existing text would be 1.0.
    EXPECT_EQ(lone["status"], "NO_CONTRADICTION");
    EXPECT_EQ(
        dump_json(lone["candidates"]["ALTERNATIVE"], -1),
        R"({"exists": false, "typical": {"matched": 0, "total": 0, "missing": [], "ratio": 0.0}, )"
        R"("extension": {"matched": 0, "total": 0, "missing": [], "ratio": 0.0}})");
    // An empty item has no proposal to choose, so the check stops before any coverage is computed:
    // the totals stay 0 and candidates stays an empty object.
    Record early = verify_ai_decision(Record::object(), answer(Record::object()));
    EXPECT_EQ(dump_json(early, -1),
              R"({"status": "CONTRADICTION", "recommendation_usable": false, )"
              R"("selected_decision": "PROPOSAL", "preferred_by_coverage": "", "reason": )"
              R"("AI выбрал PROPOSAL, но такого готового кандидата в Korvane нет.", )"
              R"("typical_delta_total": 0, "extension_delta_total": 0, "candidates": {}, )"
              R"("decisive_evidence": []})");
}

TEST(AiVerification, EvidenceIsCappedAndDominanceEvidenceIsDeduplicated) {
    Lines typical_lines, extension_lines;
    for (int i = 0; i < 10; ++i)
        typical_lines.push_back("Т" + std::to_string(i) + "();");
    for (int i = 0; i < 5; ++i)
        extension_lines.push_back("Е" + std::to_string(i) + "();");
    // Wraps the body in the same first and last lines each time. method({}) is therefore the old
    // text, and the delta of any other result is exactly its body.
    auto method = [](const Lines& body) {
        Lines lines = {"Процедура П()", "А = 1;"};
        lines.insert(lines.end(), body.begin(), body.end());
        lines.push_back("КонецПроцедуры");
        return join(lines, "\n");
    };
    Lines typical_twice = typical_lines;
    typical_twice.push_back("Т0();");  // the first typical line is added twice
    Lines all = typical_twice;
    all.insert(all.end(), extension_lines.begin(), extension_lines.end());
    // The recommended text equals the old method and lacks all 16 additions, 11 typical and 5 from
    // the extension. The alternative holds them all and so dominates.
    Record item = {
        {"old_method_text", method({})},
        {"new_method_text", method(typical_twice)},
        {"extension_method_text", method(extension_lines)},
        {"proposal", {{"recommended_text", method({})}, {"alternative_text", method(all)}}}};

    // The rival holds everything: each missing line once, at most 12.
    Record dominated = verify_ai_decision(item, answer(Record::object()));
    EXPECT_EQ(dominated["status"], "CONTRADICTION");
    // The 16 missing lines include Т0 twice, which leaves 15 different ones. The cap of 12 keeps
    // Т0 to Т9 and then Е0 and Е1, typical lines before extension lines.
    Lines unique = typical_lines;
    unique.insert(unique.end(), extension_lines.begin(), extension_lines.begin() + 2);
    EXPECT_EQ(dominated["decisive_evidence"], Record(unique));
    // The total still counts both copies of Т0; removing repeats affects the evidence list alone.
    EXPECT_EQ(dominated["typical_delta_total"], 11);

    // Without a rival the missing lines are listed as they are, repeats kept.
    item["proposal"]["alternative_text"] = "";
    Record alone = verify_ai_decision(item, answer(Record::object()));
    EXPECT_EQ(alone["status"], "REVIEW");
    // Coverage groups repeats, so the second Т0 moves up beside the first. Two copies of Т0, Т1 to
    // Т9 and then Е0 make 12 entries, and the cap cuts off Е1 to Е4.
    Lines missing = {"Т0();", "Т0();"};
    missing.insert(missing.end(), typical_lines.begin() + 1, typical_lines.end());
    missing.push_back("Е0();");
    EXPECT_EQ(alone["decisive_evidence"], Record(missing));

    // A candidate needs both copies of a line the update adds twice.
    Lines once = all;
    once.pop_back();
    // Index 10 is the second Т0 because the ten different typical lines come before it. Removing
    // Е4 from the end first does not shift that index.
    once.erase(once.begin() + 10);  // drop the second Т0();
    item["proposal"]["recommended_text"] = method(once);
    Record short_one = verify_ai_decision(item, answer(Record::object()));
    // One Т0 in the candidate pays for one of the two in the delta, so 10 of 11 typical lines
    // match and a single Т0 is reported missing beside Е4.
    EXPECT_EQ(short_one["candidates"]["PROPOSAL"]["typical"]["matched"], 10);
    EXPECT_EQ(short_one["decisive_evidence"], Record({"Т0();", "Е4();"}));
}

// The new text differs from the old in outer blanks and blank lines alone, so neither side adds
// anything. Even an unrelated proposal then covers 0/0, and the alternative cannot dominate
// because its counts are no higher.
TEST(AiVerification, EmptyDeltasGiveNoContradiction) {
    Record item = {{"old_method_text", kOld},
                   {"new_method_text", "  " + kOld + "\n\n"},
                   {"extension_method_text", kOld},
                   {"proposal", {{"recommended_text", "Что угодно"}, {"alternative_text", kOld}}}};
    Record v = verify_ai_decision(item, answer(Record::object()));
    EXPECT_EQ(v["status"], "NO_CONTRADICTION");
    EXPECT_EQ(v["recommendation_usable"], true);
    EXPECT_EQ(v["reason"],
              "Явного текстового противоречия не найдено: PROPOSAL покрывает точные добавления "
              "типовой 0/0 и расширения 0/0. Это не является доказательством корректности BSL; "
              "обязательна проверка в тестовой 1С.");
}

// A number for a method text, a text for the proposal or a list for the whole item must not throw.
// Such values read as empty, so the chosen candidate does not exist and the verdict is the early
// CONTRADICTION with no candidates recorded.
TEST(AiVerification, ItemFieldsOfWrongTypesCountAsEmpty) {
    Record item = {{"old_method_text", 5}, {"proposal", "text"}};
    Record v = verify_ai_decision(item, answer(Record::object()));
    EXPECT_EQ(v["status"], "CONTRADICTION");
    EXPECT_EQ(v["candidates"], Record::object());
    EXPECT_EQ(verify_ai_decision(Record::array(), answer({{"decision", "ALTERNATIVE"}}))["status"],
              "CONTRADICTION");
}

}  // namespace
}  // namespace korvane
