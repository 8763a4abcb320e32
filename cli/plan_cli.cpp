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
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"
#include "engine/reports/run_notes.hpp"
#include "engine/review/item_texts.hpp"

namespace korvane {

namespace {

constexpr const char* kProg = "korvane-plan";
constexpr const char* kKeyVariable = "KORVANE_AI_KEY";
constexpr long long kDefaultContext = 24576;
constexpr long long kMinContext = 8192;
constexpr int kTestTimeout = 90;
constexpr std::size_t kTestAnswerChars = 300;

struct OptionSpec {
    const char* name;
    bool takes_value;
};

struct CommandSpec {
    const char* name;
    bool takes_index;
    std::vector<OptionSpec> options;
    std::vector<const char*> required;
    // The arguments of the usage line; a line feed starts a continuation line.
    const char* usage;
    // A second positional argument: the view name of `text`.
    bool takes_view = false;
};

const std::vector<CommandSpec>& commands() {
    static const std::vector<CommandSpec> specs = {
        {"list",
         false,
         {{"--help", false},
          {"--out", true},
          {"--json", false},
          {"--todo", false},
          {"--status", true}},
         {"--out"},
         "[-h] --out ПАПКА [--todo] [--status СТАТУСЫ] [--json]"},
        {"show",
         true,
         {{"--help", false}, {"--out", true}, {"--json", false}, {"--full", false}},
         {"--out"},
         "[-h] N --out ПАПКА [--full] [--json]"},
        {"text",
         true,
         {{"--help", false}, {"--out", true}},
         {"--out"},
         "[-h] N ВИД --out ПАПКА",
         true},
        {"apply",
         true,
         {{"--help", false}, {"--out", true}, {"--text-file", true}, {"--choice", true}},
         {"--out", "--text-file"},
         "[-h] N --out ПАПКА --text-file ФАЙЛ\n"
         "[--choice {recommended_or_edited,alternative_or_edited,user}]"},
        {"revert", true, {{"--help", false}, {"--out", true}}, {"--out"}, "[-h] N --out ПАПКА"},
        {"ai",
         true,
         {{"--help", false},
          {"--out", true},
          {"--provider", true},
          {"--url", true},
          {"--model", true},
          {"--scope", true},
          {"--context", true},
          {"--oauth-url", true},
          {"--timeout", true}},
         {"--out", "--provider", "--url", "--model"},
         "[-h] N --out ПАПКА --provider ПРОВАЙДЕР --url URL --model МОДЕЛЬ\n"
         "[--scope SCOPE] [--context КОНТЕКСТ] [--oauth-url OAUTH_URL]\n"
         "[--timeout СЕКУНДЫ]"},
        {"ai-test",
         false,
         {{"--help", false},
          {"--provider", true},
          {"--url", true},
          {"--model", true},
          {"--scope", true},
          {"--oauth-url", true}},
         {"--provider", "--url", "--model"},
         "[-h] --provider ПРОВАЙДЕР --url URL --model МОДЕЛЬ\n"
         "[--scope SCOPE] [--oauth-url OAUTH_URL]"},
    };
    return specs;
}

const CommandSpec* find_command(const std::string& name) {
    for (const auto& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

std::string command_names() {
    std::vector<std::string> names;
    for (const auto& c : commands())
        names.push_back(c.name);
    return join(names, ", ");
}

// An option word of a sub-command: the exact name or a unique prefix of one;
// nullptr for an unknown option, a usage error for an ambiguous prefix.
const OptionSpec* resolve(const CommandSpec& command, const std::string& word) {
    const auto hits = options_named(command.options, word);
    if (hits.size() == 1) return hits.front();
    if (hits.empty()) return nullptr;
    std::vector<std::string> names;
    for (const auto* h : hits)
        names.emplace_back(h->name);
    throw PlanCliUsageError{
        "неоднозначный параметр: " + word + " может означать " + join(names, ", "), command.name};
}

long long int_value(const CommandSpec& command, const std::string& name, const std::string& value) {
    auto n = parse_cli_int(value);
    if (!n)
        throw PlanCliUsageError{
            "аргумент " + name + ": нужно целое число, получено '" + value + "'", command.name};
    return *n;
}

std::string view_value(const CommandSpec& command, const std::string& value) {
    auto view = plan_text_view(value);
    if (!view)
        throw PlanCliUsageError{"аргумент ВИД: неизвестный вид '" + value + "' (выберите из " +
                                    plan_text_view_names() + ")",
                                command.name};
    return *view;
}

void set_option(PlanCliOptions& opts, const CommandSpec& command, const std::string& name,
                const std::string& value) {
    if (name == "--out") {
        opts.out = value;
    } else if (name == "--text-file") {
        opts.text_file = value;
    } else if (name == "--choice") {
        if (value != "recommended_or_edited" && value != "alternative_or_edited" && value != "user")
            throw PlanCliUsageError{"аргумент --choice: недопустимое значение '" + value +
                                        "' (выберите из recommended_or_edited, "
                                        "alternative_or_edited, user)",
                                    command.name};
        opts.choice = value;
    } else if (name == "--provider") {
        opts.provider = value;
    } else if (name == "--url") {
        opts.url = value;
    } else if (name == "--model") {
        opts.model = value;
    } else if (name == "--scope") {
        opts.scope = value;
    } else if (name == "--context") {
        // As the review window takes its setting: 0 means the default, and
        // anything smaller than the minimum is raised to it.
        long long n = int_value(command, name, value);
        if (n == 0) n = kDefaultContext;
        opts.context = std::max(n, kMinContext);
    } else if (name == "--status") {
        opts.status = value;
    } else if (name == "--oauth-url") {
        opts.oauth_url = value;
    } else if (name == "--timeout") {
        long long n = int_value(command, name, value);
        if (n <= 0 || n > INT_MAX)
            throw PlanCliUsageError{
                "аргумент --timeout: нужно целое число секунд больше 0, "
                "получено '" +
                    value + "'",
                command.name};
        opts.timeout = n;
    }
}

// --- Reading the plan ------------------------------------------------------

// The first item whose `index` is the given number. An index that is there
// but not a whole number is the same plan fault that apply and revert report.
const Record& find_item(const Record& plan, long long index) {
    const Record* found = nullptr;
    std::size_t position = 0;
    for (const Record& item : rec::list(plan, "items")) {
        ++position;
        const auto value = rec::integer(item, "index");
        if (!value && item.is_object() && item.contains("index") && !item["index"].is_null()) {
            throw KorvaneError("Некорректный repair-plan.json: у элемента №" +
                               std::to_string(position) + " поле index не является целым числом.");
        }
        if (!found && value == index) found = &item;
    }
    if (!found) throw KorvaneError("Элемент #" + std::to_string(index) + " не найден.");
    return *found;
}

// One line of a table cell: control characters of a hand-edited plan become spaces.
std::string cell(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text.empty() ? std::string("-") : text;
}

std::string pad_right(const std::string& s, std::size_t width) {
    const std::size_t len = utf8_length(s);
    return len >= width ? s : s + std::string(width - len, ' ');
}

std::string pad_left(const std::string& s, std::size_t width) {
    const std::size_t len = utf8_length(s);
    return len >= width ? s : std::string(width - len, ' ') + s;
}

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
    const Record& all_items = rec::list(plan, "items");
    const Record summary = repair_summary(all_items);
    const std::vector<std::string> statuses = parse_status_list(opts.status);
    const bool filtered = opts.todo || !statuses.empty();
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
                row[key] = item.is_object() && item.contains(key) ? item[key] : Record();
            }
            rows.push_back(std::move(row));
        }
        out << dump_json(Record{{"items", std::move(rows)}, {"summary", summary}}) << "\n";
        return 0;
    }

