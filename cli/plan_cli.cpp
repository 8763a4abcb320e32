/*
 * Carries out commands on the repair plan of an output folder and prints the outcome as text or
 * JSON. run_plan_cli parses the arguments, reads the AI key, finishes an interrupted folder change
 * and then hands control to one handler per command. Handlers that only read load the plan and
 * format it; those that change it pass the folder and item index to the engine and print the item
 * that results. Failures travel up as exceptions to run_plan_cli, which masks the key in the
 * message and turns them into an exit status. The handlers count on the recovery step having run
 * before them.
 */
#include "cli/plan_cli.hpp"

#include "cli/console_finish.hpp"
#include "cli/options.hpp"
#include "cli/plan_views.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "engine/ai/analysis.hpp"
#include "engine/ai/providers.hpp"
#include "engine/ai/transport.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/journal.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"
#include "engine/repair/review_marks.hpp"
#include "engine/reports/run_notes.hpp"
#include "engine/review/item_texts.hpp"

namespace korvane {

namespace {

// Fixed limit for the connection test; opts.timeout is used by run_ai alone.
constexpr int kTestTimeout = 90;
// Longest part of the test answer that is printed, so a talkative model cannot flood the console.
constexpr std::size_t kTestAnswerChars = 300;

// --- Reading the plan ------------------------------------------------------

// The first item whose `index` is the given number. An index that is there
// but not a whole number is the same plan fault that apply and revert report.
const Record& find_item(const Record& plan, long long index) {
    check_item_indexes(plan);
    // An item without an integer index gives an empty optional, which never equals a number, so it
    // is passed over. The result is a reference, not a copy: callers keep the loaded plan in a
    // local variable for as long as they use the item.
    for (const Record& item : rec::list(plan, "items"))
        if (rec::integer(item, "index") == index) return item;
    throw KorvaneError("Элемент #" + std::to_string(index) + " не найден.");
}

// One line of a table cell: control characters of a hand-edited plan become spaces.
std::string cell(std::string text) {
    // Going byte by byte is fine for UTF-8, because the bytes of a multi-byte character never
    // equal these three. Each one becomes its own space, so "a\r\nb" gets two spaces and stays on
    // one row.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    // Only a truly empty text becomes a dash; a text made of line breaks alone stays a run of
    // spaces.
    return text.empty() ? std::string("-") : text;
}

// Pads by characters, not bytes: "Метод" is 5 characters but 10 bytes, so at width 8 it gets 3
// spaces. A text that already fills the width is returned whole, which also keeps the unsigned
// width - len from wrapping around.
std::string pad_right(const std::string& s, std::size_t width) {
    const std::size_t len = utf8_length(s);
    return len >= width ? s : s + std::string(width - len, ' ');
}

// Same rule as pad_right with the spaces in front, so that item numbers line up on their last
// digit.
std::string pad_left(const std::string& s, std::size_t width) {
    const std::size_t len = utf8_length(s);
    return len >= width ? s : std::string(width - len, ' ') + s;
}

// Joins the counts in the record's own order, for example {"A": 2, "B": 1} gives "A=2 B=1". A
// count that is not an integer is printed as 0 instead of making get throw.
std::string counts_line(const Record& summary) {
    std::string line;
    for (const auto& [status, count] : summary.items()) {
        if (!line.empty()) line += ' ';
        line +=
            status + "=" +
            (count.is_number_integer() ? std::to_string(count.get<long long>()) : std::string("0"));
    }
    return line;
}

// --- Sub-commands ------------------------------------------------------------

int run_list(const PlanCliOptions& opts, std::ostream& out) {
    const Record plan = load_repair_plan(platform::user_path(opts.out));
    check_item_indexes(plan);
    const Record& all_items = rec::list(plan, "items");
    // Counted over the whole plan before filtering, so the totals stay the same whichever items
    // are shown.
    const Record summary = repair_summary(all_items);
    const std::vector<std::string> statuses = parse_status_list(opts.status);
    const bool filtered = opts.todo || !statuses.empty();
    // Pointers to the plan's items, not copies; plan has to outlive this vector and stay
    // unmodified.
    std::vector<const Record*> items;
    for (const Record& item : all_items)
        if (plan_item_listed(item, statuses, opts.todo)) items.push_back(&item);
    if (opts.todo) items = plan_todo_order(plan, std::move(items));
    if (opts.json) {
        Record rows = Record::array();
        for (const Record* listed : items) {
            const Record& item = *listed;
            Record row = Record::object();
            for (const char* key : {"index", "status", "severity", "annotation", "extension_module",
                                    "extension_method"}) {
                // A missing field is written as null, so each row has the same keys for a script
                // that reads them.
                row[key] = item.is_object() && item.contains(key) ? item[key] : Record();
            }
            row["reviewed"] = item_reviewed(item);
            rows.push_back(std::move(row));
        }
        out << dump_json(Record{{"items", std::move(rows)}, {"summary", summary}}) << "\n";
        return 0;
    }

    // Printed after the JSON branch has returned, so that the JSON output stays a single document.
    if (auto warning = plan.find("adopted_objects_warning");
        warning != plan.end() && warning->is_object())
        out << "ВНИМАНИЕ: " << rec::text(*warning, "message") << "\n\n";
    std::vector<std::vector<std::string>> table;
    // The header is added only when there are items, so an empty table below means that nothing
    // was listed.
    if (!items.empty()) table.push_back({"№", "Статус", "Важность", "Перехват", "Модуль", "Метод"});
    for (const Record* listed : items) {
        const Record& item = *listed;
        auto index = rec::integer(item, "index");
        const std::string annotation = rec::text(item, "annotation");
        // The order and number of cells must match the header row and the six entries of widths,
        // which are indexed by column without a check.
        table.push_back({index ? std::to_string(*index) : std::string("?"),
                         cell(rec::text(item, "status")) + (item_reviewed(item) ? " ✔" : ""),
                         cell(rec::text(item, "severity")),
                         annotation.empty() ? std::string("-") : cell("&" + annotation),
                         cell(rec::text(item, "extension_module")),
                         cell(rec::text(item, "extension_method"))});
    }
    // Widths need a full pass over the table, header included, before the first line can be
    // printed.
    std::vector<std::size_t> widths(6, 0);
    for (const auto& row : table)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], utf8_length(row[c]));
    for (const auto& row : table) {
        std::string line = pad_left(row[0], widths[0]);
        // The last column is left unpadded so that lines do not end in spaces.
        for (std::size_t c = 1; c < row.size(); ++c)
            line += "  " + (c + 1 < row.size() ? pad_right(row[c], widths[c]) : row[c]);
        out << line << "\n";
    }
    if (table.empty())
        out << (filtered ? "Нет пунктов с выбранными условиями.\n"
                         : "В repair-plan.json нет элементов для просмотра.\n");
    out << "\n" << counts_line(summary) << "\n" << review_progress_line(plan) << "\n";
    if (filtered) out << "Показано: " << items.size() << " из " << all_items.size() << ".\n";
    // Collects only items that are listed, so a filter also narrows this warning.
    std::vector<std::string> grouped;
    for (const Record* item : items)
        if (is_grouped_repair_item(plan, *item))
            grouped.push_back("#" + std::to_string(rec::integer(*item, "index").value_or(0)));
    if (!grouped.empty())
        out << "Пункты " << join(grouped, ", ")
            << " относятся к заимствованным объектам, которых нет в типовых выгрузках: "
               "сначала проверьте, та ли типовая конфигурация выгружена.\n";
    return 0;
}

