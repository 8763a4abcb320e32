// The AI chat clients against a loopback server that imitates the GigaChat
// OAuth and chat endpoints, the Groq (OpenAI-style) chat completions and the
// Ollama chat API. Every exchange is a real HTTP request on 127.0.0.1.
#include "engine/ai/providers.hpp"

#include <gtest/gtest.h>

#include <httplib.h>
#include "tests/test_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/regex.hpp"
#include "tests/ai_test_server.hpp"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

using testing::clear_proxy_environment;
using testing::closed_port;
using testing::epoch_seconds;
using testing::FakeAiServer;
using testing::Reply;

const Record kMessages = Record::array(
    {chat_message("system", "Ты ревьюер."), chat_message("user", "Сравни «ДО» и «ПОСЛЕ»")});

class AiProvidersTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { clear_proxy_environment(); }
    void SetUp() override {
        clear_gigachat_token_cache();
        endpoints.gigachat_api_base = server.origin() + "/api";
        endpoints.gigachat_oauth_url = server.origin() + "/api/v2/oauth";
        endpoints.groq_api_origin = server.origin();
        endpoints.system_proxy = [] { return std::string(); };
    }

    AiChatOptions options(const std::string& key = kKey) const {
        AiChatOptions o;
        o.key = key;
        o.timeout = 5;
        o.endpoints = endpoints;
        return o;
    }
    Record gigachat(const AiChatOptions& o) {
        return ai_chat("GigaChat", server.origin() + "/api", "GigaChat-2-Pro", kMessages, o);
    }
    Record groq(const AiChatOptions& o) {
        return ai_chat("groq", server.origin(), "openai/gpt-oss-120b", kMessages, o);
    }
    Record ollama(const AiChatOptions& o) {
        return ai_chat("ollama", server.origin(), "qwen3-coder:30b", kMessages, o);
    }

    static constexpr const char* kKey = "S3cr3t-Authorization-Key==";
    FakeAiServer server;
    AiEndpoints endpoints;
};

std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const KorvaneError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(AiProviderNames, NormalisesKnownNamesAndRejectsOthers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GigaChat", "gigachat"}, {"giga", "gigachat"},      {"ГИГАЧАТ", "gigachat"},
        {" Ollama ", "ollama"},   {"\tgroqcloud  ", "groq"}, {"GROQ", "groq"}};
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(normalize_ai_provider(given), expected) << given;
        // The key rule follows the same aliases: every provider but Ollama needs one.
        EXPECT_EQ(ai_provider_needs_key(given), expected != "ollama") << given;
    }
    EXPECT_FALSE(ai_provider_needs_key("openai"));
    EXPECT_EQ(error_of([] { normalize_ai_provider(" openai "); }),
              "Неизвестный AI provider:  openai ");
    EXPECT_EQ(error_of([] { normalize_ai_provider(""); }), "Неизвестный AI provider: ");
}

