/*
 * Sends chat requests to Ollama, Groq or GigaChat and brings their answers into one record with
 * provider, content and metrics. ai_chat is the outer layer: it reaches the service through
 * ai_chat_unmasked and masks the caller's key in results and error messages. The service functions
 * check their inputs, build a JSON body and post it, turning transport, HTTP and format failures
 * into KorvaneError. GigaChat needs one more step: the key is exchanged for an access token, which
 * a process-wide cache guarded by token_cache_mutex keeps for later calls. With a proxy set,
 * GigaChat requests leave through separate curl functions instead of http_post.
 */
#include "engine/ai/providers.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "engine/ai/transport.hpp"
#include "engine/core/hash.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

constexpr const char* kTlsMessagePrefix =
    "Не удалось проверить TLS-сертификат GigaChat. Установите сертификаты НУЦ Минцифры в Windows. "
    "Техническая ошибка: ";
constexpr const char* kGroqRateLimitHint =
    "Groq Free Plan имеет лимит токенов в минуту. Подождите до сброса лимита или уменьшите "
    "контекст запроса.";

// ---- GigaChat token cache -------------------------------------------------

struct CachedToken {
    std::string access_token;
    // Unix time in seconds, directly comparable with now_seconds().
    double expires_at = 0.0;
};

std::mutex token_cache_mutex;
// Hold token_cache_mutex while using the returned map. The functions that touch the cache lock it
// themselves, and the mutex is not recursive, so they must not be called with it held. The static
// is built on first use, so it does not depend on the initialisation order of other globals.
std::map<std::string, CachedToken>& token_cache() {
    static std::map<std::string, CachedToken> cache;
    return cache;
}

// Reads the system clock rather than a steady one, because the expires_at of a token is a calendar
// time.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// ---- HTTP(S) through libcurl ------------------------------------------------

struct TransportError {
    std::string text;  // libcurl's description of the failure
    // True when the server's certificate or the CA file was the cause; the GigaChat calls then use
    // kTlsMessagePrefix, which tells the user to install certificates. The struct does not derive
    // from std::exception, so the handlers in ai_chat would miss it: whoever calls http_post has
    // to convert it.
    bool certificate = false;
};

// Error statuses such as 404 arrive as ordinary responses, since http_post does not ask libcurl to
// fail on them; the callers test for status >= 400 themselves.
struct HttpResponse {
    long status = 0;
    std::string body;  // decoded as UTF-8, invalid bytes replaced
};

void ensure_curl_initialised() {
    static std::once_flag once;
    // Global initialisation has to come before the first easy handle and is not thread-safe in
    // every libcurl build, so call_once makes concurrent first requests wait for a single run.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Answers of AI services are a few kilobytes; a body past this size is refused
// instead of being kept in memory and written into the plan.
constexpr std::size_t kMaxBody = 16u << 20;

// libcurl may deliver the body in several pieces, and returning a count other than the one offered
// aborts the transfer. A body of exactly 16777216 bytes still passes; the piece that would go
// beyond that is refused whole.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    if (body->size() + size * count > kMaxBody) return 0;  // curl stops with a write error
    body->append(data, size * count);
    return size * count;
}

// A handshake error counts only when the message mentions a certificate, so an ordinary handshake
// failure does not lead to advice about installing certificates. An unreadable CA file counts as
// well.
bool is_certificate_failure(CURLcode code, std::string_view text) {
    if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
        code == CURLE_SSL_ISSUER_ERROR)
        return true;
    // Some TLS back ends report a rejected certificate as a failed handshake.
    return code == CURLE_SSL_CONNECT_ERROR &&
           to_lower(text).find("certificate") != std::string::npos;
}

