// An output folder that is, lies inside or holds a source folder is refused
// before anything is written, with one text in the console, the engine's
// repair and batch, and the desktop's run start.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "engine/batch/batch.hpp"
#include "engine/core/json_io.hpp"
#include "engine/desktop/runs.hpp"
#include "engine/dumps/paths.hpp"
#include "engine/repair/prepare.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::contains;
using korvane::testing::snapshot;
using korvane::testing::source_dir;
using korvane::testing::TempDir;

// Checks that overlapping source and output folders are refused with the same text by whichever
// entry point starts the run. Each case builds a Layout of real example dumps in its own temporary
// folder and takes the text of desktop::run_refusal as the reference, once for a single extension
// and once for a batch. The console, the engine functions and the desktop runs are then started on
// the refused layouts and must give that very text. Snapshots taken before and after show that the
// sources were left untouched.
constexpr const char* kRefusalStart = "Папка результатов не может совпадать с выгрузкой";

// BEFORE, AFTER, a folder of extensions holding "ext1", and the output folder,
// as the user names them (links included).
struct Layout {
    fs::path before, after, exts, out;
    // Derived from exts on each call, so a case that replaces exts with a link redirects the
    // single run's extension too.
    fs::path ext() const { return exts / "ext1"; }
};

void copy_dump(const char* example, const fs::path& to) {
    // fs::copy creates the target folder but not its missing parents, and some cases put the
    // sources several levels deep, such as out/previous-runs/r/exts/ext1.
    fs::create_directories(to.parent_path());
    fs::copy(source_dir() / "examples" / example, to, fs::copy_options::recursive);
}

Layout make_layout(const fs::path& tmp, const fs::path& before, const fs::path& after,
                   const fs::path& exts, const fs::path& out) {
    copy_dump("before", before);
    copy_dump("after", after);
    copy_dump("extension", exts / "ext1");
    return {before, after, exts, out};
}

