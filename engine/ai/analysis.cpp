/*
 * Asks an AI provider about one plan item and records the answer together with a check of it.
 * ai_analyze_repair_item reads the plan, refuses badly typed items, builds the prompt, makes the
 * request, then parses, validates and verifies the answer before it assembles the result. The key
 * is masked in the finished result before that is stored or returned. persist_ai_result takes the
 * folder lock and reads the plan afresh, because the analysis itself takes no lock around the
 * request, and commits the result file and the plan as one change.
 */
#include "engine/ai/analysis.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/ai/answer.hpp"
#include "engine/ai/prompt.hpp"
#include "engine/ai/providers.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/platform_console.hpp"
#include "engine/core/platform_lock.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/journal.hpp"
#include "engine/repair/output_set.hpp"
#include "engine/repair/plan.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

constexpr const char* kSystemMessage =
    "Ты ревьюер конфликтов расширений 1С/BSL. Твоя задача — сравнить изменения, а не "
    "пересказывать назначение процедуры. Верни только требуемый JSON.";

[[noreturn]] void malformed(const std::string& what) {
    throw KorvaneError("Некорректный repair-plan.json: " + what);
}

std::string not_found(long long item_index) {
    return "Пункт #" + std::to_string(item_index) + " не найден в repair-plan.json";
}

// The item fields that reach the prompt and the verification must hold the
// types the repair wrote; anything else would silently read as empty text.
void check_item_fields(const Record& item, long long item_index) {
    const std::string where = " элемента #" + std::to_string(item_index);
    auto check_text = [&](const Record& record, const char* key, const std::string& name) {
        auto it = record.find(key);
        if (it != record.end() && !it->is_null() && !it->is_string())
            malformed("поле " + name + where + " должно быть строкой.");
    };
    auto object_or_null = [&](const char* key) -> const Record* {
        auto it = item.find(key);
        // Absent and null both mean not given. Another type is refused, so a non-null pointer can
        // be used as an object without a further test.
        if (it == item.end() || it->is_null()) return nullptr;
        if (!it->is_object())
            malformed("поле " + std::string(key) + where + " должно быть объектом.");
        return &*it;
    };
    for (const char* key : {"annotation", "target_method", "extension_module", "message",
                            "old_method_text", "new_method_text", "extension_method_text"})
        check_text(item, key, key);
    if (const Record* proposal = object_or_null("proposal")) {
        for (const char* key : {"recommended_text", "alternative_text"})
            check_text(*proposal, key, std::string("proposal.") + key);
    }
    if (const Record* human = object_or_null("human")) {
        for (const char* key : {"what_happened", "why_it_matters"})
            check_text(*human, key, std::string("human.") + key);
    }
    // Called only for its type check: a signature that is present, not null and not an object
    // throws.
    object_or_null("signature");
}

// Removes every occurrence of the secret from the strings and member names of
// a value (a service may echo what it was sent).
void redact(Record& value, const std::string& secret) {
    // A search for an empty text succeeds in every string, so without this return a call with no
    // key would send all of them through mask_secret.
    if (secret.empty()) return;
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (s.find(secret) != std::string::npos) value = mask_secret(s, secret);
    } else if (value.is_array()) {
        for (Record& element : value)
            redact(element, secret);
    } else if (value.is_object()) {
        bool names_hold_secret = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The value is masked before the names are dealt with, so the renaming below can move
            // finished values.
            redact(it.value(), secret);
            names_hold_secret = names_hold_secret || it.key().find(secret) != std::string::npos;
        }
        if (names_hold_secret) {
            // A member's name cannot be changed in place, so the object is rebuilt, and only when
            // some name holds the secret.
            Record renamed = Record::object();
            for (auto it = value.begin(); it != value.end(); ++it)
                renamed[mask_secret(it.key(), secret)] = std::move(it.value());
            value = std::move(renamed);
        }
    }
}

std::string called_url(const std::string& provider, std::string_view url,
                       const AiEndpoints& endpoints) {
    // Expects the name as normalize_ai_provider returns it: whatever is neither ollama nor groq is
    // handled as GigaChat.
    if (provider == "ollama") return normalize_ai_url(url);
    if (provider == "groq") return normalize_groq_base_url(url, endpoints);
    return normalize_gigachat_base_url(url, endpoints);
}

}  // namespace

std::string ai_result_file_name(long long item_index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03lld", item_index);
    return std::string(buf) + ".json";
}