int run_show(const PlanCliOptions& opts, std::ostream& out) {
    const Record plan = load_repair_plan(platform::user_path(opts.out));
    // opts.index is dereferenced without a test here and in the other handlers that work on one
    // item, so parsing must have set it for these commands.
    const Record& item = find_item(plan, *opts.index);
    if (opts.json) {
        // Every view key is present here, even when its text is empty; the --full text output
        // instead leaves out the views of a moved method when there is none.
        Record views = Record::object();
        for (const char* key : kReviewViewKeys)
            views[key] = Record{{"title", review_view_title(item, key)},
                                {"text", review_view_text(item, key)}};
        Record shown = {{"index", *opts.index},
                        {"header", review_item_header(item)},
                        {"information", review_item_information(item)},
                        {"views", std::move(views)},
                        {"item", item}};
        out << dump_json(shown) << "\n";
        return 0;
    }
    out << review_item_header(item) << "\n" << review_item_information(item) << "\n";
    // The short form shows the two diffs and then suggests commands with this item's index and
    // folder filled in.
    if (!opts.full) {
        if (is_grouped_repair_item(plan, item))
            out << "ВНИМАНИЕ: объект этого пункта заимствован, но его нет ни в типовой "
                   "конфигурации ДО, ни ПОСЛЕ. Вероятная причина: выгружена не та типовая "
                   "конфигурация или расширение написано для конфигурации на её основе.\n";
        out << "\n" << plan_item_typical_diff(item) << "\n" << plan_item_extension_diff(item);
        const std::string folder = shell_word(opts.out);
        out << "\nВсе тексты пункта: korvane-plan show " << *opts.index << " --full --out "
            << folder << "\n";
        // With a proposal present the user is pointed to the "proposal" view, otherwise to
        // "result", the current method, so the suggested command names a view that fits the item.
        if (!review_recommended_text(item).empty())
            out << "Текст предложения для правки: korvane-plan text " << *opts.index
                << " proposal --out " << folder << "\n";
        else
            out << "Текущий метод для правки: korvane-plan text " << *opts.index << " result --out "
                << folder << "\n";
        return 0;
    }
    for (const char* key : kReviewViewKeys) {
        // The views of a moved method only for an item that has one.
        if (is_moved_view(key) && review_moved_after_text(item).empty()) continue;
        std::string text = review_view_text(item, key);
        if (text.empty()) text = "(пусто)";
        // Guarantees that the next heading starts on its own line without adding a second break to
        // a text that already has one.
        if (!text.ends_with('\n')) text += '\n';
        out << "\n=== " << review_view_title(item, key) << " ===\n" << text;
    }
    return 0;
}

