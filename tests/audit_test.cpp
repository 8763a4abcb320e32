/*
 * Checks the audit engine, from its small helpers up to whole runs over dumps written into
 * temporary folders. The first tests hand records, files and module maps built in place to
 * summarize, load_checker_json and relevant_module_changes. The AuditRun fixture then writes a
 * before, an after and an ext dump, and its tests compare the report of audit with exact keys,
 * counts and severities, so a change in key order or wording shows up here. The last tests move
 * modules out of the AFTER dump between runs to catch stale results, and check that loading only
 * part of a dump does not alter how modules are matched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audit/audit.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/prepare.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

using testing::keys_of;
using testing::make_module;
using testing::module_map;

using testing::TempDir;
using testing::write_file_bytes;

// Comparing dump() text pins the key order as well as the counts. The six fixed keys appear even
// at zero, and a severity outside them gets its own key after INFO.
TEST(Summarize, FixedKeysFirstThenOthers) {
    const Record empty = summarize(Record::array());
    EXPECT_EQ(empty.dump(), R"({"CRITICAL":0,"HIGH":0,"REVIEW":0,"WARNING":0,"OK":0,"INFO":0})");

    // Seven findings: two BLOCKER, two OK, one CRITICAL, one ZZZ, and a hook without a severity,
    // which is what makes INFO 1.
    const Record findings = Record::array({
        {{"severity", "BLOCKER"}},
        {{"severity", "OK"}},
        {{"type", "hook"}},
        {{"severity", "CRITICAL"}},
        {{"severity", "ZZZ"}},
        {{"severity", "BLOCKER"}},
        {{"severity", "OK"}},
    });
    EXPECT_EQ(
        summarize(findings).dump(),
        R"({"CRITICAL":1,"HIGH":0,"REVIEW":0,"WARNING":0,"OK":2,"INFO":1,"BLOCKER":2,"ZZZ":1})");
}

// No path gives null, readable JSON comes back as it is whatever its top-level type, and a failure
// becomes an object with the single key "error" instead of an exception.
TEST(LoadCheckerJson, EveryFailureBecomesAnErrorEntry) {
    TempDir dir;
    write_file_bytes(dir / "list.json", "[1, \"два\", {\"a\": null}]");
    // EF BB BF is the UTF-8 byte order mark, which must be skipped before parsing. A hex escape
    // swallows every hex digit after it, so the literal works only because "{" is not one.
    write_file_bytes(dir / "bom.json", "\xEF\xBB\xBF{\"ok\": true}");
    write_file_bytes(dir / "broken.json", "{\"a\": ");
    // An empty file counts as a parse failure, not as null, which stands for "no checker given".
    write_file_bytes(dir / "empty.json", "");

    EXPECT_TRUE(load_checker_json(std::nullopt).is_null());
    EXPECT_EQ(load_checker_json(path_text(dir / "list.json")),
              Record::parse(R"([1,"два",{"a":null}])"));
    EXPECT_EQ(load_checker_json(path_text(dir / "bom.json")), Record::parse(R"({"ok":true})"));

    // A missing file has its own message with the full path, distinct from the one for a file that
    // exists but cannot be parsed.
    const std::string missing = path_text(dir / "нет.json");
    EXPECT_EQ(load_checker_json(missing),
              Record({{"error", "Checker JSON not found: " + missing}}));

    for (const char* name : {"broken.json", "empty.json", ""}) {
        SCOPED_TRACE(name);
        // An empty name points at the folder itself: it exists but cannot be read.
        const Record r = load_checker_json(path_text(dir.path() / name));
        // ASSERT ends the test here, because the lookup of "error" below needs an object.
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(keys_of(r), std::vector<std::string>{"error"});
        const std::string text = r["error"].get<std::string>();
        EXPECT_TRUE(starts_with(text, "Cannot parse Checker JSON: ")) << text;
        // Some detail must follow the prefix. Its wording is left open, since it differs between a
        // truncated file, an empty one and a folder.
        EXPECT_GT(text.size(), std::string("Cannot parse Checker JSON: ").size());
    }
}

// The extension's modules decide which typical modules are compared at all. Zeta is reached from
// two extension paths but listed once, and the extension's own module shows up in none of the
// three lists.
TEST(RelevantModuleChanges, DedupSortAndCounting) {
    const char* v1 = "Процедура А()\n\tБ = 1;\nКонецПроцедуры\n";
    const char* v2 = "Процедура А()\n\tБ = 2;\nКонецПроцедуры\n";
    // Differs from v1 only in trailing spaces, CRLF line ends and one more blank line. The
    // comparison must ignore these, or Same would land in "changed".
    const char* v1_trailing = "Процедура А()   \r\n\tБ = 1;\r\nКонецПроцедуры\r\n\r\n";
    const ModuleMap old_modules = module_map({
        make_module("CommonModules/Zeta/Ext/Module.bsl", v1),
        make_module("CommonModules/alpha/Ext/Module.bsl", v1),
        make_module("CommonModules/Same/Ext/Module.bsl", v1),
        make_module("CommonModules/Gone/Ext/Module.bsl", v1),
    });
    const ModuleMap new_modules = module_map({
        make_module("CommonModules/Zeta/Ext/Module.bsl", v2),
        make_module("CommonModules/alpha/Ext/Module.bsl", v2),
        make_module("CommonModules/Same/Ext/Module.bsl", v1_trailing),
        make_module("CommonModules/New/Ext/Module.bsl", v1),
    });
    // The extension texts are empty on purpose: the result here rests on their paths alone, while
    // the compared text comes from the two typical dumps.
    const ModuleMap ext = module_map({
        make_module("CommonModules/alpha/Ext/Module.bsl", ""),
        make_module("CommonModules/Zeta/Ext/Module.bsl", ""),
        // Chosen one folder higher: matched through the suffix fallback.
        make_module("Расширение/CommonModules/Zeta/Ext/Module.bsl", ""),
        make_module("commonmodules/same/ext/module.bsl", ""),
        make_module("Копия/CommonModules/Same/Ext/Module.bsl", ""),
        make_module("CommonModules/Gone/Ext/Module.bsl", ""),
        make_module("CommonModules/New/Ext/Module.bsl", ""),
        make_module("CommonModules/Собственный/Ext/Module.bsl", ""),
    });
    const Record r = relevant_module_changes(ext, old_modules, new_modules);
    EXPECT_EQ(keys_of(r),
              (std::vector<std::string>{"mode", "added", "removed", "changed", "unchanged_count"}));
    EXPECT_EQ(r["mode"], "extension_relevant_only");
    EXPECT_EQ(r["added"], Record::array({"CommonModules/New/Ext/Module.bsl"}));
    EXPECT_EQ(r["removed"], Record::array({"CommonModules/Gone/Ext/Module.bsl"}));
    // Character order: "Z" sorts before "a".
    EXPECT_EQ(r["changed"], Record::array({"CommonModules/Zeta/Ext/Module.bsl",
                                           "CommonModules/alpha/Ext/Module.bsl"}));
    // Two extension paths point at Same, one in lower case and one under a folder of its own, and
    // the count of 2 agrees with one per path. The lists above are deduplicated instead.
    EXPECT_EQ(r["unchanged_count"], 2);

    // With no extension modules nothing is relevant: Zeta and alpha still differ between the dumps
    // and Same is still equal, yet the list is empty and the count is 0.
    const Record none = relevant_module_changes(ModuleMap{}, old_modules, new_modules);
    EXPECT_EQ(none["changed"], Record::array());
    EXPECT_EQ(none["unchanged_count"], 0);
}

// Three tiny dumps: one changed typical method under &ИзменениеИКонтроль, one
// unchanged under &После, an extension-own object and a call of a typical
// module that vanished.
class AuditRun : public ::testing::Test {
  protected:
    // Runs before each test on a new fixture object, so the tests do not share dumps. The
    // severities and counts expected in ReportRecord follow from the texts written here; changing
    // one means recounting them.
    void SetUp() override {
        const std::string config = "<?xml version=\"1.0\"?><MetaDataObject/>";
        const std::string common = "CommonModules/Общий/Ext/Module.bsl";
        // Appended unchanged to the common module on both sides, so the hook on this method is the
        // one that ends up OK.
        const std::string record = "Процедура Записать()\n\tЗаписать = 1;\nКонецПроцедуры\n";
        write_file_bytes(dir / "before/Configuration.xml", config);
        write_file_bytes(
            dir / "before" / common,
            "Процедура Провести(Парам) Экспорт\n\tА = 1;\nКонецПроцедуры\n\n" + record);
        // Written to BEFORE only. The extension calls this exported function, and since AFTER has
        // no such module the call becomes the dependency finding.
        write_file_bytes(dir / "before/Catalogs/Товары/Ext/ManagerModule.bsl",
                         "Функция Получить() Экспорт\nКонецФункции\n");
        write_file_bytes(dir / "after/Configuration.xml", config);
        // Only the assignment differs from BEFORE, 1 against 2. The extension's copy of the method
        // still has 1, which leads to the CRITICAL finding.
        write_file_bytes(
            dir / "after" / common,
            "Процедура Провести(Парам) Экспорт\n\tА = 2;\nКонецПроцедуры\n\n" + record);
        write_file_bytes(dir / "ext/Configuration.xml", config);
        // Same relative path as the typical module, so both hooks find their target by path: the
        // first the method that changed, the second the one that did not.
        write_file_bytes(dir / "ext" / common,
                         "&ИзменениеИКонтроль(\"Провести\")\n"
                         "Процедура Расш_Провести(Парам)\n\tА = 1;\n"
                         "\tManagerModule.Получить();\nКонецПроцедуры\n\n"
                         "&После(\"Записать\")\nПроцедура Расш_Записать()\nКонецПроцедуры\n");
        // Neither typical dump has this catalog, so the hook has no base method to compare with
        // and is reported as WARNING.
        write_file_bytes(dir / "ext/Catalogs/Новый/Ext/ObjectModule.bsl",
                         "&Перед(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Отказ)\n"
                         "КонецПроцедуры\n");
    }
    // Members are constructed before SetUp runs, so the folder is there when the dumps are
    // written.
    TempDir dir;
};

TEST_F(AuditRun, ReportRecord) {
    // Two workers are requested below and the callback may be entered from more than one thread,
    // so the vector is filled under a lock.
    std::mutex mutex;
    std::vector<std::string> stages;
    const ProgressCallback progress = [&](const std::string& stage, long long, long long) {
        std::lock_guard<std::mutex> lock(mutex);
        stages.push_back(stage);
    };
    // Never written, so the run must go on without it and carry the error record under "checker".
    const std::string missing_checker = path_text(dir / "checker.json");
    const Record report = audit(path_text(dir / "before"), path_text(dir / "after"),
                                path_text(dir / "ext"), missing_checker, progress, 2);

    // Checks the order of the top-level keys too, so a new key has to be added here at its place.
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{
                  "product", "version", "mode", "inputs", "performance", "inventory",
                  "module_changes", "metadata_xml_changes", "summary", "findings", "checker",
                  "signature_summary", "targeted_metadata_map", "cache", "metadata_summary",
                  "adaptation_plan", "call_findings", "run_context", "load_findings"}));
    EXPECT_EQ(report["product"], "Korvane");
    EXPECT_EQ(report["version"], kVersion);
    EXPECT_EQ(report["mode"], "human-adaptation-plan-v08");
    // The report holds the canonical path. Comparing with the raw path would fail wherever the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(report["inputs"]["extension"], path_text(std::filesystem::canonical(dir / "ext")));
    EXPECT_EQ(report["inputs"]["checker_json"], missing_checker);
    EXPECT_EQ(report["checker"], Record({{"error", "Checker JSON not found: " + missing_checker}}));
    // Indexed and loaded differ for BEFORE: it holds two modules, but only the common one has a
    // counterpart in the extension, so 2 are indexed and 1 is loaded. The extension is loaded in
    // full, 2 of 2.
    EXPECT_EQ(report["performance"].dump(),
              R"({"workers":2,"before_bsl_indexed":2,"after_bsl_indexed":1,"before_bsl_loaded":1,)"
              R"("after_bsl_loaded":1,"extension_bsl_loaded":2,"xml_full_hashing":false})");
    EXPECT_EQ(report["inventory"].dump(),
              R"({"before_bsl_modules":2,"after_bsl_modules":1,"extension_bsl_modules":2,)"
              R"("before_modules_loaded_for_analysis":1,"after_modules_loaded_for_analysis":1})");
    EXPECT_EQ(report["module_changes"]["changed"],
              Record::array({"CommonModules/Общий/Ext/Module.bsl"}));
    EXPECT_EQ(report["metadata_xml_changes"]["mode"], "skipped_in_fast_mode");

    // In order: the hook in the extension's own catalog, the hook on the changed method, the hook
    // on the unchanged one, and the call to the vanished module. Each gives one count in the
    // summary below.
    std::vector<std::string> findings;
    for (const auto& f : report["findings"]) {
        findings.push_back(f["type"].get<std::string>() + " " + f["severity"].get<std::string>());
    }
    // Catalogs/... sorts before CommonModules/...; dependencies come last.
    EXPECT_EQ(findings, (std::vector<std::string>{"hook WARNING", "hook CRITICAL", "hook OK",
                                                  "dependency HIGH"}));
    EXPECT_EQ(report["summary"].dump(),
              R"({"CRITICAL":1,"HIGH":1,"REVIEW":0,"WARNING":1,"OK":1,"INFO":0})");
    // Equals the number of findings, the OK one included.
    EXPECT_EQ(report["adaptation_plan"]["summary"]["total"], 4);
    EXPECT_EQ(report["cache"]["location"], path_text(cache_root()));

    // Other stage texts may come in between, so only these four are kept. Their order is then
    // checked, and a stage reported twice would show up as an extra entry.
    std::vector<std::string> base_stages;
    for (const auto& s : stages) {
        if (s == "Проверяю перехваты методов…" || s == "Проверяю зависимости…" ||
            s == "Формирую отчёт…" || s == "Анализ завершён") {
            base_stages.push_back(s);
        }
    }
    EXPECT_EQ(base_stages,
              (std::vector<std::string>{"Проверяю перехваты методов…", "Проверяю зависимости…",
                                        "Формирую отчёт…", "Анализ завершён"}));

    // An XML file inside a dump stands for its folder; no checker gives nulls.
    const Record again = audit(path_text(dir / "before/Configuration.xml"),
                               path_text(dir / "after"), path_text(dir / "ext/Configuration.xml"));
    EXPECT_EQ(again["inputs"]["before"], report["inputs"]["before"]);
    EXPECT_EQ(again["inputs"]["extension"], report["inputs"]["extension"]);
    EXPECT_TRUE(again["inputs"]["checker_json"].is_null());
    EXPECT_TRUE(again["checker"].is_null());
    // This run names no worker count and passes no checker or callback, yet must reach the same
    // counts.
    EXPECT_EQ(again["summary"], report["summary"]);
}

// Unlike a missing checker file, a missing source folder is fatal: audit throws, and the message
// starts with the role of the folder, here AFTER, so the user knows which of the three to correct.
TEST_F(AuditRun, InvalidSourceStopsTheRun) {
    try {
        audit(path_text(dir / "before"), path_text(dir / "нет"), path_text(dir / "ext"));
        FAIL() << "a missing source must fail";
    } catch (const KorvaneError& e) {
        EXPECT_TRUE(starts_with(e.what(), "Конфигурация ПОСЛЕ: каталог не найден: ")) << e.what();
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Only the typical modules that the extension needs are loaded. A path whose
// short suffix (Ext/ObjectModule.bsl) is ambiguous in the whole BEFORE dump
// must not match the single loaded BEFORE module that happens to end with it.
// A module put back into a dump (a checkout, a partial dump completed by hand)
// or taken out of it leaves Configuration.xml and ConfigDumpInfo.xml as they
// were: the next audit and the next repair still see the change, whether the
// folder check runs first or beside the run.
TEST(AuditCache, ModuleRestoredIntoADumpIsSeenAgain) {
    // Three procedures, each hooked once by the extension below. Losing the module therefore gives
    // three findings, not one.
    const std::string module =
        "Процедура А()\nКонецПроцедуры\n\nПроцедура Б()\nКонецПроцедуры\n\n"
        "Процедура В()\nКонецПроцедуры\n";
    const std::string rel = "CommonModules/Общий/Ext/Module.bsl";
    const struct {
        const char* what;
        const char* taken;  // what is taken out of AFTER and put back
    } cases[] = {{"the module file", "CommonModules/Общий/Ext/Module.bsl"},
                 {"the object's folder", "CommonModules/Общий"}};
    // Two ways of taking the module out, each through audit and through prepare_repairs, make four
    // cases. Each works in its own temporary folder.
    for (const auto& run : {std::pair{cases[0], false}, std::pair{cases[1], false},
                            std::pair{cases[0], true}, std::pair{cases[1], true}}) {
        const auto& c = run.first;
        const bool repair = run.second;
        SCOPED_TRACE(std::string(c.what) + (repair ? ", repair" : ", audit"));
        TempDir dir;
        for (const char* side : {"before", "after", "ext"}) {
            // These two files are not touched again, so a run that looked only at them would see
            // no change between the steps below.
            write_file_bytes(dir / side / "Configuration.xml", "<MetaDataObject/>\n");
            write_file_bytes(dir / side / "ConfigDumpInfo.xml", "<ConfigDumpInfo/>\n");
        }
        // Two other common modules, so that no shorter path suffix matches.
        for (const char* side : {"before", "after"})
            for (const char* path :
                 {"CommonModules/Общий/Ext/Module.bsl", "CommonModules/Другой/Ext/Module.bsl",
                  "CommonModules/Третий/Ext/Module.bsl"})
                write_file_bytes(dir / side / path, module);
        write_file_bytes(dir / "ext" / rel,
                         "&После(\"А\")\nПроцедура Р_А()\nКонецПроцедуры\n\n"
                         "&После(\"Б\")\nПроцедура Р_Б()\nКонецПроцедуры\n\n"
                         "&После(\"В\")\nПроцедура Р_В()\nКонецПроцедуры\n");
        // Does a complete run on the current state of the folders and counts the hooks whose
        // module is gone. The three calls use the same paths, which gives a stale cached result
        // the chance to appear. A repair run keeps its audit report under "audit".
        auto removed = [&] {
            const Record report =
                repair
                    ? prepare_repairs(dir / "before", dir / "after", dir / "ext", dir / "out",
                                      std::nullopt, nullptr, 2)["audit"]
                    : audit(dir / "before", dir / "after", dir / "ext", std::nullopt, nullptr, 2);
            // The comparison binds tighter than +=, so each match adds 1. The default "" covers
            // findings that have no diagnostic_code.
            int count = 0;
            for (const auto& f : report["findings"])
                count += f.value("diagnostic_code", "") == "MODULE_REMOVED_AFTER_UPDATE";
            return count;
        };
        const std::filesystem::path taken = dir / "after" / path_from_text(c.taken);
        // The aside path lies outside AFTER but in the same temporary folder. A rename keeps the
        // file's content and modification time, so the returned module looks just as it did
        // before.
        std::filesystem::rename(taken, dir / "aside");
        EXPECT_EQ(removed(), 3);
        std::filesystem::rename(dir / "aside", taken);
        // Reusing the first run's result would still give 3 here.
        EXPECT_EQ(removed(), 0);
        // Taken out again after a run that cached it.
        std::filesystem::rename(taken, dir / "aside");
        EXPECT_EQ(removed(), 3);
    }
}

// Of BEFORE only the Товары module is loaded. The Бренды module of the extension shares the suffix
// Ext/ObjectModule.bsl with it, but in the whole dump two modules end that way, so the suffix must
// not decide.
TEST(AuditMatching, LoadedSubsetMatchesLikeTheWholeDump) {
    TempDir dir;
    const std::string config = "<?xml version=\"1.0\"?><MetaDataObject/>";
    const std::string method = "Процедура ПередЗаписью(Отказ)\n\tА = 1;\nКонецПроцедуры\n";
    const std::string changed = "Процедура ПередЗаписью(Отказ)\n\tА = 2;\nКонецПроцедуры\n";
    for (const char* side : {"before", "after", "ext"})
        write_file_bytes(dir / side / "Configuration.xml", config);
    write_file_bytes(dir / "before/Catalogs/Товары/Ext/ObjectModule.bsl", method);
    // Makes the short suffix ambiguous. The extension has no such catalog, so its absence from
    // AFTER must not be reported either.
    write_file_bytes(dir / "before/Catalogs/Склады/Ext/ObjectModule.bsl", method);
    write_file_bytes(dir / "after/Catalogs/Товары/Ext/ObjectModule.bsl", changed);
    // The text equals the BEFORE text of Товары. A wrong match by suffix would compare equal texts
    // and hide that the target is new.
    write_file_bytes(dir / "after/Catalogs/Бренды/Ext/ObjectModule.bsl", method);
    const std::string hook =
        "&Перед(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Отказ)\nКонецПроцедуры\n";
    write_file_bytes(dir / "ext/Catalogs/Товары/Ext/ObjectModule.bsl", hook);
    write_file_bytes(dir / "ext/Catalogs/Бренды/Ext/ObjectModule.bsl", hook);

    const Record report =
        audit(path_text(dir / "before"), path_text(dir / "after"), path_text(dir / "ext"));
    // Each entry joins the extension module, the diagnostic code and whether an old base module
    // was found; "-" means old_base_module is null.
    std::vector<std::string> codes;
    for (const auto& f : report["findings"]) {
        codes.push_back(f["extension_module"].get<std::string>() + " " +
                        f["diagnostic_code"].get<std::string>() + " " +
                        (f["old_base_module"].is_null() ? "-" : "old"));
    }
    EXPECT_EQ(codes, (std::vector<std::string>{
                         "Catalogs/Бренды/Ext/ObjectModule.bsl TARGET_ADDED_AFTER_UPDATE -",
                         "Catalogs/Товары/Ext/ObjectModule.bsl BASE_CHANGED old"}));
    EXPECT_EQ(report["module_changes"]["added"],
              Record::array({"Catalogs/Бренды/Ext/ObjectModule.bsl"}));
    // Склады did vanish between the dumps, but it is not relevant to the extension.
    EXPECT_EQ(report["module_changes"]["removed"], Record::array());
}

}  // namespace
}  // namespace korvane