Record ai_analyze_repair_item(const fs::path& out_dir, long long item_index,
                              std::string_view provider, std::string_view url,
                              std::string_view model, const AiAnalysisOptions& options) {
    // Trimmed so that a key given with a trailing line feed is still found in text that holds only
    // the key itself. The request gets the key as given.
    const std::string secret(trim(options.key));
    // The key must not leave this call in a message either.
    auto rethrow_redacted = [&secret](const std::exception& e) {
        const std::string message = e.what();
        // The bare throw needs an exception being handled, so this may be called only from a catch
        // block. It keeps the original type, whereas a message that holds the key is replaced by a
        // new KorvaneError.
        if (secret.empty() || message.find(secret) == std::string::npos) throw;
        throw KorvaneError(mask_secret(message, secret));
    };

    PlanItem found = find_plan_item(out_dir, item_index);
    if (!found.position) throw KorvaneError(not_found(item_index));
    const Record item = found.item();
    check_item_fields(item, item_index);
    // Refused before the prompt is built, so no request is made for such an item.
    if (rec::text(item, "type") == "load")
        throw KorvaneError("Элемент #" + std::to_string(item_index) +
                           " — замечание проверки загрузки расширения (XML, а не код метода): "
                           "анализ ИИ для него не выполняется.");

    const std::string name = normalize_ai_provider(provider);
    const bool ollama = name == "ollama";
    long long context = kAiCloudPromptContext;
    // With ollama_num_ctx at 8192 the prompt is fitted into 8192. At 0 it is fitted into 24576,
    // while the chat options below still pass the 0 on.
    if (ollama)
        context = options.ollama_num_ctx > 0 ? options.ollama_num_ctx : kAiDefaultOllamaContext;
    AiConflictPrompt prompt = build_ai_conflict_prompt(item, context);

    AiChatOptions chat;
    chat.key = options.key;
    chat.timeout = options.timeout;
    chat.temperature = 0.0;
    chat.scope = options.scope;
    chat.ollama_num_ctx = ollama ? options.ollama_num_ctx : 0;
    chat.json_mode = name != "gigachat";
    chat.endpoints = options.endpoints;
    const Record messages = Record::array(
        {chat_message("system", kSystemMessage), chat_message("user", prompt.prompt)});

    // A steady clock, so a change of the system time during a long request does not distort
    // elapsed_seconds.
    const auto started = std::chrono::steady_clock::now();
    Record answer;
    try {
        answer = ai_chat(provider, url, model, messages, chat);
    } catch (const std::exception& e) {
        // Does not return: rethrow_redacted throws on both of its paths, so the code below has an
        // answer to work with.
        rethrow_redacted(e);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // A missing or non-text content leaves raw empty. That gives no JSON candidate, mode "invalid"
    // and format errors, which is still returned as a result.
    std::string raw;
    if (auto it = answer.find("content"); it != answer.end() && it->is_string())
        raw = std::string(trim(it->get_ref<const std::string&>()));
    AiJsonParse parse = parse_ai_json_with_meta(raw);
    // Validation and verification take the whole parsed value; only the copy put into the result
    // is flattened and cut.
    const AiValidation validation = validate_ai_decision(parse.value);
    Record verification = verify_ai_decision(item, parse.value, validation.valid);

    Record metrics = Record::object();
    if (auto it = answer.find("metrics"); it != answer.end() && it->is_object()) metrics = *it;

    Record result = Record::object();
    result["provider"] = name;
    result["model"] = std::string(model);
    result["url"] = called_url(name, url, options.endpoints);
    result["raw"] = raw;
    result["parsed"] = ai_stored_answer(parse.value);
    result["format_valid"] = validation.valid;
    result["format_errors"] = validation.errors;
    result["json_parse"] = std::move(parse.meta);
    result["verification"] = std::move(verification);
    result["prompt"] = std::move(prompt.metadata);
    result["metrics"] = std::move(metrics);
    result["elapsed_seconds"] = round3(elapsed);
    result["created_at"] = platform::local_time_text(std::time(nullptr));
    result["auto_applied"] = false;
    // Done last so that it covers each field, including the raw answer, the URL and the metrics,
    // and before storing so that the file and the plan get the masked form.
    redact(result, secret);

    // If storing throws, the exception leaves this call and the caller gets no result record.
    if (options.persist) persist_ai_result(out_dir, item_index, result);
    return result;
}

void persist_ai_result(const fs::path& out_dir, long long item_index, const Record& result) {
    // Held until the function returns, so that recovery, reading and commit happen under one lock.
    const platform::FolderLock lock(out_dir);
    // Comes before the read, so the plan is taken in the state that recovery leaves.
    recover_output_change_locked(out_dir);
    // Read again: a user resolution made while the request ran must survive.
    PlanItem found = find_plan_item(out_dir, item_index);
    if (!found.position) throw KorvaneError(not_found(item_index));
    // Whatever the answer held, the plan must stay readable: the answer is
    // kept flat (a result made by ai_analyze_repair_item already is).
    Record stored = result;
    if (auto it = stored.find("parsed"); it != stored.end()) *it = ai_stored_answer(*it);
    // The plan gets the same record that is dumped to the file below, so the two hold equal
    // content.
    found.item()["ai_analysis"] = stored;

    // The result file and the plan change together.
    OutputChange change;
    change.files.push_back({fs::path(output_names::kAiDir) / ai_result_file_name(item_index),
                            to_native_line_ends(dump_json(stored))});
    // Moves the plan out of found, so found.item() must not be used past this point.
    change.plan = std::move(found.plan);
    change.plan_texts = false;
    commit_output_change(out_dir, change);
}

}  // namespace korvane
