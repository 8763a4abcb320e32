// Changes of an output folder after its repair (apply, revert, the AI result
// store) killed at every point they pass: the next command finds the copy,
// the backups and the plan telling the same story, and the user can go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/plan_cli.hpp"
#include "engine/ai/analysis.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/hash.hpp"
#include "engine/core/interruption.hpp"
#include "engine/core/json_io.hpp"
#include "engine/repair/journal.hpp"
#include "engine/repair/patch.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"
#include "engine/repair/review_marks.hpp"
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

// The points passed so far, and the one (counted from 1) to be killed at.
std::vector<std::string> points_seen;
// Zero matches no point, because kill_at_count compares after adding the point, when the size is
// already at least 1.
std::size_t kill_at = 0;

void record_point(const char* point) {
    points_seen.emplace_back(point);
}

#ifndef _WIN32
// SIGKILL cannot be caught, so no destructor, catch block or buffer flush runs after it. The
// folder stays exactly as the operation had left it on disk at that point.
void kill_at_count(const char* point) {
    points_seen.emplace_back(point);
    if (points_seen.size() == kill_at) raise(SIGKILL);
}
#endif

// A repair of the example dumps and one PROPOSAL_READY item of it.
struct Repaired {
    TempDir tmp;
    // Built from tmp, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path out = tmp / "out";
    long long index = 0;
    std::string module, method, original, proposal;
    Record ai_result = {{"provider", "ollama"}, {"raw", "{\"decision\": \"MANUAL\"}"}};

    // Runs a real repair over copies of the example dumps, then picks the items the tests work on.
    // The auto_ members are declared further down, but their initialisers still run before this
    // body.
    Repaired() {
        const fs::path examples = source_dir() / "examples";
        for (const char* dump : {"before", "after", "extension"})
            fs::copy(examples / dump, tmp / dump, fs::copy_options::recursive);
        Record bundle = prepare_repairs(tmp / "before", tmp / "after", tmp / "extension", out,
                                        std::nullopt, {}, 1);
        write_repair_reports(bundle, out);
        // The plan is read back from disk rather than taken from bundle, so the expected texts
        // come from the same file the later commands load.
        const Record plan = load_repair_plan(out);
        for (const Record& item : plan["items"]) {
            // An index of 0 means that no such item has been found yet, so the first AUTO_FIXED
            // item is kept and later ones are passed over. The PROPOSAL_READY item below is chosen
            // the same way.
            if (item["status"] == "AUTO_FIXED" && auto_index == 0) {
                auto_index = item["index"].get<long long>();
                auto_module = item["extension_module"].get<std::string>();
                auto_method = item["extension_method"].get<std::string>();
                auto_fixed = item["baseline_method_text"].get<std::string>();
                // The method as it was before the automatic fix; rejected() expects to find this
                // text in the copy again.
                auto_original = item["extension_method_text"].get<std::string>();
            }
            if (item["status"] != "PROPOSAL_READY" || index != 0) continue;
            index = item["index"].get<long long>();
            module = item["extension_module"].get<std::string>();
            method = item["extension_method"].get<std::string>();
            proposal = item["proposal"]["recommended_text"].get<std::string>();
            // method_text looks the method up through module and method, so this must come after
            // both are set. It reads the copy on disk, which at this moment holds the method
            // without the proposal.
            original = method_text(out);
        }
        // GoogleTest's ASSERT macros cannot be used in a constructor, so the failure is only
        // recorded here. The tests that build a Repaired stop themselves with ASSERT_GT on index.
        if (index == 0) ADD_FAILURE() << "the examples have no PROPOSAL_READY item";
        if (auto_index == 0) ADD_FAILURE() << "the examples have no AUTO_FIXED item";
    }