TEST(SecretMasking, EveryOccurrenceOfTheTrimmedSecret) {
    struct Case {
        const char* text;
        const char* secret;
        const char* masked;
    };
    const Case cases[] = {
        {"Bearer abc123 and abc123", " abc123\n", "Bearer *** and ***"},
        {"abcabcabc", "abc", "*********"},
        {"key k in text", "k", "***ey *** in text"},
        {"nothing here", "", "nothing here"},
        {"nothing here", "   ", "nothing here"},
        // A secret that holds the mask itself cannot loop forever.
        {"x***y", "*", "x*********y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_secret(c.text, c.secret), c.masked) << c.text;
}

TEST(AiProviderUrls, AcceptBaseOrFullEndpoint) {
    EXPECT_EQ(normalize_ai_url(" http://gpu-box:11434/ "), "http://gpu-box:11434/api/chat");
    EXPECT_EQ(normalize_ai_url("http://gpu-box:11434/api/chat/"), "http://gpu-box:11434/api/chat");
    EXPECT_EQ(error_of([] { normalize_ai_url(" / "); }), "AI URL не заполнен.");

    AiEndpoints ep;
    ep.gigachat_api_base = "https://giga.example/api";
    ep.groq_api_origin = "https://groq.example";
    for (const char* url : {"https://giga.example/api", "https://giga.example/api/",
                            "https://giga.example/api/v1", "https://giga.example/api/v1/",
                            " https://giga.example/api/v1/chat/completions/ ", "", "  "})
        EXPECT_EQ(normalize_gigachat_base_url(url, ep), "https://giga.example/api") << url;
    for (const char* url : {"https://groq.example/openai/v1", "https://groq.example/openai/v1/",
                            "https://groq.example/openai/v1/chat/completions",
                            "https://groq.example/openai/v1//chat/completions/",
                            "https://groq.example", "https://groq.example/", ""})
        EXPECT_EQ(normalize_groq_base_url(url, ep), "https://groq.example/openai/v1") << url;
    // A path of its own is kept: a proxy in front of Groq, say.
    EXPECT_EQ(normalize_groq_base_url("https://gw.example/groq/", ep), "https://gw.example/groq");
    // The public hosts are the defaults.
    EXPECT_EQ(normalize_gigachat_base_url(""), "https://gigachat.devices.sberbank.ru/api");
    EXPECT_EQ(normalize_groq_base_url("https://api.groq.com"), "https://api.groq.com/openai/v1");
}

TEST_F(AiProvidersTest, InputIsValidatedBeforeAnyRequest) {
    struct Case {
        const char* provider;
        const char* url;
        const char* model;
        const char* key;
        const char* message;
    };
    const std::string origin = server.origin();
    const std::vector<Case> cases = {
        {"openai", "", "m", "k", "Неизвестный AI provider: openai"},
        {"ollama", "  ", "m", "", "AI URL не заполнен."},
        {"ollama", origin.c_str(), " ", "", "AI model не заполнена."},
        {"gigachat", origin.c_str(), "\t", "k", "Модель GigaChat не заполнена."},
        {"gigachat", origin.c_str(), "GigaChat", "  ", "Ключ авторизации GigaChat не заполнен."},
        {"groq", origin.c_str(), " ", " ", "Модель Groq не заполнена."},
        {"groq", origin.c_str(), "llama", " ", "API Key Groq не заполнен."},
    };
    for (const auto& c : cases) {
        AiChatOptions o = options(c.key);
        EXPECT_EQ(error_of([&] { ai_chat(c.provider, c.url, c.model, kMessages, o); }), c.message)
            << c.provider << " / " << c.model;
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AiProvidersTest, OllamaRequestAndAnswer) {
    AiChatOptions o = options("");
    o.temperature = 0.25;
    Record plain = ollama(o);
    o.ollama_num_ctx = 24576;
    o.json_mode = true;
    ollama(o);

    auto seen = server.requests("/api/chat");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].has_header("Authorization"));
    // Non-ASCII text travels as UTF-8, not as \u escapes.
    EXPECT_NE(seen[0].body.find("Сравни «ДО» и «ПОСЛЕ»"), std::string::npos);
    EXPECT_EQ(Record::parse(seen[0].body).dump(), Record({{"model", "qwen3-coder:30b"},
                                                          {"messages", kMessages},
                                                          {"stream", false},
                                                          {"options", {{"temperature", 0.25}}}})
                                                      .dump());
    EXPECT_EQ(Record::parse(seen[1].body).dump(),
              Record({{"model", "qwen3-coder:30b"},
                      {"messages", kMessages},
                      {"stream", false},
                      {"options", {{"temperature", 0.25}, {"num_ctx", 24576}}},
                      {"format", "json"}})
                  .dump());

    // Metrics in their fixed order, null values left out.
    EXPECT_EQ(plain.dump(),
              Record({{"provider", "ollama"},
                      {"content", "ollama answer"},
                      {"metrics",
                       {{"total_duration", 123456}, {"eval_count", 5}, {"done_reason", "stop"}}}})
                  .dump());
}

TEST_F(AiProvidersTest, OllamaContentFallsBackToThinking) {
    const std::vector<std::pair<Record, std::string>> cases = {
        {{{"message", {{"content", ""}, {"thinking", "  думаю: OK \n"}}}}, "думаю: OK"},
        {{{"message", {{"thinking", "only thinking"}}}}, "only thinking"},
        {{{"message", {{"content", "  "}, {"thinking", "ignored"}}}}, ""},
        {{{"message", {{"role", "assistant"}}}}, ""},
        {{{"done", true}}, ""},
        {Record::array({1, 2}), ""},
    };
    for (const auto& [answer, content] : cases) {
        server.respond("/api/chat", Reply{200, answer.dump()});
        Record result = ollama(options(""));
        EXPECT_EQ(result["content"], content) << answer.dump();
        EXPECT_EQ(result["metrics"], Record::object());
    }
}

TEST_F(AiProvidersTest, GigaChatTokenRequestAndChat) {
    AiChatOptions o = options("  " + std::string(kKey) + " ");
    o.temperature = 0.0;
    Record result = gigachat(o);
    EXPECT_EQ(result.dump(),
              Record({{"provider", "gigachat"},
                      {"content", "Ответ GigaChat"},
                      {"metrics", {{"usage", {{"prompt_tokens", 12}, {"total_tokens", 20}}}}}})
                  .dump());

    auto token = server.requests("/api/v2/oauth");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].body, "scope=GIGACHAT_API_PERS");
    EXPECT_EQ(token[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(token[0].header("Accept"), "application/json");
    // The key is the credential the service issued: sent as entered, trimmed.
    EXPECT_EQ(token[0].header("Authorization"), std::string("Basic ") + kKey);
    EXPECT_FALSE(token[0].has_header("User-Agent"));

    auto chat = server.requests("/api/v1/chat/completions");
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].header("Authorization"), "Bearer tok-GIGACHAT_API_PERS-1");
    EXPECT_EQ(chat[0].header("Content-Type"), "application/json");
    EXPECT_EQ(chat[0].header("Accept"), "application/json");
    EXPECT_EQ(Record::parse(chat[0].body).dump(), Record({{"model", "GigaChat-2-Pro"},
                                                          {"messages", kMessages},
                                                          {"stream", false},
                                                          {"temperature", 0.0}})
                                                      .dump());

    // A scope with characters outside the unreserved set is form-encoded.
    gigachat_access_token(kKey, "GIGACHAT API+CORP", 5, endpoints);
    EXPECT_EQ(server.requests("/api/v2/oauth").back().body, "scope=GIGACHAT+API%2BCORP");
}