// One POST; the body is sent as it stands, the headers in the given order. The
// certificate of an HTTPS server is checked against the system trust store (or
// the configured bundle) together with its host name.
HttpResponse http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                       int timeout, const AiEndpoints& endpoints) {
    ensure_curl_initialised();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw TransportError{"curl_easy_init failed", false};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
    auto add_header = [&](const std::string& line) {
        // curl_slist_append returns the head of the list, which is the old head once the list has
        // entries, or null on failure with the old list intact. So ownership is released only
        // after success; a reset without the release would free the list that was just extended.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) throw TransportError{"out of memory", false};
        list.release();
        list.reset(next);
    };
    for (const auto& [name, value] : headers)
        add_header(name + ": " + value);
    add_header("Expect:");  // no "100-continue" round trip before larger bodies

    std::string received;
    // libcurl writes its message here during the transfer. Starting with zeros lets the error
    // branch recognise that no message was written.
    char error_text[CURL_ERROR_SIZE] = {0};
    // To libcurl a timeout of 0 means no limit, so anything below 1 is treated as one second.
    const long timeout_ms = std::max(1, timeout) * 1000L;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data, so body must outlive curl_easy_perform.
    // The explicit size below spares it a search for a terminating zero.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // Keeps libcurl from using signals for its timeouts, which would be a hazard in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // By default libcurl repeats a POST as a GET after a 301, 302 or 303, so a redirecting address
    // may answer with an error even though the host was reached.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A configured bundle is used as the CA file. Without one, Windows is told to consult its own
    // certificate store, where locally installed root certificates live; other platforms keep
    // libcurl's default.
    if (!endpoints.ca_bundle.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, endpoints.ca_bundle.c_str());
    } else {
#ifdef _WIN32
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    }

    CURLcode code = curl_easy_perform(h);
    // Recognises the refusal made by collect_body. The rejected piece was not appended, so
    // received can be below the limit, but by less than one piece, and a piece holds at most
    // CURL_MAX_WRITE_SIZE bytes. Other write errors fall through to the general branch.
    if (code == CURLE_WRITE_ERROR && received.size() + CURL_MAX_WRITE_SIZE > kMaxBody) {
        throw TransportError{
            "ответ сервиса больше " + std::to_string(kMaxBody >> 20) + " МБ и отклонен", false};
    }
    if (code != CURLE_OK) {
        // libcurl does not write a detailed message for every failure; the generic text for the
        // code fills in. It is sanitised because it becomes part of messages that must be valid
        // UTF-8.
        std::string text = error_text[0] ? std::string(error_text) : curl_easy_strerror(code);
        text = utf8_sanitize(text);
        throw TransportError{text, is_certificate_failure(code, text)};
    }
    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = utf8_sanitize(received);
    return response;
}

std::string rstrip_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return std::string(s);
}

std::string remove_suffix(std::string s, std::string_view suffix) {
    if (ends_with(s, suffix)) s.resize(s.size() - suffix.size());
    return s;
}

