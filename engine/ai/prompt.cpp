/*
 * Turns one repair item into the text sent to a language model, plus a record of how large that
 * text is. A fixed Russian instruction block comes first, then diffs between the typical method
 * before and after the update, the extension and the two candidates, and, when the logic was
 * moved, the texts of the method it went to. The whole is measured with estimate_ai_tokens; only
 * if it exceeds the input limit are section bodies cut with trim_diff, in at most two passes. The
 * instruction block is not shortened, so a very large block can make the build throw.
 */
#include "engine/ai/prompt.hpp"

#include <algorithm>
#include <array>

#include "engine/core/difflib.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/plural.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/coverage.hpp"

namespace korvane {

namespace {

// These three placeholders stand in for a section body that would otherwise be empty, so the model
// reads an explicit statement instead of a heading with nothing under it.
constexpr const char* kNoChanges = "[ИЗМЕНЕНИЙ НЕТ]";
constexpr const char* kNoCandidate = "[КАНДИДАТА НЕТ]";
constexpr const char* kNothingToCompare = "[СРАВНИТЬ НЕЧЕГО]";
constexpr const char* kShortCutMarker = "...[DIFF СОКРАЩЁН KORVANE]...";
constexpr const char* kMiddleCutMarker =
    "\n... [DIFF СОКРАЩЁН KORVANE: сохранены начало и конец] ...\n";

// Byte offset just after the first n code points of s (s.size() when shorter).
std::size_t offset_after_chars(std::string_view s, std::size_t n) {
    // utf8_next moves pos past one code point, so a cut at the result does not fall inside a
    // multi-byte letter: for "Да!" and n = 2 the offset is 4, since each Cyrillic letter takes two
    // bytes.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < s.size(); ++i)
        utf8_next(s, pos);
    return pos;
}

// Builds the part of the prompt that stays whole in every shortening pass. Each line added here
// takes room from the diff sections, because build_ai_conflict_prompt subtracts the block's length
// from the character budget.
std::string fixed_block(const Record& item) {
    const Record& human = rec::object(item, "human");
    std::string what = rec::text(human, "what_happened");
    if (what.empty()) what = rec::text(item, "message");

    // An absent or null signature is printed as an empty object, so the signature line still holds
    // JSON.
    Record signature = Record::object();
    if (item.is_object()) {
        auto it = item.find("signature");
        if (it != item.end() && !it->is_null()) signature = *it;
    }

    const std::vector<std::string> lines = {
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
        "MANUAL — данных недостаточно или конфликт нельзя надёжно решить по предоставленному "
        "коду.",
        "",
        "ПРАВИЛА",
        "1. Сначала перечисли конкретные изменения типовой ДО -> ПОСЛЕ.",
        "2. Затем перечисли конкретные доработки расширения относительно типовой ДО.",
        "3. Проверь КАЖДЫЙ кандидат: не потерял ли он изменения типовой и расширения.",
        "4. Не выдумывай объекты, методы, реквизиты или смысл, которого нет в diff.",
        "5. suggested_method должен быть ПУСТОЙ строкой для PROPOSAL, ALTERNATIVE и MANUAL.",
        "6. suggested_method разрешён только для NEITHER и только если полный метод можно "
        "обосновать предоставленным контекстом.",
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
        "Перехват: &" + rec::text(item, "annotation") + "(\"" + rec::text(item, "target_method") +
            "\")",
        "Модуль: " + rec::text(item, "extension_module"),
        "Сигнатура: " + dump_json(signature, -1),
        "Что произошло: " + what,
        "Почему важно: " + rec::text(human, "why_it_matters"),
    };
    std::string block = join(lines, "\n");
    // What each candidate keeps of the extension and takes of the update,
    // and where the update moved the typical logic.
    for (const std::string& line : proposal_coverage_lines(rec::object(item, "proposal")))
        block += "\n" + line;
    // The added line points the model to the last sections, so build_ai_conflict_prompt has to
    // keep placing the two moved method texts after all the diffs.
    const std::string moved = rec::text(item, "moved_to");
    if (!moved.empty())
        block += "\nЛогика метода перенесена обновлением в " + moved +
                 ": доработку расширения нужно перенести туда (тексты этого метода ДО и ПОСЛЕ "
                 "— в последних разделах).";
    // With an empty why_it_matters and nothing appended, the text would end in the space after the
    // colon; the trim removes it.
    return std::string(trim(block));
}

// The title is a bare pointer the section does not own; string literals fill it here. The same
// title is later listed in truncated_sections when the body was cut.
struct Section {
    const char* title;
    std::string body;
};

std::string first_non_empty_text(std::string text, const char* otherwise) {
    return text.empty() ? std::string(otherwise) : text;
}

// Puts one blank line before each heading: one newline ends the text above, and the heading brings
// another of its own. No newline follows the last body.
std::string assemble(const std::string& block, const std::vector<Section>& sections) {
    std::string out = block;
    out += "\n";
    bool first = true;
    for (const Section& s : sections) {
        if (!first) out += "\n";
        first = false;
        out += "\n=== ";
        out += s.title;
        out += " ===\n";
        out += s.body;
    }
    return out;
}

}  // namespace

std::vector<std::string> ai_semantic_lines(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& line : split_lines(text)) {
        std::string_view t = trim(line);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

std::string unified_diff_text(std::string_view text_a, std::string_view text_b,
                              std::string_view name_a, std::string_view name_b, int context_lines) {
    std::vector<std::string> a = ai_semantic_lines(text_a);
    std::vector<std::string> b = ai_semantic_lines(text_b);
    // The comparison works on trimmed, non-empty lines, so texts that differ just in indentation
    // or blank lines give the placeholder instead of an empty diff.
    if (a == b) return kNoChanges;
    return join(unified_diff(a, b, name_a, name_b, std::max(0, context_lines)), "\n");
}

// Counts code points, not bytes, because Cyrillic text takes two bytes per letter. The + 1 rounds
// an odd count up: 5 characters give 3 tokens, and an empty text still gives 1.
long long estimate_ai_tokens(std::string_view text) {
    long long chars = static_cast<long long>(utf8_length(text));
    return std::max(1LL, (chars + 1) / 2);
}

std::pair<std::string, bool> trim_diff(std::string_view text, long long max_chars) {
    // A negative limit counts as 0. Cast without the clamp it would become a huge size_t, and
    // nothing would be cut.
    const std::size_t limit = static_cast<std::size_t>(std::max(0LL, max_chars));
    const std::size_t length = utf8_length(text);
    if (length <= limit) return {std::string(text), false};

    // With fewer than 8 lines just the beginning is kept. The marker comes on top of the limit, so
    // the result is somewhat longer than max_chars.
    if (split_lines(text).size() < 8) {
        std::string out(text.substr(0, offset_after_chars(text, limit)));
        out += "\n";
        out += kShortCutMarker;
        return {out, true};
    }

    // Here the marker is paid for out of the limit and the rest is split between head and tail.
    // With max_chars = 900 and the marker's 59 characters, spare is 841, half is 420, and the
    // result has 420 + 59 + 420 = 899 characters. When the marker alone exceeds the limit, one
    // character is still kept on each side.
    const long long marker_len = static_cast<long long>(utf8_length(kMiddleCutMarker));
    const long long spare = static_cast<long long>(limit) - marker_len;
    const std::size_t half = static_cast<std::size_t>(std::max(1LL, spare >= 0 ? spare / 2 : 0));
    std::string out(text.substr(0, offset_after_chars(text, half)));
    out += kMiddleCutMarker;
    out += text.substr(offset_after_chars(text, length > half ? length - half : 0));
    return {out, true};
}

AiConflictPrompt build_ai_conflict_prompt(const Record& item,
                                          std::optional<long long> context_size) {
    const std::string old_text = rec::text(item, "old_method_text");
    const std::string new_text = rec::text(item, "new_method_text");
    const std::string ext_text = rec::text(item, "extension_method_text");
    const Record& proposal = rec::object(item, "proposal");
    const std::string proposal_text = rec::text(proposal, "recommended_text");
    const std::string alternative_text = rec::text(proposal, "alternative_text");

    // The direction of each diff matters. The update and the extension are both compared with the
    // typical method before the update, while the candidates are compared with the extension, so a
    // removed line in a candidate section is extension code that the candidate lacks.
    std::vector<Section> full = {{
        {"ТИПОВАЯ: ДО -> ПОСЛЕ",
         unified_diff_text(old_text, new_text, "typical_before", "typical_after", 3)},
        {"РАСШИРЕНИЕ: ТИПОВАЯ ДО -> РАСШИРЕНИЕ",
         unified_diff_text(old_text, ext_text, "typical_before", "extension", 3)},
        {"КАНДИДАТ PROPOSAL: РАСШИРЕНИЕ -> ПРЕДЛОЖЕНИЕ",
         proposal_text.empty()
             ? std::string(kNoCandidate)
             : unified_diff_text(ext_text, proposal_text, "extension", "proposal", 3)},
        {"КАНДИДАТ ALTERNATIVE: РАСШИРЕНИЕ -> АЛЬТЕРНАТИВА",
         alternative_text.empty()
             ? std::string(kNoCandidate)
             : unified_diff_text(ext_text, alternative_text, "extension", "alternative", 3)},
        {"РАЗНИЦА PROPOSAL <-> ALTERNATIVE",
         proposal_text.empty() || alternative_text.empty()
             ? std::string(kNothingToCompare)
             : unified_diff_text(proposal_text, alternative_text, "proposal", "alternative", 2)},
    }};
    const std::string moved = rec::text(item, "moved_to");
    if (!moved.empty()) {
        // These two are whole method texts, not diffs, yet they share the same budget:
        // section_count becomes 7 instead of 5, which leaves less for each section.
        full.push_back({"МЕТОД, КУДА ПЕРЕНЕСЕНА ЛОГИКА: ДО",
                        first_non_empty_text(rec::text(item, "moved_old_method_text"),
                                             "[МЕТОДА НЕ БЫЛО ДО ОБНОВЛЕНИЯ]")});
        full.push_back(
            {"МЕТОД, КУДА ПЕРЕНЕСЕНА ЛОГИКА: ПОСЛЕ", rec::text(item, "moved_new_method_text")});
    }
    const auto section_count = static_cast<long long>(full.size());

    // value_or lets a missing size and 0 share one path. The default of 24576 leaves 24576 - 3072
    // = 21504 tokens for the input; the smallest effective size, 8192, leaves 5120.
    const long long requested = context_size.value_or(0);
    const long long effective = std::max(8192LL, requested == 0 ? 16384LL : requested);
    const long long input_limit = std::max(1024LL, effective - kAiReservedOutputTokens);

    const std::string block = fixed_block(item);
    std::string prompt = assemble(block, full);
    long long estimate = estimate_ai_tokens(prompt);
    Record truncated = Record::array();

    // Every pass shortens the full bodies afresh to its own budget.
    auto shorten = [&](long long budget) {
        // Cutting an already cut body would stack a second marker and lose more text than the
        // budget asks for, hence the new copy. The lambda overwrites prompt, estimate and
        // truncated together, so the three describe the same pass.
        std::vector<Section> cut = full;
        truncated = Record::array();
        for (Section& s : cut) {
            auto [body, was_cut] = trim_diff(s.body, budget);
            if (was_cut) truncated.push_back(s.title);
            s.body = std::move(body);
        }
        prompt = assemble(block, cut);
        estimate = estimate_ai_tokens(prompt);
    };

    if (estimate > input_limit) {
        // Two characters per token, as in estimate_ai_tokens. With 21504 input tokens and a block
        // of 3000 characters, spare is 43008 - 3000 - 1200 = 38808, so each of five sections gets
        // 7761.
        const long long char_budget = std::max(12000LL, input_limit * 2);
        const long long block_chars = static_cast<long long>(utf8_length(block));
        long long spare = char_budget - block_chars - 1200;
        // Floor division, also for a negative spare.
        long long per_section =
            spare >= 0 ? spare / section_count : -((-spare + section_count - 1) / section_count);
        // A block larger than the budget makes per_section negative; the floor still leaves each
        // section a readable part, and the new estimate decides whether that fits.
        long long budget = std::max(1800LL, per_section);
        shorten(budget);
        // With a small context the floors above can exceed the limit: 8192 allows 5120 tokens,
        // about 10240 characters, while char_budget is 12000. The second pass halves the section
        // budget but stays at 900 or more: 7761 becomes 3880, 1800 becomes 900.
        if (estimate > input_limit) {
            budget = std::max(900LL, budget / 2);
            shorten(budget);
        }
        if (estimate > input_limit) {
            throw KorvaneError(
                "AI-разбор не запущен: подготовленный контекст слишком велик для выбранного "
                "Ollama context=" +
                std::to_string(effective) + ". Оценка входа ~" +
                count_text(estimate, "токен", "токена", "токенов") + ", допустимо ~" +
                std::to_string(input_limit) +
                ". Увеличьте контекст Ollama или разберите конфликт вручную.");
        }
    }

    AiConflictPrompt result;
    result.metadata = Record::object();
    // The lengths and the truncated flag must be read before prompt and truncated are moved into
    // the result, since a moved-from value has unspecified contents.
    result.metadata["prompt_chars"] = static_cast<long long>(utf8_length(prompt));
    result.metadata["estimated_prompt_tokens"] = estimate;
    // This is the size after defaulting and raising, so a requested 4096 is reported as 8192.
    result.metadata["context_limit"] = effective;
    result.metadata["reserved_output_tokens"] = kAiReservedOutputTokens;
    result.metadata["truncated"] = !truncated.empty();
    result.metadata["truncated_sections"] = std::move(truncated);
    result.prompt = std::move(prompt);
    return result;
}

}  // namespace korvane
