#pragma once
// The AI second opinion on one item of a repair plan: the conflict prompt is
// sent to the chosen provider, the answer is parsed, validated and verified
// against the code, and the result is stored beside the plan. Nothing is ever
// applied to fixed-extension.
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/ai/providers.hpp"
#include "engine/core/record.hpp"

namespace korvane {

// Context size assumed for the cloud providers.
inline constexpr long long kAiCloudPromptContext = 32768;
// Ollama context size when the settings give none.
inline constexpr long long kAiDefaultOllamaContext = 24576;

struct AiAnalysisOptions {
    std::string key;  // GigaChat authorization key or Groq API key; unused for Ollama
    int timeout = 600;
    std::string scope = kDefaultGigachatScope;
    // Sent to Ollama as num_ctx when above 0; the prompt is fitted into it
    // (into kAiDefaultOllamaContext when it is 0 or less).
    long long ollama_num_ctx = kAiDefaultOllamaContext;
    bool persist = true;
    AiEndpoints endpoints;
};

// Analyses the item whose `index` equals item_index and returns the AI result
// record: provider, model, url, raw, parsed (the answer as ai_stored_answer
// keeps it; validation and verification see it whole), format_valid, format_errors,
// json_parse, verification, prompt, metrics, elapsed_seconds, created_at,
// auto_applied (always false). Every failure before or during the request
// throws a KorvaneError and stores nothing; an answer in the wrong format is a
// result, not a failure. With `persist` the result is stored as
// persist_ai_result does. The key never appears in the result or in a
// message.
Record ai_analyze_repair_item(const std::filesystem::path& out_dir, long long item_index,
                              std::string_view provider, std::string_view url,
                              std::string_view model, const AiAnalysisOptions& options = {});

// Reads "repair-plan.json" again, sets the item's `ai_analysis` to the result
// (its `parsed` kept as ai_stored_answer keeps it),
// writes "ai/{index:03}.json" and then the plan (each through a temporary file
// and a rename). A missing item or a malformed plan fails before anything is
// written.
void persist_ai_result(const std::filesystem::path& out_dir, long long item_index,
                       const Record& result);

// "007", "1234", "-01": the index padded with zeros to three characters.
std::string ai_result_file_name(long long item_index);

}  // namespace korvane