// A parsed JSON body, or nothing when the text is not JSON.
std::optional<Record> parse_body(const std::string& body) {
    // A parse error becomes an empty optional, so that each caller can throw its own message with
    // the service's name and the start of the body.
    try {
        return parse_json(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Also accepts a number written as text, provided strtod consumes all of it: " 1700000000 " gives
// a value, "12 min" gives none. The check for empty text is needed because strtod stops at once on
// it and the result would pass as 0.
std::optional<double> number_from(const Record& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        std::string text(trim(v.get_ref<const std::string&>()));
        if (text.empty()) return std::nullopt;
        char* end = nullptr;
        double d = std::strtod(text.c_str(), &end);
        if (end && *end == '\0') return d;
    }
    return std::nullopt;
}

// The content of an OpenAI-style answer: choices[0].message.content.
std::string completion_content(const Record& answer) {
    // A missing member or an empty choices list yields an empty string rather than an exception,
    // so an answer of an unexpected shape looks like one without content.
    const Record* choices = rec::find(answer, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return {};
    const Record* message = rec::find((*choices)[0], "message");
    return message ? rec::text(*message, "content") : std::string();
}

// A value of the service's envelope as it is kept: numbers and booleans as
// they are, strings cut to 200 bytes, anything else dropped.
std::optional<Record> envelope_scalar(const Record& v) {
    if (v.is_number() || v.is_boolean()) return v;
    // head_chars counts code points, so 200 Cyrillic letters are kept whole and take 400 bytes.
    if (v.is_string()) return Record(utf8_sanitize(head_chars(v.get<std::string>(), 200)));
    return std::nullopt;
}

// The token counts of the answer: the scalar members of `usage` only.
Record usage_metrics(const Record& answer) {
    Record metrics = Record::object();
    const Record* usage = rec::find(answer, "usage");
    if (!usage || !usage->is_object()) return metrics;
    Record kept = Record::object();
    for (const auto& [key, value] : usage->items()) {
        // Bounds what a service can add to the record: at most 32 members, with keys cut to 64
        // bytes. Nested values are left out, so {"total_tokens": 12, "details": {}} keeps just the
        // first member; when nothing is kept, metrics has no usage member at all.
        if (kept.size() >= 32) break;
        if (auto v = envelope_scalar(value)) kept[key.substr(0, 64)] = std::move(*v);
    }
    if (!kept.empty()) metrics["usage"] = std::move(kept);
    return metrics;
}

}  // namespace

Record chat_message(std::string_view role, std::string_view content) {
    Record m = Record::object();
    m["role"] = std::string(role);
    m["content"] = std::string(content);
    return m;
}

// Folds aliases onto the names that the rest of the code compares with: " GroqCloud " becomes
// "groq". A new name returned here also needs its own branch in ai_chat_unmasked, where anything
// but ollama and groq is handled as GigaChat.
std::optional<std::string> known_ai_provider(std::string_view provider) {
    const std::string name = to_lower(trim(provider));
    if (name == "gigachat" || name == "giga" || name == "гигачат") return "gigachat";
    if (name == "ollama") return "ollama";
    if (name == "groq" || name == "groqcloud") return "groq";
    return std::nullopt;
}

std::string normalize_ai_provider(std::string_view provider) {
    if (auto name = known_ai_provider(provider)) return *name;
    throw KorvaneError("Неизвестный AI provider: " + std::string(provider));
}

bool ai_provider_needs_key(std::string_view provider) {
    // An unknown provider gives false here, the same as ollama, and does not throw.
    const auto name = known_ai_provider(provider);
    return name && *name != "ollama";
}

std::string mask_secret(std::string text, std::string_view secret) {
    const std::string_view s = trim(secret);
    // An empty secret must leave at this point: find would match it at every position and the loop
    // would keep inserting asterisks.
    if (s.empty()) return text;
    // The search resumes after the three asterisks just written; otherwise a secret consisting of
    // "*" would be found in its own replacement forever. With secret "ab", "xabab" becomes
    // "x***ab" and then "x******".
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3))
        text.replace(at, s.size(), "***");
    return text;
}

std::string normalize_ai_url(std::string_view url) {
    // Trailing slashes go first, so "host/" and "host" both give "host/api/chat", and a complete
    // address is recognised even when it ends in a slash.
    std::string base = rstrip_slashes(trim(url));
    if (base.empty()) throw KorvaneError("AI URL не заполнен.");
    if (ends_with(base, "/api/chat")) return base;
    return base + "/api/chat";
}

std::string normalize_gigachat_base_url(std::string_view url, const AiEndpoints& endpoints) {
    std::string_view given = trim(url);
    if (given.empty()) given = trim(endpoints.gigachat_api_base);
    // Reduces whatever form the user entered to the part before the version:
    // "host/v1/chat/completions", "host/v1/" and "host" all give "host". gigachat_chat appends the
    // full path again, so a version left in place would appear twice.
    std::string base = rstrip_slashes(given);
    base = remove_suffix(base, "/v1/chat/completions");
    base = remove_suffix(base, "/v1");
    return rstrip_slashes(base);
}

std::string normalize_groq_base_url(std::string_view url, const AiEndpoints& endpoints) {
    const std::string origin = rstrip_slashes(trim(endpoints.groq_api_origin));
    std::string_view given = trim(url);
    // Unlike the GigaChat variant, the result keeps its version path:
    // "host/openai/v1/chat/completions" becomes "host/openai/v1", and groq_chat adds just the last
    // part.
    std::string base = given.empty() ? origin + "/openai/v1" : rstrip_slashes(given);
    if (ends_with(base, "/chat/completions"))
        base = rstrip_slashes(remove_suffix(base, "/chat/completions"));
    // A bare origin lacks the API path and gets it here. Both sides are lowered because host names
    // ignore case; any other base, such as that of a compatible server, stays as entered.
    if (to_lower(base) == to_lower(origin)) base += "/openai/v1";
    return base;
}

