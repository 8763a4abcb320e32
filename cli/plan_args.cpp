/*
 * Parses the sub-commands of the plan program and builds its usage and help texts. One table
 * describes the commands, and the lookup, the parser and the usage text read it; the long help is
 * separate text that has to be kept in step. parse_plan_cli_args takes the command from the first
 * argument, walks the rest, and hands option values to set_option, which checks and stores them.
 * The result is complete for its command, or has `help` set and may be incomplete, or a
 * PlanCliUsageError is thrown carrying the command's name, empty while no command is known.
 */
#include "cli/plan_cli.hpp"

#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/plan_views.hpp"
#include "engine/core/record.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// Stands in for "--context 0". The help quotes this number and the minimum below as plain text, so
// a change has to be made there too.
constexpr long long kDefaultContext = 24576;
constexpr long long kMinContext = 8192;

struct OptionSpec {
    const char* name;
    bool takes_value;
};

struct CommandSpec {
    const char* name;
    // Whether the command needs the item number N as its first positional argument.
    bool takes_index;
    std::vector<OptionSpec> options;
    // Names here must belong to options that take a value: the parser records only those as given,
    // so a required flag would be reported missing even when present.
    std::vector<const char*> required;
    // The arguments of the usage line; a line feed starts a continuation line.
    const char* usage;
    // A second positional argument: the view name of `text`.
    bool takes_view = false;
};

// Built on the first call and kept until the program ends, so the pointers that find_command and
// resolve give out stay valid. Entries that leave out the last field get takes_view = false.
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
        {"reject", true, {{"--help", false}, {"--out", true}}, {"--out"}, "[-h] N --out ПАПКА"},
        {"reviewed",
         true,
         {{"--help", false}, {"--out", true}, {"--note", true}},
         {"--out"},
         "[-h] N --out ПАПКА [--note ТЕКСТ]"},
        {"unreviewed", true, {{"--help", false}, {"--out", true}}, {"--out"}, "[-h] N --out ПАПКА"},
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

// Commands must be typed in full; unlike options they have no prefix form.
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

// `name` is used for the message alone, which lets the positional N share this function with the
// options.
long long int_value(const CommandSpec& command, const std::string& name, const std::string& value) {
    // Too many digits do not fail here but come back as plus or minus 2^40, so a limit is up to
    // the caller: --timeout has an upper one, --context has none, and N is stored as it is.
    auto n = parse_cli_int(value);
    if (!n)
        throw PlanCliUsageError{
            "аргумент " + name + ": нужно целое число, получено '" + value + "'", command.name};
    return *n;
}

// Stores the name that plan_text_view returns, which need not be the word typed, so later code can
// compare against one spelling.
std::string view_value(const CommandSpec& command, const std::string& value) {
    auto view = plan_text_view(value);
    if (!view)
        throw PlanCliUsageError{"аргумент ВИД: неизвестный вид '" + value + "' (выберите из " +
                                    plan_text_view_names() + ")",
                                command.name};
    return *view;
}

// Expects the full name from the table, not the typed prefix. A name without a branch is ignored
// silently, so a new option that takes a value needs a branch here as well as its table entry. A
// repeated option overwrites the earlier value.
void set_option(PlanCliOptions& opts, const CommandSpec& command, const std::string& name,
                const std::string& value) {
    if (name == "--out") {
        opts.out = value;
    } else if (name == "--text-file") {
        opts.text_file = value;
    } else if (name == "--choice") {
        // The comparison is exact, with no short forms, and happens while parsing, so a wrong
        // choice is a usage error and no operation starts.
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
        // Zero has to be replaced before the maximum is taken, or it would end up as the minimum.
        // So 0 gives 24576, 5000 and negative numbers give 8192, and 30000 stays.
        if (n == 0) n = kDefaultContext;
        opts.context = std::max(n, kMinContext);
    } else if (name == "--note") {
        opts.note = value;
    } else if (name == "--status") {
        opts.status = value;
    } else if (name == "--oauth-url") {
        opts.oauth_url = value;
    } else if (name == "--timeout") {
        long long n = int_value(command, name, value);
        // The upper bound keeps the value within an int. It also refuses the 2^40 that stands for
        // too many digits, since that is above INT_MAX where int has 32 bits.
        if (n <= 0 || n > INT_MAX)
            throw PlanCliUsageError{
                "аргумент --timeout: нужно целое число секунд больше 0, "
                "получено '" +
                    value + "'",
                command.name};
        opts.timeout = n;
    }
}
}  // namespace

