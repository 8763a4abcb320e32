// The conflict prompt: the fixed instruction block, the five diff sections,
// the semantic diff, the token estimate, diff shortening and the fitting of the
// prompt into the context window.
#include "engine/ai/prompt.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/ai/answer.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/plural.hpp"
#include "engine/core/text.hpp"

namespace korvane {
namespace {

using Lines = std::vector<std::string>;

// ContextLinesOfTheFixedBlock compares the start of the prompt with these strings line by line, so
// each element must be exactly one prompt line. Rule 6 is two adjacent literals that the compiler
// joins into one element; a comma between them would shift every later line. The last element is
// the heading that the five context lines follow.
const Lines kBlockHead = {
    "Ты второй уровень Korvane. Анализируй ТОЛЬКО предоставленный BSL и diff.",
    "Ничего не применяй автоматически.",
    "",
    "ЗАДАЧА",
    "Выбери, какой готовый вариант безопаснее сохраняет одновременно:",
    "- новую типовую бизнес-логику ПОСЛЕ обновления;",
    "- бизнес-смысл доработки расширения.",
    "",
    "Допустимые решения:",
    "PROPOSAL — применить готовое «Предложение» Korvane.",
    "ALTERNATIVE — применить готовую «Альтернативу» Korvane.",
    "NEITHER — оба кандидата неверны; только тогда можно предложить свой полный метод.",
    "MANUAL — данных недостаточно или конфликт нельзя надёжно решить по предоставленному коду.",
    "",
    "ПРАВИЛА",
    "1. Сначала перечисли конкретные изменения типовой ДО -> ПОСЛЕ.",
    "2. Затем перечисли конкретные доработки расширения относительно типовой ДО.",
    "3. Проверь КАЖДЫЙ кандидат: не потерял ли он изменения типовой и расширения.",
    "4. Не выдумывай объекты, методы, реквизиты или смысл, которого нет в diff.",
    "5. suggested_method должен быть ПУСТОЙ строкой для PROPOSAL, ALTERNATIVE и MANUAL.",
    "6. suggested_method разрешён только для NEITHER и только если полный метод можно обосновать "
    "предоставленным контекстом.",
    "7. confidence — целое число 0..100.",
    "8. Ответ строго ОДИН JSON-объект, без markdown и текста до/после JSON.",
    "",
    "ФОРМАТ ОТВЕТА",
    "{",
    "  \"decision\": \"PROPOSAL|ALTERNATIVE|NEITHER|MANUAL\",",
    "  \"confidence\": 0,",
    "  \"explanation\": \"почему выбран именно этот вариант\",",
    "  \"typical_changes\": [\"конкретное изменение типовой\"],",
    "  \"extension_changes\": [\"конкретная доработка расширения\"],",
    "  \"proposal_issues\": [\"что потеряно/сломано в PROPOSAL, либо пусто\"],",
    "  \"alternative_issues\": [\"что потеряно/сломано в ALTERNATIVE, либо пусто\"],",
    "  \"risks\": [\"оставшийся риск\"],",
    "  \"checks\": [\"что проверить в тестовой 1С\"],",
    "  \"suggested_method\": \"\",",
    "  \"manual_required\": true",
    "}",
    "",
    "КОНТЕКСТ KORVANE",
};

// The order is part of the check: section_bodies looks for the headers in this order, the tests
// pick bodies by these indexes, and the second shortening test expects the list of cut sections to
// equal this whole list.
const Lines kTitles = {
    "ТИПОВАЯ: ДО -> ПОСЛЕ",
    "РАСШИРЕНИЕ: ТИПОВАЯ ДО -> РАСШИРЕНИЕ",
    "КАНДИДАТ PROPOSAL: РАСШИРЕНИЕ -> ПРЕДЛОЖЕНИЕ",
    "КАНДИДАТ ALTERNATIVE: РАСШИРЕНИЕ -> АЛЬТЕРНАТИВА",
    "РАЗНИЦА PROPOSAL <-> ALTERNATIVE",
};

// The five texts form one small three-way conflict. The typical method changes Б from 2 to 3, and
// the extension renames the procedure and adds В = 4. The proposal keeps both changes, while the
// alternative takes Б = 3 but loses В = 4. The expected diffs in PromptOfAConflictItem follow from
// exactly these lines, so an edit here means an edit there.
const std::string kOld = "Процедура ПередЗаписью(Отказ)\n\tА = 1;\n\tБ = 2;\nКонецПроцедуры";
const std::string kNew = "Процедура ПередЗаписью(Отказ)\n\tА = 1;\n\tБ = 3;\nКонецПроцедуры";
const std::string kExt =
    "Процедура Расш_ПередЗаписью(Отказ)\n\tА = 1;\n\tБ = 2;\n\tВ = 4;\nКонецПроцедуры";
const std::string kProposal =
    "Процедура Расш_ПередЗаписью(Отказ)\n\tА = 1;\n\tБ = 3;\n\tВ = 4;\nКонецПроцедуры";
const std::string kAlternative =
    "Процедура Расш_ПередЗаписью(Отказ)\n\tА = 1;\n\tБ = 3;\nКонецПроцедуры";

// The item has no signature and no human record, so tests that need them add them. An empty string
// for a candidate stands for a candidate that does not exist.
Record conflict_item(const std::string& proposal, const std::string& alternative) {
    Record item = Record::object();
    item["index"] = 4;
    item["annotation"] = "ИзменениеИКонтроль";
    item["extension_module"] = "Documents/Заказ/Ext/ObjectModule.bsl";
    item["target_method"] = "ПередЗаписью";
    item["old_method_text"] = kOld;
    item["new_method_text"] = kNew;
    item["extension_method_text"] = kExt;
    item["message"] = "Изменения пересекаются.";
    item["proposal"] = {{"recommended_text", proposal}, {"alternative_text", alternative}};
    return item;
}

// The body of every section, split off the prompt by the section headers.
Lines section_bodies(const std::string& prompt) {
    Lines bodies;
    // npos means that no header has been found yet; afterwards pos is the start of the body of the
    // section found last.
    std::size_t pos = std::string::npos;
    for (std::size_t i = 0; i < kTitles.size(); ++i) {
        const std::string header = "\n\n=== " + kTitles[i] + " ===\n";
        // Each search starts where the previous header ended, so a header that stands too early in
        // the prompt is not found and the order is checked along with the presence.
        std::size_t at = prompt.find(header, pos == std::string::npos ? 0 : pos);
        EXPECT_NE(at, std::string::npos) << kTitles[i];
        // A missing header ends the split early and gives fewer than five bodies. Callers
        // therefore assert the size before they index the result.
        if (at == std::string::npos) return bodies;
        if (pos != std::string::npos) bodies.push_back(prompt.substr(pos, at - pos));
        pos = at + header.size();
    }
    // No header follows the last section, so its body is the rest of the prompt.
    bodies.push_back(prompt.substr(pos));
    return bodies;
}

// The running number makes every line different, and texts built from different stems share no
// line. A diff between two such texts therefore removes all lines of one and adds all lines of the
// other, which makes its length easy to control. The last line has no line end.
std::string repeat_lines(const std::string& stem, int count) {
    Lines lines;
    for (int i = 0; i < count; ++i)
        lines.push_back("\t" + stem + std::to_string(i) + ";");
    return join(lines, "\n");
}

// Index of the first line equal to `line` at or after `from`; lines.size() when none.
std::size_t line_index(const Lines& lines, const std::string& line, std::size_t from = 0) {
    // Whole lines are compared, so a heading quoted inside a longer line does not count. A start
    // at or past the end skips the loop and reports "none", which lets callers chain searches
    // without a check in between.
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return lines.size();
}

// The prompt of a conflict item: the instruction parts in order, the item's
// values in the context lines, the five diff sections in order with the
// right sides and changes, an answer format that the answer check accepts,
// nothing left unfilled, and nothing of the item beyond the fields it needs
// (a key stored in the item by mistake never reaches the model).
TEST(AiPrompt, PromptOfAConflictItem) {
    // The value is put under a top-level key and inside a nested record, and the checks look for
    // its prefix and for the word Bearer, so even a partly copied value would be noticed.
    const std::string secret = "sk-Секрет-0123456789";
    Record item = conflict_item(kProposal, kAlternative);
    // The record holds a boolean, a list and a fraction to cover several JSON types. It has no
    // nested object on purpose: compact JSON would then end in "}}", which the search for template
    // marks below rejects.
    item["signature"] = {{"changed", true}, {"old_params", {"Отказ"}}, {"ratio", 0.5}};
    item["human"] = {{"what_happened", "Типовой метод изменился."},
                     {"why_it_matters", "Доработка может потерять смысл."}};
    item["api_key"] = secret;
    item["ai"] = {{"key", secret}, {"authorization", "Bearer " + secret}};

    auto [prompt, meta] = build_ai_conflict_prompt(item);
    EXPECT_EQ(prompt.find("sk-"), std::string::npos);
    EXPECT_EQ(prompt.find("Bearer"), std::string::npos);
    const Lines lines = split_lf(prompt);

    // The instruction parts, each heading once and in this order.
    std::size_t at = 0;
    for (const char* heading :
         {"ЗАДАЧА", "Допустимые решения:", "ПРАВИЛА", "ФОРМАТ ОТВЕТА", "КОНТЕКСТ KORVANE"}) {
        const std::size_t found = line_index(lines, heading, at);
        ASSERT_LT(found, lines.size()) << heading;
        // The second search starts right after the first hit and must come back empty, which shows
        // that the heading is not repeated further down.
        EXPECT_EQ(line_index(lines, heading, found + 1), lines.size()) << heading;
        at = found + 1;
    }

    // The context lines carry the item's values, right after their heading and
    // right before the first section.
    const std::size_t context = line_index(lines, "КОНТЕКСТ KORVANE");
    ASSERT_LE(context + 6, lines.size());
    EXPECT_EQ(lines[context + 1], "Перехват: &ИзменениеИКонтроль(\"ПередЗаписью\")");
    EXPECT_EQ(lines[context + 2], "Модуль: Documents/Заказ/Ext/ObjectModule.bsl");
    const std::string signature_head = "Сигнатура: ";
    ASSERT_TRUE(starts_with(lines[context + 3], signature_head));
    // The signature is compared as parsed JSON, so the spacing of the printed line is left open.
    EXPECT_EQ(parse_json(lines[context + 3].substr(signature_head.size())), item["signature"]);
    EXPECT_EQ(lines[context + 4], "Что произошло: Типовой метод изменился.");
    EXPECT_EQ(lines[context + 5], "Почему важно: Доработка может потерять смысл.");
    // The blank line comes from the two line ends that begin every section header.
    EXPECT_EQ(lines[context + 6], "");
    EXPECT_EQ(lines[context + 7], "=== " + kTitles[0] + " ===");

    // Every decision is explained, and the answer format is one JSON object
    // that the answer check accepts with each of the decisions it names.
    const std::size_t format = line_index(lines, "ФОРМАТ ОТВЕТА");
    // The braces are found as lines that hold nothing else, so the answer format must keep its
    // outer braces on lines of their own and must not contain an inner one written that way.
    const std::size_t open = line_index(lines, "{", format);
    const std::size_t close = line_index(lines, "}", open);
    // This also covers a missing brace: line_index then returns lines.size(), which is never below
    // context. The iterator range built next depends on it.
    ASSERT_LT(close, context);
    Lines format_lines(lines.begin() + static_cast<std::ptrdiff_t>(open),
                       lines.begin() + static_cast<std::ptrdiff_t>(close) + 1);
    Record answer = parse_json(join(format_lines, "\n"));
    ASSERT_TRUE(answer.is_object());
    const Lines decisions = {"PROPOSAL", "ALTERNATIVE", "NEITHER", "MANUAL"};
    // The template names all the decisions in one string, joined by "|". Comparing it with the
    // joined list ties the answer format to the explanations checked below, including their order.
    EXPECT_EQ(answer["decision"], join(decisions, "|"));
    const std::size_t explained = line_index(lines, "Допустимые решения:");
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        SCOPED_TRACE(decisions[i]);
        EXPECT_TRUE(starts_with(lines[explained + 1 + i], decisions[i] + " — "));
        // The joined string is not a single decision, so it is replaced before the check. The
        // other template fields stay as they are, which means that confidence 0, an empty
        // suggested_method and manual_required true must pass with all four decisions, NEITHER
        // included.
        answer["decision"] = decisions[i];
        const AiValidation check = validate_ai_decision(answer);
        EXPECT_TRUE(check.valid) << join(check.errors, " ");
    }