int run_text(const PlanCliOptions& opts, std::ostream& out) {
    const Record plan = load_repair_plan(platform::user_path(opts.out));
    const Record& item = find_item(plan, *opts.index);
    const std::string text = review_view_text(item, opts.view);
    // An empty view is an error, so that a redirected command fails visibly instead of leaving an
    // empty file with status 0.
    if (text.empty())
        throw KorvaneError("У элемента #" + std::to_string(*opts.index) + " нет текста «" +
                           review_view_title(item, opts.view) + "».");
    // Written with no added line break, since the output may be saved, edited and given back to
    // apply.
    out << text;
    out.flush();
    return 0;
}

void print_changed_item(const Record& item, std::ostream& out) {
    out << review_item_header(item) << "\n" << rec::text(item, "message") << "\n";
}

int run_apply(const PlanCliOptions& opts, std::ostream& out) {
    // Only a regular file within its limit: a device or a pipe would never
    // end or block the program.
    const std::filesystem::path text_file = platform::user_path(opts.text_file);
    // Below, exactly one final line break is dropped: "A\r\n\r\n" becomes "A\r\n". The "\r\n" case
    // has to come first, because the '\n' case would match it too and leave a stray '\r'.
    std::string text = decode_text(platform::read_bounded_file(text_file, kTextFileReadLimit));
    // A file ends with a line break that the method text does not have, just
    // as an edit view has its own final line break.
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    else if (text.ends_with('\n') || text.ends_with('\r'))
        text.pop_back();
    // Checked before the engine is called, so a blank file is refused without starting a change of
    // the folder.
    if (is_blank(text)) throw KorvaneError("Текст предложения пуст.");
    print_changed_item(
        apply_user_resolution(platform::user_path(opts.out), *opts.index, text, opts.choice), out);
    return 0;
}

