// The AI analysis of one repair item, run on a real repair of the example
// dumps against a loopback server that imitates the three AI services.
#include "engine/ai/analysis.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/ai/answer.hpp"
#include "engine/ai/prompt.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_console.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"
#include "engine/review/item_texts.hpp"
#include "tests/ai_test_server.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using testing::FakeAiServer;
using testing::read_file_bytes;
using testing::Reply;
using testing::TempDir;
using testing::write_file_bytes;

using Files = std::map<std::string, std::string>;

// Every file below a folder: relative path -> bytes.
Files files_below(const fs::path& root) {
    // Keys use forward slashes on every platform, so prefixes such as "ai/" match everywhere. Only
    // regular files are kept: an empty folder leaves no trace in the map, which is why the tests
    // check separately that "ai" does not exist.
    Files files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[e.path().lexically_relative(root).generic_string()] = read_file_bytes(e.path());
    return files;
}

// The full relative path stays the key, so the same part of two snapshots can be compared
// directly.
Files with_prefix(const Files& files, const std::string& prefix) {
    Files out;
    for (const auto& [path, bytes] : files)
        if (starts_with(path, prefix)) out[path] = bytes;
    return out;
}

// Keys come in the order the record holds them, so comparing this list checks the order of the
// fields as well as their names.
std::vector<std::string> keys_of(const Record& record) {
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Uses the same layout as created_at. With fixed-width fields from year to second, comparing the
// texts also compares the times.
std::string now_text() {
    return platform::local_time_text(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
}

// Returns the message of a KorvaneError. Any other exception passes through and fails the test,
// and a call that succeeds gives a text that matches no expected message.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const KorvaneError& e) {
        return e.what();
    }
    return "(no error)";
}

// The order is part of the expectation, since the list is compared as a sequence with keys_of.
const std::vector<std::string> kResultKeys = {
    "provider",     "model",           "url",        "raw",          "parsed",
    "format_valid", "format_errors",   "json_parse", "verification", "prompt",
    "metrics",      "elapsed_seconds", "created_at", "auto_applied"};

// Compared character for character with the system message in the request, so a change to the
// wording in the engine must be made here too.
const char* const kSystemMessage =
    "Ты ревьюер конфликтов расширений 1С/BSL. Твоя задача — сравнить изменения, а не "
    "пересказывать назначение процедуры. Верни только требуемый JSON.";

// A complete answer in the requested format. The suggested method is empty by default because a
// filled one is valid only together with NEITHER; the case "method for the wrong decision" relies
// on that.
Record decision(const std::string& choice, const std::string& suggested = "") {
    return Record{{"decision", choice},
                  {"confidence", 80},
                  {"explanation", "Предложение сохраняет новую проверку типовой и доработку."},
                  {"typical_changes", {"Добавлена проверка ПометкаУдаления"}},
                  {"extension_changes", {"Запись в журнал"}},
                  {"proposal_issues", Record::array()},
                  {"alternative_issues", {"Теряется запись в журнал"}},
                  {"risks", Record::array()},
                  {"checks", {"Проверить запись документа"}},
                  {"suggested_method", suggested},
                  {"manual_required", false}};
}

