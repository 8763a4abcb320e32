#pragma once
// The AI settings of the main window without any widget: the per-provider
// defaults applied when the provider changes, the connection test with its
// input checks and box text, and the cleaning of a pasted key.
#include <optional>
#include <string>
#include <string_view>

#include "engine/ai/providers.hpp"

namespace korvane::desktop {

inline constexpr const char* kDefaultGigachatModel = "GigaChat-2-Pro";
inline constexpr const char* kDefaultGroqModel = "openai/gpt-oss-120b";
inline constexpr const char* kDefaultOllamaModel = "qwen3-coder:30b";
inline constexpr long long kDefaultOllamaContext = 24576;

// The settings as they stand in the frame (a snapshot handed to a review window).
struct AiSettings {
    std::string provider = "GigaChat";
    std::string url;
    std::string model = kDefaultGigachatModel;
    std::string key;
    std::string scope = kDefaultGigachatScope;
    long long ollama_context = kDefaultOllamaContext;
};

// The default URL of a provider ("GigaChat", "Groq", anything else: Ollama).
std::string default_ai_url(std::string_view provider, const AiEndpoints& endpoints = {});

// The frame after a provider change: the URL and model (replaced by the
// provider's defaults when they are empty or belong to another provider) and
// which of the key, scope and Ollama context controls are enabled.
struct ProviderFields {
    std::string url;
    std::string model;
    bool key_enabled = false;
    bool scope_enabled = false;
    bool context_enabled = false;
    bool operator==(const ProviderFields&) const = default;
};
ProviderFields switch_ai_provider(std::string_view provider, std::string_view url,
                                  std::string_view model, const AiEndpoints& endpoints = {});

// The warning that stops a connection test before any request, or nothing.
std::optional<std::string> ai_test_problem(std::string_view provider, std::string_view url,
                                           std::string_view model, std::string_view key);

// The "Транспорт" line of the test box: the GigaChat transport (direct or the
// Windows proxy), "Ollama API" or "Groq API (OpenAI-совместимый)".
std::string ai_transport_text(std::string_view provider, const AiEndpoints& endpoints = {});

// The five lines of a successful test: "Соединение работает.", provider, model,
// transport and the first 300 characters of the answer.
std::string ai_test_success_text(std::string_view provider, std::string_view model,
                                 std::string_view transport, std::string_view answer);

// The connection test with the frame's texts (trimmed here; a blank scope is
// "GIGACHAT_API_PERS"; time-out 90 seconds; no context size). Returns the box
// text of a success and lets every failure through.
std::string run_ai_test(const AiSettings& settings, const AiEndpoints& endpoints = {});

// A pasted key: white space removed at both ends, then every CR and LF inside.
std::string clean_pasted_key(std::string_view text);

}  // namespace korvane::desktop