    // The five sections, in order, each once: which texts are compared, and
    // the changes of each comparison.
    const Lines bodies = section_bodies(prompt);
    ASSERT_EQ(bodies.size(), 5u);
    // The inner find gives the first header and the outer one searches from the next character on.
    // If the first were missing, npos + 1 would wrap to 0 and the check would pass, so it relies
    // on section_bodies having found every title already.
    for (const std::string& title : kTitles)
        EXPECT_EQ(prompt.find("=== " + title + " ===", prompt.find("=== " + title + " ===") + 1),
                  std::string::npos)
            << title;
    struct Expected {
        const char* from;
        const char* to;
        Lines changes;  // the removed and added lines of the diff, in order
    };
    // The changes are written without the tabs of the source texts, because the diff drops
    // indentation. Within one changed block the removed lines come before the added ones, hence
    // "-Б = 2;", "-В = 4;", "+Б = 3;" for the alternative.
    const Expected expected[] = {
        {"typical_before", "typical_after", {"-Б = 2;", "+Б = 3;"}},
        {"typical_before",
         "extension",
         {"-Процедура ПередЗаписью(Отказ)", "+Процедура Расш_ПередЗаписью(Отказ)", "+В = 4;"}},
        {"extension", "proposal", {"-Б = 2;", "+Б = 3;"}},
        {"extension", "alternative", {"-Б = 2;", "-В = 4;", "+Б = 3;"}},
        {"proposal", "alternative", {"-В = 4;"}},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(kTitles[i]);
        const Lines body = split_lf(bodies[i]);
        ASSERT_GE(body.size(), 3u);
        EXPECT_EQ(body[0], std::string("--- ") + expected[i].from);
        EXPECT_EQ(body[1], std::string("+++ ") + expected[i].to);
        EXPECT_TRUE(starts_with(body[2], "@@ ")) << body[2];
        Lines changes;
        // The scan starts after the two file lines and the first range line; "--- " and "+++ "
        // would otherwise be taken for a removed and an added line.
        for (std::size_t k = 3; k < body.size(); ++k)
            if (starts_with(body[k], "-") || starts_with(body[k], "+")) changes.push_back(body[k]);
        EXPECT_EQ(changes, expected[i].changes);
    }
    // The candidates' diff keeps two lines of context, the others three.
    EXPECT_TRUE(starts_with(split_lf(bodies[4])[2], "@@ -2,")) << bodies[4];