Record ollama_chat(std::string_view url, std::string_view model, const Record& messages,
                   int timeout, const Record& options, bool json_format) {
    const std::string endpoint = normalize_ai_url(url);
    const std::string model_name(trim(model));
    if (model_name.empty()) throw KorvaneError("AI model не заполнена.");

    Record body = Record::object();
    body["model"] = model_name;
    body["messages"] = messages;
    // Without this Ollama streams its answer as one JSON object per line, which parse_body could
    // not read as a single value.
    body["stream"] = false;
    if (options.is_object() && !options.empty()) body["options"] = options;
    if (json_format) body["format"] = "json";

    HttpResponse response;
    try {
        response = http_post(endpoint, {{"Content-Type", "application/json"}}, dump_json(body, -1),
                             timeout, AiEndpoints{});
    } catch (const TransportError& e) {
        throw KorvaneError("Не удалось обратиться к Ollama: " + e.text);
    }
    if (response.status >= 400)
        throw KorvaneError("Ollama HTTP " + std::to_string(response.status) + ": " +
                           head_chars(response.body, 1000));
    auto answer = parse_body(response.body);
    if (!answer) throw KorvaneError("Ollama вернул не JSON: " + head_chars(response.body, 1000));
    return *answer;
}

std::string gigachat_access_token(std::string_view auth_key, std::string_view scope, int timeout,
                                  const AiEndpoints& endpoints) {
    const std::string proxy = gigachat_proxy(endpoints);
    const std::string key(trim(auth_key));
    if (key.empty()) throw KorvaneError("Ключ авторизации GigaChat не заполнен.");
    // The trimmed key goes into the cache key, as in gigachat_cached_token_expiry; if one of them
    // skipped the trim, the two would look up different entries.
    const std::string cache_key = gigachat_cache_key(scope, key);
    // A cached token avoids the request on both the direct and the proxy route. No lock is held
    // during the request, so two threads that miss at the same time both fetch a token, and the
    // later store replaces the earlier one.
    if (auto cached = cached_gigachat_token(cache_key)) return *cached;
    if (!proxy.empty())
        return gigachat_access_token_curl(key, scope, timeout, proxy, cache_key, endpoints);

    HttpResponse response;
    try {
        response = http_post(endpoints.gigachat_oauth_url, gigachat_token_headers(key),
                             gigachat_token_form(scope), timeout, endpoints);
    } catch (const TransportError& e) {
        if (e.certificate) throw KorvaneError(kTlsMessagePrefix + e.text);
        throw KorvaneError("Не удалось получить токен GigaChat: " + e.text);
    }
    if (response.status >= 400)
        throw KorvaneError("GigaChat OAuth HTTP " + std::to_string(response.status) + ": " +
                           head_chars(response.body, 1200));
    return store_gigachat_token_answer(cache_key, response.body);
}