    if (auto warning = plan.find("adopted_objects_warning");
        warning != plan.end() && warning->is_object())
        out << "ВНИМАНИЕ: " << rec::text(*warning, "message") << "\n\n";
    std::vector<std::vector<std::string>> table;
    if (!items.empty()) table.push_back({"№", "Статус", "Важность", "Перехват", "Модуль", "Метод"});
    for (const Record* listed : items) {
        const Record& item = *listed;
        auto index = rec::integer(item, "index");
        const std::string annotation = rec::text(item, "annotation");
        table.push_back({index ? std::to_string(*index) : std::string("?"),
                         cell(rec::text(item, "status")), cell(rec::text(item, "severity")),
                         annotation.empty() ? std::string("-") : cell("&" + annotation),
                         cell(rec::text(item, "extension_module")),
                         cell(rec::text(item, "extension_method"))});
    }
    std::vector<std::size_t> widths(6, 0);
    for (const auto& row : table)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], utf8_length(row[c]));
    for (const auto& row : table) {
        std::string line = pad_left(row[0], widths[0]);
        for (std::size_t c = 1; c < row.size(); ++c)
            line += "  " + (c + 1 < row.size() ? pad_right(row[c], widths[c]) : row[c]);
        out << line << "\n";
    }
    if (table.empty())
        out << (filtered ? "Нет пунктов с выбранными условиями.\n"
                         : "В repair-plan.json нет элементов для просмотра.\n");
    out << "\n" << counts_line(summary) << "\n";
    if (filtered) out << "Показано: " << items.size() << " из " << all_items.size() << ".\n";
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
    const Record& item = find_item(plan, *opts.index);
    if (opts.json) {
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
    if (!opts.full) {
        if (is_grouped_repair_item(plan, item))
            out << "ВНИМАНИЕ: объект этого пункта заимствован, но его нет ни в типовой "
                   "конфигурации ДО, ни ПОСЛЕ. Вероятная причина: выгружена не та типовая "
                   "конфигурация или расширение написано для конфигурации на её основе.\n";
        out << "\n" << plan_item_typical_diff(item) << "\n" << plan_item_extension_diff(item);
        const std::string folder = shell_word(opts.out);
        out << "\nВсе тексты пункта: korvane-plan show " << *opts.index << " --full --out "
            << folder << "\n";
        if (!review_recommended_text(item).empty())
            out << "Текст предложения для правки: korvane-plan text " << *opts.index
                << " proposal --out " << folder << "\n";
        else
            out << "Текущий метод для правки: korvane-plan text " << *opts.index << " result --out "
                << folder << "\n";
        return 0;
    }
    for (const char* key : kReviewViewKeys) {
        std::string text = review_view_text(item, key);
        if (text.empty()) text = "(пусто)";
        if (!text.ends_with('\n')) text += '\n';
        out << "\n=== " << review_view_title(item, key) << " ===\n" << text;
    }
    return 0;
}

