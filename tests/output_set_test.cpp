#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/bsl/bsl.hpp"
#include "engine/core/interruption.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_lock.hpp"
#include "engine/repair/patch.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"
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

// The point where the forked run is killed; with `kill_after` set, only once
// that point has passed (a point inside every file write, taken in the plan's
// own write).
const char* kill_point = nullptr;
const char* kill_after = nullptr;
bool kill_armed = false;

#ifndef _WIN32
void kill_at_point(const char* point) {
    if (kill_after != nullptr && !kill_armed) {
        kill_armed = std::strcmp(point, kill_after) == 0;
        return;
    }
    if (kill_point != nullptr && std::strcmp(point, kill_point) == 0) raise(SIGKILL);
}
#endif

// The example dumps and two extensions: the second one has one more file,
// so the copy, the plan and the validation show which run made them.
struct Runs {
    TempDir tmp;
    fs::path before = tmp / "before", after = tmp / "after";
    fs::path first = tmp / "ext1", second = tmp / "ext2";
    fs::path out = tmp / "out";
    std::string applied;  // the method text the user applied after the first run
    std::string applied_method;

    Runs() {
        const fs::path examples = source_dir() / "examples";
        fs::copy(examples / "before", before, fs::copy_options::recursive);
        fs::copy(examples / "after", after, fs::copy_options::recursive);
        fs::copy(examples / "extension", first, fs::copy_options::recursive);
        fs::copy(examples / "extension", second, fs::copy_options::recursive);
        write_file_bytes(second / "run2.txt", "второй запуск");
    }

    void repair(const fs::path& ext, const fs::path& into,
                std::vector<std::string>* lines = nullptr) {
        ProgressCallback progress;
        if (lines) {
            progress = [lines](const std::string& stage, long long, long long) {
                lines->push_back(stage);
            };
        }
        Record bundle = prepare_repairs(path_text(before), path_text(after), path_text(ext),
                                        path_text(into), std::nullopt, progress, 1);
        write_repair_reports(bundle, into);
    }

    // The first run with one proposal applied by the user.
    void first_run_with_user_work() {
        repair(first, out);
        const Record plan = parse_json(read_file_bytes(out / "repair-plan.json"));
        for (const Record& item : plan["items"]) {
            if (item["status"] != "PROPOSAL_READY") continue;
            applied_method = item["extension_method"].get<std::string>();
            applied = item["proposal"]["recommended_text"].get<std::string>();
            apply_user_resolution(out, item["index"].get<long long>(), applied);
            return;
        }
        FAIL() << "the examples have no PROPOSAL_READY item";
    }
};