Record gigachat_chat(std::string_view url, std::string_view model, std::string_view auth_key,
                     const Record& messages, int timeout, double temperature,
                     std::string_view scope, const AiEndpoints& endpoints) {
    const std::string endpoint =
        normalize_gigachat_base_url(url, endpoints) + "/v1/chat/completions";
    const std::string model_name(trim(model));
    if (model_name.empty()) throw KorvaneError("Модель GigaChat не заполнена.");
    const std::string proxy = gigachat_proxy(endpoints);
    // The token exchange gets at most 90 seconds: a chat timeout of 300 gives 90, one of 30 stays
    // 30. The chat request that follows still has the full timeout.
    const std::string token =
        gigachat_access_token(auth_key, scope, std::min(timeout, 90), endpoints);
    const std::string body = gigachat_chat_body(model_name, messages, temperature);
    // The access token is a secret like the key: a service that echoes it
    // back must not put it into a message, the plan or an AI file.
    auto masked = [&token](std::string text) { return mask_secret(std::move(text), token); };
    Record answer;
    try {
        // The lambda is called at once, so that the proxy and the direct route share the handler
        // below and a KorvaneError from either has the token masked before it travels on.
        answer = [&] {
            if (!proxy.empty()) return gigachat_chat_curl(endpoint, body, token, timeout, proxy);
            HttpResponse response;
            try {
                response = http_post(endpoint,
                                     {{"Content-Type", "application/json"},
                                      {"Accept", "application/json"},
                                      {"Authorization", "Bearer " + token}},
                                     body, timeout, endpoints);
            } catch (const TransportError& e) {
                if (e.certificate) throw KorvaneError(kTlsMessagePrefix + e.text);
                throw KorvaneError("Не удалось обратиться к GigaChat: " + e.text);
            }
            if (response.status >= 400)
                throw KorvaneError("GigaChat HTTP " + std::to_string(response.status) + ": " +
                                   head_chars(response.body, 1600));
            auto parsed = parse_body(response.body);
            if (!parsed)
                throw KorvaneError("GigaChat вернул не JSON: " + head_chars(response.body, 1600));
            return *parsed;
        }();
    } catch (const KorvaneError& e) {
        throw KorvaneError(masked(e.what()));
    }
    // The answer is searched in its serialised form, which covers members at any depth. It is
    // parsed again only when something was replaced; asterisks need no escaping inside a JSON
    // string.
    const std::string text = dump_json(answer, -1);
    if (const std::string masked_text = masked(text); masked_text != text)
        answer = parse_json(masked_text);
    return answer;
}

Record groq_chat(std::string_view url, std::string_view model, std::string_view api_key,
                 const Record& messages, int timeout, double temperature, bool json_mode,
                 const AiEndpoints& endpoints) {
    const std::string endpoint = normalize_groq_base_url(url, endpoints) + "/chat/completions";
    const std::string model_name(trim(model));
    const std::string key(trim(api_key));
    if (model_name.empty()) throw KorvaneError("Модель Groq не заполнена.");
    if (key.empty()) throw KorvaneError("API Key Groq не заполнен.");

    // The key travels in the Authorization header and not in this body, and both name and key are
    // checked before any request is made.
    Record body = Record::object();
    body["model"] = model_name;
    body["messages"] = messages;
    body["stream"] = false;
    body["temperature"] = temperature;
    if (json_mode) body["response_format"] = Record{{"type", "json_object"}};

    HttpResponse response;
    try {
        response = http_post(endpoint,
                             {{"Content-Type", "application/json"},
                              {"Accept", "application/json"},
                              {"Authorization", "Bearer " + key},
                              {"User-Agent", std::string("Korvane/") + kVersion}},
                             dump_json(body, -1), timeout, endpoints);
    } catch (const TransportError& e) {
        throw KorvaneError("Не удалось обратиться к Groq: " + e.text);
    }
    if (response.status >= 400) {
        std::string message =
            "Groq HTTP " + std::to_string(response.status) + ": " + head_chars(response.body, 1800);
        if (response.status == 429) message += std::string("\n") + kGroqRateLimitHint;
        throw KorvaneError(message);
    }
    auto answer = parse_body(response.body);
    if (!answer) throw KorvaneError("Groq вернул не JSON: " + head_chars(response.body, 1600));
    return *answer;
}

namespace {

// Declared ahead so that ai_chat can call it. Its result and its exceptions may still contain the
// key, so callers should go through ai_chat.
Record ai_chat_unmasked(std::string_view provider, std::string_view url, std::string_view model,
                        const Record& messages, const AiChatOptions& options);

}  // namespace