TEST_F(AiProvidersTest, EveryTokenRequestCarriesAFreshUuid) {
    const Regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (const char* scope : {"GIGACHAT_API_PERS", "GIGACHAT_API_B2B", "GIGACHAT_API_CORP"})
        gigachat_access_token(kKey, scope, 5, endpoints);
    for (const auto& req : server.requests("/api/v2/oauth")) {
        EXPECT_TRUE(uuid4.fullmatch(req.header("RqUID"))) << req.header("RqUID");
        ids.insert(req.header("RqUID"));
    }
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(AiProvidersTest, TokenCacheAvoidsRepeatedOAuthRequests) {
    AiChatOptions o = options();
    gigachat(o);
    gigachat(o);
    EXPECT_EQ(server.requests("/api/v2/oauth").size(), 1u);
    EXPECT_EQ(server.requests("/api/v1/chat/completions").size(), 2u);
    EXPECT_EQ(server.requests("/api/v1/chat/completions")[1].header("Authorization"),
              "Bearer tok-GIGACHAT_API_PERS-1");

    o.scope = "GIGACHAT_API_CORP";  // another scope: another token
    gigachat(o);
    o.key = "another-key";  // another key, same scope: another token
    gigachat(o);
    EXPECT_EQ(server.requests("/api/v2/oauth").size(), 3u);
    EXPECT_EQ(server.requests("/api/v1/chat/completions")[3].header("Authorization"),
              "Bearer tok-GIGACHAT_API_CORP-3");

    // The service rejecting a token does not drop it from the cache.
    server.respond("/api/v1/chat/completions", Reply{401, "token expired", "text/plain"});
    EXPECT_EQ(error_of([&] { gigachat(o); }), "GigaChat HTTP 401: token expired");
    EXPECT_EQ(error_of([&] { gigachat(o); }), "GigaChat HTTP 401: token expired");
    EXPECT_EQ(server.requests("/api/v2/oauth").size(), 3u);
}

TEST_F(AiProvidersTest, TokenExpiryReadsSecondsMillisecondsOrDefaults) {
    const double now = epoch_seconds();
    struct Case {
        const char* name;
        Record expires_at;  // null: absent
        double expected_from_now;
    };
    const std::vector<Case> cases = {
        {"seconds", static_cast<long long>(now) + 3600, 3600},
        {"milliseconds", static_cast<long long>(now * 1000) + 7'200'000, 7200},
        {"absent", nullptr, 1500},
        {"too soon", static_cast<long long>(now) + 30, 1500},
        {"in the past (ms)", static_cast<long long>(now * 1000) - 5000, 1500},
        {"not a number", "soon", 1500},
        {"numeric text", std::to_string(static_cast<long long>(now) + 900), 900},
    };
    int n = 0;
    for (const auto& c : cases) {
        Record answer = {{"access_token", "tok"}};
        if (!c.expires_at.is_null()) answer["expires_at"] = c.expires_at;
        server.respond("/api/v2/oauth", Reply{200, answer.dump()});
        const std::string key = "key-" + std::to_string(++n);
        EXPECT_EQ(gigachat_access_token(key, kDefaultGigachatScope, 5, endpoints), "tok");
        auto expiry = gigachat_cached_token_expiry(key, kDefaultGigachatScope);
        ASSERT_TRUE(expiry.has_value()) << c.name;
        EXPECT_NEAR(*expiry - now, c.expected_from_now, 5.0) << c.name;
    }
}

TEST_F(AiProvidersTest, FailedTokenAnswersAreNotCached) {
    const std::vector<std::pair<Reply, std::string>> cases = {
        {Reply{200, R"({"error":"bad scope"})"},
         R"(GigaChat OAuth не вернул access_token: {"error":"bad scope"})"},
        {Reply{200, R"({"access_token":"  "})"},
         R"(GigaChat OAuth не вернул access_token: {"access_token":"  "})"},
        {Reply{401, R"({"code":6,"message":"credentials doesn't match db data"})"},
         R"(GigaChat OAuth HTTP 401: {"code":6,"message":"credentials doesn't match db data"})"},
    };
    for (const auto& [reply, message] : cases) {
        server.respond("/api/v2/oauth", reply);
        EXPECT_EQ(error_of([&] { gigachat(options()); }), message);
        EXPECT_FALSE(gigachat_cached_token_expiry(kKey, kDefaultGigachatScope).has_value());
    }
    EXPECT_TRUE(server.requests("/api/v1/chat/completions").empty());
}

TEST_F(AiProvidersTest, GroqRequestAndAnswer) {
    AiChatOptions o = options(" gsk_live_key ");
    o.temperature = 0.0;
    o.json_mode = true;
    Record result = groq(o);
    EXPECT_EQ(result.dump(), Record({{"provider", "groq"},
                                     {"content", "groq answer"},
                                     {"metrics", {{"usage", {{"total_tokens", 9}}}}}})
                                 .dump());
    o.json_mode = false;
    groq(o);

    auto seen = server.requests("/openai/v1/chat/completions");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer gsk_live_key");
    EXPECT_EQ(seen[0].header("User-Agent"), std::string("Korvane/") + kVersion);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    EXPECT_EQ(Record::parse(seen[0].body).dump(),
              Record({{"model", "openai/gpt-oss-120b"},
                      {"messages", kMessages},
                      {"stream", false},
                      {"temperature", 0.0},
                      {"response_format", {{"type", "json_object"}}}})
                  .dump());
    EXPECT_FALSE(Record::parse(seen[1].body).contains("response_format"));
    EXPECT_TRUE(server.requests("/api/v2/oauth").empty());
}

TEST_F(AiProvidersTest, MissingAnswerFieldsGiveEmptyContent) {
    const std::vector<Record> answers = {
        {{"choices", Record::array()}, {"usage", Record::object()}},
        {{"choices", {{{"message", {{"role", "assistant"}}}}}}, {"usage", nullptr}},
        {{"id", "x"}},
    };
    for (const auto& answer : answers) {
        server.respond("/openai/v1/chat/completions", Reply{200, answer.dump()});
        server.respond("/api/v1/chat/completions", Reply{200, answer.dump()});
        for (Record result : {groq(options()), gigachat(options())}) {
            EXPECT_EQ(result["content"], "") << answer.dump();
            EXPECT_EQ(result["metrics"], Record::object()) << answer.dump();
        }
    }
    // The connection test reads an empty answer as success.
    EXPECT_EQ(test_ai("groq", server.origin(), "m", kKey, 5, kDefaultGigachatScope, endpoints),
              "OK");
}

TEST_F(AiProvidersTest, ConnectionTestSendsOneShortQuestion) {
    server.respond("/api/chat", Reply{200, R"({"message":{"content":"  OK, работает \n"}})"});
    EXPECT_EQ(test_ai("Ollama", server.origin(), "llama3"), "OK, работает");
    auto seen = server.requests("/api/chat");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Record::parse(seen[0].body).dump(),
              Record({{"model", "llama3"},
                      {"messages", {{{"role", "user"}, {"content", "Ответь только словом OK"}}}},
                      {"stream", false},
                      {"options", {{"temperature", 0.0}}}})
                  .dump());
}

// Error pages: the status and the start of the page, cut by characters.
TEST_F(AiProvidersTest, HttpErrorsAndNonJsonBodies) {
    const std::string page = "<html>" + repeat("Ж", 2500);
    auto head = [&](int n) { return "<html>" + repeat("Ж", n - 6); };
    const std::string hint =
        "\nGroq Free Plan имеет лимит токенов в минуту. Подождите до сброса лимита или уменьшите "
        "контекст запроса.";
    struct Case {
        const char* name;
        std::string path;
        int status;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"ollama 500", "/api/chat", 500, [&] { ollama(options()); },
         "Ollama HTTP 500: " + head(1000)},
        {"ollama html", "/api/chat", 200, [&] { ollama(options()); },
         "Ollama вернул не JSON: " + head(1000)},
        {"oauth 401", "/api/v2/oauth", 401, [&] { gigachat(options()); },
         "GigaChat OAuth HTTP 401: " + head(1200)},
        {"oauth html", "/api/v2/oauth", 200, [&] { gigachat(options()); },
         "GigaChat OAuth вернул не JSON: " + head(1200)},
        {"gigachat 500", "/api/v1/chat/completions", 500, [&] { gigachat(options()); },
         "GigaChat HTTP 500: " + head(1600)},
        {"gigachat html", "/api/v1/chat/completions", 200, [&] { gigachat(options()); },
         "GigaChat вернул не JSON: " + head(1600)},
        {"groq 429", "/openai/v1/chat/completions", 429, [&] { groq(options()); },
         "Groq HTTP 429: " + head(1800) + hint},
        {"groq 500", "/openai/v1/chat/completions", 500, [&] { groq(options()); },
         "Groq HTTP 500: " + head(1800)},
        {"groq html", "/openai/v1/chat/completions", 200, [&] { groq(options()); },
         "Groq вернул не JSON: " + head(1600)},
    };
    for (const auto& c : cases) {
        server.respond(c.path, Reply{c.status, page, "text/html; charset=utf-8"});
        EXPECT_EQ(error_of(c.call), c.message) << c.name;
        server.restore_defaults();
        clear_gigachat_token_cache();
    }
    // A body that is not valid UTF-8 is decoded with replacement characters.
    server.respond("/api/chat", Reply{502, std::string("bad \xff\xfe gateway"), "text/plain"});
    EXPECT_EQ(error_of([&] { ollama(options()); }), "Ollama HTTP 502: bad \uFFFD\uFFFD gateway");
}

TEST_F(AiProvidersTest, TimeOutsAndRefusedConnections) {
    struct Case {
        const char* provider;
        const char* path;  // the endpoint that fails
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"ollama", "/api/chat", "Не удалось обратиться к Ollama: "},
        {"gigachat", "/api/v2/oauth", "Не удалось получить токен GigaChat: "},
        {"gigachat", "/api/v1/chat/completions", "Не удалось обратиться к GigaChat: "},
        {"groq", "/openai/v1/chat/completions", "Не удалось обратиться к Groq: "},
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
    for (const auto& c : cases) {
        // A server that does not answer within the time-out.
        clear_gigachat_token_cache();
        server.respond(c.path, Reply{200, "{}", "application/json", true});
        AiChatOptions o = options();
        o.timeout = 1;
        const std::string base =
            server.origin() + (std::string(c.provider) == "gigachat" ? "/api" : "");
        const auto start = Clock::now();
        std::string message = error_of([&] { ai_chat(c.provider, base, "m", kMessages, o); });
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0) << c.path;
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
        EXPECT_NE(message.find("timed out"), std::string::npos) << message;
        server.restore_defaults();

        // A port nobody listens on.
        clear_gigachat_token_cache();
        std::string url = base;
        if (std::string(c.path) == "/api/v2/oauth")
            o.endpoints.gigachat_oauth_url = refused + c.path;
        else
            url = refused;
        message = error_of([&] { ai_chat(c.provider, url, "m", kMessages, o); });
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
        EXPECT_NE(message.find("onnect"), std::string::npos) << message;
    }
}