int run_revert(const PlanCliOptions& opts, std::ostream& out) {
    // The engine refuses an item that is not USER_APPLIED or USER_REJECTED.
    print_changed_item(revert_user_resolution(platform::user_path(opts.out), *opts.index), out);
    return 0;
}

int run_reject(const PlanCliOptions& opts, std::ostream& out) {
    // The engine refuses an item that is not AUTO_FIXED.
    print_changed_item(reject_auto_fix(platform::user_path(opts.out), *opts.index), out);
    return 0;
}

int run_reviewed(const PlanCliOptions& opts, bool reviewed, std::ostream& out) {
    const auto out_dir = platform::user_path(opts.out);
    const Record item = mark_item_reviewed(out_dir, *opts.index, reviewed, opts.note);
    // The plan is loaded again after the mark was set, so the progress line is worked out from the
    // folder's present state.
    out << review_item_header(item) << "\n"
        << (reviewed ? review_mark_line(item) : std::string("Отметка «Проверено» снята.")) << "\n"
        << review_progress_line(load_repair_plan(out_dir)) << "\n";
    return 0;
}

// Masks the key in a text that is about to be shown: a service may echo the
// credential back in the body of an error, which the message then quotes.
std::string redact(std::string text, const std::string& key) {
    return mask_secret(std::move(text), key);
}

// The providers that need a key, by the review window's rule.
bool needs_key(const std::string& provider) {
    return ai_provider_needs_key(provider);
}

// Called before any request is made. A key of spaces counts as missing, while a provider that
// needs no key passes with an empty one.
void check_key(const PlanCliOptions& opts, const std::string& key) {
    if (needs_key(opts.provider) && is_blank(key))
        throw KorvaneError(std::string("Для выбранного облачного AI задайте ключ в переменной "
                                       "окружения ") +
                           kPlanKeyVariable + ".");
}

AiEndpoints endpoints_of(const PlanCliOptions& opts) {
    AiEndpoints endpoints;
    // Without the option the default address in AiEndpoints stays in place.
    if (opts.oauth_url) endpoints.gigachat_oauth_url = std::string(trim(*opts.oauth_url));
    return endpoints;
}

std::string scope_of(const PlanCliOptions& opts) {
    std::string scope(trim(opts.scope));
    // A scope that is blank after trimming falls back to the default.
    return scope.empty() ? std::string(kDefaultGigachatScope) : scope;
}

// "MM:SS" of whole seconds, never below zero.
std::string format_elapsed(double seconds) {
    // The fraction is cut off and the minutes are not limited to two digits: 125.7 gives "02:05"
    // and 6000 gives "100:00". Testing isfinite first matters because converting NaN or infinity
    // to an integer is undefined.
    long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    std::string mm = std::to_string(s / 60), ss = std::to_string(s % 60);
    if (mm.size() < 2) mm.insert(0, 2 - mm.size(), '0');
    if (ss.size() < 2) ss.insert(0, 2 - ss.size(), '0');
    return mm + ":" + ss;
}

