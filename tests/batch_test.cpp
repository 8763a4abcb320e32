/*
 * Checks batch runs, in which one pair of typical dumps is audited or repaired against each
 * extension dump found in a folder. Helpers build tiny dumps for the discovery test and copy the
 * example extension for the full runs. The Batch struct holds the folders and the recorded
 * progress of a run, and its run method starts audit_batch in either mode. The tests compare the
 * returned record with the files written to the output folder, and take snapshots of the extension
 * folder before and after to show that the sources stay unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/batch/batch.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using testing::keys_of;
using testing::snapshot;

using korvane::testing::read_file_bytes;
using korvane::testing::source_dir;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

using korvane::testing::contains;

// Full runs read the typical dumps straight from the source tree, while extensions are copied
// first, so that the tests can rename and combine them freely.
fs::path examples() {
    return source_dir() / "examples";
}

// The parent folders are made first because fs::copy creates the target folder but not its missing
// parents. The target should be new: without an overwrite option, copying onto existing files is
// an error.
void copy_example_extension(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(examples() / "extension", to, fs::copy_options::recursive);
}

// A minimal dump: a marker file directly inside, one module and one XML below.
void small_dump(const fs::path& root, const char* marker = "Configuration.xml") {
    write_file_bytes(root / marker, "<x/>");
    write_file_bytes(root / "Catalogs" / "Товары.xml", "<x/>");
    // An empty module is enough, since discovery asks for the presence of a .bsl file and not for
    // its text.
    write_file_bytes(root / "Catalogs" / "Товары" / "Ext" / "ObjectModule.bsl", "");
}

// Keeps the order of the roots and drops the temporary path, so expectations can be plain folder
// names.
std::vector<std::string> names(const std::vector<fs::path>& roots) {
    std::vector<std::string> out;
    for (const auto& r : roots)
        out.push_back(path_text(r.filename()));
    return out;
}

// Three folders qualify, and each of the others lacks one condition. Folders are created out of
// order to show that the result is sorted, and either marker file is accepted.
TEST(BatchDiscovery, OnlyDumpsDirectlyInsideInNameOrder) {
    TempDir tmp;
    const fs::path parent = tmp / "exts";
    small_dump(parent / "b_ext");
    small_dump(parent / "A_ext", "ConfigDumpInfo.xml");
    small_dump(parent / "Ц_ext");
    // The dump lies one level too deep, so neither this folder nor its inner one is listed.
    small_dump(parent / "e_nested" / "inner");
    // Has the marker and an XML file but no module.
    write_file_bytes(parent / "c_no_bsl" / "Configuration.xml", "<x/>");
    write_file_bytes(parent / "c_no_bsl" / "Catalogs" / "Товары.xml", "<x/>");
    // The opposite case: a module and an XML file, but no marker directly inside.
    write_file_bytes(parent / "d_no_marker" / "Catalogs" / "Товары.xml", "<x/>");
    write_file_bytes(parent / "d_no_marker" / "Catalogs" / "Товары" / "Ext" / "Module.bsl", "");
    write_file_bytes(parent / "list.xml", "<x/>");
    const std::vector<std::string> expected{"A_ext", "b_ext", "Ц_ext"};

    EXPECT_EQ(names(discover_extension_roots(parent)), expected);
    // An XML file chosen as the parent stands for its folder.
    EXPECT_EQ(names(discover_extension_roots(parent / "list.xml")), expected);
    // A dump is not its own parent, and a missing folder has no dumps.
    EXPECT_TRUE(discover_extension_roots(parent / "b_ext").empty());
    EXPECT_TRUE(discover_extension_roots(tmp / "нет").empty());
}

// Needed for letters such as "Я", which take two bytes in UTF-8 and so cannot go through the
// std::string(count, char) constructor. Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A run of unsuitable characters becomes one underscore and the ends are trimmed: in the first
// case " (" turns into "_" and the final ")" disappears. Letters, digits, dots and hyphens stay
// inside a name, but "..%" leaves nothing and falls back to "item". The limit is 80 characters,
// not bytes: 90 two-byte letters are cut to 80, which is 160 bytes.
TEST(BatchNames, SafeOutputSubFolderNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/Моё расширение (версия 2)", "Моё_расширение_версия_2"},
        {"/data/Расш 1/", "Расш_1"},
        {"/data/Ext-1.2_final", "Ext-1.2_final"},
        {"/data/%%%", "item"},
        {"/data/..%", "item"},
        {"/data/" + std::string(100, 'x'), std::string(80, 'x')},
        {"/data/" + repeat("Я", 90), repeat("Я", 80)},
    };
    for (const auto& [folder, name] : cases)
        EXPECT_EQ(safe_batch_name(path_from_text(folder)), name) << folder;
}

// A plain struct and not a fixture, so one test can create several independent batches.
struct Batch {
    TempDir tmp;
    // Members are initialised in order of declaration, so tmp must stay above parent and out,
    // which are built from it.
    fs::path parent = tmp / "exts";
    // Only a path: nothing is created here, which lets a test check that a refused run left no
    // folder. Tests may also replace it before calling run.
    fs::path out = tmp / "out";
    std::vector<std::tuple<std::string, long long, long long>> progress;
    std::mutex progress_mutex;  // worker threads report progress too

    // Passes the current parent and out, so changes to them must be made first. Progress entries
    // add up if run is called again on the same object.
    Record run(bool repair) {
        return audit_batch(
            path_text(examples() / "before"), path_text(examples() / "after"), path_text(parent),
            path_text(out), std::nullopt,
            [this](const std::string& stage, long long cur, long long total) {
                std::lock_guard<std::mutex> lock(progress_mutex);
                progress.emplace_back(stage, cur, total);
            },
            1, repair);
    }
    // Looks for an exact triple. It reads the list without the lock, so call it only after run has
    // returned.
    bool saw(const std::string& stage, long long cur, long long total) const {
        return std::find(progress.begin(), progress.end(), std::make_tuple(stage, cur, total)) !=
               progress.end();
    }
};

// Three extension folders, two of them with the same output name, and a folder
// that is not a dump.
TEST(BatchRun, AuditKeepsCoincidingNamesApart) {
    // "Расш 1" sorts before "Расш_1" because a space comes before an underscore. Both map to the
    // output name "Расш_1": the first keeps it, and the second gets "Расш_1_2".
    Batch b;
    copy_example_extension(b.parent / "Расш_1");
    copy_example_extension(b.parent / "Второе");
    copy_example_extension(b.parent / "Расш 1");
    // A marker without any module, so this folder is passed over and the totals below stay at 3.
    write_file_bytes(b.parent / "notes" / "Configuration.xml", "<x/>");
    const auto sources = snapshot(b.parent);

    const Record batch = b.run(false);
    EXPECT_EQ(keys_of(batch),
              (std::vector<std::string>{"product", "version", "mode", "extensions_parent",
                                        "extensions", "paths"}));
    EXPECT_EQ(batch["mode"], "batch-audit");
    EXPECT_EQ(batch["extensions_parent"], path_text(b.parent));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Второе", "Второе"}, {"Расш 1", "Расш_1"}, {"Расш_1", "Расш_1_2"}};
    ASSERT_EQ(batch["extensions"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Record& e = batch["extensions"][i];
        const fs::path output = b.out / expected[i].second;
        EXPECT_EQ(keys_of(e), (std::vector<std::string>{"name", "path", "output", "summary", "html",
                                                        "load_findings"}));
        EXPECT_EQ(e["name"], expected[i].first);
        EXPECT_EQ(e["path"], path_text(b.parent / expected[i].first));
        EXPECT_EQ(e["output"], path_text(output));
        EXPECT_EQ(e["html"], path_text(output / "korvane-report.html"));
        // The entry is checked against the report on disk, which proves that each output folder
        // holds the report of its own extension even where names coincide.
        const Record report = parse_json(read_file_bytes(output / "korvane-report.json"));
        EXPECT_EQ(e["summary"], report["summary"]);
        EXPECT_EQ(report["inputs"]["extension"], path_text(b.parent / expected[i].first));
        // The text counts from one and the number from zero, as it tells how many are done: the
        // first extension reports "1/3" with 0 of 3.
        EXPECT_TRUE(b.saw("Пакет " + std::to_string(i + 1) + "/3: " + expected[i].first,
                          static_cast<long long>(i), 3));
    }
    // Keeps the comparisons of counts meaningful: they would prove little if the example gave only
    // zeros.
    EXPECT_GT(batch["extensions"][0]["summary"]["CRITICAL"].get<long long>(), 0);
    EXPECT_EQ(std::get<0>(b.progress.back()), "Пакетный запуск завершён");
    EXPECT_EQ(b.progress.back(),
              std::make_tuple(std::string("Пакетный запуск завершён"), 3LL, 3LL));

    EXPECT_EQ(batch["paths"]["json"], path_text(b.out / "batch-summary.json"));
    // The file holds the batch record without "paths", so that key is removed from a copy before
    // comparing.
    Record without_paths = batch;
    without_paths.erase("paths");
    EXPECT_EQ(parse_json(read_file_bytes(b.out / "batch-summary.json")), without_paths);

    // All three folders are copies of one extension, so the counts of the first serve for every
    // line below.
    const Record& s = batch["extensions"][0]["summary"];
    // Rebuilds the expected line of one extension. INFO is left out, as the text summary does not
    // print it.
    auto counts = [&](const std::string& name) {
        std::string line = name + ":";
        for (const char* key : {"CRITICAL", "HIGH", "REVIEW", "WARNING", "OK"})
            line += std::string(" ") + key + "=" + std::to_string(s.value(key, 0));
        return line;
    };
    // The whole text is compared, so a new line in the summary must be added here. The last three
    // lines tie each name to its source and output folder, the only place in it where "Расш_1_2"
    // appears.
    const std::string txt = read_file_bytes(b.out / "batch-summary.txt");
    EXPECT_EQ(
        split_lf(testing::lf_lines(txt)),
        (std::vector<std::string>{
            "Korvane — пакетный запуск",
            std::string("Версия: ") + kVersion,
            "Расширений: 3",
            "",
            counts("Второе"),
            counts("Расш 1"),
            counts("Расш_1"),
            "",
            "Папки расширений и результатов:",
            "Второе: " + path_text(b.parent / "Второе") + " -> " + path_text(b.out / "Второе"),
            "Расш 1: " + path_text(b.parent / "Расш 1") + " -> " + path_text(b.out / "Расш_1"),
            "Расш_1: " + path_text(b.parent / "Расш_1") + " -> " + path_text(b.out / "Расш_1_2"),
        }));

    const std::string html = read_file_bytes(b.out / "batch-summary.html");
    EXPECT_TRUE(contains(html, "<meta charset=\"utf-8\"><title>Korvane batch</title>"));
    EXPECT_TRUE(contains(html, "<h1>Korvane — пакетный запуск</h1>"));
    EXPECT_TRUE(contains(
        html, "<tr><td>Расш 1</td><td>" + std::to_string(s.value("CRITICAL", 0)) + "</td>"));
    EXPECT_TRUE(contains(html, "<td>" + path_text(b.out / "Расш_1_2") + "</td><td>" +
                                   path_text(b.parent / "Расш_1") + "</td></tr>"));
    EXPECT_TRUE(ends_with(html, "</table>"));
    EXPECT_EQ(snapshot(b.parent), sources);
}

// Two folders with coinciding output names again, now in repair mode. The entries carry repair
// results in place of the "html" key of an audit.
TEST(BatchRun, RepairEntriesCarryRepairResults) {
    Batch b;
    copy_example_extension(b.parent / "Расш 1");
    copy_example_extension(b.parent / "Расш_1");
    const auto sources = snapshot(b.parent);

    const Record batch = b.run(true);
    EXPECT_EQ(batch["mode"], "batch-repair");
    ASSERT_EQ(batch["extensions"].size(), 2u);
    for (const auto& [i, sub] : {std::pair{0, "Расш_1"}, std::pair{1, "Расш_1_2"}}) {
        const Record& e = batch["extensions"][i];
        const fs::path output = b.out / sub;
        EXPECT_EQ(keys_of(e),
                  (std::vector<std::string>{"name", "path", "output", "summary", "repair_summary",
                                            "validation_ok", "fixed_extension", "load_findings"}));
        const Record plan = parse_json(read_file_bytes(output / "repair-plan.json"));
        EXPECT_EQ(e["repair_summary"], plan["summary"]);
        EXPECT_EQ(e["summary"], plan["audit_summary"]);
        // Both sides could be null if the value were missing, and the comparison would still hold,
        // hence the check for a boolean after it.
        EXPECT_EQ(e["validation_ok"],
                  parse_json(read_file_bytes(output / "fixed-validation.json"))["ok"]);
        EXPECT_TRUE(e["validation_ok"].is_boolean());
        // Compared as paths and not as text, so a different separator style does not matter.
        EXPECT_EQ(path_from_text(e["fixed_extension"].get<std::string>()),
                  output / "fixed-extension");
        EXPECT_TRUE(fs::is_regular_file(output / "fixed-extension" / "Configuration.xml"));
    }
    EXPECT_EQ(snapshot(b.parent), sources);
}

TEST(BatchRun, RefusalsBeforeAnythingIsWritten) {
    {
        Batch b;
        // The only subfolder has a marker but no module, so discovery finds nothing to run.
        write_file_bytes(b.parent / "notes" / "Configuration.xml", "<x/>");
        try {
            b.run(false);
            ADD_FAILURE() << "no refusal";
        } catch (const KorvaneError& e) {
            EXPECT_STREQ(e.what(),
                         "В выбранной папке не найдено отдельных XML/BSL-выгрузок расширений.");
        }
        // The refusal has to come before the output folder is created.
        EXPECT_FALSE(fs::exists(b.out));
    }
    {
        // Reports written into an extension's own folder would change that dump.
        Batch b;
        copy_example_extension(b.parent / "Первое");
        b.out = b.parent / "Первое" / "out";
        const auto sources = snapshot(b.parent);
        try {
            b.run(false);
            ADD_FAILURE() << "no refusal";
        } catch (const KorvaneError& e) {
            // Only parts of the message are matched: the reason, and then the folder of
            // extensions, which tells the user what the output path collided with.
            EXPECT_TRUE(contains(e.what(),
                                 "Папка результатов не может совпадать с выгрузкой, "
                                 "находиться внутри неё или содержать её"))
                << e.what();
            EXPECT_TRUE(contains(e.what(), "; Папка расширений: " + path_text(b.parent)))
                << e.what();
        }
        EXPECT_EQ(snapshot(b.parent), sources);
    }
}

// The output folder equal to the folder of extensions would put every
// extension's reports among the dumps: refused, and the dumps stay as they are.
TEST(BatchRun, OutputBesideTheDumpsLeavesThemAlone) {
    Batch b;
    copy_example_extension(b.parent / "Первое");
    const auto dumps = snapshot(b.parent);
    // Here the output folder contains the dumps instead of lying inside one, so comparing it only
    // with each dump's own path for equality would miss the conflict.
    b.out = b.parent;
    try {
        b.run(false);
        ADD_FAILURE() << "no refusal";
    } catch (const KorvaneError& e) {
        EXPECT_TRUE(contains(e.what(), "; Папка расширений: " + path_text(b.parent))) << e.what();
    }
    EXPECT_EQ(snapshot(b.parent), dumps);
}

}  // namespace
}  // namespace korvane