long long file_count(const fs::path& root) {
    long long n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// Which run made the plan, the copy and the validation of an output folder
// (0 when the thing is absent).
struct Seen {
    int plan = 0, copy = 0, validation = 0;
};

Seen what_a_reader_sees(const Runs& r, const fs::path& out) {
    Seen seen;
    if (fs::exists(out / "repair-plan.json")) {
        const Record plan = parse_json(read_file_bytes(out / "repair-plan.json"));
        seen.plan = plan["source_extension"] == path_text(r.second) ? 2 : 1;
    }
    if (fs::exists(out / "fixed-extension"))
        seen.copy = fs::exists(out / "fixed-extension" / "run2.txt") ? 2 : 1;
    if (fs::exists(out / "fixed-validation.json")) {
        const Record v = parse_json(read_file_bytes(out / "fixed-validation.json"));
        const long long count = v["source_file_count"].get<long long>();
        seen.validation = count == file_count(r.second) ? 2 : count == file_count(r.first) ? 1 : -1;
    }
    return seen;
}

// The patch beside the plan is the patch of the copy beside it against that
// plan's source extension.
bool patch_agrees(const fs::path& out) {
    const Record plan = parse_json(read_file_bytes(out / "repair-plan.json"));
    const auto expected = extension_patch(
        path_from_text(plan["source_extension"].get<std::string>()), out / "fixed-extension");
    const fs::path file = out / "fixed-extension.patch";
    return expected && fs::is_regular_file(file) && read_file_bytes(file) == *expected;
}

// The user's applied method is somewhere: in the output folder with its plan,
// or in a kept earlier run.
bool user_work_kept(const Runs& r, const fs::path& out) {
    std::vector<fs::path> places{out};
    if (fs::exists(out / "previous-runs"))
        for (const auto& entry : fs::directory_iterator(out / "previous-runs"))
            places.push_back(entry.path());
    for (const fs::path& place : places) {
        if (!fs::exists(place / "repair-plan.json")) continue;
        const Record plan = parse_json(read_file_bytes(place / "repair-plan.json"));
        for (const Record& item : plan["items"]) {
            if (item["status"] != "USER_APPLIED") continue;
            const fs::path module = place / "fixed-extension" /
                                    path_from_text(item["extension_module"].get<std::string>());
            if (!fs::exists(module)) continue;
            const MethodMap methods = parse_methods(read_text(module));
            const BslMethod* m = methods.find_name(r.applied_method);
            if (m && m->text == r.applied) return true;
        }
    }
    return false;
}

// A second repair into a folder with the user's work, killed at every point
// of the switch: a reader never sees a plan beside a copy or a validation of
// another run, the user's work is never lost, and the next run recovers.
TEST(OutputSet, KilledRepairNeverMixesRunsAndTheNextRunRecovers) {
#ifdef _WIN32
    GTEST_SKIP() << "kills the repair in a child process (fork, SIGKILL), which is POSIX-only";
#else
    Runs r;
    r.first_run_with_user_work();
    ASSERT_FALSE(r.applied.empty());
    const auto sources = [&] {
        return std::vector{snapshot(r.before), snapshot(r.after), snapshot(r.first),
                           snapshot(r.second)};
    };
    const auto sources_at_start = sources();
    struct Point {
        const char* name;
        const char* after = nullptr;
    };
    const std::vector<Point> points = {
        {"copy-made"},       {"item-prepared"},      {"staging-built"},
        {"previous-copied"}, {"plan-removed"},       {"fixed-extension"},
        {"proposals"},       {"manual-context"},     {"fixed-extension.patch"},
        {"before-plan"},     {"plan-texts-written"}, {"file-before-rename", "plan-texts-written"}};
    for (const auto& [point, once_past] : points) {
        SCOPED_TRACE(std::string(point) + (once_past ? std::string(" after ") + once_past : ""));
        const fs::path out =
            r.tmp / (std::string("killed-") + point + (once_past ? std::string("-in-plan") : ""));
        fs::copy(r.out, out, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            kill_point = point;
            kill_after = once_past;
            set_interruption_hook(kill_at_point);
            try {
                r.repair(r.second, out);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the run did not reach the point";

        const Seen seen = what_a_reader_sees(r, out);
        if (seen.plan != 0) {
            EXPECT_EQ(seen.copy, seen.plan);
            EXPECT_EQ(seen.validation, seen.plan);
            EXPECT_TRUE(patch_agrees(out));
        }
        EXPECT_TRUE(user_work_kept(r, out));

        // The next run recovers: its own plan, copy and validation, no leftovers.
        r.repair(r.second, out);
        const Seen after = what_a_reader_sees(r, out);
        EXPECT_EQ(after.plan, 2);
        EXPECT_EQ(after.copy, 2);
        EXPECT_EQ(after.validation, 2);
        EXPECT_TRUE(patch_agrees(out));
        EXPECT_FALSE(fs::exists(out / ".korvane-staging"));
        EXPECT_FALSE(fs::exists(out / ".korvane-previous"));
        EXPECT_TRUE(user_work_kept(r, out));
        EXPECT_EQ(parse_json(read_file_bytes(out / "fixed-validation.json"))["ok"], true);
        for (const auto& entry : fs::directory_iterator(out))
            EXPECT_FALSE(contains(path_text(entry.path().filename()), ".tmp-")) << entry.path();
    }
    EXPECT_EQ(sources(), sources_at_start);
#endif
}

// A second repair into a folder whose plan holds USER_APPLIED items keeps the
// previous plan and copy in a dated folder and says so; without such items
// nothing is kept, and the new run's results are the same either way.
TEST(OutputSet, SecondRepairKeepsTheUsersAppliedWork) {
    Runs r;
    r.first_run_with_user_work();
    const auto applied_copy = snapshot(r.out / "fixed-extension");
    const std::string applied_plan = read_file_bytes(r.out / "repair-plan.json");
    const std::string applied_patch = read_file_bytes(r.out / "fixed-extension.patch");

    std::vector<std::string> lines;
    r.repair(r.first, r.out, &lines);
    ASSERT_TRUE(fs::exists(r.out / "previous-runs"));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(r.out / "previous-runs"))
        kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(contains(path_text(kept[0].filename()), "repair-"));
    EXPECT_EQ(read_file_bytes(kept[0] / "repair-plan.json"), applied_plan);
    EXPECT_EQ(snapshot(kept[0] / "fixed-extension"), applied_copy);
    EXPECT_EQ(read_file_bytes(kept[0] / "fixed-extension.patch"), applied_patch);
    bool said = false;
    for (const std::string& line : lines)
        said = said || (contains(line, "USER_APPLIED") && contains(line, path_text(kept[0])));
    EXPECT_TRUE(said);

    // The new plan is a fresh one, as after a run into an empty folder.
    const fs::path clean = r.tmp / "clean";
    r.repair(r.first, clean);
    // The run context (times, duration) differs between any two runs.
    auto without_run_context = [](std::string text) {
        Record plan = parse_json(text);
        plan.erase("run_context");
        return dump_json(plan);
    };
    // The folders as the JSON text spells them (a Windows path's backslashes doubled).
    auto in_json = [](const fs::path& p) {
        const std::string quoted = Record(path_text(p)).dump();
        return quoted.substr(1, quoted.size() - 2);
    };
    auto same = [&](const fs::path& a, const fs::path& b) {
        std::string text = read_file_bytes(a);
        std::string::size_type at;
        while ((at = text.find(in_json(r.out))) != std::string::npos)
            text.replace(at, in_json(r.out).size(), in_json(clean));
        return without_run_context(text) == without_run_context(read_file_bytes(b));
    };
    EXPECT_TRUE(same(r.out / "repair-plan.json", clean / "repair-plan.json"));
    EXPECT_EQ(snapshot(r.out / "fixed-extension"), snapshot(clean / "fixed-extension"));

    // A further run over a plan without USER_APPLIED items keeps nothing more.
    lines.clear();
    r.repair(r.first, r.out, &lines);
    EXPECT_EQ(std::distance(fs::directory_iterator(r.out / "previous-runs"), {}), 1);
    for (const std::string& line : lines)
        EXPECT_FALSE(contains(line, "USER_APPLIED")) << line;
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Links inside the extension are copied as links: nothing outside the
// extension is read into the copy, a link to /proc/self does not stop the run,
// and no staging folder is left behind.
TEST(OutputSet, LinksInTheExtensionAreNeverFollowedIntoTheCopy) {
#ifdef _WIN32
    GTEST_SKIP() << "makes symbolic links, which MinGW's std::filesystem cannot make on Windows";
#endif
    Runs r;
    write_file_bytes(r.tmp / "outside" / "secret.txt", "секрет");
    write_file_bytes(r.tmp / "outside" / "deep" / "Module.bsl",
                     "Процедура Чужая()\nКонецПроцедуры");
    struct Link {
        const char* name;
        fs::path target;
        bool folder;
    };
    std::vector<Link> links = {{"outside-link", r.tmp / "outside", true},
                               {"file-link.txt", r.tmp / "outside" / "secret.txt", false},
                               {"dangling", r.tmp / "nowhere", false}};
    if (fs::exists("/proc/self")) links.push_back({"proc-link", "/proc/self", true});
    for (const Link& link : links) {
        if (link.folder)
            fs::create_directory_symlink(link.target, r.first / link.name);
        else
            fs::create_symlink(link.target, r.first / link.name);
    }
    r.repair(r.first, r.out);
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        const fs::path copied = r.out / "fixed-extension" / link.name;
        ASSERT_TRUE(fs::is_symlink(copied));
        EXPECT_EQ(fs::read_symlink(copied), link.target);
    }
    for (const auto& [rel, entry] : snapshot(r.out / "fixed-extension"))
        EXPECT_FALSE(contains(entry, "секрет") || contains(entry, "Чужая")) << rel;
    EXPECT_FALSE(fs::exists(r.out / ".korvane-staging"));
    EXPECT_TRUE(fs::exists(r.out / "repair-plan.json"));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// A second run on an output folder in use is refused with a clear message
// and writes nothing; once the first one ends, the folder is free again.
// Everything in an output folder but the lock file of the run that holds it
// (on Windows no one else may open that file while it is held).
std::map<std::string, std::string> snapshot_but_lock(const fs::path& out) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = path_text(entry.path().filename());
        if (name == ".korvane-lock") continue;
        if (!entry.is_directory()) {
            entries[name] = read_file_bytes(entry.path());
            continue;
        }
        entries[name] = "<dir>";
        for (const auto& [rel, bytes] : snapshot(entry.path()))
            entries[name + "/" + rel] = bytes;
    }
    return entries;
}

TEST(OutputSet, AFolderInUseIsRefusedClearly) {
    Runs r;
    r.repair(r.first, r.out);
    const Record plan = parse_json(read_file_bytes(r.out / "repair-plan.json"));
    long long index = 0;
    std::string text;
    for (const Record& item : plan["items"]) {
        if (item["status"] != "PROPOSAL_READY") continue;
        index = item["index"].get<long long>();
        text = item["proposal"]["recommended_text"].get<std::string>();
        break;
    }
    ASSERT_NE(index, 0);
    {
        const platform::FolderLock other_run(r.out);
        const auto before = snapshot_but_lock(r.out);
        for (const auto& operation :
             std::vector<std::function<void()>>{[&] { r.repair(r.first, r.out); },
                                                [&] { apply_user_resolution(r.out, index, text); },
                                                [&] { revert_user_resolution(r.out, index); }}) {
            try {
                operation();
                ADD_FAILURE() << "not refused";
            } catch (const KorvaneError& e) {
                EXPECT_TRUE(contains(e.what(), "используется другим запуском Korvane")) << e.what();
            }
        }
        EXPECT_EQ(snapshot_but_lock(r.out), before);
    }
    EXPECT_EQ(apply_user_resolution(r.out, index, text)["status"], "USER_APPLIED");
}

}  // namespace
}  // namespace korvane