// An empty name lists the whole table, which is what the help uses; a known name gives just its
// own entry, and an unknown one gives an empty string.
std::string plan_cli_usage(const std::string& command) {
    const std::string prefix = "Использование: ";
    // Counted in characters, not bytes: the Cyrillic prefix is 15 characters but 28 bytes in
    // UTF-8, and the byte count would push the later lines too far right.
    const std::string indent(utf8_length(prefix), ' ');
    std::string text;
    for (const auto& c : commands()) {
        if (!command.empty() && command != c.name) continue;
        const std::string head = std::string(kPlanProgram) + " " + c.name + " ";
        // Lines up a continuation under the first argument, behind both the prefix and the program
        // and command names.
        const std::string continuation = "\n" + indent + std::string(utf8_length(head), ' ');
        std::string args = c.usage;
        // The inserted text itself begins with a line feed, so the search resumes behind it;
        // starting again at pos would find the same line feed for ever.
        for (std::size_t pos = args.find('\n'); pos != std::string::npos;
             pos = args.find('\n', pos + continuation.size()))
            args.replace(pos, 1, continuation);
        // The prefix goes before the first line printed, whichever command that is; the later ones
        // get blanks of the same width.
        text += (text.empty() ? prefix : indent) + head + args + "\n";
    }
    if (command.empty()) text += indent + kPlanProgram + " -h | --help\n";
    return text;
}

// The version and the key variable's name come from constants, but the commands, options, defaults
// and exit codes are written out here and do not follow the table by themselves.
std::string plan_cli_help() {
    return plan_cli_usage() + "\n" + "Korvane " + kVersion +
           " — проверка плана исправлений из консоли.\n"
           "Те же операции, что в окне проверки, над папкой результата\n"
           "\"korvane-cli --repair\" (repair-plan.json, fixed-extension).\n"
           "Исходные выгрузки не изменяются.\n"
           "\n"
           "команды:\n"
           "  list      пункты плана по порядку: номер, статус (✔ — проверено), важность,\n"
           "            аннотация, модуль, метод; затем количество пунктов по статусам\n"
           "            и строка «Проверено N из M»;\n"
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
           "  revert    вернуть метод к состоянию до ручного подтверждения (USER_APPLIED)\n"
           "            или вернуть отклоненное автоисправление (USER_REJECTED)\n"
           "  reject    отклонить автоисправление пункта N (AUTO_FIXED): в fixed-extension\n"
           "            возвращается метод расширения, пункт станет USER_REJECTED\n"
           "  reviewed  отметить пункт N как проверенный, с заметкой --note\n"
           "  unreviewed снять отметку «Проверено» с пункта N\n"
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
           "  --note ТЕКСТ          reviewed: кто проверил и что решил\n"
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
           kPlanKeyVariable +
           ";\n"
           "он не выводится и не записывается в файлы.\n"
           "\n"
           "Коды завершения: 0 — выполнено; 1 — операция отклонена или не удалась\n"
           "(сообщение в стандартный поток ошибок); 2 — ошибка в параметрах.\n";
}

