/*
 * Builds one proposal record for a method that both the vendor's new version and the extension
 * changed. Both bodies are diffed against the same old body, and the two edit lists are merged
 * into a first candidate, whose strategy depends on the conflicts, and a typical-priority
 * candidate. Parenthesis and directive checks then decide which one is recommended; for the
 * change-and-control annotation, an acceptance check may swap them. Coverage is measured last, on
 * the final choice, and can still lower the confidence. The helpers above the builder compare
 * method texts by trimmed lines and count deletion blocks.
 */
#include "engine/repair/proposals.hpp"

#include <optional>

#include <algorithm>
#include <utility>

#include "engine/audit/enrich.hpp"
#include "engine/bsl/declaration.hpp"
#include "engine/bsl/reader.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/regex.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/acceptance.hpp"
#include "engine/repair/coverage.hpp"
#include "engine/repair/merge.hpp"

namespace korvane {

namespace {

constexpr std::size_t kProposalDiffLines = 800;

constexpr const char* kRationaleCombineInsertions =
    "Типовая конфигурация и расширение только добавили строки в одну точку. Предложение "
    "сохраняет обе вставки: сначала новую типовую, затем доработку расширения.";
constexpr const char* kRationaleExtensionPriority =
    "Предложение построено на новой типовой процедуре, но в пересекающихся диапазонах приоритет "
    "отдан существующей доработке расширения. Перед применением нужно глазами проверить, не "
    "потеряна ли новая типовая логика.";
// Starts with a space because it is appended to kRationaleExtensionPriority, not used alone.
constexpr const char* kRationaleExtensionFallback =
    " Из-за неоднозначного отображения нескольких конфликтов предложение использует существующий "
    "метод расширения как консервативную основу.";
constexpr const char* kRationaleDeleteDirectives =
    "Проверяемый безопасный случай: кандидат совпадает с новой типовой процедурой по содержимому "
    "после удаления только директив #Удаление/#КонецУдаления и различий отступов. Новая типовая "
    "логика сохранена полностью, а удаляемый расширением блок остаётся отмечен.";
constexpr const char* kRationaleInvalidRecommended =
    "Исходное автоматически построенное предложение отклонено структурной проверкой скобок. "
    "Показан более консервативный вариант с приоритетом новой типовой логики; требуется ручная "
    "проверка.";

// Appended after whichever rationale was chosen, swap text included, hence the leading space.
constexpr const char* kRationaleDropsEveryEdit =
    " Этот текст не переносит ни одной доработки расширения, поэтому уверенность не выше LOW.";

constexpr const char* kRationaleCleanMerge =
    "Изменения расширения переносятся на новую типовую версию без пересечения диапазонов, но "
    "такой текст не записывается автоматически; его нужно проверить и подтвердить.";

// Anchored at the line start but open at the end, so parameters and Экспорт may follow the
// keyword. Used on the first line of a text.
const Regex& method_header_line_re() {
    static const Regex re("^\\s*(?:(?:Асинх|Async)\\s+)?(Процедура|Функция)\\b", Regex::IgnoreCase);
    return re;
}

// Applied with fullmatch: an end line that carries anything besides blanks, such as a trailing
// comment, is not recognised and stays in the compared body.
const Regex& method_end_line_re() {
    static const Regex re("\\s*(КонецПроцедуры|КонецФункции)\\s*", Regex::IgnoreCase);
    return re;
}

// Header line, body lines and end line joined with line feeds.
std::string method_text_of(const std::pair<std::string, std::string>& header_footer,
                           const std::vector<std::string>& body) {
    // An empty body gives the header, one line feed and the end line; the result has no trailing
    // line feed.
    std::string text = header_footer.first;
    for (const std::string& line : body) {
        text += '\n';
        text += line;
    }
    text += '\n';
    text += header_footer.second;
    return text;
}

// The module line of a method's first body line.
long long first_body_line(const BslMethod& method) {
    return method.start_line +
           static_cast<long long>(split_method_text(method.text).declaration.size());
}

}  // namespace

// Entries are lower case and are compared with a whole trimmed, case-folded line, so a marker
// followed by other text on its line does not match.
const std::vector<std::string>& kExtensionControlDirectives() {
    static const std::vector<std::string> directives{"#вставка", "#удаление", "#конецвставки",
                                                     "#конецудаления"};
    return directives;
}

bool bsl_parentheses_sane(std::string_view text) {
    // Counts operator tokens rather than characters, so the result follows how bsl_tokens splits
    // the text. Text without parentheses is sane.
    long long balance = 0;
    for (const BslToken& t : bsl_tokens(text)) {
        if (t.is_operator("(")) {
            ++balance;
        } else if (t.is_operator(")")) {
            // Fails at once on a closing parenthesis with no opener: ")(" sums to zero but is
            // still broken.
            if (--balance < 0) return false;
        }
    }
    return balance == 0;
}

// Reduces a method to its trimmed, non-blank body lines with the four markers dropped, so that two
// texts can be compared regardless of indentation and markers. Letter case inside code lines still
// counts.
std::vector<std::string> normalized_method_body_without_directives(std::string_view method_text) {
    std::vector<std::string> lines = split_lines(method_text);
    if (!lines.empty() && method_header_line_re().match(lines.front())) lines.erase(lines.begin());
    // Emptiness is tested again because removing the header may have taken the only line.
    if (!lines.empty() && method_end_line_re().fullmatch(lines.back())) lines.pop_back();

    const auto& directives = kExtensionControlDirectives();
    std::vector<std::string> form;
    for (const std::string& line : lines) {
        const std::string_view trimmed = trim(line);
        if (trimmed.empty()) continue;
        if (std::find(directives.begin(), directives.end(), case_fold(trimmed)) != directives.end())
            continue;
        form.emplace_back(trimmed);
    }
    return form;
}

bool candidate_is_new_typical_plus_only_directives(std::string_view new_method_text,
                                                   std::string_view candidate_text) {
    // Example: a typical body "А = 1;" equals a candidate with the same line between #Удаление and
    // #КонецУдаления, since the markers vanish from the form. One inserted code line makes the
    // forms differ. An empty typical form is refused, otherwise two empty bodies would count as a
    // match.
    const std::vector<std::string> typical =
        normalized_method_body_without_directives(new_method_text);
    return !typical.empty() && typical == normalized_method_body_without_directives(candidate_text);
}

bool has_delete_directives(std::string_view text) {
    // A plain substring search: it shows that both markers occur somewhere, not that they pair up
    // or stand on their own lines. paired_delete_blocks checks that.
    const std::string folded = case_fold(text);
    return folded.find("#удаление") != std::string::npos &&
           folded.find("#конецудаления") != std::string::npos;
}

namespace {

std::vector<std::string> non_blank_trimmed_lines(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& line : split_lines(text)) {
        const std::string_view trimmed = trim(line);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

}  // namespace

bool same_as_extension_method(std::string_view text, std::string_view extension_method_text) {
    // Unlike normalized_method_body_without_directives, this keeps the header, end line and
    // markers, so a candidate that differs from the extension by a single marker is not the same.
    return non_blank_trimmed_lines(text) == non_blank_trimmed_lines(extension_method_text);
}

namespace {

// The deletion blocks of a method text: the sequence of "#удаление" (true) and
// "#конецудаления" (false) marker lines, or nullopt when they do not pair up.
std::optional<std::size_t> paired_delete_blocks(std::string_view text) {
    // Two successive open/close pairs give 2. A second opening before the close, a close without
    // an opening or an unclosed block gives nullopt. Text without markers gives 0, which callers
    // must tell apart from nullopt.
    std::size_t blocks = 0;
    bool open = false;
    for (const std::string& line : split_lines(text)) {
        const std::string folded = case_fold(trim(line));
        if (folded == "#удаление") {
            if (open) return std::nullopt;
            open = true;
        } else if (folded == "#конецудаления") {
            if (!open) return std::nullopt;
            open = false;
            ++blocks;
        }
    }
    if (open) return std::nullopt;
    return blocks;
}

// A candidate keeps the extension's deletions when it holds as many complete
// deletion blocks as the extension method: a marker set aside by the merge
// would leave a lone marker (a broken module) or silently undo a deletion.
bool keeps_delete_blocks(std::string_view ext_text, std::string_view candidate_text) {
    const auto ext_blocks = paired_delete_blocks(ext_text);
    const auto candidate_blocks = paired_delete_blocks(candidate_text);
    // Zero blocks in the extension gives false, because there is no deletion to keep. With two
    // blocks in the extension and one in the candidate the answer is also false; only the counts
    // are compared, not the lines inside.
    return ext_blocks && candidate_blocks && *ext_blocks > 0 && *candidate_blocks == *ext_blocks;
}

// A text that may take the place of a refused one keeps every #Вставка block
// and every deletion block of the extension.
bool keeps_extension_blocks(std::string_view ext_text, std::string_view candidate_text) {
    if (!keeps_insertion_blocks(ext_text, candidate_text)) return false;
    const auto ext_blocks = paired_delete_blocks(ext_text);
    // Without complete deletion blocks in the extension there is no count to hold the candidate
    // to, so the insertion check alone decides. This also avoids keeps_delete_blocks, which
    // answers false for zero blocks.
    if (!ext_blocks || *ext_blocks == 0) return true;
    return keeps_delete_blocks(ext_text, candidate_text);
}

std::string swap_rationale(const std::string& refused_strategy, const Record& refused,
                           const std::string& accepted_strategy) {
    return "Варианты поменялись местами: прежний рекомендуемый текст (" + refused_strategy +
           ") не прошёл бы проверку платформы &ИзменениеИКонтроль (" +
           acceptance_problem_text(refused) + "), а альтернатива (" + accepted_strategy +
           ") проходит её и сохраняет все блоки #Вставка и #Удаление расширения. Прежний "
           "рекомендуемый текст оставлен альтернативой; проверьте, не потеряна ли доработка "
           "расширения.";
}

}  // namespace

Record build_conflict_proposal(const BslMethod& old_method, const BslMethod& new_method,
                               const BslMethod& ext_method, std::string_view annotation,
                               const ProposalOptions& options) {
    const std::vector<std::string> old_body = method_body_lines(&old_method);
    const std::vector<std::string> new_body = method_body_lines(&new_method);
    const std::vector<std::string> ext_body = method_body_lines(&ext_method);

    // Both edit lists are measured against old_body, which makes their ranges comparable in the
    // conflict tests below.
    const std::vector<LineEdit> ext_edits = line_edits(old_body, ext_body);
    const std::vector<LineEdit> typical_edits = line_edits(old_body, new_body);

    // Counts conflicting pairs, not edits: one extension edit that conflicts with two typical
    // edits adds 2. An identical change on both sides is not a conflict.
    long long conflict_count = 0;
    for (const LineEdit& ext : ext_edits)
        for (const LineEdit& typical : typical_edits)
            if (!same_edit(ext, typical) && edits_conflict(ext, typical)) ++conflict_count;

    // Every candidate gets the same header and end line, the caller's if given, otherwise the
    // extension method's; the merge works on bodies alone.
    const auto header_footer =
        options.header_footer ? *options.header_footer : method_header_footer(ext_method);

    // Extension edits that conflict with typical ones are left out here, so the new typical logic
    // wins. This text serves as the alternative and as the fallback recommendation.
    const AppliedEdits typical_priority = apply_extension_edits_on_updated(
        old_body, new_body, ext_edits, typical_edits, /*skip_conflicts=*/true);
    const std::string typical_priority_text = method_text_of(header_footer, typical_priority.lines);

    AppliedEdits first_body;
    std::string first_strategy;
    std::string first_confidence;
    std::string first_rationale;
    if (conflict_count == 0) {
        first_body = apply_extension_edits_on_updated(old_body, new_body, ext_edits, typical_edits,
                                                      /*skip_conflicts=*/false);
        first_strategy = kStrategyCleanMerge;
        first_confidence = "MEDIUM";
        first_rationale = kRationaleCleanMerge;
    } else if (all_conflicts_are_same_point_insertions(ext_edits, typical_edits)) {
        // Reached when every conflict is a pair of insertions at one point, so neither side has to
        // lose lines.
        first_body = combine_insertions_with_other_edits_placed(new_body, ext_edits, typical_edits);
        first_strategy = kStrategyCombineInsertions;
        first_confidence = "MEDIUM";
        first_rationale = kRationaleCombineInsertions;
    } else {
        first_body = apply_extension_edits_on_updated(old_body, new_body, ext_edits, typical_edits,
                                                      /*skip_conflicts=*/false);
        first_strategy = kStrategyExtensionPriority;
        first_confidence = "LOW";
        first_rationale = kRationaleExtensionPriority;
        // Some edits could not be placed on the new body even with extension priority, so the
        // partial merge is replaced by the extension's own body.
        if (!first_body.skipped.empty()) {
            first_body = extension_body_placed(old_body, ext_edits, typical_edits);
            first_rationale += kRationaleExtensionFallback;
        }
    }
    const std::string first_text = method_text_of(header_footer, first_body.lines);

    const bool recommended_sane = bsl_parentheses_sane(first_text);
    const bool typical_priority_sane = bsl_parentheses_sane(typical_priority_text);
    const bool typical_priority_is_new_typical =
        candidate_is_new_typical_plus_only_directives(new_method.text, typical_priority_text);

    // Text, strategy and body pointer describe one candidate and must change together: acceptance
    // is checked on the text, while coverage is computed from the body.
    std::string recommended_text = first_text;
    std::string recommended_strategy = first_strategy;
    std::string confidence = first_confidence;
    std::string rationale = first_rationale;
    std::string alternative_text = typical_priority_text;
    std::string alternative_strategy = kStrategyTypicalPriority;
    // The merge's bodies of the two texts (null: no text).
    const AppliedEdits* recommended_body = &first_body;
    const AppliedEdits* alternative_body = &typical_priority;
    bool rejected_old_recommended = false;

    // The directive-only comparison ignores markers, so it would also pass a candidate that had
    // lost them; keeps_delete_blocks closes that gap by requiring as many complete blocks as in
    // the extension.
    const bool safe_delete_markers = case_fold(annotation) == "изменениеиконтроль" &&
                                     has_delete_directives(ext_method.text) &&
                                     typical_priority_sane && typical_priority_is_new_typical &&
                                     keeps_delete_blocks(ext_method.text, typical_priority_text);
    if (safe_delete_markers) {
        recommended_text = typical_priority_text;
        recommended_strategy = kStrategyNewTypicalPlusDeleteDirectives;
        confidence = "HIGH";
        rationale = kRationaleDeleteDirectives;
        recommended_body = &typical_priority;
        if (recommended_sane) {
            alternative_text = first_text;
            alternative_strategy = first_strategy;
            alternative_body = &first_body;
        } else {
            // An empty text with a null body means there is no alternative: the acceptance check
            // and coverage below skip it.
            alternative_text.clear();
            alternative_strategy = kStrategyRejectedInvalid;
            alternative_body = nullptr;
            rejected_old_recommended = true;
        }
    } else if (!recommended_sane && typical_priority_sane) {
        // Runs when the first text is unbalanced and the typical-priority one is not. If both are
        // unbalanced, neither branch applies and the first text stays recommended with its own
        // confidence.
        recommended_text = typical_priority_text;
        recommended_strategy = kStrategyTypicalPriorityAfterInvalidRecommended;
        confidence = "LOW";
        rationale = kRationaleInvalidRecommended;
        recommended_body = &typical_priority;
        alternative_text.clear();
        alternative_strategy = kStrategyRejectedInvalid;
        alternative_body = nullptr;
        rejected_old_recommended = true;
    }

    // The platform's check of both texts; a refused recommendation gives way
    // to an accepted alternative that keeps the extension's blocks.
    const bool controlled = case_fold(annotation) == "изменениеиконтроль";
    // Stays a non-object Record when no check ran, which is why later reads test is_object()
    // first.
    Record recommended_acceptance;
    Record alternative_acceptance;
    bool acceptance_swapped = false;
    if (controlled) {
        recommended_acceptance =
            check_change_and_control(recommended_text, new_method.text).to_record();
        if (!alternative_text.empty()) {
            alternative_acceptance =
                check_change_and_control(alternative_text, new_method.text).to_record();
        }
        const bool recommended_ok = recommended_acceptance["accepted"] == true;
        const bool alternative_ok =
            alternative_acceptance.is_object() && alternative_acceptance["accepted"] == true;
        if (!recommended_ok && alternative_ok &&
            keeps_extension_blocks(ext_method.text, alternative_text)) {
            // Must be built before the swaps, while the recommended variables still describe the
            // refused text.
            rationale =
                swap_rationale(recommended_strategy, recommended_acceptance, alternative_strategy);
            std::swap(recommended_text, alternative_text);
            std::swap(recommended_strategy, alternative_strategy);
            std::swap(recommended_acceptance, alternative_acceptance);
            std::swap(recommended_body, alternative_body);
            confidence = "MEDIUM";
            acceptance_swapped = true;
        }
        // Affects the case without a swap, since a swap has already set MEDIUM: a recommendation
        // that is not accepted cannot keep HIGH.
        if (recommended_acceptance["accepted"] != true && confidence == "HIGH")
            confidence = "MEDIUM";
    }
    // Holds addresses of this function's local vectors, so it must not outlive the call.
    const CoverageEdits coverage_edits{&old_body, &ext_edits, &typical_edits,
                                       first_body_line(ext_method), first_body_line(old_method)};
    // Computed after all replacements and swaps, so that the body pointers match the final texts.
    Record recommended_coverage = edit_coverage(*recommended_body, coverage_edits).to_record();
    Record alternative_coverage =
        alternative_body ? edit_coverage(*alternative_body, coverage_edits).to_record() : Record();
    // Comes after the other confidence decisions, so LOW overrides even a HIGH or a MEDIUM set by
    // the swap.
    if (coverage_drops_every_extension_edit(recommended_coverage)) {
        confidence = "LOW";
        rationale += kRationaleDropsEveryEdit;
    }
    rationale += options.note;

    Record validation = Record::object();
    validation["recommended_parentheses_sane"] = recommended_sane;
    validation["typical_priority_parentheses_sane"] = typical_priority_sane;
    validation["typical_priority_is_new_typical_plus_only_directives"] =
        typical_priority_is_new_typical;
    // The key is present only when true; readers must treat its absence as false.
    if (rejected_old_recommended) validation["rejected_old_recommended"] = true;

    Record proposal = Record::object();
    proposal["recommended_text"] = recommended_text;
    proposal["alternative_text"] = alternative_text;
    proposal["recommended_strategy"] = recommended_strategy;
    proposal["alternative_strategy"] = alternative_strategy;
    proposal["confidence"] = confidence;
    proposal["rationale"] = rationale;
    proposal["proposal_validation"] = std::move(validation);
    proposal["conflict_count"] = conflict_count;
    proposal["extension_edit_count"] = ext_edits.size();
    proposal["typical_edit_count"] = typical_edits.size();
    proposal["recommended_diff"] =
        unified_diff_of_texts(ext_method.text, recommended_text, kProposalDiffLines);
    proposal["alternative_diff"] =
        unified_diff_of_texts(ext_method.text, typical_priority_text, kProposalDiffLines);
    proposal["old_method_text"] = old_method.text;
    proposal["new_method_text"] = new_method.text;
    proposal["extension_method_text"] = ext_method.text;
    if (controlled) {
        // The accepted flags are copied out before the acceptance records are moved into the
        // proposal below. These keys exist only for the change-and-control annotation.
        proposal["recommended_accepted"] = recommended_acceptance["accepted"];
        proposal["alternative_accepted"] =
            alternative_acceptance.is_object() ? alternative_acceptance["accepted"] : Record();
        proposal["recommended_acceptance"] = std::move(recommended_acceptance);
        proposal["alternative_acceptance"] = std::move(alternative_acceptance);
        proposal["acceptance_swapped"] = acceptance_swapped;
    }
    proposal["recommended_coverage"] = std::move(recommended_coverage);
    proposal["alternative_coverage"] = std::move(alternative_coverage);
    return proposal;
}

}  // namespace korvane