// The three example dumps repaired once per run; every test works on its own
// copy of the output folder.
class AiAnalysisTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Done before anything is sent, because a proxy taken from the environment could catch the
        // calls to the loopback server.
        testing::clear_proxy_environment();
        examples_ = std::make_unique<TempDir>();
        const TempDir& tmp = *examples_;
        // The repair works on copies, so the example folders in the source tree stay as they are.
        for (const char* dump : {"before", "after", "extension"})
            fs::copy(testing::source_dir() / "examples" / dump, tmp / dump,
                     fs::copy_options::recursive);
        Record bundle = prepare_repairs(path_text(tmp / "before"), path_text(tmp / "after"),
                                        path_text(tmp / "extension"), path_text(tmp / "out"),
                                        std::nullopt, {}, 1);
        write_repair_reports(bundle, tmp / "out");
    }
    // Without the reset the static pointer would hold the folder until the program exits.
    static void TearDownTestSuite() { examples_.reset(); }

    void SetUp() override {
        // A token left from an earlier test would let GigaChat skip its OAuth request, and the
        // tests that count requests would then be wrong.
        clear_gigachat_token_cache();
        fs::copy(*examples_ / "out", out, fs::copy_options::recursive);
        const Record plan = load_repair_plan(out);
        // Finds the first item with a ready proposal. Its index is the identifier the engine
        // functions take, while its position is the slot in the items array that the assertions
        // use; the two need not be equal.
        for (std::size_t pos = 0; pos < plan["items"].size(); ++pos) {
            if (plan["items"][pos]["status"] == "PROPOSAL_READY") {
                index = plan["items"][pos]["index"].get<long long>();
                position = pos;
                break;
            }
        }
        // index starts at 0, so it is still 0 here when the loop found nothing. Stopping now
        // avoids misleading failures in the test body.
        ASSERT_GT(index, 0) << "the examples hold no PROPOSAL_READY item";
        // The cloud services are redirected to the loopback server here. Ollama has no entry
        // because its address comes only from the URL given in each call.
        endpoints.gigachat_api_base = server.origin() + "/api";
        endpoints.gigachat_oauth_url = server.origin() + "/api/v2/oauth";
        endpoints.groq_api_origin = server.origin();
        endpoints.system_proxy = [] { return std::string(); };
    }

    // With persist off the analysis returns its result and writes nothing; the caller can store it
    // later with persist_ai_result.
    AiAnalysisOptions options(bool persist = true) const {
        AiAnalysisOptions o;
        o.key = kKey;
        o.timeout = 10;
        o.persist = persist;
        o.endpoints = endpoints;
        return o;
    }

    // Every chat endpoint answers with this content (after an optional delay).
    void answer_with(const std::string& content, int delay_ms = 0) {
        // Captures the delay by value, as do the handlers below with their data: the server calls
        // them after answer_with has returned.
        auto pause = [delay_ms] {
            if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        };
        // GigaChat and Groq share this response shape. The usage block is what the tests later
        // expect to find under metrics.
        const Record completion = {{"choices", {{{"message", {{"content", content}}}}}},
                                   {"usage", {{"prompt_tokens", 3100}, {"total_tokens", 3300}}}};
        for (const char* path : {"/api/v1/chat/completions", "/openai/v1/chat/completions"})
            server.respond(path, [completion, pause](const httplib::Request&) {
                pause();
                return Reply{200, completion.dump()};
            });
        // Ollama puts the message at the top level and its counters beside it. Only the duration,
        // the two counts and done_reason are expected in metrics.
        const Record ollama = {{"model", "m"},
                               {"message", {{"role", "assistant"}, {"content", content}}},
                               {"done", true},
                               {"total_duration", 5000},
                               {"prompt_eval_count", 3100},
                               {"eval_count", 200},
                               {"done_reason", "stop"}};
        server.respond("/api/chat", [ollama, pause](const httplib::Request&) {
            pause();
            return Reply{200, ollama.dump()};
        });
    }

    // Reads the file again on every call, so the assertions see what is on disk and not a copy
    // from before the store.
    Record plan() const { return parse_json(read_file_bytes(out / "repair-plan.json")); }
    // Must return by value: plan() gives a temporary record, and a reference into it would dangle.
    Record item() const { return plan()["items"][position]; }
    fs::path ai_file() const { return out / "ai" / ai_result_file_name(index); }

    // The stored forms hold exactly this result and the rest of the output
    // folder is as it was.
    void expect_stored(const Record& result, const Files& before, const Record& plan_before) {
        // The expected plan is the old one with a single field set. Because the dumps are
        // compared, a store that reordered fields or touched another item would fail too.
        Record expected_plan = plan_before;
        expected_plan["items"][position]["ai_analysis"] = result;
        EXPECT_EQ(plan().dump(), expected_plan.dump());
        // The result file is compared as bytes, so its layout and line ends count as well as its
        // content.
        EXPECT_EQ(read_file_bytes(ai_file()), to_native_line_ends(dump_json(result)));
        Files after = files_below(out);
        const std::string ai_name = "ai/" + ai_result_file_name(index);
        // erase returns the number of removed entries, so this also proves that the result file
        // exists.
        EXPECT_EQ(after.erase(ai_name), 1u);
        after.erase("repair-plan.json");
        Files unchanged = before;
        // The earlier snapshot may already hold a result file when a test analyses the item
        // several times, so it is removed on both sides.
        unchanged.erase(ai_name);
        unchanged.erase("repair-plan.json");
        EXPECT_TRUE(after == unchanged) << "files other than the plan changed";
    }

    // A text distinctive enough that finding it in a file, a result or a message can only mean
    // that the key was copied there.
    static constexpr const char* kKey = "gsk-SECRET-9d2f71c4-do-not-store";
    static inline std::unique_ptr<TempDir> examples_;
    FakeAiServer server;
    AiEndpoints endpoints;
    // Must stay declared before out, whose initialiser uses it: members are initialised in order
    // of declaration.
    TempDir work;
    fs::path out = work / "out";
    // 0 means that no item has been chosen yet; SetUp requires a larger number.
    long long index = 0;
    std::size_t position = 0;
};