    // The AUTO_FIXED item of the examples, for reject.
    long long auto_index = 0;
    std::string auto_module, auto_method, auto_fixed, auto_original;
    // Reads the method from the copy in the given folder, which may be out or a clone of it. A
    // method that is not found gives an empty string, which then fails the comparison instead of
    // crashing on a null pointer.
    std::string auto_method_text(const fs::path& dir) const {
        const MethodMap methods =
            parse_methods(read_text(dir / "fixed-extension" / path_from_text(auto_module)));
        const BslMethod* m = methods.find_name(auto_method);
        return m ? m->text : std::string();
    }
    // An item that is not in the plan gives an empty Record, whose status equals none of the
    // expected strings.
    Record auto_item(const fs::path& dir) const {
        PlanItem found = find_plan_item(dir, auto_index);
        return found.position ? found.item() : Record();
    }

    // The counterpart of auto_method_text for the PROPOSAL_READY item; dir may also be a folder
    // kept under previous-runs.
    std::string method_text(const fs::path& dir) const {
        const MethodMap methods =
            parse_methods(read_text(dir / "fixed-extension" / path_from_text(module)));
        const BslMethod* m = methods.find_name(method);
        return m ? m->text : std::string();
    }
    Record item(const fs::path& dir) const {
        PlanItem found = find_plan_item(dir, index);
        return found.position ? found.item() : Record();
    }
    // The patch beside the plan is the copy's patch against the source.
    bool patch_agrees(const fs::path& dir) const {
        // The expected patch is worked out afresh from the source extension and the copy as it is
        // now, so a patch file left over from the other state is noticed. An empty patch does not
        // count as agreement.
        const fs::path file = dir / "fixed-extension.patch";
        const auto expected = extension_patch(tmp / "extension", dir / "fixed-extension");
        return expected && !expected->empty() && fs::is_regular_file(file) &&
               read_file_bytes(file) == *expected;
    }
    // Looks for the original text in the files at any depth and ignores their names. The iterator
    // throws when dir has no user-backups folder, so callers test the plan's status first and let
    // && stop before this call.
    bool backup_kept(const fs::path& dir) const {
        for (const auto& entry : fs::recursive_directory_iterator(dir / "user-backups"))
            if (entry.is_regular_file() && read_text(entry.path()) == original) return true;
        return false;
    }
};

// The two states an operation may leave behind: the one before it and the
// one after it. Each says whether a folder is in it.
struct Operation {
    // Also part of the names of the working folders, and the key by which the kill test chooses
    // how to go on after a finished operation.
    const char* name;
    std::function<void(const Repaired&, const fs::path&)> prepare;  // the state before
    std::function<void(const Repaired&, const fs::path&)> run;
    // A folder must satisfy exactly one of the two predicates; one that satisfies neither is a
    // half-made change, and the kill test fails on it.
    std::function<bool(const Repaired&, const fs::path&)> is_before;
    std::function<bool(const Repaired&, const fs::path&)> is_after;
};

// Plan, module, backup and patch have to agree. The status comes first because backup_kept may
// only be asked once a backup folder exists.
bool applied(const Repaired& r, const fs::path& dir) {
    return r.item(dir)["status"] == "USER_APPLIED" && r.method_text(dir) == r.proposal &&
           r.backup_kept(dir) && r.patch_agrees(dir);
}

// Serves as the state before apply and, together with a kept backup, as the state after revert.
bool proposed(const Repaired& r, const fs::path& dir) {
    return r.item(dir)["status"] == "PROPOSAL_READY" && r.method_text(dir) == r.original &&
           r.patch_agrees(dir);
}

// The result is held twice, in the plan's item and in a file under ai, and both must equal what
// was stored. The file's existence is tested before it is read.
bool ai_stored(const Repaired& r, const fs::path& dir) {
    const fs::path file = dir / "ai" / ai_result_file_name(r.index);
    return r.item(dir).value("ai_analysis", Record()) == r.ai_result && fs::exists(file) &&
           parse_json(read_file_bytes(file)) == r.ai_result && r.patch_agrees(dir);
}

bool auto_fixed(const Repaired& r, const fs::path& dir) {
    return r.auto_item(dir)["status"] == "AUTO_FIXED" && r.auto_method_text(dir) == r.auto_fixed;
}

bool rejected(const Repaired& r, const fs::path& dir) {
    return r.auto_item(dir)["status"] == "USER_REJECTED" &&
           r.auto_method_text(dir) == r.auto_original;
}