int run_text(const PlanCliOptions& opts, std::ostream& out) {
    const Record plan = load_repair_plan(platform::user_path(opts.out));
    const Record& item = find_item(plan, *opts.index);
    const std::string text = review_view_text(item, opts.view);
    if (text.empty())
        throw KorvaneError("У элемента #" + std::to_string(*opts.index) + " нет текста «" +
                           review_view_title(item, opts.view) + "».");
    out << text;
    out.flush();
    return 0;
}

void print_changed_item(const Record& item, std::ostream& out) {
    out << review_item_header(item) << "\n" << rec::text(item, "message") << "\n";
}

int run_apply(const PlanCliOptions& opts, std::ostream& out) {
    // Only a regular file of a sane size: a device or a pipe would never end
    // or block the program.
    constexpr std::uintmax_t kMaxTextBytes = 4u << 20;
    const std::filesystem::path text_file = platform::user_path(opts.text_file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::status(text_file, ec)) ||
        std::filesystem::file_size(text_file, ec) > kMaxTextBytes || ec) {
        throw KorvaneError("Текст метода читается только из обычного файла не больше " +
                           std::to_string(kMaxTextBytes >> 20) + " МБ: " + opts.text_file);
    }
    std::string text = read_text(text_file);
    // A file ends with a line break that the method text does not have, just
    // as an edit view has its own final line break.
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    else if (text.ends_with('\n') || text.ends_with('\r'))
        text.pop_back();
    if (is_blank(text)) throw KorvaneError("Текст предложения пуст.");
    print_changed_item(
        apply_user_resolution(platform::user_path(opts.out), *opts.index, text, opts.choice), out);
    return 0;
}