TEST_F(AiAnalysisTest, EachProviderStoresACheckedResultAndAppliesNothing) {
    struct Case {
        const char* provider;
        // The address as a user might enter it, in contrast to called_url, which is the one the
        // result reports.
        std::string url;
        const char* model;
        const char* chat_path;
        std::string called_url;
        // The context limit for which the prompt is expected to be built.
        long long context;
    };
    const std::string origin = server.origin();
    // Covers how names and addresses are normalised. "GigaChat" and "groqcloud" become gigachat
    // and groq. The full chat path is cut back to the base for the two cloud services, so
    // origin/openai/v1/chat/completions is reported as origin/openai/v1, while Ollama's bare
    // origin with a slash is extended to origin/api/chat.
    const std::vector<Case> cases = {
        {"GigaChat", origin + "/api/v1/chat/completions", "GigaChat-2-Pro",
         "/api/v1/chat/completions", origin + "/api", 32768},
        {"ollama", origin + "/", "qwen3-coder:30b", "/api/chat", origin + "/api/chat", 24576},
        {"groqcloud", origin + "/openai/v1/chat/completions", "openai/gpt-oss-120b",
         "/openai/v1/chat/completions", origin + "/openai/v1", 32768},
    };
    const Record answer = decision("PROPOSAL");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // Each provider starts from a fresh copy; otherwise the plan would still hold the previous
        // provider's result.
        fs::remove_all(out);
        fs::copy(*examples_ / "out", out, fs::copy_options::recursive);
        // The white space around the answer must be gone from raw. The delay of 200 ms gives
        // elapsed_seconds a known lower bound.
        answer_with("\n  " + answer.dump() + "  \n", 200);
        const Files before = files_below(out);
        const Record plan_before = plan();
        const Record plan_item = plan_before["items"][position];
        // The server counts requests across the whole loop, so each case works with the
        // difference.
        const std::size_t requests_before = server.request_count();

        // Together with the reading after the call this brackets created_at. The texts have whole
        // seconds, so the comparisons further down allow equality.
        const std::string earliest = now_text();
        const Record result =
            ai_analyze_repair_item(out, index, c.provider, c.url, c.model, options());
        const std::string latest = now_text();

        EXPECT_EQ(keys_of(result), kResultKeys);
        const std::string provider = normalize_ai_provider(c.provider);
        EXPECT_EQ(result["provider"], provider);
        EXPECT_EQ(result["model"], c.model);
        EXPECT_EQ(result["url"], c.called_url);
        EXPECT_EQ(result["raw"], answer.dump());
        EXPECT_EQ(result["parsed"].dump(), answer.dump());
        EXPECT_EQ(result["format_valid"], true);
        EXPECT_EQ(result["format_errors"], Record::array());
        // Strict means that the answer was parsed as it stood, without repairing control
        // characters.
        EXPECT_EQ(result["json_parse"].dump(),
                  Record({{"mode", "strict"}, {"normalized_control_chars", false}}).dump());
        EXPECT_EQ(result["verification"]["selected_decision"], "PROPOSAL");
        // Verification must depend only on the plan item and the answer, so repeating it here on
        // the item read before the call has to give the same record.
        EXPECT_EQ(result["verification"].dump(),
                  verify_ai_decision(plan_item, answer, true).dump());
        // Rebuilt from the item as it was before the store, with this provider's limit. Its
        // metadata is compared with the result and its text with the request body below.
        const AiConflictPrompt prompt = build_ai_conflict_prompt(plan_item, c.context);
        EXPECT_EQ(result["prompt"]["context_limit"], c.context);
        EXPECT_EQ(result["prompt"].dump(), prompt.metadata.dump());
        EXPECT_EQ(result["auto_applied"], false);

        // The wall-clock time of the request, on three decimals.
        const double elapsed = result["elapsed_seconds"].get<double>();
        EXPECT_GE(elapsed, 0.2);
        // The upper bound also catches a wrong unit: 200 ms reported in milliseconds would be
        // about 200, not 0.2.
        EXPECT_LT(elapsed, 5.0);
        // A value that rounding to three decimals leaves unchanged has no further digits.
        EXPECT_EQ(round3(elapsed), elapsed);
        const std::string created = result["created_at"];
        EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
        EXPECT_LE(earliest, created);
        EXPECT_LE(created, latest);

        // The request: both messages, temperature 0, JSON mode except for GigaChat.
        const auto seen = server.requests(c.chat_path);
        ASSERT_FALSE(seen.empty());
        const Record body = parse_json(seen.back().body);
        const Record messages = Record::array({{{"role", "system"}, {"content", kSystemMessage}},
                                               {{"role", "user"}, {"content", prompt.prompt}}});
        // The body is compared as text in the end, so fields must be added here in the order in
        // which the request sends them.
        Record expected_body = {{"model", c.model}, {"messages", messages}, {"stream", false}};
        if (provider == "ollama") {
            // options() does not set ollama_num_ctx, and the request still carries 24576, the same
            // number as the prompt's limit.
            expected_body["options"] = {{"temperature", 0.0}, {"num_ctx", 24576}};
            expected_body["format"] = "json";
            // No key goes to Ollama, although options() supplies one.
            EXPECT_FALSE(seen.back().has_header("Authorization"));
            EXPECT_EQ(result["metrics"].dump(), Record({{"total_duration", 5000},
                                                        {"prompt_eval_count", 3100},
                                                        {"eval_count", 200},
                                                        {"done_reason", "stop"}})
                                                    .dump());
        } else {
            expected_body["temperature"] = 0.0;
            if (provider == "groq") {
                expected_body["response_format"] = {{"type", "json_object"}};
                EXPECT_EQ(seen.back().header("Authorization"), std::string("Bearer ") + kKey);
            } else {
                // GigaChat first exchanges the key for a token. The key itself goes only into this
                // Basic header, and one token request must be enough for the analysis.
                const auto oauth = server.requests("/api/v2/oauth");
                ASSERT_EQ(oauth.size(), 1u);
                EXPECT_EQ(oauth[0].header("Authorization"), std::string("Basic ") + kKey);
                EXPECT_EQ(oauth[0].body, "scope=GIGACHAT_API_PERS");
            }
            EXPECT_EQ(
                result["metrics"].dump(),
                Record({{"usage", {{"prompt_tokens", 3100}, {"total_tokens", 3300}}}}).dump());
        }
        EXPECT_EQ(body.dump(), expected_body.dump());
        // Two requests for GigaChat, the token and the chat; one for each of the others. A hidden
        // retry would show up here.
        EXPECT_EQ(server.request_count() - requests_before, provider == "gigachat" ? 2u : 1u);

        // Stored in the plan and in ai/NNN.json; fixed-extension untouched.
        expect_stored(result, before, plan_before);
        EXPECT_TRUE(with_prefix(files_below(out), "fixed-extension/") ==
                    with_prefix(before, "fixed-extension/"));
        // Even a verified recommendation leaves the status alone; applying it takes a separate
        // call to apply_user_resolution.
        EXPECT_EQ(item()["status"], "PROPOSAL_READY");
        // Looks through the whole output folder, since the key could also end up in a report or in
        // the prompt data and not just in the result file.
        for (const auto& [path, bytes] : files_below(out))
            EXPECT_EQ(bytes.find(kKey), std::string::npos) << path;
        EXPECT_EQ(result.dump().find(kKey), std::string::npos);
    }
}

