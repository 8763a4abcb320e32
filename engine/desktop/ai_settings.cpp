/*
 * Chooses provider defaults, checks the input of a connection test and composes the texts around
 * it. The provider name is reduced to a trimmed lower-case word, and a word other than "gigachat"
 * or "groq" is handled as Ollama. A provider change keeps what the user typed unless it is empty
 * or looks like another provider's. The functions share no state: texts and endpoints come in as
 * arguments and a new value goes out. The test itself does not repeat the input check, so a caller
 * that wants the warning asks for it first.
 */
#include "engine/desktop/ai_settings.hpp"

#include "engine/ai/transport.hpp"
#include "engine/core/text.hpp"

namespace korvane::desktop {

namespace {

// Makes the comparisons below independent of case and outer spaces: " GigaChat " becomes
// "gigachat".
std::string provider_word(std::string_view provider) {
    return to_lower(trim(provider));
}

// The domain of a service URL: its host without the first label when the host
// has three labels or more ("https://api.groq.com" -> "groq.com"), lower-cased.
std::string service_domain(std::string_view url) {
    std::string host = to_lower(trim(url));
    // The scheme has to go first, since the next step cuts at the first colon and would leave only
    // "https".
    if (auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
    // Drops port, path, query and fragment, whichever begins first: "localhost:8080/v1" becomes
    // "localhost".
    if (auto end = host.find_first_of("/:?#"); end != std::string::npos) host.erase(end);
    std::size_t dots = 0;
    for (char c : host)
        dots += c == '.';
    // Two dots mean three labels, so "api.groq.com" loses "api." while "groq.com" and "localhost"
    // stay whole.
    if (dots >= 2) host.erase(0, host.find('.') + 1);
    return host;
}

bool mentions(const std::string& lower_url, const std::string& domain) {
    // An empty domain has to be refused here, because find with an empty string succeeds at
    // position 0 and every URL would match. Both arguments must already be lower-case.
    return !domain.empty() && lower_url.find(domain) != std::string::npos;
}

}  // namespace

std::string default_ai_url(std::string_view provider, const AiEndpoints& endpoints) {
    const std::string word = provider_word(provider);
    if (word == "gigachat") return endpoints.gigachat_api_base;
    if (word == "groq") return endpoints.groq_api_origin + "/openai/v1";
    return endpoints.ollama_url;
}

ProviderFields switch_ai_provider(std::string_view provider, std::string_view url,
                                  std::string_view model, const AiEndpoints& endpoints) {
    const std::string word = provider_word(provider);
    const std::string current_url(trim(url));
    const std::string current_model(trim(model));
    const std::string lower_url = to_lower(current_url);
    const std::string gigachat_domain = service_domain(endpoints.gigachat_api_base);
    const std::string groq_domain = service_domain(endpoints.groq_api_origin);
    // Looked for anywhere in the URL, so the host does not matter: both a local and a remote
    // Ollama address with this port are recognised.
    const bool ollama_port = lower_url.find("11434") != std::string::npos;

    ProviderFields f;
    f.url = current_url;
    f.model = current_model;
    // An empty field is filled in every branch; a filled one changes only if a test in the chosen
    // branch recognises it as foreign, so a custom server address survives the switch.
    bool replace_url = current_url.empty();
    bool replace_model = current_model.empty();
    if (word == "gigachat") {
        replace_url = replace_url || ollama_port || mentions(lower_url, groq_domain);
        // The model prefixes are compared with case, unlike the URL.
        replace_model = replace_model || current_model.starts_with("qwen") ||
                        current_model.starts_with("openai/");
        if (replace_model) f.model = kDefaultGigachatModel;
        f.key_enabled = f.scope_enabled = true;
    } else if (word == "groq") {
        replace_url = replace_url || ollama_port || mentions(lower_url, gigachat_domain);
        // The prefix is narrower than in the branch above: "qwen3-coder:30b" is replaced, but a
        // name such as "qwen/x" is kept.
        replace_model = replace_model || current_model.starts_with("GigaChat") ||
                        current_model.starts_with("qwen3-coder:");
        if (replace_model) f.model = kDefaultGroqModel;
        f.key_enabled = true;
    } else {
        replace_url =
            replace_url || mentions(lower_url, gigachat_domain) || mentions(lower_url, groq_domain);
        replace_model = replace_model || current_model.starts_with("GigaChat") ||
                        current_model.starts_with("openai/");
        if (replace_model) f.model = kDefaultOllamaModel;
        f.context_enabled = true;
    }
    if (replace_url) f.url = default_ai_url(word, endpoints);
    return f;
}

std::optional<std::string> ai_test_problem(std::string_view provider, std::string_view url,
                                           std::string_view model, std::string_view key) {
    // URL and model are checked before the key, so the key message appears only once both are
    // filled in.
    if (is_blank(url) || is_blank(model)) return "Заполните URL и модель.";
    const std::string word = provider_word(provider);
    // Only the two cloud providers need a key; Ollama passes with a blank one.
    if ((word == "gigachat" || word == "groq") && is_blank(key))
        return "Для выбранного облачного AI вставьте API/Authorization Key.";
    return std::nullopt;
}

std::string ai_transport_text(std::string_view provider, const AiEndpoints& endpoints) {
    const std::string word = provider_word(provider);
    if (word == "gigachat") return gigachat_transport_info(endpoints);
    if (word == "groq") return "Groq API (OpenAI-совместимый)";
    return "Ollama API";
}

std::string ai_test_success_text(std::string_view provider, std::string_view model,
                                 std::string_view transport, std::string_view answer) {
    return "Соединение работает.\nПровайдер: " + std::string(provider) +
           "\nМодель: " + std::string(model) + "\nТранспорт: " + std::string(transport) +
           "\nОтвет: " + head_chars(answer, 300);
}

std::string run_ai_test(const AiSettings& settings, const AiEndpoints& endpoints) {
    const std::string provider(trim(settings.provider));
    const std::string url(trim(settings.url));
    const std::string model(trim(settings.model));
    const std::string key(trim(settings.key));
    std::string scope(trim(settings.scope));
    // Done after trimming, so a scope of spaces gets the default as well.
    if (scope.empty()) scope = kDefaultGigachatScope;
    // A failure leaves as an exception from this call, so the success text below is built only
    // when an answer came back.
    const std::string answer = test_ai(provider, url, model, key, 90, scope, endpoints);
    return ai_test_success_text(provider, model, ai_transport_text(provider, endpoints), answer);
}

std::string clean_pasted_key(std::string_view text) {
    std::string out;
    // Trimming handles the ends and the loop handles breaks inside a wrapped key: " ab\r\ncd "
    // becomes "abcd". Spaces inside the key are kept.
    for (char c : trim(text))
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

}  // namespace korvane::desktop
