// The console entry: options, usage errors, progress lines, and a whole run
// of the built program on the bundled example dumps.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>

#include "cli/cli.hpp"
#include "cli/options.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The status starts at -1, a value none of the tests expect, so a run that never fills it in
// cannot pass for one that ended with 0, 1 or 2.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Calls run_cli inside the test process with two separate string streams, so a test can tell what
// went to standard output from what went to standard error. run_program below starts the built
// executable instead and joins both texts.
CliRun run_console(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    CliRun r;
    r.status = run_cli(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Each row either parses or fails with one exact message. The text is compared in full, so
// rewording a usage error means changing this table too.
TEST(CliOptions, ParsingAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // nullptr: parses
    };
    // An unfinished option name is accepted while it fits one option: --bef is taken as --before,
    // but --ext fits both --extension and --extensions-dir and is refused. The -3 after --workers
    // is a value and not an option. That same row names no extension at all and still parses,
    // because this rule is checked later, in run_cli.
    const Case cases[] = {
        {{"--before", "a", "--after", "b", "--extension", "e"}, nullptr},
        {{"--before=a", "--after", "b", "--extensions-dir", "d", "--repair"}, nullptr},
        {{"--bef", "a", "--aft", "b", "--workers", "-3"}, nullptr},
        {{"--after", "b"}, "the following arguments are required: --before"},
        {{}, "the following arguments are required: --before, --after"},
        {{"--before", "a", "--after", "b", "--workers", "abc"},
         "argument --workers: invalid int value: 'abc'"},
        {{"--before", "a", "--after", "b", "--out"}, "argument --out: expected one argument"},
        {{"--before", "a", "--after", "b", "--ext", "x"},
         "ambiguous option: --ext could match --extension, --extensions-dir"},
        {{"--before", "a", "--after", "b", "--bogus", "1"}, "unrecognized arguments: --bogus 1"},
        {{"--before", "a", "--after", "b", "--repair=yes"},
         "argument --repair: ignored explicit argument 'yes'"},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        // A row that parses although it names an error is caught by the check inside the try
        // block; a row that throws goes to the handler, where the message is compared.
        try {
            CliOptions o = parse_cli_args(c.args);
            EXPECT_EQ(c.error, nullptr) << what;
        } catch (const CliUsageError& e) {
            // This has to stop the test when no error was expected: the next line would otherwise
            // compare a string with a null character pointer, which is undefined behaviour.
            ASSERT_NE(c.error, nullptr) << what << " -> " << e.message;
            EXPECT_EQ(e.message, c.error) << what;
        }
    }
    // Spaces around a number are dropped, so " 5 " gives 5. Options left out keep their defaults:
    // the output folder is korvane-output and repair is off.
    CliOptions o = parse_cli_args({"--before=a", "--after", "b", "--extension", "e", "--workers",
                                   " 5 ", "--checker-json", "c.json"});
    EXPECT_EQ(o.before, "a");
    EXPECT_EQ(o.extension, "e");
    EXPECT_EQ(o.out, "korvane-output");
    EXPECT_EQ(o.workers, 5);
    EXPECT_EQ(o.checker_json, "c.json");
    EXPECT_FALSE(o.repair);
}

// Whole numbers of the console: the record rule for everything that fits,
// and a value beyond every option's limit (with its sign) for digits that do
// not, so that an option reports such a number as out of range.
TEST(CliOptions, WholeNumbers) {
    // 2^40 is 1099511627776, more than a 32-bit int can hold. The result does not grow with the
    // input: 9223372036854775807 comes back unchanged, while the next number up comes back as the
    // much smaller 2^40, so the value only tells that a limit was passed.
    constexpr long long kBeyond = 1LL << 40;
    // The smallest value is written as -9223372036854775807LL - 1 because C++ applies the minus
    // sign after reading the digits, and 9223372036854775808 does not fit a long long.
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"7", 7},
        {" -3 ", -3},
        {"+4", 4},
        {"-0", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", -9223372036854775807LL - 1},
        {"9223372036854775808", kBeyond},
        {"99999999999999999999999", kBeyond},
        {"+99999999999999999999999", kBeyond},
        {"-99999999999999999999999", -kBeyond},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"12x", std::nullopt},
        {"--out", std::nullopt},
        {"- 5", std::nullopt},
    };
    // The comparison is between optionals, so "no number" and zero stay different results: "-0"
    // gives 0 while "" and "-" give nothing.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_cli_int(text), expected) << "'" << text << "'";
    // Numbers, however long, are values; anything else with a dash is an option.
    EXPECT_FALSE(looks_like_option("-5"));
    EXPECT_FALSE(looks_like_option("-99999999999999999999999"));
    EXPECT_TRUE(looks_like_option("-x"));
    EXPECT_TRUE(looks_like_option("--workers"));
}