TEST_F(AiAnalysisTest, RepeatedAnalysisKeepsOnlyTheLastResult) {
    answer_with(decision("ALTERNATIVE").dump());
    // The URL is the bare origin here; the engine adds the Groq path itself.
    const Record first =
        ai_analyze_repair_item(out, index, "groq", server.origin(), "llama", options());
    EXPECT_EQ(item()["ai_analysis"]["parsed"]["decision"], "ALTERNATIVE");

    answer_with(decision("MANUAL").dump());
    const Record second =
        ai_analyze_repair_item(out, index, "groq", server.origin(), "llama", options());
    // MANUAL selects no candidate text, and its verification status is REVIEW.
    EXPECT_EQ(second["verification"]["status"], "REVIEW");
    EXPECT_EQ(parse_json(read_file_bytes(ai_file())).dump(), second.dump());
    const Record stored = item();
    EXPECT_EQ(stored["ai_analysis"].dump(), second.dump());
    // Replacing the result must not duplicate or move the field: it is still the last one of the
    // item.
    EXPECT_EQ(keys_of(stored).back(), "ai_analysis");
    EXPECT_EQ(files_below(out / "ai").size(), 1u);
    // Makes sure that the two answers really differ, as the checks above would prove nothing
    // otherwise.
    EXPECT_NE(first["parsed"], second["parsed"]);
}

// The prompt is fitted into the provider's context; only Ollama gets num_ctx,
// and only when it is set. With persist off nothing is written.
TEST_F(AiAnalysisTest, ContextSizeAndJsonModePerProvider) {
    struct Case {
        const char* provider;
        const char* path;
        // The user's Ollama setting, with 0 for not set. The cloud providers must ignore it.
        long long ollama_context;
        long long prompt_context;
        Record options_sent;  // Ollama options; null for the cloud providers
        const char* json_field;
    };
    // With 0 the prompt is fitted to 24576 and num_ctx is left out. With 16384 both use that
    // number. GigaChat is given 4096 and still gets a prompt for 32768, so the setting has no
    // effect on it.
    const std::vector<Case> cases = {
        {"ollama", "/api/chat", 0, 24576, {{"temperature", 0.0}}, "format"},
        {"ollama", "/api/chat", 16384, 16384, {{"temperature", 0.0}, {"num_ctx", 16384}}, "format"},
        {"gigachat", "/api/v1/chat/completions", 4096, 32768, nullptr, nullptr},
        {"groq", "/openai/v1/chat/completions", 0, 32768, nullptr, "response_format"},
    };
    answer_with(decision("PROPOSAL").dump());
    const Files before = files_below(out);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + std::to_string(c.ollama_context));
        AiAnalysisOptions o = options(false);
        o.ollama_num_ctx = c.ollama_context;
        const std::string url =
            server.origin() + (c.provider == std::string("gigachat") ? "/api" : "");
        const Record result = ai_analyze_repair_item(out, index, c.provider, url, "m", o);
        EXPECT_EQ(result["prompt"]["context_limit"], c.prompt_context);
        const Record body = parse_json(server.requests(c.path).back().body);
        // A missing options field is read as null, which is also what the cloud cases expect, so
        // one comparison covers both presence and absence.
        EXPECT_EQ(body.value("options", Record()).dump(), c.options_sent.dump());
        // At most one of the two JSON mode fields may be sent, the one named in the case; with a
        // null json_field neither may appear.
        for (const char* field : {"format", "response_format"})
            EXPECT_EQ(body.contains(field), c.json_field && std::string(c.json_field) == field)
                << field;
        // The item can be read after the call because persist is off, so it is still the one the
        // prompt was built from.
        EXPECT_EQ(body["messages"][1]["content"],
                  build_ai_conflict_prompt(item(), c.prompt_context).prompt);
    }
    EXPECT_TRUE(files_below(out) == before);
    // Needed beside the comparison above, which would not notice an empty folder.
    EXPECT_FALSE(fs::exists(out / "ai"));
}