TEST_F(AiProvidersTest, ThreadsShareTheTokenCacheSafely) {
    // The chat answers with the token it was given (with "-" turned into "_",
    // since an exact echo of the token is masked): every thread must get the
    // token of its own scope back.
    server.respond("/api/v1/chat/completions", [](const httplib::Request& req) {
        std::string seen = req.get_header_value("Authorization");
        std::replace(seen.begin(), seen.end(), '-', '_');
        Record answer = {{"choices", {{{"message", {{"content", seen}}}}}}};
        return Reply{200, answer.dump()};
    });
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            AiChatOptions o = options();
            o.scope = "SCOPE_" + std::to_string(t % 3);
            for (int i = 0; i < 3; ++i) {
                try {
                    std::string content = gigachat(o)["content"];
                    if (content.rfind("Bearer tok_" + o.scope + "_", 0) != 0) ++wrong;
                } catch (...) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.requests("/api/v1/chat/completions").size(), 18u);
    // Threads that miss at the same time may each fetch a token; no more than that.
    auto tokens = server.requests("/api/v2/oauth").size();
    EXPECT_GE(tokens, 3u);
    EXPECT_LE(tokens, 6u);
}

// Whatever fails, the key shows up neither in a message nor in a result.
TEST_F(AiProvidersTest, KeyNeverAppearsInMessagesOrResults) {
    const std::string key = "KEY-7f3a9c-DO-NOT-LEAK";
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
    std::vector<std::string> texts;
    auto collect = [&](const std::function<void()>& call) { texts.push_back(error_of(call)); };
    auto opts = [&] { return options(key); };

    for (int status : {400, 401, 403, 500}) {
        server.respond("/api/v2/oauth", Reply{status, "denied", "text/plain"});
        collect([&] { gigachat(opts()); });
    }
    server.respond("/api/v2/oauth", Reply{200, "<html>not json</html>", "text/html"});
    collect([&] { gigachat(opts()); });
    server.respond("/api/v2/oauth", Reply{200, "{}"});
    collect([&] { gigachat(opts()); });
    server.respond("/api/v2/oauth", Reply{200, "{}", "application/json", true});
    collect([&] {
        AiChatOptions o = opts();
        o.timeout = 1;
        gigachat(o);
    });
    collect([&] {
        AiChatOptions o = opts();
        o.endpoints.gigachat_oauth_url = refused;
        gigachat(o);
    });
    for (int status : {401, 429, 500}) {
        server.respond("/openai/v1/chat/completions", Reply{status, "{}"});
        collect([&] { groq(opts()); });
    }
    collect([&] { ai_chat("groq", refused, "m", kMessages, opts()); });

    server.restore_defaults();
    texts.push_back(gigachat(opts()).dump());
    texts.push_back(groq(opts()).dump());
    texts.push_back(test_ai("gigachat", "", "GigaChat", key, 5, "S", endpoints));

    // A service or a proxy that echoes the Authorization header back, in an
    // error body and in an answer.
    auto echo = [](const httplib::Request& req) {
        return Reply{401, "denied for " + req.get_header_value("Authorization"), "text/plain"};
    };
    server.respond("/api/v2/oauth", echo);
    clear_gigachat_token_cache();
    collect([&] { test_ai("gigachat", "", "GigaChat", key, 5, "S", endpoints); });
    EXPECT_NE(texts.back().find("***"), std::string::npos) << texts.back();
    server.respond("/openai/v1/chat/completions", [](const httplib::Request& req) {
        return Reply{
            200,
            Record{{"choices",
                    Record::array({Record{
                        {"message", Record{{"content", req.get_header_value("Authorization")}}}}})}}
                .dump()};
    });
    texts.push_back(groq(opts()).dump());
    server.respond("/openai/v1/chat/completions", echo);
    collect([&] { groq(opts()); });

    ASSERT_EQ(texts.size(), 18u);
    for (const auto& text : texts) {
        EXPECT_NE(text, "(no error)");
        EXPECT_EQ(text.find(key), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// A hostile service: envelope fields nested deep or huge, a body of many
// megabytes. Only scalar envelope fields are kept; oversized or too deep
// answers are errors, never a crash or a record that swells the plan.
using korvane::testing::contains;

TEST_F(AiProvidersTest, HostileEnvelopesKeepOnlyScalars) {
    const std::string deep = std::string(150, '[') + "1" + std::string(150, ']');
    server.respond("/api/chat",
                   Reply{200, "{\"message\": {\"content\": \"ok\"}, \"total_duration\": " + deep +
                                  ", \"eval_count\": {\"a\": 1}, \"prompt_eval_count\": 7, "
                                  "\"done_reason\": \"" +
                                  std::string(1000, 'x') + "\"}"});
    Record result = ollama(options(""));
    EXPECT_EQ(result["metrics"].dump(),
              Record({{"prompt_eval_count", 7}, {"done_reason", std::string(200, 'x')}}).dump());

    server.respond("/openai/v1/chat/completions",
                   Reply{200,
                         "{\"choices\": [{\"message\": {\"content\": \"ok\"}}], \"usage\": "
                         "{\"prompt_tokens\": 5, \"nested\": {\"a\": " +
                             deep + "}, \"total_tokens\": 9}}"});
    result = groq(options());
    EXPECT_EQ(result["metrics"].dump(),
              Record({{"usage", {{"prompt_tokens", 5}, {"total_tokens", 9}}}}).dump());

    struct Case {
        const char* label;
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"nesting of 45000",
         "{\"total_duration\": " + std::string(45000, '[') + std::string(45000, ']') + "}",
         "Ollama"},
        {"20 MB body", "{\"message\": {\"content\": \"" + std::string(20u << 20, 'a') + "\"}}",
         "больше 16 МБ"},
    };
    // The limit, not the time, is what stops these answers: 16 MB over a slow
    // loopback (Wine's sockets) take longer than the usual 5 seconds.
    AiChatOptions slow_link = options("");
    slow_link.timeout = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server.respond("/api/chat", Reply{200, c.body});
        const std::string error = error_of([&] { ollama(slow_link); });
        EXPECT_TRUE(contains(error, c.message)) << error.substr(0, 300);
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

using korvane::testing::Responder;

// The GigaChat access token is masked like the key wherever a service echoes
// it: in error messages and in the answer that goes into the plan.
TEST_F(AiProvidersTest, EchoedAccessTokenIsMasked) {
    struct Case {
        const char* label;
        Responder reply;
    };
    const std::vector<Case> cases = {
        {"error body",
         [](const httplib::Request& req) {
             return Reply{401,
                          "{\"error\": \"bad " + req.get_header_value("Authorization") + "\"}"};
         }},
        {"answer",
         [](const httplib::Request& req) {
             return Reply{
                 200,
                 Record({{"choices",
                          {{{"message",
                             {{"content", "echo " + req.get_header_value("Authorization")}}}}}}})
                     .dump()};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clear_gigachat_token_cache();
        server.respond("/api/v1/chat/completions", c.reply);
        std::string seen;
        try {
            seen = gigachat(options()).dump();
        } catch (const KorvaneError& e) {
            seen = e.what();
        }
        EXPECT_TRUE(contains(seen, "Bearer ***")) << seen;
        EXPECT_FALSE(contains(seen, "tok-")) << seen;
    }
}

}  // namespace
}  // namespace korvane