int run_ai(const PlanCliOptions& opts, const std::string& key, std::ostream& out) {
    check_key(opts, key);
    const auto out_dir = platform::user_path(opts.out);
    AiAnalysisOptions options;
    options.key = key;
    if (opts.timeout) options.timeout = static_cast<int>(*opts.timeout);
    options.scope = scope_of(opts);
    options.ollama_num_ctx = opts.context;
    // Saving is left to persist_ai_result below, so the measured time covers the analysis without
    // that separate step.
    options.persist = false;
    options.endpoints = endpoints_of(opts);

    out << "Ожидаем ответ " << trim(opts.provider) << " / " << trim(opts.model) << "...\n";
    // The next call blocks until the service answers, so the waiting message has to be pushed out
    // now.
    out.flush();
    // A steady clock keeps the elapsed time right even if the system time is changed during the
    // wait.
    const auto started = std::chrono::steady_clock::now();
    Record result =
        ai_analyze_repair_item(out_dir, *opts.index, opts.provider, opts.url, opts.model, options);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Reached only when the analysis did not throw. The plan is loaded after this step, so the
    // printed text comes from the stored item and not from result directly.
    persist_ai_result(out_dir, *opts.index, result);
    const Record plan = load_repair_plan(out_dir);
    out << "AI-разбор получен за " << format_elapsed(elapsed) << "\n\n"
        << redact(review_ai_text(find_item(plan, *opts.index)), key) << "\n";
    return 0;
}

int run_ai_test(const PlanCliOptions& opts, const std::string& key, std::ostream& out) {
    check_key(opts, key);
    // The normalized name only selects the transport label; test_ai receives the provider as the
    // user typed it.
    const std::string provider = normalize_ai_provider(opts.provider);
    const AiEndpoints endpoints = endpoints_of(opts);
    const std::string answer =
        test_ai(opts.provider, opts.url, opts.model, key, kTestTimeout, scope_of(opts), endpoints);
    // Label for any provider other than the two tested below.
    std::string transport = "Ollama API";
    if (provider == "gigachat")
        transport = gigachat_transport_info(endpoints);
    else if (provider == "groq")
        transport = "Groq API";
    // A failed test throws before this point, so the success line is printed only once an answer
    // has come back.
    out << "Соединение работает.\n"
        << "Провайдер: " << trim(opts.provider) << "\n"
        << "Модель: " << trim(opts.model) << "\n"
        << "Транспорт: " << transport << "\n"
        << "Ответ: " << redact(head_chars(answer, kTestAnswerChars), key) << "\n";
    return 0;
}

}  // namespace

int run_plan_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Declared outside the first try block because the second one uses it. PlanCliUsageError does
    // not derive from std::exception, so it needs its own handler and gets its own status.
    PlanCliOptions opts;
    try {
        opts = parse_plan_cli_args(args);
        if (opts.help) {
            out << plan_cli_help();
            return 0;
        }
    } catch (const PlanCliUsageError& e) {
        err << plan_cli_usage(e.command) << kPlanProgram << ": ошибка: " << e.message << "\n";
        return 2;
    }
    // An unset variable becomes an empty key. It is read before the try block so that the handler
    // at the end can still mask it in the error text.
    const std::string key = platform::environment_value(kPlanKeyVariable).value_or(std::string());
    try {
        // A change of the folder stopped by a kill or a power cut is finished
        // first, so that every command sees the copy and the plan agree.
        if (opts.command != "ai-test") {
            // The notice goes to err, which keeps out free for JSON or a method text.
            if (auto repaired = recover_output_change(platform::user_path(opts.out)))
                err << *repaired << "\n";
        }
        if (opts.command == "list") return run_list(opts, out);
        if (opts.command == "show") return run_show(opts, out);
        if (opts.command == "text") return run_text(opts, out);
        if (opts.command == "apply") return run_apply(opts, out);
        if (opts.command == "revert") return run_revert(opts, out);
        if (opts.command == "reject") return run_reject(opts, out);
        if (opts.command == "reviewed") return run_reviewed(opts, true, out);
        if (opts.command == "unreviewed") return run_reviewed(opts, false, out);
        if (opts.command == "ai") return run_ai(opts, key, out);
        // Whatever command is left runs the connection test, so a new command needs its own branch
        // above this line.
        return run_ai_test(opts, key, out);
    } catch (const std::exception& e) {
        // Pushes out what was already printed, so that the error appears after it when both
        // streams share a terminal.
        out.flush();
        err << redact(e.what(), key) << "\n";
        return 1;
    }
}

}  // namespace korvane