// An answer in the wrong format is a result: stored with the reasons, never raised.
TEST_F(AiAnalysisTest, AnswersInTheWrongFormatAreStored) {
    // Holds real line breaks and a tab, which dump() writes as escapes and the next steps turn
    // back into raw characters.
    const std::string tabbed_method = "Процедура А()\n\tБ();\nКонецПроцедуры";
    Record neither = decision("NEITHER", tabbed_method);
    // Raw control characters inside the string, as models copy BSL lines.
    std::string raw_controls = neither.dump();
    // The pattern matches a backslash followed by n in the dumped text. Putting a real line break
    // in its place makes the string invalid as strict JSON, which leads to the relaxed mode.
    raw_controls = std::regex_replace(raw_controls, std::regex(R"(\\n)"), "\n");
    raw_controls = std::regex_replace(raw_controls, std::regex(R"(\\t)"), "\t");
    // The braces make the text look as if it contained an object, so the parser cannot dismiss it
    // at once, yet nothing between them is valid JSON.
    const std::string huge = "Ответ: {" + std::string(10 * 1024 * 1024, 'x') + "} конец";
    const std::vector<std::string> not_object = {"Ответ AI не является JSON-объектом."};

    struct Case {
        const char* name;
        std::string content;
        Record parsed;
        const char* mode;
        bool valid;
        std::vector<std::string> errors;
        const char* verification;
    };
    // Reading the JSON and checking the format are separate steps. The list is valid JSON, so its
    // mode is strict, but it is not an object and its numbers are stored as texts. The last case
    // is a proper object that breaks a rule between two fields. Where the format is invalid,
    // verification is not applicable.
    const std::vector<Case> cases = {
        {"prose", "Я бы выбрал предложение: оно сохраняет обе правки.", nullptr, "invalid", false,
         not_object, "NOT_APPLICABLE"},
        {"empty", "", nullptr, "invalid", false, not_object, "NOT_APPLICABLE"},
        {"list", "[1, 2]", Record::array({"1", "2"}), "strict", false, not_object,
         "NOT_APPLICABLE"},
        {"10 MB", huge, nullptr, "invalid", false, not_object, "NOT_APPLICABLE"},
        {"raw control characters",
         raw_controls,
         neither,
         "relaxed_control_chars",
         true,
         {},
         "REVIEW"},
        {"method for the wrong decision",
         decision("PROPOSAL", tabbed_method).dump(),
         decision("PROPOSAL", tabbed_method),
         "strict",
         false,
         {"suggested_method должен быть пустым, если decision не NEITHER."},
         "NOT_APPLICABLE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_with(c.content);
        const Files before = files_below(out);
        // From the second case on, this plan already holds the result of the case before;
        // expect_stored overwrites that field in its expected copy.
        const Record plan_before = plan();
        const Record result =
            ai_analyze_repair_item(out, index, "groq", server.origin(), "m", options());
        // Comparing sizes keeps a mismatch in the 10 MB case from printing the whole answer.
        EXPECT_EQ(result["raw"].get<std::string>().size(), std::string(trim(c.content)).size());
        EXPECT_EQ(result["parsed"].dump(), c.parsed.dump());
        EXPECT_EQ(result["json_parse"]["mode"], c.mode);
        EXPECT_EQ(result["json_parse"]["normalized_control_chars"],
                  std::string(c.mode) == "relaxed_control_chars");
        EXPECT_EQ(result["format_valid"], c.valid);
        EXPECT_EQ(result["format_errors"], Record(c.errors));
        EXPECT_EQ(result["verification"]["status"], c.verification);
        EXPECT_EQ(result["auto_applied"], false);
        expect_stored(result, before, plan_before);
    }
    // The last case stored this method. It is kept with its tabs and line breaks even though the
    // answer failed the format check.
    EXPECT_EQ(item()["ai_analysis"]["parsed"]["suggested_method"], tabbed_method);
}

// An answer nested as deep as JSON is read at all is stored flat: the plan and
// the result file read back, and the answer keeps what the prompt asked for.
TEST_F(AiAnalysisTest, DeepestAnswerIsStoredFlatAndThePlanReadsBack) {
    // Wraps a text in the given number of lists: nested(2) gives [["дно"]].
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') + "\"дно\"" +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    // 2,500 Cyrillic letters: the cut counts characters, not bytes.
    std::string cyrillic;
    // Each letter takes two bytes in UTF-8, so the text has 2,500 characters but 5,000 bytes, and
    // a cut by bytes would give another length.
    for (int i = 0; i < 2500; ++i)
        cyrillic += "ж";
    Record answer = decision("MANUAL");
    std::string content = answer.dump();
    // Drops the closing brace so that more fields can be appended. risks, confidence and checks
    // then occur twice, and the later values are the ones expected in the stored answer.
    content.pop_back();
    // The outer object is the first level, so the list reaches the limit.
    content += ", \"risks\": [\"риск\", 5, null, {\"длинно\": \"" + cyrillic + "\"}, " +
               nested(kMaxJsonDepth - 2) + "], \"extra\": " + nested(kMaxJsonDepth - 1) +
               ", \"confidence\": {\"value\": 90}, \"checks\": \"одной строкой\"}";
    // Checks the test data itself. The object and the risks list take two levels and the inner
    // lists the other kMaxJsonDepth - 2, so the text is exactly as deep as the parser allows. One
    // more level would test a refused answer instead of a stored one.
    ASSERT_NO_THROW(parse_json(content));
    answer_with(content);
    const Record result =
        ai_analyze_repair_item(out, index, "groq", server.origin(), "m", options());

    // Reading through the loader matters: an answer stored with its nesting would sit even deeper
    // inside the plan than it did alone and could pass the depth limit.
    const Record plan_back = load_repair_plan(out);
    const Record& stored = plan_back["items"][position]["ai_analysis"];
    EXPECT_EQ(stored.dump(), result.dump());
    EXPECT_EQ(parse_json(read_file_bytes(ai_file())).dump(), result.dump());
    const Record& parsed = stored["parsed"];
    // The extra field is gone, and the fields keep the order of the format although some values
    // came from the end of the answer.
    EXPECT_EQ(keys_of(parsed), (std::vector<std::string>{
                                   "decision", "confidence", "explanation", "typical_changes",
                                   "extension_changes", "proposal_issues", "alternative_issues",
                                   "risks", "checks", "suggested_method", "manual_required"}));
    const Record& risks = parsed["risks"];
    // List elements are turned into texts one by one and none is dropped, so five go in and five
    // come out.
    ASSERT_EQ(risks.size(), 5u);
    EXPECT_EQ(risks[0], "риск");
    EXPECT_EQ(risks[1], "5");
    EXPECT_EQ(risks[2], "null");
    // The object is written out as JSON text and then cut, so the limit includes the opening brace
    // and the member name.
    EXPECT_EQ(utf8_length(risks[3].get<std::string>()), kAiStoredValueChars);
    EXPECT_TRUE(starts_with(risks[3].get<std::string>(), "{\"длинно\": \"жжж"));
    // The deep list becomes a single text of brackets, which adds no nesting to the plan.
    EXPECT_EQ(risks[4], nested(kMaxJsonDepth - 2));
    // An object where a number is expected is kept as its JSON text, so a reader still sees what
    // the model answered.
    EXPECT_EQ(parsed["confidence"], "{\"value\": 90}");
    EXPECT_EQ(parsed["checks"], "одной строкой");
    EXPECT_EQ(parsed["decision"], "MANUAL");
    EXPECT_EQ(parsed["typical_changes"], answer["typical_changes"]);
    // The checks saw the answer as the model gave it.
    EXPECT_EQ(result["format_errors"],
              Record(std::vector<std::string>{"confidence должен быть целым числом 0..100.",
                                              "checks должен быть массивом."}));
    // The review window's text must be able to show the flattened list as ordinary bullet points.
    EXPECT_TRUE(testing::contains(review_ai_text(plan_back["items"][position]), "- риск"));
}

// Every failure before or during the request is raised and leaves the output
// folder as it was.
TEST_F(AiAnalysisTest, FailuresStoreNothing) {
    const std::string origin = server.origin();
    // Nothing listens on this port, so the connection itself fails and the loopback server counts
    // no request.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    struct Case {
        const char* name;
        // Runs last in the preparation, so it can remove the plan or replace the server's answer;
        // empty when the arguments alone cause the failure.
        std::function<void()> setup;
        long long index;  // 0: the PROPOSAL_READY item
        const char* provider;
        std::string url;
        std::string key;
        int timeout;
        // Only the beginning is compared, because the rest of a connection error depends on the
        // platform.
        std::string message_start;
        // How many requests may reach the server: none when the input is refused beforehand, and
        // two when the GigaChat chat fails, since the token request has already succeeded by then.
        std::size_t requests;
    };
    const std::string plan_path = path_text(out / "repair-plan.json");
    const std::vector<Case> cases = {
        {"missing item",
         {},
         999,
         "groq",
         origin,
         kKey,
         10,
         "Пункт #999 не найден в repair-plan.json",
         0},
        {"missing plan", [&] { fs::rename(out / "repair-plan.json", work / "moved.json"); }, 0,
         "groq", origin, kKey, 10, "Не найден repair-plan.json: " + plan_path, 0},
        {"unknown provider",
         {},
         0,
         "openai",
         origin,
         kKey,
         10,
         "Неизвестный AI provider: openai",
         0},
        {"prompt too large",
         [&] {
             // 60,000 characters in a single field of the item make the prompt too large for
             // 24576, and the call has to stop before it contacts Ollama.
             Record p = plan();
             p["items"][position]["human"] = {{"what_happened", std::string(60000, 'z')}};
             write_file_bytes(out / "repair-plan.json", dump_json(p));
         },
         0, "ollama", origin, "", 10,
         "AI-разбор не запущен: подготовленный контекст слишком велик для выбранного Ollama "
         "context=24576.",
         0},
        {"empty URL", {}, 0, "ollama", " ", "", 10, "AI URL не заполнен.", 0},
        {"empty key", {}, 0, "groq", origin, "  ", 10, "API Key Groq не заполнен.", 0},
        {"HTTP 500 from Groq",
         [&] {
             server.respond("/openai/v1/chat/completions", Reply{500, "upstream failed"});
         },
         0, "groq", origin, kKey, 10, "Groq HTTP 500: upstream failed", 1},
        {"HTTP 500 from GigaChat",
         [&] {
             server.respond("/api/v1/chat/completions", Reply{500, "overloaded"});
         },
         0, "gigachat", origin + "/api", kKey, 10, "GigaChat HTTP 500: overloaded", 2},
        {"OAuth refused",
         [&] {
             server.respond("/api/v2/oauth", Reply{401, "bad key"});
         },
         0, "gigachat", origin + "/api", kKey, 10, "GigaChat OAuth HTTP 401: bad key", 1},
        {"not JSON",
         [&] {
             server.respond("/api/chat", Reply{200, "<html>", "text/html"});
         },
         0, "ollama", origin, "", 10, "Ollama вернул не JSON: <html>", 1},
        {"time-out",
         [&] {
             // The request arrives and counts, but the call has to give up after its limit of one
             // second, with a connection message instead of an HTTP status.
             server.respond("/api/chat", Reply{200, "{}", "application/json", true});
         },
         0, "ollama", origin, "", 1, "Не удалось обратиться к Ollama: ", 1},
        {"refused connection",
         {},
         0,
         "groq",
         refused,
         kKey,
         10,
         "Не удалось обратиться к Groq: ",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::copy(*examples_ / "out", out, fs::copy_options::recursive);
        // Left over from the "missing plan" case, which moves the plan out of the folder. Removing
        // a file that does not exist is no error.
        fs::remove(work / "moved.json");
        // The order matters: first the server's defaults, then a valid answer, then the case's own
        // setup, which may override that answer. The other way round the failure would be wiped
        // out.
        server.restore_defaults();
        answer_with(decision("PROPOSAL").dump());
        clear_gigachat_token_cache();
        if (c.setup) c.setup();
        // Taken after the setup, so the damage done on purpose belongs to the state that must be
        // preserved.
        const Files before = files_below(out);
        const std::size_t requests_before = server.request_count();

        AiAnalysisOptions o = options();
        o.key = c.key;
        o.timeout = c.timeout;
        const auto start = std::chrono::steady_clock::now();
        const std::string message = error_of([&] {
            // 0 in the table cannot name the real item, because the table is the same for any
            // example data; the fixture's index is put in here.
            ai_analyze_repair_item(out, c.index ? c.index : index, c.provider, c.url, "m", o);
        });
        // Well below the usual limit of 10 seconds and above the 1 second of the time-out case, so
        // a call that ignored its own limit would be noticed.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  4.0);
        EXPECT_TRUE(starts_with(message, c.message_start)) << message;
        EXPECT_EQ(message.find(kKey), std::string::npos);
        EXPECT_EQ(server.request_count() - requests_before, c.requests);
        EXPECT_TRUE(files_below(out) == before);
        EXPECT_FALSE(fs::exists(out / "ai"));
    }
}

// A plan whose items hold values of the wrong type is refused before any
// request and before anything is written. The store reads only the indexes, so
// it refuses the damaged indexes and shapes.
TEST_F(AiAnalysisTest, MalformedPlansAreRefused) {
    const std::string pristine = read_file_bytes(out / "repair-plan.json");
    const std::size_t count = parse_json(pristine)["items"].size();
    const std::string at = " элемента #" + std::to_string(index);
    const std::string plan_path = path_text(out / "repair-plan.json");
    // Names the element by its place in the list, counted from 1, because its index is the very
    // value that cannot be read. Messages about other fields use the index.
    auto bad_index = [](std::size_t n) {
        return "Файл repair-plan.json повреждён: у элемента №" + std::to_string(n) +
               " поле index не является целым числом.";
    };
    struct Case {
        const char* name;
        std::function<void(Record&)> damage;
        std::string message;
        // Whether persist_ai_result must refuse the same plan with the same message.
        bool store_refused;
    };
    // A bad index spoils the whole plan wherever it stands, because items are looked up by it; the
    // first and the last element are both tried. Wrong types in text fields and objects concern
    // the analysis, which builds its prompt from them.
    const std::vector<Case> cases = {
        {"index text", [](Record& p) { p["items"][0]["index"] = "первый"; }, bad_index(1), true},
        {"index boolean", [](Record& p) { p["items"].back()["index"] = true; }, bad_index(count),
         true},
        {"method text number", [&](Record& p) { p["items"][position]["old_method_text"] = 42; },
         "Некорректный repair-plan.json: поле old_method_text" + at + " должно быть строкой.",
         false},
        {"proposal text", [&](Record& p) { p["items"][position]["proposal"] = "текст"; },
         "Некорректный repair-plan.json: поле proposal" + at + " должно быть объектом.", false},
        {"candidate list",
         [&](Record& p) {
             p["items"][position]["proposal"]["alternative_text"] = {"a", "b"};
         },
         "Некорректный repair-plan.json: поле proposal.alternative_text" + at +
             " должно быть строкой.",
         false},
        {"human list", [&](Record& p) { p["items"][position]["human"] = Record::array(); },
         "Некорректный repair-plan.json: поле human" + at + " должно быть объектом.", false},
        {"items object", [](Record& p) { p["items"] = Record::object(); },
         "Файл repair-plan.json имеет неверную структуру (поле items должно быть списком): " +
             plan_path,
         true},
        {"item text", [](Record& p) { p["items"][1] = "пункт"; },
         "Файл repair-plan.json имеет неверную структуру (элемент items №2 должен быть "
         "объектом): " +
             plan_path,
         true},
    };
    answer_with(decision("PROPOSAL").dump());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the untouched text, so each case has only its own damage.
        Record damaged = parse_json(pristine);
        c.damage(damaged);
        write_file_bytes(out / "repair-plan.json", dump_json(damaged));
        const Files before = files_below(out);
        EXPECT_EQ(error_of([&] {
                      ai_analyze_repair_item(out, index, "groq", server.origin(), "m", options());
                  }),
                  c.message);
        // The total count is enough here: every test has its own server, and no case in this one
        // may send anything.
        EXPECT_EQ(server.request_count(), 0u);
        EXPECT_TRUE(files_below(out) == before);
        if (c.store_refused) {
            // The result is an empty object, as the plan has to be refused before the result
            // matters.
            EXPECT_EQ(error_of([&] { persist_ai_result(out, index, Record::object()); }),
                      c.message);
            EXPECT_TRUE(files_below(out) == before);
        }
        EXPECT_FALSE(fs::exists(out / "ai"));
    }
    // Broken JSON fails earlier than the checks above. Only the beginning is compared because the
    // parser's own words follow it.
    write_file_bytes(out / "repair-plan.json", "{\"items\": [");
    EXPECT_TRUE(starts_with(error_of([&] {
                                ai_analyze_repair_item(out, index, "groq", server.origin(), "m",
                                                       options());
                            }),
                            "Файл repair-plan.json повреждён (некорректный JSON): "));
}

