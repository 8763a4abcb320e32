// What a dump says about itself (Configuration.xml, ObjectBelonging), the
// warnings about inputs that are not what they were given as, adopted objects
// that neither typical dump holds, and how the reports and the repair plan open
// with the run context and those warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>

#include "cli/cli.hpp"
#include "engine/audit/adopted_objects.hpp"
#include "engine/audit/audit.hpp"
#include "engine/audit/run_context.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/configuration_info.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/reports/reports.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The text opens with the UTF-8 byte order mark and puts the elements in a default namespace, so
// the reader is tested on both. It stops just after the opening MetaDataObject tag: whoever
// appends to it must also close that element, unless a broken file is wanted.
constexpr const char* kHead =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<MetaDataObject xmlns=\"http://v8.1c.ru/8.3/MDClasses\" "
    "xmlns:v8=\"http://v8.1c.ru/8.1/data/core\" version=\"2.20\">\n";

// The properties go in as raw markup without escaping, so the caller passes finished elements.
// ChildObjects stays empty, which leaves Properties as the only source of what the tests read.
std::string configuration_xml(const std::string& properties) {
    return std::string(kHead) + "<Configuration uuid=\"00000000-0000-0000-0000-000000000001\">\n" +
           "<Properties>\n" + properties + "</Properties>\n<ChildObjects/>\n</Configuration>\n" +
           "</MetaDataObject>\n";
}

// Two traps for the reader. NamePrefix is present but empty, which must give an empty text and not
// null. ConfigurationExtensionCompatibilityMode begins like the extension's purpose element, yet a
// typical configuration carries it, so it must not mark the dump as an extension.
const std::string kTypicalProperties =
    "<Name>Торговля</Name>\n<Synonym><v8:item><v8:lang>ru</v8:lang>"
    "<v8:content>Управление торговлей</v8:content></v8:item></Synonym>\n<Comment/>\n"
    "<NamePrefix/>\n<ConfigurationExtensionCompatibilityMode>Version8_3_24"
    "</ConfigurationExtensionCompatibilityMode>\n<Vendor>Фирма</Vendor>\n"
    "<Version>11.5.1.2</Version>\n";
// Carries both marks of an extension, ObjectBelonging and ConfigurationExtensionPurpose. There is
// no Synonym element, so the synonym is expected as null.
const std::string kExtensionProperties =
    "<ObjectBelonging>Adopted</ObjectBelonging>\n<Name>Расш_Доработки</Name>\n<Comment/>\n"
    "<ConfigurationExtensionPurpose>Customization</ConfigurationExtensionPurpose>\n"
    "<NamePrefix>Расш_</NamePrefix>\n<Version>1.0.3</Version>\n";

// These folders lie in the source tree and are shared by the tests, so a test that needs a changed
// dump copies it to a temporary folder first.
fs::path examples() {
    return testing::source_dir() / "examples";
}

// A text report as lines ending in LF (CR LF on Windows, as files are written there).
std::string report_text(const fs::path& file) {
    return testing::lf_lines(testing::read_file_bytes(file));
}

// An absent key, a null and a value that is not a string all come back as an empty text. The
// contains check must stay first, because the record is const and operator[] cannot add a key to
// it.
std::string text(const Record& r, const char* key) {
    return r.contains(key) && r[key].is_string() ? r[key].get<std::string>() : std::string();
}