// Flag and note must both be there, so an item with only one of them counts as not marked. The
// defaults let an item without these fields be read as unmarked.
bool marked(const Repaired& r, const fs::path& dir) {
    const Record item = r.item(dir);
    return item.value("reviewed", false) == true && item.value("review_note", "") == "решено";
}

// The ai folder itself must be missing, not only the result file. A stopped store that left an
// empty folder would therefore be in neither state and fail the test.
bool ai_absent(const Repaired& r, const fs::path& dir) {
    return !r.item(dir).contains("ai_analysis") && !fs::exists(dir / "ai") && r.patch_agrees(dir);
}

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"apply", [](const Repaired&, const fs::path&) {},
         [](const Repaired& r, const fs::path& dir) {
             apply_user_resolution(dir, r.index, r.proposal);
         },
         [](const Repaired& r, const fs::path& dir) { return proposed(r, dir); },
         [](const Repaired& r, const fs::path& dir) { return applied(r, dir); }},
        {"revert",
         [](const Repaired& r, const fs::path& dir) {
             // A revert needs something to revert, so its starting state is a folder with the
             // proposal already applied.
             apply_user_resolution(dir, r.index, r.proposal);
         },
         [](const Repaired& r, const fs::path& dir) { revert_user_resolution(dir, r.index); },
         [](const Repaired& r, const fs::path& dir) { return applied(r, dir); },
         [](const Repaired& r, const fs::path& dir) {
             // Reverting restores the method but must not delete the backup that the apply made.
             return proposed(r, dir) && r.backup_kept(dir);
         }},
        {"ai-store", [](const Repaired&, const fs::path&) {},
         [](const Repaired& r, const fs::path& dir) {
             persist_ai_result(dir, r.index, r.ai_result);
         },
         [](const Repaired& r, const fs::path& dir) { return ai_absent(r, dir); },
         [](const Repaired& r, const fs::path& dir) { return ai_stored(r, dir); }},
        {"reject", [](const Repaired&, const fs::path&) {},
         [](const Repaired& r, const fs::path& dir) { reject_auto_fix(dir, r.auto_index); },
         [](const Repaired& r, const fs::path& dir) { return auto_fixed(r, dir); },
         [](const Repaired& r, const fs::path& dir) { return rejected(r, dir); }},
        {"reviewed", [](const Repaired&, const fs::path&) {},
         [](const Repaired& r, const fs::path& dir) {
             // The two predicates of this operation are exact opposites, so "one and only one
             // state" holds by construction. What tests it is the comparison with journal_left and
             // the check of the rendered plans.
             mark_item_reviewed(dir, r.index, true, "решено");
         },
         [](const Repaired& r, const fs::path& dir) { return !marked(r, dir); },
         [](const Repaired& r, const fs::path& dir) { return marked(r, dir); }},
    };
    return all;
}

// Nothing of a stopped write or of the journal is left anywhere in the folder.
void expect_no_leftovers(const fs::path& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = path_text(entry.path().filename());
        // Looks for the marks anywhere in the name, since a temporary file's name has other parts
        // around ".tmp-".
        EXPECT_FALSE(contains(name, ".tmp-") || contains(name, ".korvane-journal")) << entry.path();
    }
}

// The text and HTML plans are the renderings of the JSON plan beside them.
void expect_plan_files_agree(const fs::path& dir) {
    // Renders the plan again from the JSON and compares bytes. The renderings go through
    // to_native_line_ends first, because the files on disk are expected to have the platform's
    // line ends.
    const Record plan = load_repair_plan(dir);
    EXPECT_EQ(read_file_bytes(dir / "repair-plan.txt"),
              to_native_line_ends(repair_report_txt(plan)));
    EXPECT_EQ(read_file_bytes(dir / "repair-plan.html"),
              to_native_line_ends(repair_report_html(plan)));
}