// The review window analyses with persist off and stores later: a resolution
// applied in between stays in the plan, and the copy keeps the applied text.
TEST_F(AiAnalysisTest, ResolutionAppliedDuringTheWaitSurvivesTheStore) {
    answer_with(decision("ALTERNATIVE").dump());
    const Files before = files_below(out);
    const Record result =
        ai_analyze_repair_item(out, index, "ollama", server.origin(), "m", options(false));
    // The first half of the window's work must leave the folder alone, so that the user can go on
    // working on it during the wait.
    EXPECT_TRUE(files_below(out) == before);

    const Record prepared = item();
    // An edited proposal, so that the copy visibly changes.
    std::vector<std::string> lines =
        split_lf(prepared["proposal"]["recommended_text"].get<std::string>());
    // Inserted before the last line, so the comment stays inside the method. Without an edit the
    // copy could equal the prepared text and the check below would prove nothing.
    lines.insert(lines.end() - 1, "\t// проверено");
    const std::string text = join(lines, "\n");
    const Record applied = apply_user_resolution(out, index, text, "recommended_or_edited");
    ASSERT_EQ(applied["status"], "USER_APPLIED");
    // The new baseline: the store has to add its result to this plan and not to the one the
    // analysis read.
    const Record plan_applied = plan();
    const Files copy_applied = with_prefix(files_below(out), "fixed-extension/");
    // Confirms that applying changed the copy, which gives the later comparison its meaning.
    EXPECT_FALSE(copy_applied == with_prefix(before, "fixed-extension/"));

    // Must read the plan from disk again. Writing back the plan from the time of the analysis
    // would undo the status and the user's choice.
    persist_ai_result(out, index, result);
    Record expected = plan_applied;
    expected["items"][position]["ai_analysis"] = result;
    EXPECT_EQ(plan().dump(), expected.dump());
    EXPECT_EQ(item()["user_choice"], "recommended_or_edited");
    EXPECT_TRUE(with_prefix(files_below(out), "fixed-extension/") == copy_applied);
    EXPECT_EQ(parse_json(read_file_bytes(ai_file())).dump(), result.dump());

    // A store for an item that the plan lacks writes nothing.
    const Files stored = files_below(out);
    EXPECT_EQ(error_of([&] { persist_ai_result(out, 999, result); }),
              "Пункт #999 не найден в repair-plan.json");
    EXPECT_TRUE(files_below(out) == stored);
}