Record ai_chat(std::string_view provider, std::string_view url, std::string_view model,
               const Record& messages, const AiChatOptions& options) {
    Record result;
    try {
        result = ai_chat_unmasked(provider, url, model, messages, options);
    } catch (const KorvaneError& e) {
        throw KorvaneError(mask_secret(e.what(), options.key));
    } catch (const std::exception& e) {
        // Other standard exceptions, such as one from the JSON library, are converted too, so
        // callers of ai_chat handle KorvaneError alone and see the key masked in either case.
        throw KorvaneError(mask_secret(e.what(), options.key));
    }
    // The test for an empty key comes first because find matches empty text in any string, and
    // every keyless Ollama answer would then be parsed a second time for nothing.
    if (!trim(options.key).empty() &&
        dump_json(result, -1).find(trim(options.key)) != std::string::npos) {
        result = parse_json(mask_secret(dump_json(result, -1), options.key));
    }
    return result;
}

namespace {

Record ai_chat_unmasked(std::string_view provider, std::string_view url, std::string_view model,
                        const Record& messages, const AiChatOptions& options) {
    // An unknown provider throws here, before any request. Afterwards name is one of three values,
    // which is why the last branch needs no test.
    const std::string name = normalize_ai_provider(provider);
    std::string content;
    Record metrics = Record::object();
    if (name == "ollama") {
        Record ollama_options = Record::object();
        ollama_options["temperature"] = options.temperature;
        // Zero or a negative size leaves num_ctx out, and Ollama then uses its own setting for the
        // model.
        if (options.ollama_num_ctx > 0) ollama_options["num_ctx"] = options.ollama_num_ctx;
        Record answer =
            ollama_chat(url, model, messages, options.timeout, ollama_options, options.json_mode);
        if (const Record* message = rec::find(answer, "message")) {
            content = rec::text(*message, "content");
            // Reasoning models may put their text in the thinking field; it is used only when
            // content is empty, so a normal answer wins.
            if (content.empty()) content = rec::text(*message, "thinking");
        }
        for (const char* key :
             {"total_duration", "load_duration", "prompt_eval_count", "prompt_eval_duration",
              "eval_count", "eval_duration", "done_reason"}) {
            const Record* v = rec::find(answer, key);
            if (!v) continue;
            // Ollama reports its counters at the top level of the answer, so they land directly in
            // metrics, while the other two services get them nested under usage.
            if (auto kept = envelope_scalar(*v)) metrics[key] = std::move(*kept);
        }
    } else if (name == "groq") {
        Record answer = groq_chat(url, model, options.key, messages, options.timeout,
                                  options.temperature, options.json_mode, options.endpoints);
        content = completion_content(answer);
        metrics = usage_metrics(answer);
    } else {
        // json_mode is not passed on for GigaChat, so its answer may come as free text even when
        // JSON was asked for.
        Record answer = gigachat_chat(url, model, options.key, messages, options.timeout,
                                      options.temperature, options.scope, options.endpoints);
        content = completion_content(answer);
        metrics = usage_metrics(answer);
    }
    Record result = Record::object();
    result["provider"] = name;
    result["content"] = std::string(trim(content));
    result["metrics"] = std::move(metrics);
    return result;
}

}  // namespace

std::string test_ai(std::string_view provider, std::string_view url, std::string_view model,
                    std::string_view key, int timeout, std::string_view scope,
                    const AiEndpoints& endpoints) {
    AiChatOptions options;
    options.key = std::string(key);
    options.timeout = timeout;
    options.temperature = 0.0;
    options.scope = std::string(scope);
    options.endpoints = endpoints;
    Record messages = Record::array({chat_message("user", "Ответь только словом OK")});
    Record result = ai_chat(provider, url, model, messages, options);
    std::string content = result["content"].get<std::string>();
    // Any failure has already thrown inside ai_chat, so reaching this line means that the service
    // answered; an empty reply therefore counts as a success.
    return content.empty() ? "OK" : content;
}

std::optional<double> gigachat_cached_token_expiry(std::string_view auth_key,
                                                   std::string_view scope) {
    // Only looks into the cache and makes no request. The time returned may already have passed,
    // since expired entries stay until a new token replaces them or the cache is cleared.
    const std::string cache_key = gigachat_cache_key(scope, trim(auth_key));
    std::lock_guard<std::mutex> lock(token_cache_mutex);
    auto it = token_cache().find(cache_key);
    if (it == token_cache().end()) return std::nullopt;
    return it->second.expires_at;
}