int run_revert(const PlanCliOptions& opts, std::ostream& out) {
    // The engine refuses an item that is not USER_APPLIED.
    print_changed_item(revert_user_resolution(platform::user_path(opts.out), *opts.index), out);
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

void check_key(const PlanCliOptions& opts, const std::string& key) {
    if (needs_key(opts.provider) && is_blank(key))
        throw KorvaneError(std::string("Для выбранного облачного AI задайте ключ в переменной "
                                       "окружения ") +
                           kKeyVariable + ".");
}

AiEndpoints endpoints_of(const PlanCliOptions& opts) {
    AiEndpoints endpoints;
    if (opts.oauth_url) endpoints.gigachat_oauth_url = std::string(trim(*opts.oauth_url));
    return endpoints;
}

std::string scope_of(const PlanCliOptions& opts) {
    std::string scope(trim(opts.scope));
    return scope.empty() ? std::string(kDefaultGigachatScope) : scope;
}

// "MM:SS" of whole seconds, never below zero.
std::string format_elapsed(double seconds) {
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
    options.persist = false;
    options.endpoints = endpoints_of(opts);

    out << "Ожидаем ответ " << trim(opts.provider) << " / " << trim(opts.model) << "...\n";
    out.flush();
    const auto started = std::chrono::steady_clock::now();
    Record result =
        ai_analyze_repair_item(out_dir, *opts.index, opts.provider, opts.url, opts.model, options);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    persist_ai_result(out_dir, *opts.index, result);
    const Record plan = load_repair_plan(out_dir);
    out << "AI-разбор получен за " << format_elapsed(elapsed) << "\n\n"
        << redact(review_ai_text(find_item(plan, *opts.index)), key) << "\n";
    return 0;
}

int run_ai_test(const PlanCliOptions& opts, const std::string& key, std::ostream& out) {
    check_key(opts, key);
    const std::string provider = normalize_ai_provider(opts.provider);
    const AiEndpoints endpoints = endpoints_of(opts);
    const std::string answer =
        test_ai(opts.provider, opts.url, opts.model, key, kTestTimeout, scope_of(opts), endpoints);
    std::string transport = "Ollama API";
    if (provider == "gigachat")
        transport = gigachat_transport_info(endpoints);
    else if (provider == "groq")
        transport = "Groq API";
    out << "Соединение работает.\n"
        << "Провайдер: " << trim(opts.provider) << "\n"
        << "Модель: " << trim(opts.model) << "\n"
        << "Транспорт: " << transport << "\n"
        << "Ответ: " << redact(head_chars(answer, kTestAnswerChars), key) << "\n";
    return 0;
}

}  // namespace

std::string plan_cli_usage(const std::string& command) {
    const std::string prefix = "Использование: ";
    const std::string indent(utf8_length(prefix), ' ');
    std::string text;
    for (const auto& c : commands()) {
        if (!command.empty() && command != c.name) continue;
        const std::string head = std::string(kProg) + " " + c.name + " ";
        const std::string continuation = "\n" + indent + std::string(utf8_length(head), ' ');
        std::string args = c.usage;
        for (std::size_t pos = args.find('\n'); pos != std::string::npos;
             pos = args.find('\n', pos + continuation.size()))
            args.replace(pos, 1, continuation);
        text += (text.empty() ? prefix : indent) + head + args + "\n";
    }
    if (command.empty()) text += indent + kProg + " -h | --help\n";
    return text;
}