// A service that echoes the key back: it is masked in the result, the stored
// files and the messages.
TEST_F(AiAnalysisTest, EchoedKeyIsMasked) {
    // Returns the whole Authorization header in two places: as a member name inside the answer
    // text and as a value in the usage data.
    server.respond("/openai/v1/chat/completions", [](const httplib::Request& req) {
        const Record answer = {
            {"choices",
             {{{"message",
                {{"content", "{\"decision\": \"MANUAL\", \"" +
                                 req.get_header_value("Authorization") + "\": 1}"}}}}}},
            {"usage", {{"echo", req.get_header_value("Authorization")}}}};
        return Reply{200, answer.dump()};
    });
    const Record result =
        ai_analyze_repair_item(out, index, "groq", server.origin(), "m", options());
    // Only the key is replaced; the word Bearer and the rest of the answer stay, so the text can
    // still be parsed.
    EXPECT_EQ(result["raw"], "{\"decision\": \"MANUAL\", \"Bearer ***\": 1}");
    // The echoed member is not a field of the answer format: it is not kept.
    EXPECT_EQ(result["parsed"].dump(), Record({{"decision", "MANUAL"}}).dump());
    EXPECT_EQ(result["metrics"]["usage"]["echo"], "Bearer ***");

    // An error body takes another path than an answer: it is quoted in the message, so it needs
    // masking as well.
    server.respond("/openai/v1/chat/completions", [](const httplib::Request& req) {
        return Reply{401, "invalid " + req.get_header_value("Authorization")};
    });
    EXPECT_EQ(error_of([&] {
                  ai_analyze_repair_item(out, index, "groq", server.origin(), "m", options());
              }),
              "Groq HTTP 401: invalid Bearer ***");
    // The token request carries the key after Basic. It is really sent here because SetUp emptied
    // the token cache.
    server.respond("/api/v2/oauth", [](const httplib::Request& req) {
        return Reply{403, "denied for " + req.get_header_value("Authorization")};
    });
    EXPECT_EQ(error_of([&] {
                  ai_analyze_repair_item(out, index, "gigachat", server.origin() + "/api", "m",
                                         options());
              }),
              "GigaChat OAuth HTTP 403: denied for Basic ***");
    for (const auto& [path, bytes] : files_below(out))
        EXPECT_EQ(bytes.find(kKey), std::string::npos) << path;
    // The two failed calls must leave the result of the first one in place.
    EXPECT_EQ(item()["ai_analysis"].dump(), result.dump());
}