// Every way to start a run on the layout; each gives its refusal text, or
// nothing when it went ahead.
std::optional<std::string> error_of(const std::function<void()>& run) {
    // Only KorvaneError counts as a refusal; another exception passes through and fails the test.
    try {
        run();
    } catch (const KorvaneError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> console_refusal(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    // Any exit code but 0 counts as a refusal, with the error stream as its text.
    if (run_cli(args, out, err) == 0) return std::nullopt;
    std::string text = err.str();
    // The console ends its message with a newline that the engine's text lacks; one is dropped so
    // that the two compare equal.
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

desktop::RunInputs inputs(const Layout& l, bool batch) {
    desktop::RunInputs in;
    in.before = path_text(l.before);
    in.after = path_text(l.after);
    // A batch takes the folder of extensions and a single run the one extension in it, so the same
    // layout can be refused for one and accepted for the other.
    in.extension = path_text(batch ? l.exts : l.ext());
    in.out = path_text(l.out);
    in.batch = batch;
    in.workers = 1;
    return in;
}

TEST(OutputFolderApart, OverlapsAreRefusedWithOneTextEverywhere) {
#ifdef _WIN32
    GTEST_SKIP() << "makes symbolic links, which MinGW's std::filesystem cannot make on Windows";
#endif
    struct Case {
        const char* name;
        std::function<Layout(const fs::path&)> make;
        // The label of the source named in the refusal of a single run and of
        // a batch; nullptr when the run is accepted.
        const char* single;
        const char* batch;
    };
    auto plain = [](const fs::path& exts, const fs::path& out) {
        // Captured by value: the paths are temporaries made from the string literals in the table,
        // gone by the time the loop calls the function.
        return [exts, out](const fs::path& t) {
            return make_layout(t, t / "before", t / "after", t / exts, t / out);
        };
    };
    // With the output at exts/out, the single run reads only its neighbour exts/ext1 and is
    // accepted, while the batch reads the whole of exts and is refused. The cases below OUT cover
    // the opposite nesting, a source held by the output folder.
    const std::vector<Case> cases = {
        {"output inside the extension", plain("exts", "exts/ext1/out"), "Расширение",
         "Папка расширений"},
        {"output is the extension", plain("exts", "exts/ext1"), "Расширение", "Папка расширений"},
        {"output inside the folder of extensions", plain("exts", "exts/out"), nullptr,
         "Папка расширений"},
        {"output inside BEFORE",
         [](const fs::path& t) {
             return make_layout(t, t / "before", t / "after", t / "exts", t / "before" / "out");
         },
         "Конфигурация ДО", "Конфигурация ДО"},
        {"AFTER inside the output",
         [](const fs::path& t) {
             return make_layout(t, t / "before", t / "out" / "after", t / "exts", t / "out");
         },
         "Конфигурация ПОСЛЕ", "Конфигурация ПОСЛЕ"},
        {"extension at OUT", plain("out/exts", "out"), "Расширение", "Папка расширений"},
        {"extension at OUT/user-backups", plain("out/user-backups/exts", "out"), "Расширение",
         "Папка расширений"},
        {"extension at OUT/ai", plain("out/ai/exts", "out"), "Расширение", "Папка расширений"},
        {"extension at OUT/previous-runs", plain("out/previous-runs/r/exts", "out"), "Расширение",
         "Папка расширений"},
        {"extension at OUT/conflict-context", plain("out/conflict-context/exts", "out"),
         "Расширение", "Папка расширений"},
        {"output through a link into the extension",
         [](const fs::path& t) {
             Layout l = make_layout(t, t / "before", t / "after", t / "exts", t / "link-out");
             // By name, link-out and exts/ext1 lie side by side; the overlap appears only once the
             // link is resolved.
             fs::create_directory_symlink(l.ext(), t / "link-out");
             return l;
         },
         "Расширение", "Папка расширений"},
        {"extension through a link into OUT/user-backups",
         [](const fs::path& t) {
             Layout l = make_layout(t, t / "before", t / "after", t / "out" / "user-backups" / "x",
                                    t / "out");
             // The link is made while l.exts still names the real folder; with the two steps
             // swapped it would point to itself.
             fs::create_directory_symlink(l.exts, t / "exts-link");
             l.exts = t / "exts-link";
             return l;
         },
         "Расширение", "Папка расширений"},
        {"output beside, its name starting like the extension's",
         [](const fs::path& t) {
             // The path of exts1/out begins with the characters of exts but does not lie inside
             // it, so comparing paths as plain strings would refuse this batch by mistake.
             return make_layout(t, t / "before", t / "after", t / "exts", t / "exts1" / "out");
         },
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const Layout l = c.make(tmp.path());
        const auto sources = [&] {
            return std::vector{snapshot(l.before), snapshot(l.after), snapshot(l.exts)};
        };
        const auto sources_at_start = sources();

        const std::optional<std::string> single = desktop::run_refusal(inputs(l, false));
        const std::optional<std::string> batch = desktop::run_refusal(inputs(l, true));
        ASSERT_EQ(single.has_value(), c.single != nullptr) << single.value_or("");
        ASSERT_EQ(batch.has_value(), c.batch != nullptr) << batch.value_or("");
        // An accepted layout skips this block, so no run is started on it.
        if (single) {
            EXPECT_TRUE(single->starts_with(kRefusalStart)) << *single;
            // The label is matched together with its separators, as in "; Расширение: ", so the
            // refusal must name the source that really overlaps.
            EXPECT_TRUE(contains(*single, std::string("; ") + c.single + ": ")) << *single;
            const std::vector<std::string> args = {
                "--before",    path_text(l.before), "--after", path_text(l.after),
                "--extension", path_text(l.ext()),  "--out",   path_text(l.out),
                "--repair"};
            EXPECT_EQ(console_refusal(args), single);
            // Both sides are optionals: a run that goes ahead yields nullopt and fails the
            // comparison.
            EXPECT_EQ(error_of([&] {
                          prepare_repairs(l.before, l.after, l.ext(), l.out, std::nullopt, {}, 1);
                      }),
                      single);
            EXPECT_EQ(error_of([&] { desktop::run_repair(inputs(l, false), {}); }), single);
            EXPECT_EQ(error_of([&] { desktop::run_analysis(inputs(l, false), {}); }), single);
        }
        if (batch) {
            EXPECT_TRUE(batch->starts_with(kRefusalStart)) << *batch;
            EXPECT_TRUE(contains(*batch, std::string("; ") + c.batch + ": ")) << *batch;
            const std::vector<std::string> args = {
                "--before",         path_text(l.before), "--after", path_text(l.after),
                "--extensions-dir", path_text(l.exts),   "--out",   path_text(l.out),
                "--repair"};
            EXPECT_EQ(console_refusal(args), batch);
            EXPECT_EQ(error_of([&] {
                          audit_batch(l.before, l.after, l.exts, l.out, std::nullopt, {}, 1, true);
                      }),
                      batch);
            EXPECT_EQ(error_of([&] { desktop::run_analysis(inputs(l, true), {}); }), batch);
        }
        // An output folder created inside a source, such as before/out, would show up here as a
        // new entry.
        EXPECT_EQ(sources(), sources_at_start);
    }
}

}  // namespace
}  // namespace korvane
