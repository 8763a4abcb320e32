#pragma once
// The user message of an AI request about one conflicting repair item: a fixed
// instruction block with the answer format and the item's context, followed by
// five diff sections, fitted into the model's context window.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// Tokens kept free for the model's answer.
inline constexpr long long kAiReservedOutputTokens = 3072;
// Context size assumed when the caller gives none.
inline constexpr long long kAiDefaultPromptContext = 24576;

struct AiConflictPrompt {
    std::string prompt;
    // prompt_chars, estimated_prompt_tokens, context_limit,
    // reserved_output_tokens, truncated, truncated_sections
    Record metadata;
};

// The semantic lines of a text: every line trimmed, empty lines dropped.
std::vector<std::string> ai_semantic_lines(std::string_view text);

// Builds the prompt for a repair item. A context size of 0 or none counts as
// 16384; anything below 8192 is raised to 8192. Throws KorvaneError when even
// the shortened prompt does not fit.
AiConflictPrompt build_ai_conflict_prompt(
    const Record& item, std::optional<long long> context_size = kAiDefaultPromptContext);

// Unified diff of the semantic lines of two texts, or "[ИЗМЕНЕНИЙ НЕТ]" when
// they are equal.
std::string unified_diff_text(std::string_view text_a, std::string_view text_b,
                              std::string_view name_a, std::string_view name_b,
                              int context_lines = 3);

// About two characters per token: (characters + 1) / 2, at least 1.
long long estimate_ai_tokens(std::string_view text);

// Shortens a diff to about max_chars characters; second: whether it was cut.
std::pair<std::string, bool> trim_diff(std::string_view text, long long max_chars);

}  // namespace korvane