    // Nothing left unfilled: no template marks, no value-less context line.
    for (const char* mark : {"{{", "}}", "${", "%s", "&(", "(\"\")", "[КАНДИДАТА НЕТ]",
                             "[СРАВНИТЬ НЕЧЕГО]", "[ИЗМЕНЕНИЙ НЕТ]"})
        EXPECT_EQ(prompt.find(mark), std::string::npos) << mark;
    for (std::size_t i = context + 1; i <= context + 5; ++i)
        EXPECT_FALSE(lines[i].ends_with(": ") || lines[i].ends_with(":")) << lines[i];

    // The length is in characters, not bytes, which matters for a mostly Cyrillic prompt. The
    // token estimate is half of it, rounded up. The limit of 24576 is what applies when the call
    // passes no size.
    const long long chars = static_cast<long long>(utf8_length(prompt));
    Record expected_meta = {{"prompt_chars", chars},  {"estimated_prompt_tokens", (chars + 1) / 2},
                            {"context_limit", 24576}, {"reserved_output_tokens", 3072},
                            {"truncated", false},     {"truncated_sections", Record::array()}};
    EXPECT_EQ(meta.dump(), expected_meta.dump());
}

// The whole instruction block is pinned here, text and line order included. Each case changes some
// item fields and states the five context lines that must follow the fixed head.
TEST(AiPrompt, ContextLinesOfTheFixedBlock) {
    struct Case {
        const char* name;
        Record changes;  // merged into the item
        Lines context;   // the last five lines of the block
    };
    const Record no_human = Record::object();
    // Only the end of the block is trimmed. An empty value in the middle therefore keeps the space
    // after its colon, as in "Модуль: ", while an empty reason on the last line leaves "Почему
    // важно:" without one.
    const std::vector<Case> cases = {
        {"no signature, no human record: message, empty reason",
         no_human,
         {"Перехват: &ИзменениеИКонтроль(\"ПередЗаписью\")",
          "Модуль: Documents/Заказ/Ext/ObjectModule.bsl", "Сигнатура: {}",
          "Что произошло: Изменения пересекаются.", "Почему важно:"}},
        {"null fields count as empty",
         {{"signature", nullptr},
          {"human", nullptr},
          {"annotation", nullptr},
          {"target_method", nullptr},
          {"extension_module", nullptr},
          {"message", nullptr}},
         {"Перехват: &(\"\")", "Модуль: ", "Сигнатура: {}", "Что произошло: ", "Почему важно:"}},
        {"fields of a wrong type count as empty",
         {{"annotation", 5}, {"target_method", {"x"}}, {"human", "text"}},
         {"Перехват: &(\"\")", "Модуль: Documents/Заказ/Ext/ObjectModule.bsl", "Сигнатура: {}",
          "Что произошло: Изменения пересекаются.", "Почему важно:"}},
        {"an empty what_happened falls back to the message",
         {{"human", {{"what_happened", ""}, {"why_it_matters", "Риск."}}}},
         {"Перехват: &ИзменениеИКонтроль(\"ПередЗаписью\")",
          "Модуль: Documents/Заказ/Ext/ObjectModule.bsl", "Сигнатура: {}",
          "Что произошло: Изменения пересекаются.", "Почему важно: Риск."}},
        {"trailing white space of the last line is trimmed",
         {{"human", {{"what_happened", "Что-то"}, {"why_it_matters", "Риск.\n\t "}}}},
         {"Перехват: &ИзменениеИКонтроль(\"ПередЗаписью\")",
          "Модуль: Documents/Заказ/Ext/ObjectModule.bsl", "Сигнатура: {}", "Что произошло: Что-то",
          "Почему важно: Риск."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record item = conflict_item(kProposal, kAlternative);
        // The merge replaces whole top-level values, so a human record in a case is complete as
        // written and nothing is filled in from the base item.
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it)
            item[it.key()] = it.value();
        const std::string prompt = build_ai_conflict_prompt(item).prompt;
        // The head has blank lines of its own, so the block ends at the first blank line that is
        // followed by a section header.
        const std::size_t end = prompt.find("\n\n=== ");
        ASSERT_NE(end, std::string::npos);
        Lines expected = kBlockHead;
        expected.insert(expected.end(), c.context.begin(), c.context.end());
        const Lines block = split_lf(prompt.substr(0, end));
        // The sizes must agree before the loop, which indexes both lists. Comparing line by line
        // then names the differing line instead of printing two whole blocks.
        ASSERT_EQ(block.size(), expected.size());
        for (std::size_t i = 0; i < block.size(); ++i)
            EXPECT_EQ(block[i], expected[i]) << "line " << i + 1;
    }
}

TEST(AiPrompt, CandidateSectionsWhenCandidatesAreMissingOrUnchanged) {
    // These are the statements of the extension method with other indentation, extra blank lines
    // and all three kinds of line end: \n, \r\n and a lone \r. The comparison with the extension
    // must find no change, while the one with the alternative still finds a real one.
    const std::string reindented =
        "Процедура Расш_ПередЗаписью(Отказ)\n\n    А = 1;\r\n  Б = 2;\rВ = 4;\n\nКонецПроцедуры\n";
    struct Case {
        const char* name;
        std::string proposal, alternative;
        std::string third, fourth, fifth;  // expected bodies; "*" for a real diff
    };
    const std::vector<Case> cases = {
        {"no candidates", "", "", "[КАНДИДАТА НЕТ]", "[КАНДИДАТА НЕТ]", "[СРАВНИТЬ НЕЧЕГО]"},
        {"only a proposal", kProposal, "", "*", "[КАНДИДАТА НЕТ]", "[СРАВНИТЬ НЕЧЕГО]"},
        {"only an alternative", "", kAlternative, "[КАНДИДАТА НЕТ]", "*", "[СРАВНИТЬ НЕЧЕГО]"},
        {"a proposal that differs only in layout", reindented, kAlternative, "[ИЗМЕНЕНИЙ НЕТ]", "*",
         "*"},
        {"identical candidates", kAlternative, kAlternative, "*", "*", "[ИЗМЕНЕНИЙ НЕТ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record item = conflict_item(c.proposal, c.alternative);
        // This case drops the whole proposal record, whereas the next two leave one text empty.
        // Both forms of a missing candidate must lead to the same placeholder.
        if (c.proposal.empty() && c.alternative.empty()) item.erase("proposal");
        const Lines bodies = section_bodies(build_ai_conflict_prompt(item).prompt);
        ASSERT_EQ(bodies.size(), 5u);
        const Lines expected = {c.third, c.fourth, c.fifth};
        // The first two sections do not involve a candidate, so the three expected bodies start at
        // index 2.
        for (std::size_t i = 0; i < 3; ++i) {
            if (expected[i] == "*")
                EXPECT_TRUE(starts_with(bodies[i + 2], "--- ")) << bodies[i + 2];
            else
                EXPECT_EQ(bodies[i + 2], expected[i]);
        }
    }
}

TEST(AiPrompt, SemanticDiff) {
    struct Case {
        const char* name;
        std::string a, b;
        int context;
        std::string expected;
    };
    // The expected texts fix the exact format: no line end after the last line, and one mark
    // before each line once its indentation is gone, so "  x" is added as "+x". In the first case
    // the line of three spaces counts as blank and is skipped.
    const std::vector<Case> cases = {
        {"indentation, blank lines and line ends are no change", "\tА = 1;\n\n\tБ = 2;\n",
         "А = 1;\r\n   \r\nБ = 2;", 3, "[ИЗМЕНЕНИЙ НЕТ]"},
        {"one changed line with context", "А = 1;\nБ = 2;\nВ = 3;", "А = 1;\nБ = 20;\nВ = 3;", 3,
         "--- x\n+++ y\n@@ -1,3 +1,3 @@\n А = 1;\n-Б = 2;\n+Б = 20;\n В = 3;"},
        {"no context: a one-line range is its start alone", "А = 1;\nБ = 2;\nВ = 3;",
         "А = 1;\nБ = 20;\nВ = 3;", 0, "--- x\n+++ y\n@@ -2 +2 @@\n-Б = 2;\n+Б = 20;"},
        {"negative context counts as none", "А = 1;\nБ = 2;\nВ = 3;", "А = 1;\nБ = 20;\nВ = 3;", -4,
         "--- x\n+++ y\n@@ -2 +2 @@\n-Б = 2;\n+Б = 20;"},
        {"an empty range is the line before it with count 0", "", "  x\ny", 3,
         "--- x\n+++ y\n@@ -0,0 +1,2 @@\n+x\n+y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unified_diff_text(c.a, c.b, "x", "y", c.context), c.expected);
    }
}

TEST(AiPrompt, TokenEstimateCountsCharacters) {
    // The estimate is (characters + 1) / 2 in whole numbers, but at least 1. Three characters give
    // 4 / 2 = 2, and the Cyrillic three give the same although they take six bytes. The empty text
    // would give 0 and is raised to 1.
    const std::vector<std::pair<std::string, long long>> cases = {
        {"", 1}, {"a", 1}, {"ab", 1}, {"abc", 2}, {"абв", 2}, {std::string(1001, 'x'), 501},
    };
    for (const auto& [text, tokens] : cases)
        EXPECT_EQ(estimate_ai_tokens(text), tokens) << text;
}

TEST(AiPrompt, TrimDiff) {
    // The long marker is 59 characters and its length is taken off the limit before the rest is
    // split into two halves. A change to its wording changes the arithmetic in the checks below.
    const std::string marker = "\n... [DIFF СОКРАЩЁН KORVANE: сохранены начало и конец] ...\n";
    const std::string short_marker = "\n...[DIFF СОКРАЩЁН KORVANE]...";

    // At the limit nothing happens; the limit is in characters, not bytes.
    auto [same, cut_same] = trim_diff("абвгд", 5);
    EXPECT_EQ(same, "абвгд");
    EXPECT_FALSE(cut_same);

    // Five long lines: the beginning only, then the short marker.
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += std::string(4000, static_cast<char>('a' + i)) + (i < 4 ? "\n" : "");
    auto [head, cut_head] = trim_diff(five, 1800);
    EXPECT_TRUE(cut_head);
    // With few lines the limit applies to the kept text alone and the short marker is added on
    // top, so the result is longer than 1800 characters.
    EXPECT_EQ(head, std::string(1800, 'a') + short_marker);

    // Seven lines still count as few, eight keep beginning and end.
    const std::string seven = "Я1\nЯ2\nЯ3\nЯ4\nЯ5\nЯ6\nЯ7";
    // The cut may fall inside a line: four characters are Я, 1, the line end and the next Я.
    EXPECT_EQ(trim_diff(seven, 4).first, "Я1\nЯ" + short_marker);
    const std::string eight = seven + "\nЯ8";
    // max(1, (4 - 59) / 2) = 1 character on each side.
    EXPECT_EQ(trim_diff(eight, 4).first, "Я" + marker + "8");

    // 400 lines: (1800 - 59) / 2 = 870 characters on each side of the marker.
    const std::string many = repeat_lines("Сумма = Сумма + ", 400);
    auto [both, cut_both] = trim_diff(many, 1800);
    EXPECT_TRUE(cut_both);
    // The expected halves are cut from decoded characters, because taking 870 bytes of Cyrillic
    // text would give fewer characters and could split one.
    const std::vector<char32_t> cps = utf8_decode(many);
    std::string first, last;
    for (std::size_t i = 0; i < 870; ++i)
        utf8_append(first, cps[i]);
    for (std::size_t i = cps.size() - 870; i < cps.size(); ++i)
        utf8_append(last, cps[i]);
    // The result has 870 + 59 + 870 = 1799 characters; the odd remainder of the halving is
    // dropped.
    EXPECT_EQ(both, first + marker + last);
}

TEST(AiPrompt, EffectiveContextSize) {
    // No value and 0 both select 16384, other sizes below 8192, negative ones included, are raised
    // to 8192, and larger ones pass unchanged. An explicit nullopt thus differs from leaving the
    // argument out, which gives 24576 in the first test. The share kept for the answer is the same
    // for every size.
    const std::vector<std::pair<std::optional<long long>, long long>> cases = {
        {std::nullopt, 16384}, {0, 16384},       {4096, 8192}, {-5, 8192},
        {24576, 24576},        {131072, 131072},
    };
    const Record item = conflict_item(kProposal, kAlternative);
    for (const auto& [size, effective] : cases) {
        Record meta = build_ai_conflict_prompt(item, size).metadata;
        EXPECT_EQ(meta["context_limit"], effective);
        EXPECT_EQ(meta["reserved_output_tokens"], 3072);
    }
}

// With context 8192 the input limit is 5120 tokens and the first section
// budget is 1800 characters, the second 900.
TEST(AiPrompt, FirstShorteningCutsOnlyTheLongSection) {
    Record item = conflict_item(kProposal, kAlternative);
    // The two texts share no line, so the first diff has over 14000 characters, or more than 7000
    // tokens, and cannot fit into 5120 uncut.
    item["old_method_text"] = repeat_lines("Старое = ", 500);
    item["new_method_text"] = repeat_lines("Новое = ", 500);
    // With the extension equal to the old method and no candidates, the other four sections shrink
    // to placeholders. That leaves one section to cut, and the first pass is enough.
    item["extension_method_text"] = item["old_method_text"];
    item["proposal"] = Record::object();
    const std::string full_body = unified_diff_text(item["old_method_text"].get<std::string>(),
                                                    item["new_method_text"].get<std::string>(),
                                                    "typical_before", "typical_after");

    auto [prompt, meta] = build_ai_conflict_prompt(item, 8192);
    EXPECT_EQ(meta["truncated"], true);
    EXPECT_EQ(meta["truncated_sections"], Record({"ТИПОВАЯ: ДО -> ПОСЛЕ"}));
    EXPECT_LE(meta["estimated_prompt_tokens"].get<long long>(), 5120);
    EXPECT_EQ(meta["prompt_chars"], static_cast<long long>(utf8_length(prompt)));
    const Lines bodies = section_bodies(prompt);
    ASSERT_EQ(bodies.size(), 5u);
    // The body must be the untouched diff cut once to the first budget, which also shows that the
    // second pass did not run.
    EXPECT_EQ(bodies[0], trim_diff(full_body, 1800).first);
    EXPECT_EQ(bodies[1], "[ИЗМЕНЕНИЙ НЕТ]");
}

TEST(AiPrompt, SecondShorteningListsItsOwnSectionsOnly) {
    // Four sections far beyond 1800 characters and one between 900 and 1800:
    // after the first pass the prompt is still too long, the second pass cuts
    // all five from their full text.
    Record item = conflict_item("", "");
    // After the first pass the diffs still take about 8200 characters: four of 1799 and the fifth
    // of about 1000. The input limit of 5120 tokens allows 10240, so the instructions, context
    // lines and titles are what make the prompt too long. A noticeably shorter instruction block
    // could let the first pass succeed and break this test.
    item["old_method_text"] = repeat_lines("Старое = ", 200);
    item["new_method_text"] = repeat_lines("Новое = ", 200);
    item["extension_method_text"] = repeat_lines("Расширение = ", 200);
    item["proposal"] = {{"recommended_text", repeat_lines("Предложение = ", 200)},
                        {"alternative_text", repeat_lines("Предложение = ", 200) + "\n\tИтог();\n" +
                                                 repeat_lines("Хвост = ", 70)}};

    auto [prompt, meta] = build_ai_conflict_prompt(item, 8192);
    const Lines bodies = section_bodies(prompt);
    ASSERT_EQ(bodies.size(), 5u);
    const Record& proposal = item["proposal"];
    // The text is rebuilt with two lines of context, as the fifth section uses; the default would
    // give a different body.
    const std::string fifth = unified_diff_text(proposal["recommended_text"].get<std::string>(),
                                                proposal["alternative_text"].get<std::string>(),
                                                "proposal", "alternative", 2);
    const long long fifth_len = static_cast<long long>(utf8_length(fifth));
    // These bounds guard the setup: the fifth diff must pass the first budget whole and exceed the
    // second, otherwise the test would not tell the two passes apart.
    ASSERT_GT(fifth_len, 900);
    ASSERT_LE(fifth_len, 1800);

    // Four sections are cut in both passes, yet each title is listed once and in section order, so
    // the list has to be started anew for the second pass.
    EXPECT_EQ(meta["truncated_sections"], Record(kTitles));
    // Cutting the full diff to 900 keeps (900 - 59) / 2 = 420 characters on each side. A second
    // cut of an already shortened text would leave the first marker inside and give a different
    // result for the longer sections.
    EXPECT_EQ(bodies[4], trim_diff(fifth, 900).first);
    for (const std::string& body : bodies)
        EXPECT_LE(utf8_length(body), 900u + 59u);
    EXPECT_LE(meta["estimated_prompt_tokens"].get<long long>(), 5120);
}

TEST(AiPrompt, OverflowMessageNamesContextEstimateAndLimit) {
    Record item = conflict_item(kProposal, kAlternative);
    // The 12000 characters sit in a context line, which shortening does not touch. They alone make
    // 6000 tokens, more than the 5120 available, so no amount of cut diffs can help.
    item["human"] = {{"what_happened", std::string(12000, 'z')}};
    // The sections are short, so the prompt stays the same in every pass: its
    // estimate is what a large context reports.
    const long long estimate =
        build_ai_conflict_prompt(item, 1000000).metadata["estimated_prompt_tokens"];
    // If the instructions or the estimate change, this keeps the test meaningful: a prompt that
    // fits would not raise the error.
    ASSERT_GT(estimate, 5120);
    try {
        build_ai_conflict_prompt(item, 8192);
        // Reached only when the call returns normally; without it a missing exception would let
        // the test pass.
        FAIL() << "the prompt must not fit";
    } catch (const KorvaneError& e) {
        // The message is compared in full. The estimate goes through count_text so that the
        // Russian word form agrees with the number, and 5120 is the context of 8192 less the 3072
        // tokens kept for the answer.
        EXPECT_EQ(std::string(e.what()),
                  "AI-разбор не запущен: подготовленный контекст слишком велик для выбранного "
                  "Ollama context=8192. Оценка входа ~" +
                      count_text(estimate, "токен", "токена", "токенов") +
                      ", допустимо ~5120. Увеличьте контекст Ollama или разберите "
                      "конфликт вручную.");
    }
}

}  // namespace
}  // namespace korvane