std::string plan_cli_help() {
    return plan_cli_usage() + "\n" + "Korvane " + kVersion +
           " — проверка плана исправлений из консоли.\n"
           "Те же операции, что в окне проверки, над папкой результата\n"
           "\"korvane-cli --repair\" (repair-plan.json, fixed-extension).\n"
           "Исходные выгрузки не изменяются.\n"
           "\n"
           "команды:\n"
           "  list      пункты плана по порядку: номер, статус, важность, аннотация,\n"
           "            модуль, метод; затем количество пунктов по статусам;\n"
           "            --todo — только ждущие решения, самые срочные первыми;\n"
           "            --status — только пункты с этими статусами (через запятую)\n"
           "  show      пункт N: заголовок, сведения и два diff — типовая ДО → ПОСЛЕ\n"
           "            и метод расширения → предложение; с --full всё, что\n"
           "            показывает окно проверки: типовая ДО и ПОСЛЕ, расширение,\n"
           "            результат, предложение, альтернатива, diff и AI-разбор\n"
           "  text      текст одного вида пункта N как есть, для правки и apply;\n"
           "            ВИД: proposal (= recommended), alternative, result, before,\n"
           "            after, extension, diff, ai\n"
           "  apply     записать метод из файла в fixed-extension (пункт станет\n"
           "            USER_APPLIED); один завершающий перевод строки файла\n"
           "            отбрасывается\n"
           "  revert    вернуть метод к состоянию до ручного подтверждения\n"
           "  ai        AI-разбор пункта N — только второе мнение, ничего не\n"
           "            применяется; сохраняется в repair-plan.json и ai/NNN.json\n"
           "  ai-test   проверить подключение к AI\n"
           "\n"
           "параметры:\n"
           "  -h, --help            показать эту справку и выйти\n"
           "  N                     номер пункта (поле index в repair-plan.json)\n"
           "  --out ПАПКА           папка результата исправления\n"
           "  ВИД                   вид текста для text\n"
           "  --json                вывести записи в JSON вместо текста (list, show)\n"
           "  --todo                list: только ждущие решения (PROPOSAL_READY,\n"
           "                        MANUAL_REQUIRED), самые срочные первыми\n"
           "  --status СТАТУСЫ      list: только эти статусы, например\n"
           "                        MANUAL_REQUIRED,PROPOSAL_READY\n"
           "  --full                show: все тексты пункта\n"
           "  --text-file ФАЙЛ      текст метода целиком: объявление, тело, конец\n"
           "  --choice ВАРИАНТ      recommended_or_edited, alternative_or_edited или\n"
           "                        user (по умолчанию user)\n"
           "  --provider ПРОВАЙДЕР  GigaChat, Ollama или Groq\n"
           "  --url URL             адрес API провайдера\n"
           "  --model МОДЕЛЬ        модель\n"
           "  --scope SCOPE         scope GigaChat (по умолчанию GIGACHAT_API_PERS)\n"
           "  --context КОНТЕКСТ    размер контекста Ollama (по умолчанию 24576,\n"
           "                        не меньше 8192)\n"
           "  --oauth-url OAUTH_URL адрес OAuth GigaChat (по умолчанию публичный)\n"
           "  --timeout СЕКУНДЫ     ожидание ответа AI (по умолчанию 600)\n"
           "\n"
           "Ключ GigaChat или Groq берётся только из переменной окружения " +
           kKeyVariable +
           ";\n"
           "он не выводится и не записывается в файлы.\n"
           "\n"
           "Коды завершения: 0 — выполнено; 1 — операция отклонена или не удалась\n"
           "(сообщение в стандартный поток ошибок); 2 — ошибка в параметрах.\n";
}