// Keeps the exit statuses apart: 0 for help, 2 for a usage error and 1 for a failure of the engine
// once the options were accepted.
TEST(CliOptions, StatusesOfUsageErrorsAndHelp) {
    CliRun help = run_console({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(std::string("Korvane ") + kVersion + " — план адаптации"),
              std::string::npos);
    EXPECT_TRUE(help.out.starts_with("usage: korvane-cli [-h] --before BEFORE --after AFTER"));

    // These options pass parse_cli_args, so the refusal comes from run_cli itself. It prints the
    // whole usage text before the message, all on standard error, and leaves standard output
    // empty.
    CliRun neither = run_console({"--before", "a", "--after", "b"});
    EXPECT_EQ(neither.status, 2);
    EXPECT_EQ(neither.err,
              cli_usage() + "korvane-cli: error: Нужен --extension или --extensions-dir\n");
    EXPECT_TRUE(neither.out.empty());

    CliRun bad_workers =
        run_console({"--before", "a", "--after", "b", "--extension", "e", "--workers", "x"});
    EXPECT_EQ(bad_workers.status, 2);

    // An engine failure: status 1, the message on standard error.
    testing::TempDir dir;
    // All three input folders are missing, and the message must name the one for ДО. The options
    // are complete, so the run gets past the usage checks and fails with 1 rather than 2.
    CliRun missing =
        run_console({"--before", path_text(dir / "нет"), "--after", path_text(dir / "нет"),
                     "--extension", path_text(dir / "нет"), "--out", (dir / "out").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Конфигурация ДО: каталог не найден"), std::string::npos)
        << missing.err;
}

// The total decides whether a counter is shown: 1 of 3 gives "[1/3] ", while 7 with a total of 0
// prints the bare message. progress_line returns no line feed; the callback made by
// console_progress ends each report with one.
TEST(CliProgress, LineForms) {
    EXPECT_EQ(progress_line("Индексирую ДО…", 0, 0), "Индексирую ДО…");
    EXPECT_EQ(progress_line("Этап", 1, 3), "[1/3] Этап");
    std::ostringstream out;
    ProgressCallback cb = console_progress(out);
    cb("Этап", 2, 5);
    cb("Без длины", 7, 0);
    EXPECT_EQ(out.str(), "[2/5] Этап\nБез длины\n");
}

// The built program on the example dumps: the audit finds critical places,
// so the status is 2, and the six report files are written.
// Standard output then standard error, as text lines (CR LF on Windows read
// as LF).
std::string run_program(const std::vector<std::string>& args, int& status) {
    // The arguments go as a list and not as one command string, so folder names with spaces need
    // no quoting here. Ten minutes is the time limit handed to run_process.
    const platform::ProcessResult run =
        platform::run_process(KORVANE_CLI_PATH, args, std::chrono::minutes(10));
    status = run.exit_code;
    // Standard error is put after all of standard output whatever the real order of writing was. A
    // check on the last line of this text therefore sees standard output only if nothing was
    // written to standard error.
    return testing::lf_lines(run.out) + testing::lf_lines(run.err);
}

// A repair of the examples leaves proposals waiting for a decision (status 2);
// a batch over a folder of extensions always ends with 0 and prints the summary.
TEST(CliEndToEnd, RepairAndBatchOfTheExamples) {
    testing::TempDir dir;
    const fs::path examples = testing::source_dir() / "examples";
    const std::vector<std::string> dumps = {"--before", (examples / "before").string(), "--after",
                                            (examples / "after").string()};
    // Takes its list by value and puts the two dump options in front, so the repair and the batch
    // run read the same dumps and differ only in what follows.
    const auto with_dumps = [&](std::vector<std::string> more) {
        more.insert(more.begin(), dumps.begin(), dumps.end());
        return more;
    };
    int status = -1;
    std::string output = run_program(with_dumps({"--extension", (examples / "extension").string(),
                                                 "--out", (dir / "repair").string(), "--repair"}),
                                     status);
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find("AUTO_FIXED=3 PROPOSAL_READY=5 MANUAL_REQUIRED=9 REVIEW_ONLY=3 "
                          "VALIDATION=OK\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("FIXED_EXTENSION: " + (dir / "repair" / "fixed-extension").string()),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::is_regular_file(dir / "repair" / "repair-plan.json"));

    // The parent folder must exist first, since fs::copy creates the target folder but not its
    // missing parents.
    fs::create_directories(dir / "extensions");
    fs::copy(examples / "extension", dir / "extensions" / "Доработки торговли",
             fs::copy_options::recursive);
    // Both --extension and --extensions-dir are given. The run must still be a batch, so the
    // folder of extensions wins and the value "ignored" has no effect.
    output =
        run_program(with_dumps({"--extensions-dir", (dir / "extensions").string(), "--extension",
                                "ignored", "--out", (dir / "batch").string(), "--repair"}),
                    status);
    EXPECT_EQ(status, 0) << output;
    // Starting the search at size() - 2 skips the final line feed. For "a\nb\n" it starts at 2,
    // finds the line feed at 1 and leaves "b\n". With a single line nothing is found, and npos + 1
    // wraps to 0, which keeps the whole text.
    const std::string last_line = output.substr(output.rfind('\n', output.size() - 2) + 1);
    EXPECT_TRUE(last_line.ends_with("batch-summary.html\n")) << output;
    EXPECT_TRUE(fs::is_regular_file(dir / "batch" / "batch-summary.json"));
}

TEST(CliEndToEnd, AuditOfTheExamples) {
    testing::TempDir dir;
    const fs::path examples = testing::source_dir() / "examples";
    const fs::path out = dir / "отчёт с пробелом";
    int status = -1;
    // The inputs are given in different forms on purpose of coverage: a folder for ДО, the
    // Configuration.xml inside the dump for ПОСЛЕ, and an extension folder with a trailing slash.
    // The output folder has Cyrillic letters and spaces in its name.
    const std::string output =
        run_program({"--before", (examples / "before").string(), "--after",
                     (examples / "after" / "Configuration.xml").string(), "--extension",
                     (examples / "extension").string() + "/", "--out", out.string()},
                    status);
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find("[3/3] Анализ завершён\n"), std::string::npos) << output;
    EXPECT_NE(output.find("CRITICAL=10 HIGH=1 REVIEW=5 WARNING=3 OK=3\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("HTML: " + (out / "korvane-report.html").string() + "\n"),
              std::string::npos)
        << output;
    for (const char* name :
         {"korvane-report.json", "korvane-report.txt", "korvane-report.html",
          "adaptation-plan.json", "adaptation-plan.txt", "adaptation-plan.html"}) {
        EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
    }
    // The file is parsed again rather than trusting the console line. The five printed counts add
    // up to 22 while findings has 23 entries, so its size is checked on its own and cannot be
    // worked out from them.
    Record report = parse_json(testing::read_file_bytes(out / "korvane-report.json"));
    EXPECT_EQ(report["summary"]["CRITICAL"], 10);
    EXPECT_EQ(report["findings"].size(), 23u);
    // The two HTML files must be equal byte for byte, so a change that reaches only one of them
    // fails here.
    EXPECT_EQ(testing::read_file_bytes(out / "korvane-report.html"),
              testing::read_file_bytes(out / "adaptation-plan.html"));
}

}  // namespace
}  // namespace korvane