// Help returns as soon as it is met, before unknown or missing arguments are judged, so "show
// --foo -h" is a request for help. Wrong values, ambiguous prefixes and a non-numeric N throw at
// once and win over a later -h.
PlanCliOptions parse_plan_cli_args(const std::vector<std::string>& args) {
    PlanCliOptions opts;
    if (args.empty()) throw PlanCliUsageError{"не указана команда (" + command_names() + ")", ""};
    const std::string& first = args.front();
    // Short forms from "--h" up are accepted here because no command table applies yet. The length
    // test keeps a bare "--" from counting as help.
    if (first == "-h" || (first.size() > 2 && std::string_view("--help").starts_with(first))) {
        opts.help = true;
        return opts;
    }
    // The command has to come first: in "--out dir list" the word "--out" is looked up as a
    // command and refused.
    const CommandSpec* command = find_command(first);
    if (!command)
        throw PlanCliUsageError{
            "неизвестная команда: '" + first + "' (выберите из " + command_names() + ")", ""};
    // Set before the rest is parsed, so a help request after a command still says which command it
    // was for.
    opts.command = command->name;

    // `given` holds the full names of the options that had a value, for the check of the required
    // ones; `unknown` is gathered so that one message can report the lot.
    std::vector<std::string> given, unknown;
    bool positional_only = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The first "--" is dropped and turns what follows into positional arguments, even words
        // with dashes; a second "--" is then one of those.
        if (!positional_only && arg == "--") {
            positional_only = true;
            continue;
        }
        if (!positional_only && arg == "-h") {
            opts.help = true;
            return opts;
        }
        // A negative number does not look like an option and lands here as a value for N, as does
        // a single "-", which int_value then refuses.
        if (positional_only || !looks_like_option(arg)) {
            // Positional arguments fill N first and the view second: "text 5 diff" works, while
            // "text diff 5" fails because "diff" is not a number. What is left over is unknown,
            // such as the 4 in "show 3 4".
            if (command->takes_index && !opts.index)
                opts.index = int_value(*command, "N", arg);
            else if (command->takes_view && opts.view.empty())
                opts.view = view_value(*command, arg);
            else
                unknown.push_back(arg);
            continue;
        }
        // What gets here looks like an option but has a single dash; -h was handled above, and
        // there are no other short options.
        if (!arg.starts_with("--")) {
            unknown.push_back(arg);
            continue;
        }
        const auto [word, inline_value] = split_option_word(arg);
        const OptionSpec* option = resolve(*command, word);
        if (!option) {
            unknown.push_back(arg);
            // The next word is taken as the unknown option's value only if N is not still awaited.
            // In "show --foo 7" the 7 becomes N and just --foo is reported; in "show 7 --foo bar"
            // both --foo and bar are.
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
            // --help has returned already, so the last branch means --json; a new flag in the
            // table needs its own branch, or it would switch on JSON.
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
            // A note that starts with a dash has to be written as "--note=-text". "--timeout -5"
            // passes here as a number and is refused by the range check in set_option.
            if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
                throw PlanCliUsageError{"аргумент " + name + ": нужно значение", command->name};
            value = args[++i];
        }
        // The option is recorded after set_option accepts it; the full name is used, so a prefix
        // such as --te satisfies the required --text-file.
        set_option(opts, *command, name, value);
        given.push_back(name);
    }
    // Unknown arguments come before missing ones, the reverse of parse_cli_args: "show --foo"
    // complains about --foo and does not mention N or --out.
    if (!unknown.empty())
        throw PlanCliUsageError{"неизвестные аргументы: " + join(unknown, " "), command->name};
    // Required options are judged by presence, not content, so "--out=" passes with an empty
    // value. The message names N first, then the view, then the options in table order.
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

// Parses the arguments on its own, separately from the run, to tell whether the command is `text`
// or asks for JSON. A usage error is not reported here and just gives false. Help after the
// command, as in "text -h", still gives true because the command is already set.
bool plan_output_keeps_text(const std::vector<std::string>& args) {
    try {
        const PlanCliOptions opts = parse_plan_cli_args(args);
        return opts.command == "text" || opts.json;
    } catch (const PlanCliUsageError&) {
        return false;
    }
}

}  // namespace korvane