PlanCliOptions parse_plan_cli_args(const std::vector<std::string>& args) {
    PlanCliOptions opts;
    if (args.empty()) throw PlanCliUsageError{"не указана команда (" + command_names() + ")", ""};
    const std::string& first = args.front();
    if (first == "-h" || (first.size() > 2 && std::string_view("--help").starts_with(first))) {
        opts.help = true;
        return opts;
    }
    const CommandSpec* command = find_command(first);
    if (!command)
        throw PlanCliUsageError{
            "неизвестная команда: '" + first + "' (выберите из " + command_names() + ")", ""};
    opts.command = command->name;

    std::vector<std::string> given, unknown;
    bool positional_only = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!positional_only && arg == "--") {
            positional_only = true;
            continue;
        }
        if (!positional_only && arg == "-h") {
            opts.help = true;
            return opts;
        }
        if (positional_only || !looks_like_option(arg)) {
            if (command->takes_index && !opts.index)
                opts.index = int_value(*command, "N", arg);
            else if (command->takes_view && opts.view.empty())
                opts.view = view_value(*command, arg);
            else
                unknown.push_back(arg);
            continue;
        }
        if (!arg.starts_with("--")) {
            unknown.push_back(arg);
            continue;
        }
        const auto [word, inline_value] = split_option_word(arg);
        const OptionSpec* option = resolve(*command, word);
        if (!option) {
            unknown.push_back(arg);
            if (!inline_value && i + 1 < args.size() && !looks_like_option(args[i + 1]) &&
                !(command->takes_index && !opts.index))
                unknown.push_back(args[++i]);
            continue;
        }
        const std::string name = option->name;
        if (name == "--help") {
            opts.help = true;
            return opts;
        }
        if (!option->takes_value) {
            if (inline_value)
                throw PlanCliUsageError{
                    "аргумент " + name + ": значение не предусмотрено ('" + *inline_value + "')",
                    command->name};
            if (name == "--todo")
                opts.todo = true;
            else if (name == "--full")
                opts.full = true;
            else
                opts.json = true;
            continue;
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else {
            if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
                throw PlanCliUsageError{"аргумент " + name + ": нужно значение", command->name};
            value = args[++i];
        }
        set_option(opts, *command, name, value);
        given.push_back(name);
    }
    if (!unknown.empty())
        throw PlanCliUsageError{"неизвестные аргументы: " + join(unknown, " "), command->name};
    std::vector<std::string> missing;
    if (command->takes_index && !opts.index) missing.emplace_back("N");
    if (command->takes_view && opts.view.empty()) missing.emplace_back("ВИД");
    for (const char* name : command->required)
        if (std::find(given.begin(), given.end(), name) == given.end()) missing.emplace_back(name);
    if (!missing.empty())
        throw PlanCliUsageError{"не указаны обязательные аргументы: " + join(missing, ", "),
                                command->name};
    return opts;
}

int run_plan_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    PlanCliOptions opts;
    try {
        opts = parse_plan_cli_args(args);
        if (opts.help) {
            out << plan_cli_help();
            return 0;
        }
    } catch (const PlanCliUsageError& e) {
        err << plan_cli_usage(e.command) << kProg << ": ошибка: " << e.message << "\n";
        return 2;
    }
    const char* env_key = std::getenv(kKeyVariable);
    const std::string key = env_key ? env_key : "";
    try {
        if (opts.command == "list") return run_list(opts, out);
        if (opts.command == "show") return run_show(opts, out);
        if (opts.command == "text") return run_text(opts, out);
        if (opts.command == "apply") return run_apply(opts, out);
        if (opts.command == "revert") return run_revert(opts, out);
        if (opts.command == "ai") return run_ai(opts, key, out);
        return run_ai_test(opts, key, out);
    } catch (const std::exception& e) {
        out.flush();
        err << redact(e.what(), key) << "\n";
        return 1;
    }
}

}  // namespace korvane