// Items are found by their index read as a whole number (the first match wins),
// and the file is named by the index padded to three digits.
TEST(AiResultStore, FindsItemsByWholeNumberIndexAndNamesFiles) {
    TempDir dir;
    // Shows what counts as a whole number: " 12 " is read as 12 and 3.9 is cut to 3. The item
    // without an index matches none of the numbers looked up here, and the second 7 must stay
    // untouched because the first one wins.
    const Record original = parse_json(R"({
      "product": "Korvane",
      "items": [
        {"index": 7, "status": "PROPOSAL_READY"},
        {"index": " 12 "},
        {"index": 3.9},
        {"index": 1234},
        {"status": "NO_CHANGE"},
        {"index": 7, "status": "DUPLICATE"}
      ]
    })");
    write_file_bytes(dir / "repair-plan.json", dump_json(original));
    // Collects the results of all rounds, so each comparison also proves that earlier ones survive
    // the next store.
    Record expected = original;
    // Index, position in the list and file name. Padding only fills up: 7 becomes 007, while 1234
    // already has more than three digits and is not shortened.
    const std::vector<std::tuple<long long, std::size_t, std::string>> cases = {
        {7, 0, "007.json"}, {12, 1, "012.json"}, {3, 2, "003.json"}, {1234, 3, "1234.json"}};
    for (const auto& [index, position, file] : cases) {
        const Record result = {{"provider", "ollama"}, {"raw", "ответ " + file}};
        persist_ai_result(dir.path(), index, result);
        expected["items"][position]["ai_analysis"] = result;
        EXPECT_EQ(parse_json(read_file_bytes(dir / "repair-plan.json")).dump(), expected.dump());
        EXPECT_EQ(read_file_bytes(dir.path() / "ai" / file),
                  to_native_line_ends(dump_json(result)));
    }
    EXPECT_EQ(files_below(dir.path() / "ai").size(), cases.size());
    const std::string plan_bytes = read_file_bytes(dir / "repair-plan.json");
    // No item has index 5, although the list has a fifth element, so the position must not be used
    // in its place. The refused store may not rewrite the plan, not even with equal content in
    // another layout.
    EXPECT_EQ(error_of([&] { persist_ai_result(dir.path(), 5, Record::object()); }),
              "Пункт #5 не найден в repair-plan.json");
    EXPECT_EQ(read_file_bytes(dir / "repair-plan.json"), plan_bytes);
}

}  // namespace
}  // namespace korvane