void clear_gigachat_token_cache() {
    std::lock_guard<std::mutex> lock(token_cache_mutex);
    token_cache().clear();
}

std::string gigachat_cache_key(std::string_view scope, std::string_view auth_key) {
    std::string material(scope);
    // The zero byte separates the parts: without it scope "ab" with key "c" and scope "a" with key
    // "bc" would share one entry. Hashing keeps the key itself out of the map.
    material.push_back('\0');
    material.append(auth_key);
    return sha256_hex(material);
}

std::optional<std::string> cached_gigachat_token(const std::string& cache_key) {
    std::lock_guard<std::mutex> lock(token_cache_mutex);
    auto it = token_cache().find(cache_key);
    // A token with 60 seconds or less to live counts as missing, so that it does not expire
    // between this check and its use in a request.
    if (it == token_cache().end() || it->second.expires_at - now_seconds() <= 60.0)
        return std::nullopt;
    return it->second.access_token;
}

std::string store_gigachat_token_answer(const std::string& cache_key, const std::string& body) {
    auto answer = parse_body(body);
    if (!answer) throw KorvaneError("GigaChat OAuth вернул не JSON: " + head_chars(body, 1200));
    const std::string token(trim(rec::text(*answer, "access_token")));
    if (token.empty())
        throw KorvaneError("GigaChat OAuth не вернул access_token: " + head_chars(body, 1200));

    const double now = now_seconds();
    std::optional<double> expires_at;
    if (const Record* v = rec::find(*answer, "expires_at"); v && !v->is_boolean())
        expires_at = number_from(*v);
    // The service may give the time in milliseconds. Anything above ten thousand million is taken
    // as such: 1700000000000 becomes 1700000000 seconds.
    if (expires_at && *expires_at > 10'000'000'000.0) *expires_at /= 1000.0;
    // A missing, unreadable or too early time is replaced by 25 minutes from now. Kept as it is, a
    // time in the past would make cached_gigachat_token reject the entry and force a new token for
    // each chat.
    if (!expires_at || *expires_at < now + 60.0) expires_at = now + 1500.0;

    // The lock is taken only after parsing and checking, so it covers just the map write, and an
    // invalid answer leaves an existing entry untouched.
    std::lock_guard<std::mutex> lock(token_cache_mutex);
    token_cache()[cache_key] = CachedToken{token, *expires_at};
    return token;
}

std::string gigachat_token_form(std::string_view scope) {
    // application/x-www-form-urlencoded: unreserved characters stay, space is "+".
    static const char* hex = "0123456789ABCDEF";
    std::string out = "scope=";
    // The unsigned type matters: bytes of non-ASCII letters would be negative as a signed char and
    // c >> 4 would index before the table. "A B/C" becomes "scope=A+B%2FC", the slash being 0x2F
    // with the digits 2 and 15.
    for (unsigned char c : scope) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

HttpHeaders gigachat_token_headers(std::string_view auth_key) {
    // RqUID gets a new identifier on each call, so build the headers per request and do not reuse
    // them. The key follows "Basic " unencoded, so it must already be in encoded form.
    return {{"Content-Type", "application/x-www-form-urlencoded"},
            {"Accept", "application/json"},
            {"RqUID", uuid4()},
            {"Authorization", "Basic " + std::string(auth_key)}};
}

// One body serves both routes: gigachat_chat hands the same text to http_post or to the proxy
// variant, so a change here affects the two alike.
std::string gigachat_chat_body(std::string_view model, const Record& messages, double temperature) {
    Record body = Record::object();
    body["model"] = std::string(model);
    body["messages"] = messages;
    body["stream"] = false;
    body["temperature"] = temperature;
    return dump_json(body, -1);
}

// Counts code points, not bytes, so an excerpt for an error message does not end in half a letter.
// A text shorter than n comes back whole.
std::string head_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < n && pos < text.size(); ++count)
        utf8_next(text, pos);
    return std::string(text.substr(0, pos));
}

}  // namespace korvane
