/*
 * Feeds damaged, oversized and misleading input to the text decoder, the JSON reader, the plan
 * commands and the writer of AI results, and checks that each gives a defined answer: a decoded
 * text with a warning, or a refusal with a message. Tests that touch the disk build their input in
 * a TempDir of their own, so they share no state and can run in any order. The plan tests go
 * through plan_cli, which runs the command in this process and hands back the exit status and both
 * streams for the checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cli/plan_cli.hpp"
#include "engine/ai/analysis.hpp"
#include "engine/audit/audit.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/repair/plan.hpp"
#include "engine/reports/reports.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::contains;
using korvane::testing::read_file_bytes;
using korvane::testing::snapshot;
using korvane::testing::source_dir;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

// Gives `inner` wrapped in `depth` pairs of brackets, so nested(3) is [[[1]]]. The text is valid
// JSON at any depth, which leaves the depth as the one reason to refuse it.
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A file that starts with the UTF-8 mark is UTF-8 even with a stray byte;
// without the mark, text that is not UTF-8 is Windows-1251.
TEST(HostileInput, ByteOrderMarkMeansUtf8) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
        bool replaced;
    };
    // 0xC0 is the letter А in Windows-1251 and can't occur in valid UTF-8, so the third row must
    // take the fallback. The first row holds 0xFF, equally invalid, but its mark keeps the text
    // UTF-8 and that byte alone turns into U+FFFD. The flag reports replaced bytes; the change of
    // encoding in the third row leaves it false.
    const std::vector<Case> cases = {
        {"mark and one invalid byte", "\xEF\xBB\xBFПроцедура А()\n\xFF\nКонецПроцедуры",
         "Процедура А()\n\uFFFD\nКонецПроцедуры", true},
        {"mark and valid text", "\xEF\xBB\xBFА = 1;", "А = 1;", false},
        {"Windows-1251 without a mark", "\xC0 = 1;", "А = 1;", false},
        {"plain UTF-8", "А = 1;", "А = 1;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts as the opposite of the expected value, so the check passes only if decode_text
        // writes the flag in both outcomes.
        bool replaced = !c.replaced;
        EXPECT_EQ(decode_text(c.bytes, &replaced), c.text);
        EXPECT_EQ(replaced, c.replaced);
    }
}

// The reported case: one stray byte in a marked module used to turn it into
// Windows-1251, so its interceptions silently vanished from the findings.
TEST(HostileInput, StrayByteKeepsTheFindingsAndIsReported) {
    TempDir tmp;
    const fs::path examples = source_dir() / "examples";
    // Works on copies, because the test later rewrites a module of the extension.
    for (const char* name : {"before", "after", "extension"})
        fs::copy(examples / name, tmp / name, fs::copy_options::recursive);
    // Reads the folders again at each call, so the same lambda gives the report before and after
    // the damage.
    auto run = [&] {
        return audit(path_text(tmp / "before"), path_text(tmp / "after"),
                     path_text(tmp / "extension"), std::nullopt, {}, 1);
    };
    // Reduces a report to "method|severity" strings in the order of its findings. Comparing two
    // such lists shows a lost finding, a changed severity or a changed order, and leaves out texts
    // that may differ.
    auto methods = [](const Record& report) {
        std::vector<std::string> found;
        for (const Record& f : report["findings"])
            found.push_back(scalar_text(f.value("extension_method", Record())) + "|" +
                            scalar_text(f.value("severity", Record())));
        return found;
    };
    const Record clean = run();
    // The untouched examples must give no warning, or the one expected below could not be put down
    // to the inserted byte.
    EXPECT_FALSE(clean.contains("warnings"));

    const std::string rel = "Catalogs/Номенклатура/Ext/ObjectModule.bsl";
    const fs::path module = tmp / "extension" / rel;
    std::string bytes = read_file_bytes(module);
    // The mark is what the case rests on: without it the same byte would send the whole module to
    // Windows-1251.
    ASSERT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
    // The byte goes into a comment line of its own, so the code of the module stays the same and
    // equal findings can be demanded.
    bytes.insert(bytes.find("#Область"), "// \xFF\n");
    write_file_bytes(module, bytes);

    const Record damaged = run();
    EXPECT_EQ(methods(damaged), methods(clean));
    ASSERT_TRUE(damaged.contains("warnings"));
    ASSERT_EQ(damaged["warnings"].size(), 1u);
    EXPECT_TRUE(contains(damaged["warnings"][0].get<std::string>(), rel));
    EXPECT_TRUE(contains(report_txt(damaged), "ПРЕДУПРЕЖДЕНИЯ\n- Расширение: модуль " + rel));
}

// Nesting is bounded when JSON is read, so nothing deeper ever reaches the
// writers or copies; brackets inside strings do not count.
TEST(HostileInput, JsonNestingIsBounded) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // The first two rows stand on either side of the limit. In the fourth 100000 brackets lie
    // inside a string, so the depth is that of one object. In the last the escaped quote does not
    // end the string, its three brackets don't count, and the outer array plus kMaxJsonDepth - 1
    // gives exactly the limit.
    const std::vector<Case> cases = {
        {nested(kMaxJsonDepth), true},
        {nested(kMaxJsonDepth + 1), false},
        {nested(200000), false},
        {"{\"a\": \"" + std::string(100000, '[') + "\"}", true},
        {"[\"\\\"[[[\", " + nested(kMaxJsonDepth - 1) + "]", true},
    };
    for (const Case& c : cases) {
        // Cut short because a text here can be 400001 characters long.
        SCOPED_TRACE(c.text.substr(0, 40));
        if (c.accepted) {
            // The accepted text is also written out again, so the writer is tried at the deepest
            // nesting the reader lets through.
            EXPECT_NO_THROW(dump_json(parse_json(c.text)));
        } else {
            // The limit must hold for both values of the second argument.
            EXPECT_THROW(parse_json(c.text), std::invalid_argument);
            EXPECT_THROW(parse_json(c.text, true), std::invalid_argument);
        }
    }
}

struct PlanCliRun {
    int status = 0;
    std::string out, err;
};

// An exception that leaves run_plan_cli passes through here to the test, so a command that throws
// instead of returning a status does not go unnoticed.
PlanCliRun plan_cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    PlanCliRun r;
    r.status = run_plan_cli(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// A hand-edited plan with a deeply nested value is refused by every
// operation with a message, never a crash.
TEST(HostileInput, DeepPlanIsRefusedByEveryOperation) {
    TempDir tmp;
    write_file_bytes(tmp / "method.bsl", "Процедура А()\nКонецПроцедуры\n");
    // The index and status are valid and the depth sits in a field of no meaning, so nothing but
    // the nesting can cause the refusal.
    write_file_bytes(tmp / "repair-plan.json",
                     "{\"items\": [{\"index\": 1, \"status\": \"PROPOSAL_READY\", \"x\": " +
                         nested(200000) + "}]}");
    // parse_json reports the depth as std::invalid_argument; from the loader a KorvaneError is
    // expected.
    EXPECT_THROW(load_repair_plan(tmp.path()), KorvaneError);
    const std::string out = path_text(tmp.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "--out", out},
          {"show", "1", "--out", out},
          {"apply", "1", "--out", out, "--text-file", path_text(tmp / "method.bsl")},
          {"revert", "1", "--out", out}}) {
        SCOPED_TRACE(args[0]);
        const PlanCliRun r = plan_cli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "repair-plan.json")) << r.err;
    }
}

// The text of an apply comes only from a regular file within its limit: a
// device never ends and a pipe blocks.
TEST(HostileInput, ApplyReadsTheTextOnlyFromARegularFile) {
    TempDir tmp;
    write_file_bytes(tmp / "big.bsl", "x");
    // Grows the file to one byte over the limit without building that text in memory.
    fs::resize_file(tmp / "big.bsl", kTextFileReadLimit + 1);
    fs::create_directories(tmp / "folder");
    std::vector<std::string> files = {path_text(tmp / "big.bsl"), path_text(tmp / "folder")};
#ifndef _WIN32
    // Nothing opens the pipe for writing, so a plain open for reading would wait without end.
    const fs::path fifo = tmp / "pipe";
    ASSERT_EQ(mkfifo(path_text(fifo).c_str(), 0600), 0);
    files.insert(files.begin(), {std::string("/dev/zero"), path_text(fifo)});
#endif
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const auto started = std::chrono::steady_clock::now();
        // The folder holds no plan, yet the message must be about the text file.
        const PlanCliRun r =
            plan_cli({"apply", "1", "--out", path_text(tmp.path()), "--text-file", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "Не удалось прочитать файл " + file)) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

// One mistake, one message: a hand-edited index that is not a whole number is
// reported the same way by every command.
TEST(HostileInput, BadItemIndexGivesOneMessage) {
    TempDir tmp;
    write_file_bytes(tmp / "method.bsl", "Процедура А()\nКонецПроцедуры\n");
    // The bad index belongs to the first item, while the commands ask for item 2, which is valid.
    // So a command has to check the whole plan before it works on one item. The message names the
    // item by its position, counted from 1, as its index can't be used.
    write_file_bytes(tmp / "repair-plan.json",
                     "{\"items\": [{\"index\": \"первый\", \"status\": \"PROPOSAL_READY\"}, "
                     "{\"index\": 2, \"status\": \"USER_APPLIED\"}]}");
    const std::string out = path_text(tmp.path());
    const std::string message =
        "Файл repair-plan.json повреждён: у элемента №1 поле index не является целым числом.";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", "2", "--out", out},
          {"list", "--out", out},
          {"list", "--todo", "--json", "--out", out},
          {"text", "2", "diff", "--out", out},
          {"apply", "2", "--out", out, "--text-file", path_text(tmp / "method.bsl")},
          {"revert", "2", "--out", out}}) {
        SCOPED_TRACE(args[0]);
        const PlanCliRun r = plan_cli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, message)) << r.err;
    }
}

// The AI result is never written through a link in the output folder.
TEST(HostileInput, AiResultIsNeverWrittenThroughALink) {
#ifdef _WIN32
    GTEST_SKIP() << "makes symbolic links, which MinGW's std::filesystem cannot make on Windows";
#endif
    TempDir tmp;
    const fs::path out = tmp / "out";
    write_file_bytes(out / "repair-plan.json",
                     "{\"items\": [{\"index\": 1, \"status\": \"PROPOSAL_READY\"}]}");
    fs::create_directories(tmp / "elsewhere");
    // The target lies inside the temporary folder too, so a file written through the link would
    // land under the folder compared below.
    fs::create_directory_symlink(tmp / "elsewhere", out / "ai");
    const auto before = snapshot(tmp.path());
    // Written as try and catch because the message is checked as well as the type.
    try {
        persist_ai_result(out, 1, Record{{"provider", "ollama"}});
        ADD_FAILURE() << "written through the link";
    } catch (const KorvaneError& e) {
        EXPECT_TRUE(contains(e.what(), "является ссылкой")) << e.what();
    }
    // A refusal must leave the folder as it was, with no partial or temporary file.
    EXPECT_EQ(snapshot(tmp.path()), before);
}

}  // namespace
}  // namespace korvane