std::string plan_list_errors(const fs::path& dir) {
    std::ostringstream out, err;
    // The list command is more than a query here: it is what finishes an interrupted change. It
    // must still exit with 0, and its notice about the change arrives on the error stream.
    EXPECT_EQ(run_plan_cli({"list", "--out", path_text(dir)}, out, err), 0) << err.str();
    return err.str();
}

// Each operation is killed at every point it passes, one run per point. The
// next command (a list) finishes an interrupted change and says so; the
// folder is then wholly before or wholly after the operation (the module,
// the backup, the plan and the patch of the copy), nothing is left of the
// journal or of stopped writes, and the user can go on from there.
TEST(OutputChangeJournal, KilledAtEveryPointTheNextCommandSeesOneConsistentState) {
#ifdef _WIN32
    GTEST_SKIP() << "kills the operation in a child process (fork, SIGKILL), which is POSIX-only";
#else
    Repaired r;
    ASSERT_GT(r.index, 0);
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        const fs::path base = r.tmp / (std::string("base-") + op.name);
        // Each operation starts from its own clone, so r.out stays as the repair left it. Links
        // are copied as links instead of being followed.
        fs::copy(r.out, base, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        op.prepare(r, base);
        ASSERT_TRUE(op.is_before(r, base));

        // The points the operation passes, in order.
        const fs::path probe = r.tmp / (std::string("probe-") + op.name);
        fs::copy(base, probe, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The list still holds the points of the previous operation. The hook is set only around
        // op.run, so what prepare passes is not counted and the numbers match those in the child.
        points_seen.clear();
        set_interruption_hook(record_point);
        op.run(r, probe);
        set_interruption_hook(nullptr);
        const std::vector<std::string> points = points_seen;
        // Guards against a vacuous pass: with no points recorded, the loop below would kill
        // nothing.
        ASSERT_GE(points.size(), 4u);
        ASSERT_TRUE(op.is_after(r, probe));

        bool saw_before = false, saw_after = false;
        // Counts from 1 to match kill_at. With 5 points there are 5 runs, and k = 1 dies at
        // points[0], when the child's list has reached size 1.
        for (std::size_t k = 1; k <= points.size(); ++k) {
            SCOPED_TRACE("killed at #" + std::to_string(k) + " " + points[k - 1]);
            const fs::path dir = r.tmp / (std::string(op.name) + "-" + std::to_string(k));
            fs::copy(base, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            // The child gets its own copy of the memory, including r and the hook, so kill_at and
            // points_seen change there while the parent keeps running without a hook.
            const pid_t child = fork();
            ASSERT_NE(child, -1);
            if (child == 0) {
                points_seen.clear();
                kill_at = k;
                set_interruption_hook(kill_at_count);
                try {
                    op.run(r, dir);
                } catch (...) {
                    // The child must end here. An exception that left this block would unwind
                    // through the test in a second process; _exit also skips the exit handlers
                    // inherited from the parent.
                    _exit(3);
                }
                // Reached only if the operation ended before its k-th point; the parent then sees
                // a normal exit instead of SIGKILL and fails.
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the operation did not reach the point";

            // Must be read before the list command runs, because that command replays the journal
            // and removes it.
            const bool journal_left = fs::exists(dir / kJournalFile);
            const std::string said = plan_list_errors(dir);
            EXPECT_EQ(contains(said, "было прервано"), journal_left) << said;
            const bool before = op.is_before(r, dir), after = op.is_after(r, dir);
            EXPECT_TRUE(before != after) << "before " << before << ", after " << after;
            // The journal decides the outcome: a kill before it is in place leaves the old state,
            // a kill while it exists ends in the new one. It follows that an operation may pass no
            // point after removing its journal, or the new state would appear without one.
            EXPECT_EQ(after, journal_left);
            saw_before = saw_before || before;
            saw_after = saw_after || after;
            expect_no_leftovers(dir);
            expect_plan_files_agree(dir);

            // Going on: the operation done again, or its effect undone.
            if (before) {
                // Repeated in the same folder, so whatever the killed attempt left must not get in
                // its way.
                op.run(r, dir);
                EXPECT_TRUE(op.is_after(r, dir));
            } else if (std::string(op.name) == "apply") {
                revert_user_resolution(dir, r.index);
                EXPECT_TRUE(proposed(r, dir));
            } else if (std::string(op.name) == "revert") {
                // Applies again in a folder that already holds a backup from the first apply.
                apply_user_resolution(dir, r.index, r.proposal);
                EXPECT_TRUE(applied(r, dir));
            } else if (std::string(op.name) == "reject") {
                // The same revert call that undoes an applied proposal also undoes a rejection.
                // The ai-store and reviewed operations have no branch here and end with the checks
                // above.
                revert_user_resolution(dir, r.auto_index);
                EXPECT_TRUE(auto_fixed(r, dir));
            }
            fs::remove_all(dir);
        }
        // Kills must have landed on both sides of the journal; otherwise one of the two outcomes
        // would have gone untested.
        EXPECT_TRUE(saw_before && saw_after);
    }
#endif
}

// The journal as a killed change leaves it: the files' paths and sizes, then
// their bytes one after another.
std::string journal_text(const std::vector<std::pair<std::string, std::string>>& files,
                         const std::vector<std::string>& removed = {}) {
    std::string payload;
    Record list = Record::array();
    for (const auto& [path, bytes] : files) {
        // The size is in bytes, not letters: "новый" has 5 letters but counts as 10 in UTF-8. The
        // reader needs the sizes to cut the payload, which has no separators.
        list.push_back({{"path", path}, {"size", bytes.size()}});
        payload += bytes;
    }
    // The checksum covers the payload alone. A case can therefore carry a bad path or size in the
    // header and still match its checksum, so that it is refused for its own reason.
    Record header = {{"files", list}, {"revalidate", false}, {"sha256", sha256_hex(payload)}};
    if (!removed.empty()) header["removed"] = removed;
    return "KORVANE-JOURNAL 1\n" + dump_json(header, -1) + "\n" + payload;
}

// A journal that is damaged or names a place outside the folders a change
// writes is refused with a message naming it, and nothing is written
// anywhere; a sound one is replayed.
TEST(OutputChangeJournal, ADamagedOrHostileJournalChangesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "makes symbolic links, which MinGW's std::filesystem cannot make on Windows";
#endif
    TempDir tmp;
    const fs::path out = tmp / "out", outside = tmp / "outside";
    write_file_bytes(out / "fixed-extension" / "Module.bsl", "старый");
    write_file_bytes(outside / "keep.txt", "чужое");
    // ai is a folder that a change may write to, but here it leads to outside. The path
    // "ai/keep.txt" looks fine as text, so only a check of the folder on disk can refuse it.
    fs::create_directory_symlink(outside, out / "ai");
    const std::string sound = journal_text({{"fixed-extension/Module.bsl", "новый"}});
    struct Case {
        const char* name;
        std::string journal;
        const char* said;
    };
    // The first two cases leave 9 payload bytes instead of 10: one drops the last byte, the other
    // replaces the two bytes of the final letter with an X. The last two cases pair a valid file
    // with a bad path, so the paths must be checked before the first write.
    const std::vector<Case> cases = {
        {"cut short", sound.substr(0, sound.size() - 1), "контрольная сумма не совпадает"},
        {"a byte changed", sound.substr(0, sound.size() - 2) + "X", "контрольная сумма"},
        {"another format", "JOURNAL 2\n{}\n", "неизвестный формат"},
        {"no header", "KORVANE-JOURNAL 1\n{}", "нет заголовка"},
        {"size beyond the data",
         [] {
             std::string j = journal_text({{"fixed-extension/Module.bsl", "новый"}});
             // Only the header changes: the size 10 becomes 1999, far more than the payload holds,
             // while the payload still matches its checksum.
             const std::size_t at = j.find("\"size\": ") + 9;
             return j.replace(at, 1, "999");
         }(),
         "неверный размер"},
        {"climbs out", journal_text({{"../outside/keep.txt", "x"}}), "недопустимый путь"},
        {"climbs out of the copy", journal_text({{"fixed-extension/../../outside/keep.txt", "x"}}),
         "недопустимый путь"},
        {"absolute", journal_text({{path_text(outside / "keep.txt"), "x"}}), "недопустимый путь"},
        {"not a folder of changes", journal_text({{"notes.txt", "x"}}), "недопустимый путь"},
        {"through a link", journal_text({{"ai/keep.txt", "x"}}), "является ссылкой"},
        {"removes a file outside",
         journal_text({{"fixed-extension/Module.bsl", "новый"}}, {"../outside/keep.txt"}),
         "недопустимый путь"},
        {"a sound file, then one outside",
         journal_text({{"fixed-extension/Module.bsl", "новый"}, {"../outside/keep.txt", "x"}}),
         "недопустимый путь"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file_bytes(out / kJournalFile, c.journal);
        // Taken after the journal is written and over the whole temporary folder, so it covers
        // outside as well as out. The refused journal is part of it and must stay where it is.
        const auto before = snapshot(tmp.path());
        try {
            recover_output_change(out);
            ADD_FAILURE() << "not refused";
        } catch (const KorvaneError& e) {
            EXPECT_TRUE(contains(e.what(), c.said)) << e.what();
        }
        EXPECT_EQ(snapshot(tmp.path()), before);
    }
    // Replaces the last refused journal, which shows that the earlier refusals do not stop a sound
    // one from being replayed.
    write_file_bytes(out / kJournalFile, sound);
    EXPECT_TRUE(recover_output_change(out).has_value());
    EXPECT_EQ(read_file_bytes(out / "fixed-extension" / "Module.bsl"), "новый");
    EXPECT_FALSE(fs::exists(out / kJournalFile));
    // With the journal gone there is nothing to recover, so a second call returns no value and
    // does not throw.
    EXPECT_FALSE(recover_output_change(out).has_value());
}

#ifndef _WIN32
void kill_once_journal_written(const char* point) {
    // Compares the text of the name; comparing the two char pointers would not be reliable.
    if (std::string_view(point) == "journal-written") raise(SIGKILL);
}
#endif

// A repair run into a folder whose apply was killed after its journal was
// written finishes that apply first, says so, and keeps the user's applied
// method aside with its plan, as for any applied work.
TEST(OutputChangeJournal, ARepairRunFinishesAnInterruptedApplyFirst) {
#ifdef _WIN32
    GTEST_SKIP() << "kills the operation in a child process (fork, SIGKILL), which is POSIX-only";
#else
    Repaired r;
    ASSERT_GT(r.index, 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        set_interruption_hook(kill_once_journal_written);
        try {
            apply_user_resolution(r.out, r.index, r.proposal);
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(fs::exists(r.out / kJournalFile));
    // The journal exists, but plan, module and patch still read as before the apply. The change so
    // far lives in the journal alone, so the repair run below has to replay it.
    ASSERT_TRUE(proposed(r, r.out));

    std::vector<std::string> lines;
    Record bundle = prepare_repairs(
        r.tmp / "before", r.tmp / "after", r.tmp / "extension", r.out, std::nullopt,
        [&lines](const std::string& stage, long long, long long) { lines.push_back(stage); }, 1);
    write_repair_reports(bundle, r.out);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return contains(line, "было прервано");
    }));
    ASSERT_TRUE(fs::exists(r.out / "previous-runs"));
    // Takes the first entry listed, which is enough because out has had only one earlier run to
    // set aside. The path is copied, as the iterator is a temporary.
    const fs::path kept = fs::directory_iterator(r.out / "previous-runs")->path();
    EXPECT_EQ(r.item(kept)["status"], "USER_APPLIED");
    EXPECT_EQ(r.method_text(kept), r.proposal);
    // The backup is looked for in out, not in the folder set aside: the user's backups stay there,
    // while the new plan offers the proposal afresh. The old index still fits because the same
    // dumps were repaired again.
    EXPECT_TRUE(r.backup_kept(r.out));
    EXPECT_TRUE(proposed(r, r.out));
    expect_no_leftovers(r.out);
#endif
}

}  // namespace
}  // namespace korvane
