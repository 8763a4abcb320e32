// korvane-plan: options and usage errors in process; the built program on a
// repair of the example dumps (list, show, apply, apply again, revert and the
// refusals), checked against the files in the output folder; the AI
// sub-commands against a loopback server that imitates the providers, with the
// key given only through KORVANE_AI_KEY.
#include "cli/plan_cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "engine/bsl/bsl.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/file_tree.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/review/item_texts.hpp"
#include "tests/ai_test_server.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeAiServer;
using testing::Reply;

// What one run of the program left behind, filled by run_in_process or run_program. The status
// starts at -1, a value that no test here expects, so a result nobody filled cannot pass for an
// exit code of 0, 1 or 2.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Calls run_plan_cli directly with string streams in place of the console, so no child process
// starts. It suits checks that end at the options, such as usage errors and help; tests that read
// or change a plan go through run_program.
ProgramRun run_in_process(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    ProgramRun r;
    r.status = run_plan_cli(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Runs a built program (its output as text lines: CR LF on Windows read as LF).
ProgramRun run_program(const char* program, const std::vector<std::string>& args, const fs::path&) {
    // Both the full repair in the fixture's SetUp and the short korvane-plan commands go through
    // this call, so its limit has to leave room for the slowest of them.
    const platform::ProcessResult run =
        platform::run_process(program, args, std::chrono::minutes(10));
    ProgramRun r;
    r.status = run.exit_code;
    r.out = testing::lf_lines(run.out);
    r.err = testing::lf_lines(run.err);
    return r;
}

// Sets KORVANE_AI_KEY for the programs started meanwhile.
class AiKeyEnvironment {
  public:
    // The variable is set in the test process itself and reaches the programs it starts by
    // inheritance, so the object has to be alive when a program is started. A program started
    // before it is created runs without the key.
    explicit AiKeyEnvironment(const std::string& key) {
        korvane::testing::set_env("KORVANE_AI_KEY", key.c_str());
    }
    // The variable is removed, not put back to an earlier value. Of two nested objects the inner
    // one would therefore leave the outer one's scope without a key.
    ~AiKeyEnvironment() { korvane::testing::unset_env("KORVANE_AI_KEY"); }
    // A copy would unset the variable in its own destructor while the original still counts on it,
    // so copying is ruled out.
    AiKeyEnvironment(const AiKeyEnvironment&) = delete;
    AiKeyEnvironment& operator=(const AiKeyEnvironment&) = delete;
};

// Every regular file under a folder with its bytes.
std::map<fs::path, std::string> snapshot(const fs::path& root) {
    std::map<fs::path, std::string> files;
    // A missing folder gives an empty map, because the iterator below would throw on it. Comparing
    // two snapshots then still works, but a loop over the result checks nothing.
    if (!fs::exists(root)) return files;
    // The keys are full paths, so two snapshots compare equal only when taken of the same root.
    // Directories are not recorded: an empty folder that appears between two snapshots goes
    // unnoticed, while an added, removed or changed file does not.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path()] = testing::read_file_bytes(e.path());
    return files;
}

// Reads a string field without failing on plan items that lack it: a missing key, a null and a
// value of another type all give an empty string. The contains test has to come first, so that an
// absent key is never indexed. A caller that must tell absent from empty has to look at the Record
// itself.
std::string text(const Record& item, const char* key) {
    return item.contains(key) && item[key].is_string() ? item[key].get<std::string>() : "";
}

// Each case is checked from both ends of the error stream: the usage line it starts with and the
// message it ends with. Status 2 stands for a wrong command line, while a correct one that cannot
// be carried out gives 1, as RefusalsLeaveTheFolderUnchanged shows.
TEST(PlanCliOptions, UsageErrors) {
    // A complete command line for ai, so that in the cases built on it the added option is the
    // only thing wrong.
    const std::vector<std::string> ai = {"ai", "1",     "--out", "o",       "--provider",
                                         "p",  "--url", "u",     "--model", "m"};
    // The base is taken by value and extended as a copy, so the shared list stays as it is from
    // one case to the next.
    auto with = [](std::vector<std::string> base, const std::vector<std::string>& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    struct Case {
        std::vector<std::string> args;
        const char* usage;  // the first usage line
        std::string message;
    };
    const std::string all = "korvane-plan list";
    // Without a known command there is no sub-command usage to show, so the first two cases expect
    // usage that starts with the list line. The later ones name a real command and expect that
    // command's own line.
    const std::vector<Case> cases = {
        {{},
         "korvane-plan list",
         "не указана команда (list, show, text, apply, revert, reject, reviewed, unreviewed, ai, "
         "ai-test)"},
        {{"frobnicate", "--out", "o"},
         "korvane-plan list",
         "неизвестная команда: 'frobnicate' (выберите из list, show, text, apply, revert, "
         "reject, reviewed, unreviewed, ai, ai-test)"},
        {{"show", "--out", "o"}, "korvane-plan show", "не указаны обязательные аргументы: N"},
        {{"apply", "3", "--out", "o"},
         "korvane-plan apply",
         "не указаны обязательные аргументы: --text-file"},
        {{"ai", "3"},
         "korvane-plan ai",
         "не указаны обязательные аргументы: --out, --provider, --url, --model"},
        {{"show", "x", "--out", "o"},
         "korvane-plan show",
         "аргумент N: нужно целое число, получено 'x'"},
        {{"show", "1", "2", "--out", "o"}, "korvane-plan show", "неизвестные аргументы: 2"},
        {{"list", "--out", "o", "-x"}, "korvane-plan list", "неизвестные аргументы: -x"},
        {{"list", "--out"}, "korvane-plan list", "аргумент --out: нужно значение"},
        {{"list", "--out", "o", "--json=1"},
         "korvane-plan list",
         "аргумент --json: значение не предусмотрено ('1')"},
        {{"apply", "1", "--out", "o", "--text-file", "f", "--choice", "best"},
         "korvane-plan apply",
         "аргумент --choice: недопустимое значение 'best' (выберите из recommended_or_edited, "
         "alternative_or_edited, user)"},
        // The key is never taken from the command line.
        {{"ai-test", "--provider", "p", "--url", "u", "--model", "m", "--key", "секрет"},
         "korvane-plan ai-test",
         "неизвестные аргументы: --key секрет"},
        {with(ai, {"--timeout", "0"}), "korvane-plan ai",
         "аргумент --timeout: нужно целое число секунд больше 0, получено '0'"},
        // Too many digits for any number type: out of range, not "not a number".
        {with(ai, {"--timeout", "99999999999999999999"}), "korvane-plan ai",
         "аргумент --timeout: нужно целое число секунд больше 0, получено "
         "'99999999999999999999'"},
        {with(ai, {"--timeout", "2147483648"}), "korvane-plan ai",
         "аргумент --timeout: нужно целое число секунд больше 0, получено '2147483648'"},
        {with(ai, {"--timeout", "1.5"}), "korvane-plan ai",
         "аргумент --timeout: нужно целое число, получено '1.5'"},
        {with(ai, {"--context", "много"}), "korvane-plan ai",
         "аргумент --context: нужно целое число, получено 'много'"},
        {with(ai, {"--o", "x"}), "korvane-plan ai",
         "неоднозначный параметр: --o может означать --out, --oauth-url"},
    };
    for (const auto& c : cases) {
        ProgramRun r = run_in_process(c.args);
        std::string what = join(c.args, " ");
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.out, "") << what;
        // The space after the usage line matters: without it "korvane-plan ai" would also accept
        // the usage of "korvane-plan ai-test".
        EXPECT_TRUE(r.err.starts_with(std::string("Использование: ") + c.usage + " "))
            << what << "\n"
            << r.err;
        // The line ends on both sides make this a test of the whole last line: text before the
        // program's name or after the message fails it.
        EXPECT_TRUE(r.err.ends_with("\nkorvane-plan: ошибка: " + c.message + "\n")) << what << "\n"
                                                                                    << r.err;
    }
    // A usage error of a sub-command shows that sub-command's usage only.
    EXPECT_EQ(run_in_process({"show"}).err.find("korvane-plan list"), std::string::npos);

    // Help wins over missing arguments: "show -h" has neither N nor --out and still ends with 0.
    // "--he" is accepted as a shortened --help. In contrast to a usage error, help asked for after
    // a sub-command covers all the words below, the other commands' lines among them.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"show", "-h"}, {"ai", "1", "--he"}}) {
        ProgramRun r = run_in_process(args);
        EXPECT_EQ(r.status, 0) << join(args, " ");
        EXPECT_EQ(r.err, "");
        for (const char* word :
             {"korvane-plan list", "korvane-plan ai-test", "KORVANE_AI_KEY", "Коды завершения"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

TEST(PlanCliOptions, ValuesAndDefaults) {
    // One command line covers several ways of writing: "-3" is read as the number N and not as an
    // unknown option, "--out=" carries its value after the equals sign, and "--prov" is enough for
    // --provider because no other option starts that way. The earlier case with "--o" shows the
    // ambiguous counterpart.
    PlanCliOptions o = parse_plan_cli_args({"ai", "-3", "--out=папка", "--prov", "Ollama", "--url",
                                            "u", "--model", "m", "--oauth-url", "http://o/"});
    EXPECT_EQ(o.command, "ai");
    EXPECT_EQ(o.index, -3);
    EXPECT_EQ(o.out, "папка");
    EXPECT_EQ(o.provider, "Ollama");
    // Neither the scope nor the context was given above, so these two are the defaults. The
    // timeout has no default at this level: it stays without a value until the option is given.
    EXPECT_EQ(o.scope, "GIGACHAT_API_PERS");
    EXPECT_EQ(o.context, 24576);
    EXPECT_EQ(o.oauth_url, "http://o/");
    EXPECT_FALSE(o.timeout.has_value());

    // The Ollama context as the review window takes it: 0 is the default,
    // smaller sizes are raised to 8192.
    const std::vector<std::pair<std::string, long long>> contexts = {
        {"0", 24576}, {"100", 8192}, {"-5", 8192}, {" 40000 ", 40000}};
    // Only an exact 0 selects the default; -5 counts as a size that is too small and becomes 8192.
    // Spaces around the number are dropped, so " 40000 " gives 40000.
    for (const auto& [given, used] : contexts) {
        PlanCliOptions c = parse_plan_cli_args({"ai", "1", "--out", "o", "--provider", "ollama",
                                                "--url", "u", "--model", "m", "--context", given});
        EXPECT_EQ(c.context, used) << given;
    }
    PlanCliOptions a = parse_plan_cli_args({"apply", "2", "--out", "o", "--text-file", "f"});
    EXPECT_EQ(a.choice, "user");
    EXPECT_FALSE(a.json);
}

// A repair of a copy of the examples, made by the built korvane-cli.
class PlanCliTest : public ::testing::Test {
  protected:
    // Runs once for each suite, also for PlanCliAiTest, which inherits it. The programs started
    // later inherit the environment left here, and a proxy set in it could come between them and
    // the loopback server.
    static void SetUpTestSuite() { testing::clear_proxy_environment(); }

    // Runs before each test, so every test has a repair of its own and may apply, revert or store
    // an analysis without affecting the others. After the repair it looks up the item numbers that
    // the tests work with, so that no test depends on fixed positions in the plan.
    void SetUp() override {
        // A key from the surrounding shell would reach the started programs too, and the check in
        // FailuresStoreNothing that a cloud provider is refused without a key would no longer
        // hold.
        korvane::testing::unset_env("KORVANE_AI_KEY");
        fs::copy(testing::source_dir() / "examples", dir / "examples", fs::copy_options::recursive);
        out = dir / "out";
        ProgramRun repair =
            run_program(KORVANE_CLI_PATH,
                        {"--before", (dir / "examples/before").string(), "--after",
                         (dir / "examples/after").string(), "--extension",
                         (dir / "examples/extension").string(), "--out", out.string(), "--repair"},
                        scratch.path());
        // For these examples the repair ends with 2 although its plan is written and read on the
        // next line, so 2 from korvane-cli is not the usage error that it is for korvane-plan.
        ASSERT_EQ(repair.status, 2) << repair.out << repair.err;
        const Record plan = load_plan();
        // Keeps the first item of each kind. The three tests are independent, so one item may
        // serve as two of them, for example an automatic fix and an item without a method.
        for (const Record& item : plan["items"]) {
            // A proposal counts only when it also has an alternative text, because the tests apply
            // that alternative and compare the module with it.
            if (proposal_index < 0 && text(item, "status") == "PROPOSAL_READY" &&
                !item["proposal"]["alternative_text"].get<std::string>().empty())
                proposal_index = item["index"].get<long long>();
            if (auto_fixed_index < 0 && text(item, "status") == "AUTO_FIXED")
                auto_fixed_index = item["index"].get<long long>();
            if (no_method_index < 0 && item["extension_method"].is_null())
                no_method_index = item["index"].get<long long>();
        }
        // An item kind that the examples do not produce stops here. A fatal failure in SetUp keeps
        // the test body from running, so no test starts with the number -1.
        ASSERT_GT(proposal_index, 0);
        ASSERT_GT(auto_fixed_index, 0);
        ASSERT_GT(no_method_index, 0);
    }

    ProgramRun plan(const std::vector<std::string>& args) {
        return run_program(KORVANE_PLAN_PATH, args, scratch.path());
    }
    // The file is parsed anew on every call, so the result shows what the last started program
    // wrote. A Record taken earlier keeps the old state, which the tests use to compare before and
    // after.
    Record load_plan() const {
        return parse_json(testing::read_file_bytes(out / "repair-plan.json"));
    }
    // Returns a copy of the item, so it stays valid after the plan read here is gone. An unknown
    // number gives an empty Record, for which text() returns empty strings.
    Record item(long long index) const {
        const Record plan = load_plan();
        for (const Record& i : plan["items"])
            if (i["index"] == index) return i;
        return Record();
    }
    // Points into the repaired copy and not into the examples' extension, since the copy is what
    // apply and revert write to.
    fs::path module_of(const Record& i) const {
        return out / "fixed-extension" / text(i, "extension_module");
    }
    // The method's text as it stands now in fixed-extension.
    std::string method_in_copy(const Record& i) const {
        // The map has to outlive the pointer found in it, so the method's text is copied into the
        // returned string before the map goes. When the method is missing, the returned phrase
        // equals no method text, so a comparison fails and its message says why.
        const MethodMap methods = parse_methods(read_text(module_of(i)));
        const BslMethod* m = methods.find_name(text(i, "extension_method"));
        return m ? m->text : std::string("(метода нет)");
    }
    // Writes an input file for --text-file. It goes into a folder apart from the output folder, so
    // writing it never shows up in a snapshot of the output.
    fs::path write_scratch(const std::string& name, const std::string& bytes) const {
        testing::write_file_bytes(scratch / name, bytes);
        return scratch / name;
    }

    // Holds the copied examples and, below them, the output folder. Tests that compare the whole
    // output folder rely on nothing but the programs writing there.
    testing::TempDir dir;
    testing::TempDir scratch;
    fs::path out;
    // -1 marks a kind of item that SetUp has not found yet.
    long long proposal_index = -1;
    long long auto_fixed_index = -1;
    long long no_method_index = -1;
};

// Compares the plain list and its JSON form with the plan file itself, so the expected rows follow
// the examples and need no change when these gain or lose items.
TEST_F(PlanCliTest, ListFollowsThePlan) {
    const Record p = load_plan();
    ProgramRun list = plan({"list", "--out", out.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    const auto lines = split_lf(list.out);
    // With three items the pieces are: 0 the header, 1 to 3 the items, 4 the empty line, 5 the
    // counts, 6 the progress, and 7 the empty piece after the last line end, eight in all. The
    // indexes n + 1 to n + 3 used below come from the same count.
    const std::size_t n = p["items"].size();
    // header, items, empty line, counts, the reviewed progress, final piece
    ASSERT_EQ(lines.size(), n + 5) << list.out;
    EXPECT_EQ(lines[n + 3], "Проверено 0 из " + std::to_string(n));
    EXPECT_TRUE(std::string(trim(lines[0])).starts_with("№  Статус")) << lines[0];
    for (std::size_t i = 0; i < n; ++i) {
        // Row i + 1 has to belong to item i: the unfiltered list keeps the plan's order. The
        // number is checked together with the two spaces after it, so 1 does not match a row that
        // starts with 12.
        const Record& it = p["items"][i];
        const std::string line(trim(lines[i + 1]));
        EXPECT_TRUE(line.starts_with(std::to_string(it["index"].get<long long>()) + "  ")) << line;
        for (const char* key : {"status", "severity", "extension_module"})
            EXPECT_NE(line.find(text(it, key)), std::string::npos) << key << ": " << line;
        // An item without a method has null here, which text() turns into an empty string and the
        // table shows as a dash.
        const std::string method = text(it, "extension_method");
        EXPECT_TRUE(line.ends_with("  " + (method.empty() ? std::string("-") : method))) << line;
    }
    // Builds the expected line in the summary's own order, as in "AUTO_FIXED=2 NO_CHANGE=1". The
    // space goes before every entry but the first, so there is none at either end.
    std::string counts;
    for (const auto& [status, count] : p["summary"].items())
        counts += (counts.empty() ? "" : " ") + status + "=" + std::to_string(count.get<int>());
    EXPECT_EQ(lines[n + 1], "");
    EXPECT_EQ(lines[n + 2], counts);
    EXPECT_NE(counts.find("PROPOSAL_READY="), std::string::npos);

    ProgramRun json = plan({"list", "--json", "--out", out.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const Record listed = parse_json(json.out);
    EXPECT_EQ(listed["summary"], p["summary"]);
    ASSERT_EQ(listed["items"].size(), n);
    // The values are compared as JSON and not through text(), so a null method has to stay null
    // and a number has to stay a number.
    for (std::size_t i = 0; i < n; ++i)
        for (const char* key :
             {"index", "status", "severity", "annotation", "extension_module", "extension_method"})
            EXPECT_EQ(listed["items"][i][key], p["items"][i][key]) << i << " " << key;
}

// Checks that the full form holds all views in order with nothing after them, and that the JSON
// form carries the same item, header and views.
TEST_F(PlanCliTest, ShowPrintsEveryView) {
    const Record it = item(proposal_index);
    const Record& proposal = it["proposal"];
    ProgramRun show =
        plan({"show", std::to_string(proposal_index), "--out", out.string(), "--full"});
    ASSERT_EQ(show.status, 0) << show.err;
    const std::string header = "#" + std::to_string(proposal_index) +
                               "  ПРЕДЛОЖЕНО — НЕ ПРИМЕНЕНО  &" + text(it, "annotation") + "(\"" +
                               text(it, "target_method") + "\")\n";
    EXPECT_TRUE(show.out.starts_with(header)) << show.out;
    EXPECT_NE(show.out.find("\nФайл: " + text(it, "extension_module") + "\n"), std::string::npos);
    EXPECT_NE(show.out.find("\nСтратегия: " + text(proposal, "recommended_strategy")),
              std::string::npos);
    // The views in the order of the review window's tabs, each under its title.
    const std::vector<std::string> blocks = {
        "\n=== Типовая ДО ===\n" + text(it, "old_method_text") + "\n",
        "\n=== Типовая ПОСЛЕ ===\n" + text(it, "new_method_text") + "\n",
        "\n=== Расширение ДО исправления ===\n" + text(it, "extension_method_text") + "\n",
        "\n=== Результат fixed-extension — БЕЗ ИЗМЕНЕНИЙ ===\n" + text(it, "baseline_method_text") +
            "\n",
        "\n=== Предложение — НЕ ПРИМЕНЕНО ===\n" + text(proposal, "recommended_text") + "\n",
        "\n=== Альтернатива — НЕ ПРИМЕНЕНА ===\n" + text(proposal, "alternative_text") + "\n",
        "\n=== Diff ===\n" + text(proposal, "recommended_diff"),
        "\n=== AI-разбор ===\nAI-разбор ещё не выполнен.\n"
        "Он является только вторым мнением и никогда не применяется автоматически.\n",
    };
    // The search for each block starts where the one before it ended, so blocks in the wrong order
    // fail even if all are present.
    std::size_t at = 0;
    for (const auto& block : blocks) {
        const std::size_t found = show.out.find(block, at);
        ASSERT_NE(found, std::string::npos) << block << "\n---\n" << show.out;
        at = found + block.size();
    }
    // The last block has to end exactly at the end of the output. Together with the ordered search
    // this rules out any further view after the AI one.
    EXPECT_EQ(at, show.out.size());

    // The JSON form holds the complete item and all views without --full. Its header is a bare
    // string, so the line end is added before it is compared with the printed one.
    ProgramRun json =
        plan({"show", std::to_string(proposal_index), "--out", out.string(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Record shown = parse_json(json.out);
    EXPECT_EQ(shown["item"], it);
    EXPECT_EQ(shown["header"].get<std::string>() + "\n", header);
    EXPECT_EQ(shown["views"]["alternative"],
              Record({{"title", "Альтернатива — НЕ ПРИМЕНЕНА"},
                      {"text", text(proposal, "alternative_text")}}));
    // The keys are collected in the order in which the program wrote them and compared as a list,
    // so the order of the views is tested as well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, view] : shown["views"].items())
        keys.push_back(key);
    EXPECT_EQ(keys, std::vector<std::string>(kReviewViewKeys.begin(), kReviewViewKeys.end()));
}

// --todo keeps only what waits for a decision, most severe first; --status
// keeps the named statuses; the table has a header row either way.
TEST_F(PlanCliTest, ListFilters) {
    const Record p = load_plan();
    // Gives the position in the order of urgency: CRITICAL is 0 and WARNING is 3. A severity that
    // is not in the list gets 4, the distance to the end, and so sorts after all known ones.
    auto rank = [](const std::string& severity) {
        const std::vector<std::string> order = {"CRITICAL", "HIGH", "REVIEW", "WARNING"};
        return std::find(order.begin(), order.end(), severity) - order.begin();
    };
    std::size_t waiting = 0, fixed_or_unchanged = 0, manual = 0;
    // Each comparison adds 0 or 1, so the expected row counts come from the plan and not from
    // fixed numbers.
    for (const Record& it : p["items"]) {
        const std::string status = text(it, "status");
        waiting += status == "PROPOSAL_READY" || status == "MANUAL_REQUIRED";
        fixed_or_unchanged += status == "AUTO_FIXED" || status == "NO_CHANGE";
        manual += status == "MANUAL_REQUIRED";
    }
    // With fewer than two waiting items the check of their order below would have nothing to
    // compare.
    ASSERT_GT(waiting, 1u);

    struct Case {
        std::vector<std::string> filter;
        std::size_t rows;
        std::vector<std::string> statuses;
    };
    // The second case gives a status in lower case and a space after the comma, and both have to
    // be accepted. The third combines two filters, which narrow each other: only items that pass
    // both remain. The last has a valid status that no item has yet, so an empty result still ends
    // with 0.
    const std::vector<Case> cases = {
        {{"--todo"}, waiting, {"PROPOSAL_READY", "MANUAL_REQUIRED"}},
        {{"--status", "auto_fixed, NO_CHANGE"}, fixed_or_unchanged, {"AUTO_FIXED", "NO_CHANGE"}},
        {{"--status", "MANUAL_REQUIRED", "--todo"}, manual, {"MANUAL_REQUIRED"}},
        {{"--status", "USER_APPLIED"}, 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"list", "--out", out.string()};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        ProgramRun r = plan(args);
        const std::string what = join(c.filter, " ");
        ASSERT_EQ(r.status, 0) << what << r.err;
        const auto lines = split_lf(r.out);
        std::vector<std::string> rows;
        for (const auto& line : lines) {
            const std::string t(trim(line));
            // Picks the item rows out of the whole output: a row starts with its number and has a
            // column gap of two spaces. The header starts with another character and the closing
            // "Показано" line with a letter, so neither is counted.
            if (!t.empty() && t[0] >= '0' && t[0] <= '9' && t.find("  ") != std::string::npos)
                rows.push_back(t);
        }
        EXPECT_EQ(rows.size(), c.rows) << what << "\n" << r.out;
        if (!rows.empty()) {
            EXPECT_NE(r.out.find("№  Статус"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("Нет пунктов с выбранными условиями.\n"), std::string::npos);
        }
        // The second number is the size of the whole plan and not of the filtered part, and the
        // line is printed even when no row is left.
        EXPECT_NE(r.out.find("Показано: " + std::to_string(rows.size()) + " из " +
                             std::to_string(p["items"].size()) + ".\n"),
                  std::string::npos)
            << r.out;
        long long last_rank = -1;
        for (const auto& row : rows) {
            // stoll stops at the first character that is not a digit, so a row "12  PROPOSAL_READY
            // ..." gives 12.
            const long long index = std::stoll(row);
            const Record it = item(index);
            EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), text(it, "status")),
                      c.statuses.end())
                << row;
            if (std::find(c.filter.begin(), c.filter.end(), "--todo") != c.filter.end()) {
                // Most urgent first: severities never go back up the list.
                EXPECT_GE(rank(text(it, "severity")), last_rank) << row;
                last_rank = rank(text(it, "severity"));
            }
        }
    }
    ProgramRun json = plan({"list", "--todo", "--json", "--out", out.string()});
    ASSERT_EQ(json.status, 0);
    EXPECT_EQ(parse_json(json.out)["items"].size(), waiting);
}

// The short show: header and information lines, then the typical BEFORE ->
// AFTER diff and the extension method -> proposal diff, each under its label.
TEST_F(PlanCliTest, ShowGivesTheTwoDiffs) {
    const Record it = item(proposal_index);
    ProgramRun show = plan({"show", std::to_string(proposal_index), "--out", out.string()});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(
        show.out.starts_with(review_item_header(it) + "\n" + review_item_information(it) + "\n\n"))
        << show.out;
    // Builds the expected diff with the engine's own unified_diff, so this test covers which texts
    // are compared and how they are labelled, not the diff algorithm.
    auto diff_text = [](const std::string& a, const std::string& b, const char* from,
                        const char* to) {
        std::string out;
        for (const auto& line : unified_diff(split_lines(a), split_lines(b), from, to))
            out += line + "\n";
        return out;
    };
    const std::string typical = "=== Типовая: ДО → ПОСЛЕ ===\n" +
                                diff_text(text(it, "old_method_text"), text(it, "new_method_text"),
                                          "типовая ДО", "типовая ПОСЛЕ");
    const std::string extension =
        "=== Расширение: текущий метод → предложение (не применено) ===\n" +
        diff_text(text(it, "extension_method_text"), text(it["proposal"], "recommended_text"),
                  "расширение", "предложение");
    // The second diff is searched for only after the end of the first, which fixes their order.
    const std::size_t at = show.out.find(typical);
    ASSERT_NE(at, std::string::npos) << show.out;
    EXPECT_NE(show.out.find(extension, at + typical.size()), std::string::npos) << show.out;
    // The full texts are not repeated in the short form.
    EXPECT_EQ(show.out.find("=== Альтернатива"), std::string::npos);
    // The short form has to name the command that prints the full texts it leaves out, with the
    // number of this very item in it.
    EXPECT_NE(show.out.find("korvane-plan show " + std::to_string(proposal_index) + " --full"),
              std::string::npos);

    // An automatic fix: the diff is labelled as already made in the copy.
    ProgramRun fixed = plan({"show", std::to_string(auto_fixed_index), "--out", out.string()});
    EXPECT_NE(fixed.out.find("=== Расширение: исходный метод → результат в fixed-extension "
                             "(уже внесено) ===\n--- расширение\n+++ fixed-extension\n"),
              std::string::npos)
        << fixed.out;
    // No method: said so, no diff.
    ProgramRun none = plan({"show", std::to_string(no_method_index), "--out", out.string()});
    EXPECT_NE(none.out.find("=== Типовая: ДО → ПОСЛЕ ===\nТипового метода нет ни в конфигурации "
                            "ДО, ни ПОСЛЕ.\n"),
              std::string::npos)
        << none.out;
}

// text N VIEW writes the view's text exactly; it can be applied as it is.
TEST_F(PlanCliTest, TextWritesOneViewRaw) {
    const Record it = item(proposal_index);
    const std::string n = std::to_string(proposal_index);
    // The pairs show that a view's name may be given in any case and that "recommended" is another
    // name for "proposal". For "result" the expected text comes from review_result_text, which the
    // review code shares.
    const std::vector<std::pair<std::string, std::string>> views = {
        {"proposal", text(it["proposal"], "recommended_text")},
        {"RECOMMENDED", text(it["proposal"], "recommended_text")},
        {"alternative", text(it["proposal"], "alternative_text")},
        {"before", text(it, "old_method_text")},
        {"result", review_result_text(it)},
    };
    // The output has to equal the text exactly, with no title and no line end added. That is what
    // allows it to be redirected into a file and given back to apply.
    for (const auto& [view, expected] : views) {
        ProgramRun r = plan({"text", n, view, "--out", out.string()});
        EXPECT_EQ(r.status, 0) << view << r.err;
        EXPECT_EQ(r.out, expected) << view;
    }
    // The view's name is known but this item has no such text, which is a refusal with status 1.
    // Nothing goes to the standard output, so a redirected file would stay empty.
    ProgramRun empty =
        plan({"text", std::to_string(no_method_index), "alternative", "--out", out.string()});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find("нет текста «Альтернатива»"), std::string::npos) << empty.err;
    // An unknown view name is a mistake in the command line and so gives 2, unlike the missing
    // text above.
    ProgramRun unknown = plan({"text", n, "proposals", "--out", out.string()});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("неизвестный вид 'proposals'"), std::string::npos) << unknown.err;

    // The README's round trip: the alternative into a file, then applied.
    const fs::path file =
        write_scratch("method.bsl", plan({"text", n, "alternative", "--out", out.string()}).out);
    ProgramRun apply = plan({"apply", n, "--out", out.string(), "--text-file", file.string(),
                             "--choice", "alternative_or_edited"});
    ASSERT_EQ(apply.status, 0) << apply.err;
    // The item is read again after apply, since the one read at the start still has the old
    // status. Its proposal part is still the source of the expected text.
    const Record applied = item(proposal_index);
    EXPECT_EQ(applied["status"], "USER_APPLIED");
    EXPECT_EQ(method_in_copy(applied), text(it["proposal"], "alternative_text"));
}

// A plan whose extension adopts objects that neither typical dump holds: list
// and show say so, and the to-do list puts those items last.
TEST(PlanCliAdopted, ListAndShowSayWhatTheTypicalDumpsLack) {
    testing::TempDir dir;
    const fs::path examples = testing::source_dir() / "examples";
    const fs::path out = dir / "out";
    // This test does not use the fixture, because it needs another extension and only reads the
    // plan. Here too the repair ends with 2 after writing its plan.
    ProgramRun repair = run_program(
        KORVANE_CLI_PATH,
        {"--before", (examples / "before").string(), "--after", (examples / "after").string(),
         "--extension", (examples / "other-base-extension").string(), "--out", out.string(),
         "--repair"},
        dir.path());
    ASSERT_EQ(repair.status, 2) << repair.err;
    const Record p = parse_json(testing::read_file_bytes(out / "repair-plan.json"));
    // The numbers get their "#" here and are joined with a comma and a space below, so items 2 and
    // 5 would be expected as "#2, #5".
    std::vector<std::string> grouped;
    for (const Record& i : p["adopted_objects_warning"]["finding_indexes"])
        grouped.push_back("#" + std::to_string(i.get<long long>()));
    ASSERT_EQ(grouped.size(), 4u);

    ProgramRun list =
        run_program(KORVANE_PLAN_PATH, {"list", "--todo", "--out", out.string()}, dir.path());
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(
        list.out.starts_with("ВНИМАНИЕ: " + text(p["adopted_objects_warning"], "message") + "\n\n"))
        << list.out;
    EXPECT_NE(
        list.out.find("Пункты " + join(grouped, ", ") + " относятся к заимствованным объектам"),
        std::string::npos)
        << list.out;

    for (const Record& item : p["items"]) {
        const std::string n = std::to_string(item["index"].get<long long>());
        ProgramRun show =
            run_program(KORVANE_PLAN_PATH, {"show", n, "--out", out.string()}, dir.path());
        // Checked in both directions: an item named in the plan's warning has to show the note,
        // and any other item must not.
        const bool adopted = std::find(grouped.begin(), grouped.end(), "#" + n) != grouped.end();
        EXPECT_EQ(show.out.find("\nВНИМАНИЕ: объект этого пункта заимствован") != std::string::npos,
                  adopted)
            << show.out;
    }
}

// Follows one item through its states: PROPOSAL_READY, USER_APPLIED, USER_APPLIED again with
// another text, and back. After each step the plan file, the module and the backup are compared,
// since all of them have to agree.
TEST_F(PlanCliTest, ApplyTwiceThenRevert) {
    const std::string n = std::to_string(proposal_index);
    const Record before = item(proposal_index);
    const std::string baseline = text(before, "baseline_method_text");
    const std::string alternative = text(before["proposal"], "alternative_text");
    const fs::path module = module_of(before);
    // The module's bytes before any change; the revert at the end has to give back exactly these,
    // line ends included.
    const std::string module_bytes = testing::read_file_bytes(module);
    const int proposals_waiting = load_plan()["summary"]["PROPOSAL_READY"].get<int>();
    // Two conditions that give the test its meaning: the copy still holds the baseline method, and
    // the alternative differs from it. If they were equal, an apply that did nothing would pass.
    ASSERT_EQ(method_in_copy(before), baseline);
    ASSERT_NE(alternative, baseline);

    // The file's own final line break is not part of the method.
    ProgramRun apply = plan({"apply", n, "--out", out.string(), "--text-file",
                             write_scratch("alternative.bsl", alternative + "\n").string(),
                             "--choice", "alternative_or_edited"});
    ASSERT_EQ(apply.status, 0) << apply.err;
    EXPECT_NE(apply.out.find("#" + n + "  ПРИМЕНЕНО ПОЛЬЗОВАТЕЛЕМ  &"), std::string::npos)
        << apply.out;
    Record applied = item(proposal_index);
    EXPECT_EQ(applied["status"], "USER_APPLIED");
    EXPECT_EQ(applied["user_choice"], "alternative_or_edited");
    EXPECT_EQ(applied["user_applied_text"], alternative);
    EXPECT_EQ(method_in_copy(applied), alternative);
    const std::string applied_bytes = testing::read_file_bytes(module);
    // The module keeps its CR LF line ends, also in the applied method.
    ASSERT_NE(module_bytes.find("\r\n"), std::string::npos);
    // Counts line feeds without a carriage return before them: "a\r\nb\n" gives 1. The test for i
    // == 0 comes first, so that i - 1 is never computed for the first byte.
    std::size_t bare_lf = 0;
    for (std::size_t i = 0; i < applied_bytes.size(); ++i)
        bare_lf += applied_bytes[i] == '\n' && (i == 0 || applied_bytes[i - 1] != '\r');
    EXPECT_EQ(bare_lf, 0u);
    // One item has moved from one status to the other, so the summary is counted anew on apply:
    // with three proposals waiting before, two are left. The total does not change.
    const Record summary = load_plan()["summary"];
    EXPECT_EQ(summary["USER_APPLIED"], 1);
    EXPECT_EQ(summary["PROPOSAL_READY"], proposals_waiting - 1);
    EXPECT_NE(testing::read_file_bytes(out / "repair-plan.txt").find("[" + n + "] [USER_APPLIED]"),
              std::string::npos);
    // The backup mirrors the module's path below user-backups and adds the method's name to the
    // file name, so two methods of one module get separate backups. safe_filename is applied to
    // the method's name only; the module's path keeps its folders.
    const fs::path backup =
        out / "user-backups" /
        (text(before, "extension_module") + "." + safe_filename(text(before, "extension_method")) +
         ".before-user-apply.txt");
    ASSERT_TRUE(fs::is_regular_file(backup));
    EXPECT_EQ(testing::read_file_bytes(backup),
              to_native_line_ends(text(before, "extension_method_text")));

    // A second apply of an edited text, default choice: the backup keeps the
    // text before the first apply.
    std::string edited = alternative;
    // The comment goes in right after the first line, so the text differs from the alternative
    // while the line before it stays untouched. If the text had no line end at all, npos + 1 would
    // wrap to 0 and the comment would go to the front.
    edited.insert(edited.find('\n') + 1, "\t// проверено вручную\n");
    apply = plan({"apply", n, "--out", out.string(), "--text-file",
                  write_scratch("edited.bsl", edited).string()});
    ASSERT_EQ(apply.status, 0) << apply.err;
    applied = item(proposal_index);
    EXPECT_EQ(applied["status"], "USER_APPLIED");
    EXPECT_EQ(applied["user_choice"], "user");
    EXPECT_EQ(applied["user_applied_text"], edited);
    EXPECT_EQ(method_in_copy(applied), edited);
    // The same bytes as after the first apply. Had the second apply written the backup again, it
    // would hold the alternative and the original method would be lost.
    EXPECT_EQ(testing::read_file_bytes(backup),
              to_native_line_ends(text(before, "extension_method_text")));

    // After an apply the proposal view shows the user's edited text and not the recommended one,
    // and its title changes with the status.
    ProgramRun show = plan({"show", n, "--out", out.string(), "--full"});
    EXPECT_NE(show.out.find("\n=== Предложение — ПРИМЕНЕНО ===\n" + edited + "\n"),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("\n=== Результат fixed-extension — ИЗМЕНЕН ===\n" + edited + "\n"),
              std::string::npos);

    ProgramRun revert = plan({"revert", n, "--out", out.string()});
    ASSERT_EQ(revert.status, 0) << revert.err;
    EXPECT_NE(revert.out.find("Предложение снова ожидает подтверждения."), std::string::npos);
    const Record reverted = item(proposal_index);
    EXPECT_EQ(reverted["status"], "PROPOSAL_READY");
    // The keys themselves have to be gone, not just empty, so that the item looks as it did before
    // the first apply.
    for (const char* key : {"user_choice", "user_applied_text", "user_patch_diff"})
        EXPECT_FALSE(reverted.contains(key)) << key;
    // The module is back to its first bytes although two applies came before: one revert undoes
    // them together and does not stop at the first applied text. The backup file stays in place
    // afterwards.
    EXPECT_EQ(testing::read_file_bytes(module), module_bytes);
    EXPECT_TRUE(fs::is_regular_file(backup));
    EXPECT_EQ(load_plan()["summary"]["PROPOSAL_READY"], proposals_waiting);
}

// Every refusal is reported with status 1 and changes neither the plan nor
// the copy.
TEST_F(PlanCliTest, RefusalsLeaveTheFolderUnchanged) {
    const Record target = item(proposal_index);
    const std::string n = std::to_string(proposal_index);
    std::string renamed = text(target, "extension_method_text");
    const std::string method = text(target, "extension_method");
    // Changes the first place where the method's name stands by adding to it, so the text is still
    // a complete method but no longer the one that the item names.
    renamed.replace(renamed.find(method), method.size(), method + "Другой");
    const std::string o = out.string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Building this list also writes the input files. The case with item 999 uses "any.bsl" from
    // the first case, a readable file with a real method, so the unknown number is the only thing
    // left to refuse.
    const std::vector<Case> cases = {
        {{"apply", std::to_string(no_method_index), "--out", o, "--text-file",
          write_scratch("any.bsl", text(target, "extension_method_text")).string()},
         "У элемента нет BSL-метода, который можно заменить.\n"},
        {{"apply", n, "--out", o, "--text-file", write_scratch("renamed.bsl", renamed).string()},
         "В применяемом тексте не найден метод " + method +
             ". Редактируйте только тело/код метода, не удаляя его объявление.\n"},
        {{"apply", n, "--out", o, "--text-file", write_scratch("blank.bsl", " \n\t\n").string()},
         "Текст предложения пуст.\n"},
        {{"apply", n, "--out", o, "--text-file", path_text(scratch / "нет-такого.bsl")},
         "нет-такого.bsl"},
        {{"apply", "999", "--out", o, "--text-file", (scratch / "any.bsl").string()},
         "Элемент #999 не найден.\n"},
        {{"show", "999", "--out", o}, "Элемент #999 не найден.\n"},
        // Only a user's change is undone: an automatic fix stays as it is.
        {{"revert", std::to_string(auto_fixed_index), "--out", o},
         "Отменить можно только ручную правку: элемент #" + std::to_string(auto_fixed_index) +
             " имеет статус AUTO_FIXED, а не USER_APPLIED или USER_REJECTED.\n"},
        {{"revert", n, "--out", o},
         "имеет статус PROPOSAL_READY, а не USER_APPLIED или USER_REJECTED.\n"},
        {{"list", "--out", path_text(dir / "нет")},
         "Не найден repair-plan.json: " + path_text(dir / "нет" / "repair-plan.json") + "\n"},
    };
    // Taken once, before the first command. Each case is compared with this same state, so a
    // change made by one of them also shows in the cases after it.
    const auto files_before = snapshot(out);
    for (const auto& c : cases) {
        const std::string what = join(c.args, " ");
        ProgramRun r = plan(c.args);
        EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << "\n" << r.err;
        // The maps are compared inside EXPECT_TRUE because a failing EXPECT_EQ would print the
        // contents of both, that is, all the files of the output folder.
        EXPECT_TRUE(snapshot(out) == files_before) << what;
    }
}

// --- AI ---------------------------------------------------------------------

constexpr const char* kKey = "Korvane-Test-Authorization-Key-7f3a9c==";

// The analysis that the imitated model gives, as JSON text. The tests look for its decision,
// ALTERNATIVE, in the stored item and for the matching phrase in the printed text.
std::string decision_answer() {
    return Record({{"decision", "ALTERNATIVE"},
                   {"confidence", 80},
                   {"explanation", "Альтернатива сохраняет новую типовую логику."},
                   {"typical_changes", {"Добавлен параметр Код"}},
                   {"extension_changes", Record::array()},
                   {"proposal_issues", {"Теряется ветка нового параметра"}},
                   {"alternative_issues", Record::array()},
                   {"risks", Record::array()},
                   {"checks", {"Проверить вызовы"}},
                   {"suggested_method", ""},
                   {"manual_required", false}})
        .dump();
}

// Wraps a text as choices[0].message.content, the form of a chat completion. The content is a
// string inside the reply, so an answer that is itself JSON is encoded twice and has to be parsed
// a second time by the program.
Reply chat_completion(const std::string& content) {
    return Reply{
        200, Record({{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}})
                 .dump()};
}

class PlanCliAiTest : public PlanCliTest {
  protected:
    // Builds the command line for both ai and ai-test. Only ai works on an item, so only it gets a
    // number and an output folder; the number is always at position 1, which FailuresStoreNothing
    // relies on to replace it. The chat address and the token address are given separately and
    // lead to the same server.
    std::vector<std::string> gigachat_args(const std::string& command) const {
        std::vector<std::string> args = {command};
        if (command == "ai")
            args.insert(args.end(),
                        {std::to_string(proposal_index), "--out", out.string(), "--timeout", "20"});
        args.insert(args.end(),
                    {"--provider", "GigaChat", "--url", server.origin() + "/api", "--model",
                     "GigaChat-2-Pro", "--oauth-url", server.origin() + "/api/v2/oauth"});
        return args;
    }
    // No file of the output folder and no output holds the key.
    void expect_key_nowhere(const ProgramRun& r) const {
        // The outputs are searched first and then each file of the output folder, the plan and the
        // stored analysis among them. On a failure in a file its path is printed, not its
        // contents.
        EXPECT_EQ(r.out.find(kKey), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
        for (const auto& [path, bytes] : snapshot(out))
            EXPECT_EQ(bytes.find(kKey), std::string::npos) << path;
    }

    // A server for each test, created with the fixture, so the recorded requests start from none
    // and can be compared with exact numbers.
    FakeAiServer server;
};

TEST_F(PlanCliAiTest, GigaChatAnalysisIsStoredAndNothingIsApplied) {
    server.respond("/api/v1/chat/completions", [](const httplib::Request& req) {
        // rfind with position 0 tests the start of the header. Only a token from the token address
        // is accepted, so a program that sent the key itself to the chat address would get 401 and
        // fail the test.
        if (req.get_header_value("Authorization").rfind("Bearer tok-", 0) != 0)
            return Reply{401, R"({"message":"Unauthorized"})"};
        return chat_completion(decision_answer());
    });
    const auto copy_before = snapshot(out / "fixed-extension");
    AiKeyEnvironment env(kKey);
    ProgramRun r = plan(gigachat_args("ai"));
    ASSERT_EQ(r.status, 0) << r.err;

    auto token = server.requests("/api/v2/oauth");
    // One command makes two requests: first the key is exchanged for a token, with Basic
    // authorization, then the chat is asked once. The checks below take the requests apart by
    // path.
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].header("Authorization"), std::string("Basic ") + kKey);
    auto chat = server.requests("/api/v1/chat/completions");
    ASSERT_EQ(chat.size(), 1u);
    const Record body = parse_json(chat[0].body);
    EXPECT_EQ(body["model"], "GigaChat-2-Pro");
    // GigaChat must not be sent the JSON mode field, while GroqAnalysisIsStored expects it for
    // Groq.
    EXPECT_FALSE(body.contains("response_format"));
    // The second message, index 1, carries the item's data; finding the target method in it shows
    // that the request is about the chosen item.
    EXPECT_NE(body["messages"][1]["content"].get<std::string>().find(
                  text(item(proposal_index), "target_method")),
              std::string::npos);

    const Record stored = item(proposal_index);
    const Record& analysis = stored["ai_analysis"];
    EXPECT_EQ(analysis["provider"], "gigachat");
    EXPECT_EQ(analysis["url"], server.origin() + "/api");
    EXPECT_EQ(analysis["parsed"]["decision"], "ALTERNATIVE");
    EXPECT_EQ(analysis["format_valid"], true);
    EXPECT_EQ(analysis["auto_applied"], false);
    // The model advised the alternative, and the item still waits for a decision: an analysis is
    // stored beside the proposal and changes no status.
    EXPECT_EQ(stored["status"], "PROPOSAL_READY");
    char name[32];
    // The number is padded to at least three digits: item 7 is stored as 007.json, and a longer
    // number is written in full. The buffer holds the longest long long with the ending.
    std::snprintf(name, sizeof name, "%03lld.json", proposal_index);
    EXPECT_EQ(parse_json(testing::read_file_bytes(out / "ai" / name)), analysis);
    EXPECT_TRUE(snapshot(out / "fixed-extension") == copy_before);

    // The waiting line comes first and the analysis last. The expected text is built from the
    // stored item, so what was printed and what was saved have to agree.
    EXPECT_TRUE(r.out.starts_with("Ожидаем ответ GigaChat / GigaChat-2-Pro...\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\n" + review_ai_text(stored) + "\n")) << r.out;
    EXPECT_NE(r.out.find("Решение AI: ПРИМЕНИТЬ АЛЬТЕРНАТИВУ\n"), std::string::npos);
    expect_key_nowhere(r);

    ProgramRun show =
        plan({"show", std::to_string(proposal_index), "--full", "--out", out.string()});
    // The AI view is the last one of the full form, so after an analysis the output ends with it
    // in place of the note that there is none yet.
    EXPECT_TRUE(show.out.ends_with("\n=== AI-разбор ===\n" + review_ai_text(stored))) << show.out;
}

// Groq: the key travels as a bearer token and JSON mode is asked for.
TEST_F(PlanCliAiTest, GroqAnalysisIsStored) {
    // There is no token step here: the key itself has to arrive in the chat request, and anything
    // else gets 401.
    server.respond("/openai/v1/chat/completions", [](const httplib::Request& req) {
        if (req.get_header_value("Authorization") != std::string("Bearer ") + kKey)
            return Reply{401, R"({"error":{"message":"bad key"}})"};
        return chat_completion(decision_answer());
    });
    AiKeyEnvironment env(kKey);
    ProgramRun r = plan({"ai", std::to_string(proposal_index), "--out", out.string(), "--timeout",
                         "20", "--provider", "Groq", "--url", server.origin() + "/openai/v1",
                         "--model", "llama-3.3-70b"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto chat = server.requests("/openai/v1/chat/completions");
    ASSERT_EQ(chat.size(), 1u);
    const Record body = parse_json(chat[0].body);
    EXPECT_EQ(body["model"], "llama-3.3-70b");
    EXPECT_TRUE(body.contains("response_format"));
    const Record stored = item(proposal_index);
    EXPECT_EQ(stored["ai_analysis"]["provider"], "groq");
    EXPECT_EQ(stored["ai_analysis"]["parsed"]["decision"], "ALTERNATIVE");
    expect_key_nowhere(r);
}

// Ollama gets the context size as the review window passes it, and an answer
// that is not JSON is stored and shown as such.
TEST_F(PlanCliAiTest, OllamaContextSizesAndAPlainAnswer) {
    // ValuesAndDefaults checks this rule in the parser; here the size has to arrive in the
    // request. No option and an explicit 0 give the same result. The order matters for the end of
    // the test, which looks at what the last case stored.
    const std::vector<std::pair<std::vector<std::string>, long long>> cases = {
        {{}, 24576},
        {{"--context", "0"}, 24576},
        {{"--context", "100"}, 8192},
        {{"--context", "32768"}, 32768}};
    for (const auto& [extra, num_ctx] : cases) {
        // No AiKeyEnvironment is created in this test: Ollama has to work without a key, while a
        // cloud provider is refused.
        std::vector<std::string> args = {"ai",         std::to_string(proposal_index),
                                         "--out",      out.string(),
                                         "--provider", "Ollama",
                                         "--url",      server.origin(),
                                         "--model",    "qwen3-coder:30b",
                                         "--timeout",  "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        ProgramRun r = plan(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The last recorded request belongs to the run just made, since the runs follow one
        // another.
        const Record body = parse_json(server.requests("/api/chat").back().body);
        EXPECT_EQ(body["options"]["num_ctx"], num_ctx) << join(extra, " ");
        EXPECT_EQ(body["format"], "json");
        EXPECT_TRUE(
            r.out.ends_with("\n\n⚠ НЕКОРРЕКТНЫЙ ОТВЕТ AI — не получен требуемый JSON.\n"
                            "Решение AI использовать нельзя.\n\nСырой ответ:\n"
                            "ollama answer\n"))
            << r.out;
    }
    // One request for each run: an answer that is not JSON is not asked for again.
    EXPECT_EQ(server.requests("/api/chat").size(), cases.size());
    const Record stored = item(proposal_index)["ai_analysis"];
    // The raw answer was kept but there is nothing parsed, hence null. Each run replaced the
    // analysis of the one before, so the limit is the 32768 of the last case.
    EXPECT_EQ(stored["parsed"], nullptr);
    EXPECT_EQ(stored["prompt"]["context_limit"], 32768);
}

TEST_F(PlanCliAiTest, FailuresStoreNothing) {
    // The plan's bytes before any attempt. They are compared at the end, so a change made by any
    // of the three failing runs would show.
    const auto plan_bytes = testing::read_file_bytes(out / "repair-plan.json");
    {
        ProgramRun r = plan(gigachat_args("ai"));  // no key in the environment
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "Для выбранного облачного AI задайте ключ в переменной окружения "
                  "KORVANE_AI_KEY.\n");
        // The missing key is noticed before anything is sent: even the token address gets no
        // request.
        EXPECT_EQ(server.request_count(), 0u);
    }
    // Created only now, because the block above needs an environment without the key. It stays for
    // the rest of the test.
    AiKeyEnvironment env(kKey);
    {
        std::vector<std::string> args = gigachat_args("ai");
        // Position 1 is the item's number in the list that gigachat_args builds for ai.
        args[1] = "999";
        ProgramRun r = plan(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Пункт #999 не найден в repair-plan.json\n");
        EXPECT_EQ(server.request_count(), 0u);
    }
    // Only the chat address fails. The token address keeps its usual answer, so the run gets past
    // the authorization and ends on this reply.
    server.respond("/api/v1/chat/completions", Reply{500, "internal failure", "text/plain"});
    ProgramRun r = plan(gigachat_args("ai"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("GigaChat HTTP 500"), std::string::npos) << r.err;
    // A reply of 500 ends the command after one attempt.
    EXPECT_EQ(server.requests("/api/v1/chat/completions").size(), 1u);
    EXPECT_EQ(testing::read_file_bytes(out / "repair-plan.json"), plan_bytes);
    EXPECT_FALSE(fs::exists(out / "ai"));
    expect_key_nowhere(r);
}

// The connection test needs neither a plan nor an item. The provider's name is printed as it was
// typed, without the spaces around it: " groq " gives "groq", while "GigaChat" keeps its capitals.
TEST_F(PlanCliAiTest, ConnectionTest) {
    AiKeyEnvironment env(kKey);
    struct Case {
        std::vector<std::string> args;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {gigachat_args("ai-test"),
         "Соединение работает.\nПровайдер: GigaChat\nМодель: GigaChat-2-Pro\n"
         "Транспорт: Прямое HTTPS-соединение\nОтвет: Ответ GigaChat\n"},
        {{"ai-test", "--provider", " groq ", "--url", server.origin() + "/openai/v1", "--model",
          "llama"},
         "Соединение работает.\nПровайдер: groq\nМодель: llama\nТранспорт: Groq API\n"
         "Ответ: groq answer\n"},
        {{"ai-test", "--provider", "Ollama", "--url", server.origin(), "--model", "qwen"},
         "Соединение работает.\nПровайдер: Ollama\nМодель: qwen\nТранспорт: Ollama API\n"
         "Ответ: ollama answer\n"},
    };
    for (const auto& c : cases) {
        ProgramRun r = plan(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.printed);
        expect_key_nowhere(r);
    }
    EXPECT_EQ(server.requests("/api/v2/oauth").size(), 1u);
    // GigaChat takes two requests, for the token and for the chat, and Groq and Ollama one each: 2
    // + 1 + 1 = 4.
    EXPECT_EQ(server.request_count(), 4u);

    // A long answer is cut to 300 characters.
    std::string long_answer;
    // The letter takes two bytes in UTF-8, so 400 letters are 800 bytes and the 300 that remain
    // are the first 600. A cut counted in bytes would give only 150 letters and fail the check
    // below.
    for (int i = 0; i < 400; ++i)
        long_answer += "я";
    server.respond("/api/chat",
                   Reply{200, Record({{"message", {{"content", long_answer}}}}).dump()});
    ProgramRun r =
        plan({"ai-test", "--provider", "ollama", "--url", server.origin(), "--model", "q"});
    EXPECT_TRUE(r.out.ends_with("\nОтвет: " + long_answer.substr(0, 600) + "\n")) << r.out;

    // A token endpoint that echoes the credential back in its error: the
    // message is shown, the key is not.
    server.respond("/api/v2/oauth", [](const httplib::Request& req) {
        // The header that comes back is "Basic " followed by the key, so the program receives its
        // own key inside the error text.
        return Reply{401, "rejected: " + req.get_header_value("Authorization"), "text/plain"};
    });
    r = plan(gigachat_args("ai-test"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("GigaChat OAuth HTTP 401"), std::string::npos) << r.err;
    // The stars stand where the key was, which shows that the server's message was printed with
    // the key masked and not dropped as a whole.
    EXPECT_NE(r.err.find("***"), std::string::npos) << r.err;
    expect_key_nowhere(r);
}

}  // namespace
}  // namespace korvane
