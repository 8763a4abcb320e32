#pragma once
// Chat clients for the AI providers: GigaChat (OAuth access token with a
// process-wide cache), Ollama and Groq, the provider-neutral chat call and the
// connection test. Every call is one blocking HTTP(S) request.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

inline constexpr const char* kDefaultGigachatScope = "GIGACHAT_API_PERS";

// Where the AI services live. The defaults are the public services; a private
// deployment (or a test) points them elsewhere.
struct AiEndpoints {
    std::string gigachat_api_base = "https://gigachat.devices.sberbank.ru/api";
    std::string gigachat_oauth_url = "https://ngw.devices.sberbank.ru:9443/api/v2/oauth";
    // Scheme and host only; the API base is this origin followed by "/openai/v1".
    std::string groq_api_origin = "https://api.groq.com";
    // The usual local Ollama server (the default of the settings form).
    std::string ollama_url = "http://127.0.0.1:11434";
    // A PEM file of certificate authorities to trust instead of the system trust
    // store; empty: the system trust store. Verification is never switched off.
    std::string ca_bundle;
    // Where the GigaChat calls look for a corporate proxy; unset: the Windows
    // system proxy (windows_proxy). An empty result means a direct request.
    std::function<std::string()> system_proxy;
};

// Request headers in the order they are sent.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// {"role": role, "content": content}
Record chat_message(std::string_view role, std::string_view content);

// The provider a user's word names ("gigachat", "ollama" or "groq"; trimmed,
// any case, with the accepted aliases); nothing for an unknown word.
std::optional<std::string> known_ai_provider(std::string_view provider);
// known_ai_provider(); an unknown name fails.
std::string normalize_ai_provider(std::string_view provider);
// The provider is a known one that needs a key (every one but Ollama).
bool ai_provider_needs_key(std::string_view provider);

// The one masking rule for secrets (keys, access tokens): every occurrence of
// the trimmed secret becomes "***"; an empty secret masks nothing.
std::string mask_secret(std::string text, std::string_view secret);

// The Ollama chat endpoint (ends with "/api/chat"); an empty URL fails.
std::string normalize_ai_url(std::string_view url);
// The GigaChat API base (without "/v1/chat/completions" or "/v1").
std::string normalize_gigachat_base_url(std::string_view url, const AiEndpoints& endpoints = {});
// The Groq API base (without "/chat/completions"; the bare origin gains "/openai/v1").
std::string normalize_groq_base_url(std::string_view url, const AiEndpoints& endpoints = {});

// POST to the Ollama chat API; the server's JSON answer. `options` is sent
// when it is a non-empty object.
Record ollama_chat(std::string_view url, std::string_view model, const Record& messages,
                   int timeout = 240, const Record& options = Record::object(),
                   bool json_format = false);

// A GigaChat access token, from the cache while it has more than 60 seconds to
// live, else from the OAuth endpoint (through the corporate proxy when there is one).
std::string gigachat_access_token(std::string_view auth_key,
                                  std::string_view scope = kDefaultGigachatScope, int timeout = 60,
                                  const AiEndpoints& endpoints = {});

// GigaChat chat completions; the server's JSON answer.
Record gigachat_chat(std::string_view url, std::string_view model, std::string_view auth_key,
                     const Record& messages, int timeout = 240, double temperature = 0.1,
                     std::string_view scope = kDefaultGigachatScope,
                     const AiEndpoints& endpoints = {});

// Groq (OpenAI-compatible) chat completions; the server's JSON answer.
Record groq_chat(std::string_view url, std::string_view model, std::string_view api_key,
                 const Record& messages, int timeout = 240, double temperature = 0.0,
                 bool json_mode = false, const AiEndpoints& endpoints = {});

struct AiChatOptions {
    std::string key;  // GigaChat authorization key or Groq API key
    int timeout = 240;
    double temperature = 0.1;
    std::string scope = kDefaultGigachatScope;
    long long ollama_num_ctx = 0;  // 0: not sent
    bool json_mode = false;
    AiEndpoints endpoints;
};

// One chat with any provider: {"provider", "content" (trimmed), "metrics"}.
Record ai_chat(std::string_view provider, std::string_view url, std::string_view model,
               const Record& messages, const AiChatOptions& options = {});

// A short chat that proves the connection; the answer, or "OK" when it is empty.
std::string test_ai(std::string_view provider, std::string_view url, std::string_view model,
                    std::string_view key = "", int timeout = 90,
                    std::string_view scope = kDefaultGigachatScope,
                    const AiEndpoints& endpoints = {});

// Expiry (seconds since the epoch) of the cached GigaChat token for this key
// and scope, when there is one.
std::optional<double> gigachat_cached_token_expiry(std::string_view auth_key,
                                                   std::string_view scope);
// Forgets every cached GigaChat token.
void clear_gigachat_token_cache();

// --- Shared by the direct and the proxy transport of GigaChat ---------------

// Lower-case hex SHA-256 of scope, NUL, authorization key.
std::string gigachat_cache_key(std::string_view scope, std::string_view auth_key);
// The cached token when it has more than 60 seconds to live.
std::optional<std::string> cached_gigachat_token(const std::string& cache_key);
// Reads an OAuth answer body, stores the token under the cache key and returns it.
std::string store_gigachat_token_answer(const std::string& cache_key, const std::string& body);
// The form body "scope=..." of the token request.
std::string gigachat_token_form(std::string_view scope);
// The token request headers with a fresh RqUID.
HttpHeaders gigachat_token_headers(std::string_view auth_key);
// The chat body {model, messages, stream, temperature} as UTF-8 JSON.
std::string gigachat_chat_body(std::string_view model, const Record& messages, double temperature);
// The first n characters (code points) of a text.
std::string head_chars(std::string_view text, std::size_t n);

}  // namespace korvane