TEST(ConfigurationInfo, ReadsTheTopPropertiesOfConfigurationXml) {
    struct Case {
        const char* what;
        const char* file_name;  // nullptr: no Configuration.xml
        std::string bytes;
        // A Record and not a bool, because there are three answers: true, false, and null when the
        // files do not tell.
        Record is_extension;
        Record name, version, prefix, synonym;
    };
    // An element that is absent gives null, while an empty one gives "". In the broken file the
    // name is already closed and is kept as "Т"; the version is cut off after "1" and stays null,
    // and so does is_extension, since Properties never ended. A Catalog root also leaves
    // is_extension null although its name is read.
    const std::vector<Case> cases = {
        {"typical", "Configuration.xml", configuration_xml(kTypicalProperties), false, "Торговля",
         "11.5.1.2", "", "Управление торговлей"},
        {"extension", "Configuration.xml", configuration_xml(kExtensionProperties), true,
         "Расш_Доработки", "1.0.3", "Расш_", nullptr},
        {"purpose only, lower-case file name", "configuration.xml",
         configuration_xml("<Name>Р</Name><ConfigurationExtensionPurpose>Patch"
                           "</ConfigurationExtensionPurpose>"),
         true, "Р", nullptr, nullptr, nullptr},
        {"no Configuration.xml", nullptr, "", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"broken before the end of Properties", "Configuration.xml",
         std::string(kHead) + "<Configuration><Properties><Name>Т</Name><Version>1", nullptr, "Т",
         nullptr, nullptr, nullptr},
        {"a catalog file named Configuration.xml", "Configuration.xml",
         std::string(kHead) + "<Catalog><Properties><Name>Т</Name></Properties></Catalog>"
                              "</MetaDataObject>",
         nullptr, "Т", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        // Puts a module in the folder, so that the case without Configuration.xml still looks at a
        // dump with content and not at an empty folder.
        testing::write_file_bytes(dir / "CommonModules/М/Ext/Module.bsl", "Процедура А()\n");
        if (c.file_name) testing::write_file_bytes(dir / c.file_name, c.bytes);
        const Record info = read_configuration_info(dir.path());
        EXPECT_EQ(info["is_extension"], c.is_extension) << c.what;
        EXPECT_EQ(info["name"], c.name) << c.what;
        EXPECT_EQ(info["version"], c.version) << c.what;
        EXPECT_EQ(info["name_prefix"], c.prefix) << c.what;
        EXPECT_EQ(info["synonym"], c.synonym) << c.what;
        // Null here means that no such file was found. The broken file and the catalog under that
        // name still count as found, and so does the lower-case file name.
        EXPECT_EQ(info["configuration_xml"].is_null(), c.file_name == nullptr) << c.what;
    }
}

// Only the object's own Properties count: an attribute further down may carry
// its own belonging.
TEST(ConfigurationInfo, ObjectBelongingOfTheTopObjectOnly) {
    testing::TempDir dir;
    // The catalog's own Properties have no ObjectBelonging; the only one sits in the attribute
    // below ChildObjects. A reader that took the first match anywhere in the file would call this
    // object adopted.
    const std::string own =
        std::string(kHead) +
        "<Catalog uuid=\"1\"><Properties><Name>Расш_Склады</Name></Properties><ChildObjects>"
        "<Attribute><Properties><ObjectBelonging>Adopted</ObjectBelonging><Name>Код</Name>"
        "</Properties></Attribute></ChildObjects></Catalog></MetaDataObject>";
    testing::write_file_bytes(dir / "own.xml", own);
    const ObjectProperties o = read_object_properties(dir / "own.xml");
    EXPECT_TRUE(o.read);
    EXPECT_EQ(o.kind, "Catalog");
    EXPECT_EQ(o.name, "Расш_Склады");
    // The value is optional: no element in the object's own Properties means no value, which is
    // not the same as an empty text.
    EXPECT_FALSE(o.object_belonging.has_value());

    const ObjectProperties adopted =
        read_object_properties(examples() / "other-base-extension/Catalogs/ДоговорыПоставки.xml");
    EXPECT_EQ(adopted.object_belonging, "Adopted");
    EXPECT_EQ(adopted.name, "ДоговорыПоставки");

    // A file that does not exist is reported through the result, with read false and a filled
    // error, and not by an exception.
    const ObjectProperties missing = read_object_properties(dir / "нет.xml");
    EXPECT_FALSE(missing.read);
    EXPECT_FALSE(missing.error.empty());
}

TEST(InputWarnings, SaysWhichInputIsNotWhatItWasGivenAs) {
    const std::string before = (examples() / "before").string();
    const std::string after = (examples() / "after").string();
    const std::string extension = (examples() / "extension").string();
    // A dump with a module and a metadata file but no Configuration.xml. It is given in all three
    // roles below, and none of them may draw a warning.
    testing::TempDir bare;
    testing::write_file_bytes(bare / "CommonModules/М/Ext/Module.bsl", "Процедура А()\n");
    testing::write_file_bytes(bare / "CommonModules/М.xml", "<x/>");
    struct Case {
        std::string before, after, extension;
        // The expected beginnings of the warnings, in the order they are returned. An empty list
        // means that no warning is allowed.
        std::vector<std::string> starts;
    };
    // The roles are judged one by one. With the extension given as AFTER and a typical dump as the
    // extension, two warnings come, the one for the configuration first. With the extension given
    // both as BEFORE and as the extension, only the BEFORE role is wrong, so there is one.
    const std::vector<Case> cases = {
        {before, after, extension, {}},
        {before, after, before, {"Расширение: " + before + " — это не расширение"}},
        {extension,
         after,
         extension,
         {"Конфигурация ДО: " + extension + " — это выгрузка расширения «Расш_ДоработкиТорговли»"}},
        {before,
         extension,
         after,
         {"Конфигурация ПОСЛЕ: " + extension, "Расширение: " + after + " — это не расширение"}},
        // Without Configuration.xml nothing can be told.
        {bare.path().string(), bare.path().string(), bare.path().string(), {}},
    };
    for (const auto& c : cases) {
        const Record warnings =
            input_kind_warnings(read_configuration_info(path_from_text(c.before)),
                                read_configuration_info(path_from_text(c.after)),
                                read_configuration_info(path_from_text(c.extension)));
        // Has to be an ASSERT: the loop below indexes warnings by the expected count and must not
        // run when the sizes differ.
        ASSERT_EQ(warnings.size(), c.starts.size()) << warnings.dump();
        for (std::size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_TRUE(warnings[i].get<std::string>().starts_with(c.starts[i]))
                << warnings[i].get<std::string>();
    }
}

TEST(InputWarnings, VersionsCompareAsWholeNumbersPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        // No value means that the two texts cannot be compared as versions, which is kept apart
        // from 0, equal.
        std::optional<int> order;
    };
    // For "3.1.9" and "3.1.10" the third parts are 9 and 10, so the order is -1, where comparing
    // texts would give the opposite. Leading zeros and outer spaces do not matter: "011.5" equals
    // "11.5". An empty part, a letter or a minus sign makes the whole version unusable, so "3.1."
    // gives no value instead of being read as "3.1".
    const Case cases[] = {
        {"3.1.12", "3.1.11", 1},
        {"3.1.9", "3.1.10", -1},  // numbers, not texts
        {"3.1", "3.1.0.0", 0},    // missing parts are 0
        {"3.1.0.1", "3.1", 1},
        {"011.5", "11.5", 0},
        {" 3.1.12.205 ", "3.1.12.238", -1},
        {"", "3.1", std::nullopt},
        {"3.1.a", "3.1", std::nullopt},
        {"3..1", "3.1", std::nullopt},
        {"3.1.", "3.1", std::nullopt},
        {"расширение", "3.1", std::nullopt},
        {"-3.1", "3.1", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<int> order = compare_versions(c.a, c.b);
        ASSERT_EQ(order.has_value(), c.order.has_value()) << c.a << " ? " << c.b;
        // Only the sign of the result is checked. The nested conditional turns a negative number
        // into -1 and a positive one into 1 before comparing.
        if (order) EXPECT_EQ(*order < 0 ? -1 : *order > 0 ? 1 : 0, *c.order) << c.a << " ? " << c.b;
    }

    // Builds a record with just the two keys these checks are tested on. Both arguments are
    // Records so that a test can pass null for an unknown version or kind.
    const auto info = [](Record version, Record is_extension) {
        return Record{{"version", std::move(version)}, {"is_extension", std::move(is_extension)}};
    };
    // One changed module is enough to count as different content; the record has the same three
    // lists as the one without changes.
    const Record changes = {{"added", Record::array()},
                            {"removed", Record::array()},
                            {"changed", Record::array({"CommonModules/М/Ext/Module.bsl"})}};
    const Record no_changes = {
        {"added", Record::array()}, {"removed", Record::array()}, {"changed", Record::array()}};
    // The warning needs BEFORE to be strictly newer, here 3.1.12 against 3.1.11. Equal versions,
    // the right order, an extension in the BEFORE role and an unknown version each give no value,
    // which value_or turns into an empty text for the comparison.
    EXPECT_EQ(swapped_versions_warning(info("3.1.12", false), info("3.1.11", false)).value_or(""),
              "Похоже, ДО и ПОСЛЕ перепутаны: ДО — 3.1.12, ПОСЛЕ — 3.1.11.");
    EXPECT_FALSE(swapped_versions_warning(info("3.1.11", false), info("3.1.12", false)));
    EXPECT_FALSE(swapped_versions_warning(info("3.1.12", false), info("3.1.12", false)));
    EXPECT_FALSE(swapped_versions_warning(info("3.1.12", true), info("3.1.11", false)));
    EXPECT_FALSE(swapped_versions_warning(info(nullptr, nullptr), info("3.1.11", false)));
    EXPECT_EQ(
        same_version_warning(info("3.1.12", false), info("3.1.12.0", false), changes).value_or(""),
        "ДО и ПОСЛЕ — одна версия (3.1.12), но содержимое различается: проверьте, те ли "
        "выгрузки выбраны.");
    // Both conditions are needed: equal versions without changes are silent, and so are changes
    // between different versions. Two unknown versions do not count as equal.
    EXPECT_FALSE(same_version_warning(info("3.1.12", false), info("3.1.12", false), no_changes));
    EXPECT_FALSE(same_version_warning(info("3.1.11", false), info("3.1.12", false), changes));
    EXPECT_FALSE(same_version_warning(info(nullptr, nullptr), info(nullptr, nullptr), changes));
}

// Adopted objects that neither typical dump holds get their own classification
// and one warning; own objects and adopted objects the typical dumps do hold
// keep theirs.
TEST(AdoptedObjects, ClassifiedAndWarnedOnce) {
    // This extension was written for another base configuration: three of its adopted objects are
    // in neither example dump, while Номенклатура is in them.
    Record report = audit((examples() / "before").string(), (examples() / "after").string(),
                          (examples() / "other-base-extension").string());
    std::map<std::string, std::string> classes;
    for (const Record& item : report["targeted_metadata_map"]) {
        classes[text(item, "relative_path")] = text(item, "classification");
        // Checked in both directions: these two classifications demand action, and an entry with
        // another classification must not.
        EXPECT_EQ(item["requires_action"],
                  text(item, "classification") == kAdoptedObjectNotInTypical ||
                      text(item, "classification") == "TYPICAL_OBJECT_REMOVED_OR_MOVED");
    }
    // Looking up a path that was not reported yields an empty text from the map, so a lost object
    // fails the comparison here instead of throwing.
    EXPECT_EQ(classes["Catalogs/ДоговорыПоставки.xml"], kAdoptedObjectNotInTypical);
    EXPECT_EQ(classes["Documents/ЗаказПоставщику.xml"], kAdoptedObjectNotInTypical);
    EXPECT_EQ(classes["CommonModules/ЗакупкиСервер.xml"], kAdoptedObjectNotInTypical);
    EXPECT_EQ(classes["Catalogs/РасшО_НастройкиЗакупок.xml"], "EXTENSION_OWN_OBJECT");
    EXPECT_EQ(classes["Catalogs/Номенклатура.xml"], "TYPICAL_EXTENDED_OBJECT");
    EXPECT_EQ(report["metadata_summary"][kAdoptedObjectNotInTypical], 3);
    EXPECT_EQ(report["metadata_summary"]["EXTENSION_OWN_OBJECT"], 1);

    const Record& warning = report["adopted_objects_warning"];
    EXPECT_EQ(warning["count"], 3);
    // The paths are in alphabetical order, Catalogs before CommonModules before Documents. The
    // names checked next stand at the same positions, so the two lists can be read side by side.
    EXPECT_EQ(warning["objects"],
              Record::array({"Catalogs/ДоговорыПоставки.xml", "CommonModules/ЗакупкиСервер.xml",
                             "Documents/ЗаказПоставщику.xml"}));
    EXPECT_EQ(warning["names"],
              Record::array({"Справочник ДоговорыПоставки", "Общий модуль ЗакупкиСервер",
                             "Документ ЗаказПоставщику"}));
    EXPECT_EQ(warning["extension_name_prefix"], "РасшО_");
    EXPECT_NE(text(warning, "message")
                  .find("выгружена не та типовая конфигурация или расширение написано для "
                        "конфигурации на её основе"),
              std::string::npos);
    // Exactly the hook findings of the adopted objects' modules are gathered.
    std::vector<long long> expected;
    // Finding numbers start at 1, so the entry at position 0 is number 1. In this example
    // Номенклатура is the adopted object that the typical dumps hold, so findings in its modules
    // stay out of the expected list and the rest go in.
    for (std::size_t i = 0; i < report["findings"].size(); ++i) {
        const std::string module = text(report["findings"][i], "extension_module");
        if (!module.starts_with("Catalogs/Номенклатура/")) expected.push_back(i + 1);
    }
    EXPECT_EQ(warning["finding_indexes"].get<std::vector<long long>>(), expected);
    EXPECT_EQ(warning["modules"].size(), 3u);
    // New keys come after the plan; the run context is followed only by the
    // load check's findings.
    const auto keys = testing::keys_of(report);
    // keys_of keeps the order of the keys, so a greater iterator means a key that is written
    // later.
    EXPECT_GT(std::find(keys.begin(), keys.end(), "adopted_objects_warning"),
              std::find(keys.begin(), keys.end(), "adaptation_plan"));
    // Protects the size() - 2 below: the size is unsigned and would wrap around on a shorter list.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "run_context");
    EXPECT_EQ(keys.back(), "load_findings");

    // The example extension adopts only objects the typical dumps hold.
    Record plain = audit((examples() / "before").string(), (examples() / "after").string(),
                         (examples() / "extension").string());
    // With nothing to warn about, the key is left out altogether; it is not written as null or as
    // a zero count.
    EXPECT_FALSE(plain.contains("adopted_objects_warning"));
    // Its own objects (no ObjectBelonging) stay its own.
    EXPECT_EQ(plain["metadata_summary"]["EXTENSION_OWN_OBJECT"], 3);
}

// The first argument is the full count, the second the names to quote. With 2 and two names the
// list is complete; with 9 and two names an ellipsis shows that more objects exist than are
// quoted.
TEST(AdoptedObjects, WarningMessageQuotesTheFirstNames) {
    EXPECT_EQ(adopted_objects_message(2, {"Справочник А", "Документ Б"}),
              "Заимствованных объектов расширения нет ни в типовой конфигурации ДО, ни ПОСЛЕ: 2 "
              "(Справочник А, Документ Б). Вероятная причина: выгружена не та типовая "
              "конфигурация или расширение написано для конфигурации на её основе.");
    EXPECT_NE(adopted_objects_message(9, {"А", "Б"}).find(": 9 (А, Б, …)."), std::string::npos);
}

// The six report files open with the context line and the warning; the
// findings of the adopted objects' modules are gathered under it, not listed.
TEST(RunNotes, AuditReportsOpenWithContextAndWarning) {
    testing::TempDir dir;
    Record report = audit((examples() / "before").string(), (examples() / "after").string(),
                          (examples() / "other-base-extension").string());
    // A copy, taken before the report is handed to write_reports, so the texts below are compared
    // with the values audit returned.
    const Record context = report["run_context"];
    EXPECT_TRUE(std::regex_match(text(context, "started_at"),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    // Zero is allowed, since a run on such small dumps may be too short to measure.
    EXPECT_GE(context["duration_seconds"].get<double>(), 0.0);
    EXPECT_EQ(context["before"]["name"], "ТорговляПример_3.1.1");
    EXPECT_EQ(context["after"]["version"], "3.1.2");
    EXPECT_EQ(context["extension"]["name"], "РасшО_ЗакупкиОтрасли");
    // The context keeps the path as the caller gave it, next to the name read from the dump.
    EXPECT_EQ(context["extension"]["given"], (examples() / "other-base-extension").string());
    // The adopted objects do not show up here. Input warnings are about a dump given in the wrong
    // role or version; the adopted objects have a key of their own in the report.
    EXPECT_EQ(context["input_warnings"], Record::array());

    write_reports(report, dir.path());
    const std::string txt = report_text(dir / "korvane-report.txt");
    const auto lines = split_lf(txt);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], std::string("Korvane ") + kVersion + " — ПЛАН АДАПТАЦИИ");
    EXPECT_TRUE(lines[1].starts_with("Запуск " + text(context, "started_at") + ", ")) << lines[1];
    EXPECT_NE(lines[1].find("ДО: ТорговляПример_3.1.1, версия 3.1.1 — "), std::string::npos);
    EXPECT_NE(lines[1].find("расширение: РасшО_ЗакупкиОтрасли, версия 1.2.0.4 — "),
              std::string::npos);
    EXPECT_EQ(lines[2], "ВНИМАНИЕ: " + text(report["adopted_objects_warning"], "message"));
    std::vector<std::string> gathered;
    for (const Record& i : report["adopted_objects_warning"]["finding_indexes"])
        gathered.push_back("#" + std::to_string(i.get<long long>()));
    EXPECT_TRUE(
        lines[3].starts_with("Находки в модулях этих объектов: " + std::to_string(gathered.size())))
        << lines[3];
    // The numbers must close the line, joined by commas and followed by a full stop, so nothing
    // may be added after them.
    EXPECT_TRUE(lines[3].ends_with(join(gathered, ", ") + ".")) << lines[3];
    EXPECT_EQ(lines[4], "");
    // No line may begin with a gathered number, as an entry of its own would. The space after the
    // number keeps "#1" from also matching an entry such as "#12".
    for (const auto& g : gathered)
        for (const auto& line : lines)
            EXPECT_FALSE(line.starts_with(g + " ")) << line;
    // The finding of the object that is in the typical dumps is still listed, and under its
    // original number 3. Gathering the others must not renumber the rest, or the numbers would no
    // longer match the report's findings.
    EXPECT_NE(txt.find("\n#3 Справочник Номенклатура → ЗаполнитьРеквизиты\n"), std::string::npos)
        << txt;

    const std::string html = report_text(dir / "korvane-report.html");
    EXPECT_NE(html.find("<div class=\"run-warning\">"), std::string::npos);
    // The message is escaped before the search because the page holds it in escaped form.
    EXPECT_NE(html.find(html_escape(text(report["adopted_objects_warning"], "message"))),
              std::string::npos);
    EXPECT_NE(html.find("Собственных XML-объектов расширения: 1."), std::string::npos);
    // A finding with an entry of its own has its title closed by a b tag. Finding 1 must not
    // appear like that, only as an item of the list under the warning, which the next check looks
    // for.
    EXPECT_EQ(html.find("#1 Справочник ДоговорыПоставки → ПередЗаписью</b>"), std::string::npos);
    EXPECT_NE(html.find("<li>#1 Справочник ДоговорыПоставки → ПередЗаписью</li>"),
              std::string::npos);
    // The report and the plan are the same page under two file names; comparing the normalised
    // texts keeps them from drifting apart.
    EXPECT_EQ(html, report_text(dir / "adaptation-plan.html"));

    const Record plan_file = parse_json(testing::read_file_bytes(dir / "adaptation-plan.json"));
    const auto plan_keys = testing::keys_of(plan_file);
    // Key order is part of the file's format: version comes first, the warning follows the groups,
    // and run_context closes the file.
    EXPECT_EQ(plan_keys.front(), "version");
    EXPECT_GT(std::find(plan_keys.begin(), plan_keys.end(), "adopted_objects_warning"),
              std::find(plan_keys.begin(), plan_keys.end(), "groups"));
    EXPECT_EQ(plan_keys.back(), "run_context");
    const Record report_file = parse_json(testing::read_file_bytes(dir / "korvane-report.json"));
    // The JSON file holds the warning in full, equal to the one in memory, and not just the
    // message shown in the text report.
    EXPECT_EQ(report_file["adopted_objects_warning"], report["adopted_objects_warning"]);
}

TEST(RunNotes, RepairPlanCarriesThemToo) {
    testing::TempDir dir;
    const fs::path out = dir / "out";
    // The order matters: prepare_repairs fills the bundle, write_repair_reports puts it into the
    // same folder, and load_repair_plan reads the plan back from there. The checks therefore run
    // on what was stored, not on the bundle in memory.
    Record bundle = prepare_repairs(
        (examples() / "before").string(), (examples() / "after").string(),
        (examples() / "other-base-extension").string(), out.string(), std::nullopt, {}, {});
    write_repair_reports(bundle, out);
    const Record plan = load_repair_plan(out);
    const auto plan_keys = testing::keys_of(plan);
    // Needed before end() - 4, which would point before the beginning of a shorter list.
    ASSERT_GE(plan_keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(plan_keys.end() - 4, plan_keys.end()),
              (std::vector<std::string>{"audit_summary", "adopted_objects_warning", "run_context",
                                        "load_findings"}));
    EXPECT_EQ(plan["adopted_objects_warning"]["count"], 3);
    EXPECT_EQ(plan["run_context"]["extension"]["name_prefix"], "РасшО_");

    const std::string txt = report_text(out / "repair-plan.txt");
    EXPECT_TRUE(txt.starts_with(std::string("Korvane ") + kVersion + " — ИСПРАВЛЕНИЯ\nЗапуск "))
        << txt;
    EXPECT_NE(txt.find("\nВНИМАНИЕ: Заимствованных объектов расширения нет"), std::string::npos);
    // An item of the plan has a text entry starting with "[index] [" at the beginning of a line
    // exactly when its module belongs to Номенклатура. For items of the adopted objects that
    // heading must be absent, so "not found" has to equal adopted.
    for (const Record& item : plan["items"]) {
        const std::string head = "\n[" + std::to_string(item["index"].get<long long>()) + "] [";
        const bool adopted = !text(item, "extension_module").starts_with("Catalogs/Номенклатура/");
        EXPECT_EQ(txt.find(head) == std::string::npos, adopted) << head << "\n" << txt;
    }
    const std::string html = report_text(out / "repair-plan.html");
    EXPECT_NE(html.find("<div class=\"run-warning\">"), std::string::npos);
    EXPECT_EQ(html.find("<code>Catalogs/ДоговорыПоставки/Ext/ObjectModule.bsl</code>"),
              std::string::npos);
}

// A typical dump given as the extension (and the other way round): a warning
// on standard error and in the report; the run and its status go on as before.
TEST(RunNotes, WrongInputsAreSaidOnTheConsoleAndInTheReport) {
    struct Case {
        std::string before, after, extension, warning;
    };
    const std::string before = (examples() / "before").string();
    const std::string after = (examples() / "after").string();
    const std::string extension = (examples() / "extension").string();
    // One wrong role per case. In the second case the extension is also given as the extension,
    // which is right, so only the BEFORE role is named.
    const std::vector<Case> cases = {
        {before, after, before, "ВНИМАНИЕ: Расширение: " + before + " — это не расширение"},
        {extension, after, extension, "ВНИМАНИЕ: Конфигурация ДО: " + extension},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        std::ostringstream out, err;
        const int status = run_cli({"--before", c.before, "--after", c.after, "--extension",
                                    c.extension, "--out", dir.path().string()},
                                   out, err);
        // The warning must be the very first thing on standard error, ahead of other messages of
        // the run.
        EXPECT_TRUE(err.str().starts_with(c.warning)) << err.str();
        // Standard output stays free of warnings, so a script that reads it sees the same kind of
        // text as in a run with right inputs.
        EXPECT_EQ(out.str().find("ВНИМАНИЕ"), std::string::npos);
        const Record report = parse_json(testing::read_file_bytes(dir / "korvane-report.json"));
        // The exit status follows the findings alone: 2 when the report has a CRITICAL one,
        // otherwise 0. Comparing with the report's own count shows that the warning does not
        // change it.
        EXPECT_EQ(status, report["summary"]["CRITICAL"].get<int>() != 0 ? 2 : 0);
        ASSERT_EQ(report["run_context"]["input_warnings"].size(), 1u);
        const std::string txt = report_text(dir / "korvane-report.txt");
        // The leading line feed ties the match to the beginning of a line, so the warning has to
        // stand on a line of its own.
        EXPECT_NE(txt.find("\n" + c.warning), std::string::npos) << txt;
    }
}

// BEFORE and AFTER given the other way round: said on standard error before
// the run, which goes on with its usual status, and kept in the report and
// the plan.
TEST(RunNotes, SwappedVersionsAreSaidBeforeTheRun) {
    testing::TempDir dir;
    std::ostringstream out, err;
    // The example dumps are 3.1.1 and 3.1.2. Passing them in exchanged roles makes BEFORE the
    // newer one. With --repair the run writes the plan as well as the audit report into the same
    // folder.
    const int status =
        run_cli({"--before", (examples() / "after").string(), "--after",
                 (examples() / "before").string(), "--extension",
                 (examples() / "extension").string(), "--out", dir.path().string(), "--repair"},
                out, err);
    const std::string warning = "Похоже, ДО и ПОСЛЕ перепутаны: ДО — 3.1.2, ПОСЛЕ — 3.1.1.";
    EXPECT_TRUE(err.str().starts_with("ВНИМАНИЕ: " + warning + "\n")) << err.str();
    EXPECT_EQ(out.str().find(warning), std::string::npos);
    const Record plan = load_repair_plan(dir.path());
    // With --repair the status depends on the plan: 2 when the items that need manual work and the
    // ready proposals add up to more than zero, otherwise 0. The sum is formed first, then
    // compared with 0, and only then does the conditional choose.
    EXPECT_EQ(status, plan["summary"]["MANUAL_REQUIRED"].get<int>() +
                                  plan["summary"]["PROPOSAL_READY"].get<int>() !=
                              0
                          ? 2
                          : 0);
    // Comparing with the whole array also proves that the warning is stored once and that no other
    // one joins it.
    EXPECT_EQ(plan["run_context"]["input_warnings"], Record::array({warning}));
    const Record report = parse_json(testing::read_file_bytes(dir / "korvane-report.json"));
    EXPECT_EQ(report["run_context"]["input_warnings"], Record::array({warning}));
    for (const char* file : {"repair-plan.txt", "korvane-report.txt"})
        EXPECT_NE(report_text(dir / file).find("\nВНИМАНИЕ: " + warning), std::string::npos)
            << file;
}

// Equal versions whose typical modules differ are known only after the run:
// an entry of the report's input warnings, nothing on the way in.
TEST(RunNotes, SameVersionWithDifferentModulesIsNotedAfterTheRun) {
    testing::TempDir dir;
    // The version is edited below, so the test works on a copy and leaves the shared example as it
    // is.
    fs::copy(examples() / "before", dir / "before", fs::copy_options::recursive);
    const fs::path xml = dir / "before" / "Configuration.xml";
    // This local variable hides the helper function text() for the rest of the test.
    std::string text = testing::read_file_bytes(xml);
    const std::size_t at = text.find("<Version>3.1.1</Version>");
    // Without a match the position would be npos and replace would throw; stopping here shows that
    // the example's version is no longer 3.1.1.
    ASSERT_NE(at, std::string::npos);
    // The copy now claims 3.1.2, the version of the AFTER example, while its modules are still
    // those of BEFORE.
    text.replace(at, std::string("<Version>3.1.1</Version>").size(), "<Version>3.1.2</Version>");
    testing::write_file_bytes(xml, text);
    const std::string warning =
        "ДО и ПОСЛЕ — одна версия (3.1.2), но содержимое различается: проверьте, те ли "
        "выгрузки выбраны.";
    struct Case {
        fs::path before;
        Record warnings;
    };
    // The second case compares AFTER with itself: the version is equal there too, but nothing
    // differs, so no warning may come.
    const Case cases[] = {{dir / "before", Record::array({warning})},
                          {examples() / "after", Record::array()}};
    for (const auto& c : cases) {
        const Record report = audit(c.before, examples() / "after", examples() / "extension",
                                    std::nullopt, nullptr, 1);
        EXPECT_EQ(report["run_context"]["input_warnings"], c.warnings) << c.before;
    }
    // The check made before the run sees the same three folders and stays silent, because it does
    // not compare the modules. That is why this warning cannot be printed on the way in.
    EXPECT_TRUE(
        input_warnings_for(dir / "before", examples() / "after", examples() / "extension").empty());
}

// A batch warns for each folder: a typical dump among the extensions, an
// extension whose adopted objects the typical dumps lack.
TEST(RunNotes, BatchWarnsPerExtension) {
    testing::TempDir dir;
    fs::create_directories(dir / "dumps");
    // The names of the target folders matter: the batch takes each folder under dumps as one
    // extension and uses the folder's name, here "typical" and "other", in its messages and its
    // summary.
    fs::copy(examples() / "before", dir / "dumps/typical", fs::copy_options::recursive);
    fs::copy(examples() / "other-base-extension", dir / "dumps/other", fs::copy_options::recursive);
    std::ostringstream out, err;
    const int status = run_cli(
        {"--before", (examples() / "before").string(), "--after", (examples() / "after").string(),
         "--extensions-dir", (dir / "dumps").string(), "--out", (dir / "out").string()},
        out, err);
    // Neither the typical dump among the extensions nor the adopted objects make the batch fail.
    EXPECT_EQ(status, 0);
    // The folder as the program shows it: in the system's form (C:\...\typical).
    EXPECT_NE(err.str().find("ВНИМАНИЕ: Расширение: " + path_text(dir / "dumps" / "typical") +
                             " — это не расширение"),
              std::string::npos)
        << err.str();
    // In a batch the message starts with the extension's name, as several extensions share one
    // error stream.
    EXPECT_NE(err.str().find("other: ВНИМАНИЕ: Заимствованных объектов расширения нет"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(out.str().find("ВНИМАНИЕ"), std::string::npos);
    const Record batch = parse_json(testing::read_file_bytes(dir / "out/batch-summary.json"));
    // Works in both directions: the entry named "other" must carry the warning and the other entry
    // must not have the key at all.
    for (const Record& entry : batch["extensions"])
        EXPECT_EQ(entry.contains("adopted_objects_warning"), entry["name"] == "other")
            << entry.dump();
}

}  // namespace
}  // namespace korvane
