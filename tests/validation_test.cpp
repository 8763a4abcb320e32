// The structural control of the fixed-extension copy and its two files.
#include "engine/repair/validation.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::read_file_bytes;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

// Relative to the extension's root and with forward slashes, the form used both by plan items and
// by the details of a check.
constexpr const char* kObjectModule = "Catalogs/Товары/Ext/ObjectModule.bsl";
constexpr const char* kCommonModule = "CommonModules/Общий/Ext/Module.bsl";

// Has one closed #Вставить pair and two methods with their end lines, so it passes the directive
// and boundary checks as it stands. Cases that append to it therefore add exactly one fault or
// none.
const std::string kObjectText =
    "&ИзменениеИКонтроль(\"ПередЗаписью\")\n"
    "Процедура Расш_ПередЗаписью(Отказ)\n"
    "\t#Вставить\n"
    "\tПроверить();\n"
    "\t#КонецВставить\n"
    "КонецПроцедуры\n"
    "\n"
    "Функция Расш_Сумма(А, Б) Экспорт\n"
    "\tВозврат А + Б;\n"
    "КонецФункции\n";

// Uses CR LF, unlike the object module, so the undamaged fixture also shows that start and end
// lines are recognised with either line end.
const std::string kCommonText =
    "Процедура Выполнить()\r\n"
    "\tСообщить(\"Готово\");\r\n"
    "КонецПроцедуры\r\n";

// A source extension folder with two modules and an XML file, and an identical copy.
struct Fixture {
    // Must stay the first member: `source` and `copy` are initialised from it in the order of
    // declaration.
    TempDir tmp;
    fs::path source = tmp / "source";
    fs::path copy = tmp / "out" / "fixed-extension";

    // Writes three files, the number that the file counts in the tests below start from.
    Fixture() {
        write_file_bytes(source / kObjectModule, kObjectText);
        write_file_bytes(source / kCommonModule, kCommonText);
        write_file_bytes(source / "Catalogs/Товары.xml", "<MetaDataObject/>");
        // Into a folder that does not exist yet: MinGW's library refuses to
        // copy a folder into an existing one.
        fs::create_directories(copy.parent_path());
        fs::copy(source, copy, fs::copy_options::recursive);
    }

    // Reads both folders anew at each call, so a test first damages the copy and then calls this.
    // The default plan has no items, which leaves no repaired methods to look up.
    Record validate(const Record& repair = Record::object()) const {
        return validate_fixed_extension(path_text(source), path_text(copy), repair);
    }
};

// One plan entry with the fields these tests vary. The index is the same for each entry, so
// entries are told apart by module and method.
Record item(const std::string& status, const std::string& module, const std::string& method) {
    Record it = Record::object();
    it["index"] = 1;
    it["status"] = status;
    it["extension_module"] = module;
    it["extension_method"] = method;
    return it;
}

Record plan_of(std::vector<Record> items) {
    Record plan = Record::object();
    // The vector becomes a JSON array, and an empty vector an empty array rather than null.
    plan["items"] = Record(std::move(items));
    return plan;
}

// Returns a reference into `validation`, so the caller must keep that record alive; passing a
// temporary would leave the reference dangling.
const Record& check_named(const Record& validation, const std::string& name) {
    for (const auto& check : validation["checks"])
        if (check["name"] == name) return check;
    // Throwing makes a misspelled check name fail the test instead of comparing against nothing.
    throw std::runtime_error("no check " + name);
}

// Keeps the order of the checks, so tests compare an ordered list and not a set.
std::vector<std::string> failed_checks(const Record& validation) {
    std::vector<std::string> names;
    for (const auto& check : validation["checks"])
        if (!check["ok"].get<bool>()) names.push_back(check["name"].get<std::string>());
    return names;
}

TEST(FixedValidation, IdenticalCopyPassesEveryCheck) {
    Fixture fx;
    // Extra files in the copy (the read-me) are allowed.
    write_file_bytes(fx.copy / "KORVANE_AUTOFIX_README.txt", "x\n");
    // The first item names its method in lower case while the module declares Расш_ПередЗаписью:
    // methods are looked up without regard to case. The three statuses are ones for which the
    // method is expected to exist in the copy.
    const Record result =
        fx.validate(plan_of({item("AUTO_FIXED", kObjectModule, "расш_передзаписью"),
                             item("PROPOSAL_READY", kObjectModule, "Расш_Сумма"),
                             item("USER_APPLIED", kCommonModule, "Выполнить")}));

    // The order of the keys is compared as well as their names, since it is the order in which
    // they are written to the JSON file.
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"ok", "errors", "warnings", "checks", "source_file_count",
                                        "fixed_file_count", "platform_check"}));
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["errors"], Record::array());
    EXPECT_EQ(result["warnings"], Record::array());
    std::vector<std::string> names;
    for (const auto& check : result["checks"]) {
        names.push_back(check["name"].get<std::string>());
        EXPECT_EQ(check["ok"], true);
        EXPECT_EQ(check["details"], Record::array());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"source_files_preserved", "no_conflict_markers",
                                               "directives_balanced", "method_boundaries",
                                               "repaired_methods_exist"}));
    EXPECT_EQ(result["source_file_count"], 3);
    // The read-me is the fourth file. The counts may differ without an error, because only files
    // missing from the copy are reported.
    EXPECT_EQ(result["fixed_file_count"], 4);
}

// One fault in the copy (or the plan) at a time.
TEST(FixedValidation, EachFaultFailsItsOwnCheck) {
    // A row damages a new fixture, validates it against `items` and compares the whole outcome, so
    // a fault that also trips an unrelated check shows up in `failed`.
    struct Case {
        const char* name;
        std::function<void(const Fixture&)> damage;
        std::vector<Record> items;
        // Only errors make this false. Unbalanced directives and unmatched method boundaries are
        // warnings, so their rows expect true although a check has failed.
        bool ok;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        std::vector<std::string> failed;
        Record details;  // of the one failed check; null when none fails
    };
    // Returns a function that holds its own copy of the text, because it runs only later, in the
    // loop below. It replaces the whole object module in the copy and leaves the source alone.
    // Rows that do not start from kObjectText thus drop the original methods, which matters only
    // when a plan item names one of them.
    auto rewrite_object = [](std::string text) {
        return [text](const Fixture& fx) { write_file_bytes(fx.copy / kObjectModule, text); };
    };
    // Messages count files, not hits: the module with both a ======= and a >>>>>>> line is
    // reported as 1. In the row with the lost end line, А, Б and В give three starts against two
    // end lines, which is again one file. Marker characters inside a string literal, including one
    // continued over several lines with |, belong to the module's text and must not be reported.
    // Removing a module that an item refers to fails two checks, as the file is lost and the
    // method cannot be found.
    const std::vector<Case> cases{
        {"a source file deleted from the copy",
         [](const Fixture& fx) { fs::remove(fx.copy / "Catalogs/Товары.xml"); },
         {},
         false,
         {"Потеряно файлов исходного расширения: 1"},
         {},
         {"source_files_preserved"},
         Record::array({"Catalogs/Товары.xml"})},
        {"a comment line of ten equal signs is no marker",
         rewrite_object(kObjectText + "// ==========\n"),
         {},
         true,
         {},
         {},
         {},
         Record()},
        {"a conflict marker inside a string literal is no marker",
         rewrite_object(kObjectText + "Функция Ф()\n\tВозврат \"a <<<<<<< b\";\nКонецФункции\n"),
         {},
         true,
         {},
         {},
         {},
         Record()},
        {"a query text continued with |======= is no marker",
         rewrite_object(kObjectText + "Функция Ф()\n\tВозврат \"ВЫБРАТЬ\n\t|=======\n"
                                      "\t// >>>>>>> комментарий\n\t|<<<<<<< Т\";\nКонецФункции\n"),
         {},
         true,
         {},
         {},
         {},
         Record()},
        {"an indented conflict marker line",
         rewrite_object(kObjectText + "Процедура П()\n  <<<<<<< HEAD\n\tА();\nКонецПроцедуры\n"),
         {},
         false,
         {"Обнаружены маркеры конфликта Git/diff: 1"},
         {},
         {"no_conflict_markers"},
         Record::array({kObjectModule})},
        {"a marker line right after a closed string",
         rewrite_object(kObjectText + "Процедура П()\n\tА = \"x\";\n=======\n"
                                      ">>>>>>> ветка\nКонецПроцедуры\n"),
         {},
         false,
         {"Обнаружены маркеры конфликта Git/diff: 1"},
         {},
         {"no_conflict_markers"},
         Record::array({kObjectModule})},
        {"six equal signs are no marker",
         rewrite_object(kObjectText + "// ======\n"),
         {},
         true,
         {},
         {},
         {},
         Record()},
        {"a method lost its end line",
         rewrite_object("Процедура А()\nКонецПроцедуры\nПроцедура Б()\n\tX = 1;\n"
                        "Процедура В()\nКонецПроцедуры\n"),
         {},
         true,
         {},
         {"Число начал/концов процедур не совпадает: 1"},
         {"method_boundaries"},
         parse_json(R"([{"file": "Catalogs/Товары/Ext/ObjectModule.bsl", "starts": 3,
                         "ends": 2}])")},
        {"an end line with a comment does not count",
         rewrite_object("Процедура А()\nКонецПроцедуры // конец\n"),
         {},
         true,
         {},
         {"Число начал/концов процедур не совпадает: 1"},
         {"method_boundaries"},
         parse_json(R"([{"file": "Catalogs/Товары/Ext/ObjectModule.bsl", "starts": 1,
                         "ends": 0}])")},
        {"#Вставить without #КонецВставить",
         rewrite_object("Процедура А()\n\t#Вставить\n\tБ();\nКонецПроцедуры\n"),
         {},
         true,
         {},
         {"Несбалансированные #Вставить/#Удалить: 1"},
         {"directives_balanced"},
         Record::array({kObjectModule})},
        {"#Удалить closed twice",
         rewrite_object("Процедура А()\n#Удалить\nБ();\n#КонецУдалить\n#КонецУдалить\n"
                        "КонецПроцедуры\n"),
         {},
         true,
         {},
         {"Несбалансированные #Вставить/#Удалить: 1"},
         {"directives_balanced"},
         Record::array({kObjectModule})},
        {"the platform markers #Вставка and #Удаление are not counted",
         rewrite_object("Процедура А()\n#Вставка\nБ();\n#Удаление\nКонецПроцедуры\n"),
         {},
         true,
         {},
         {},
         {},
         Record()},
        {"directive words in any case, with spaces and CR LF, pair up",
         rewrite_object("Процедура А()\r\n  #  вставить\r\nБ();\r\n#КОНЕЦВСТАВИТЬ // x\r\n"
                        "КонецПроцедуры\r\n"),
         {},
         true,
         {},
         {},
         {},
         Record()},
        {"a longer word is no directive",
         rewrite_object("Процедура А()\n#ВставитьЕще\nКонецПроцедуры\n"),
         {},
         true,
         {},
         {},
         {},
         Record()},
        {"a pending item whose module file is gone",
         [](const Fixture& fx) { fs::remove(fx.copy / kCommonModule); },
         {item("PROPOSAL_READY", kCommonModule, "Выполнить")},
         false,
         {"Потеряно файлов исходного расширения: 1", "После ремонта не найдены методы: 1"},
         {},
         {"source_files_preserved", "repaired_methods_exist"},
         Record::array({std::string(kCommonModule) + "::Выполнить (нет файла)"})},
        {"a repaired method renamed in the copy",
         rewrite_object("Процедура Другая()\nКонецПроцедуры\n"),
         {item("AUTO_FIXED", kObjectModule, "Расш_ПередЗаписью")},
         false,
         {"После ремонта не найдены методы: 1"},
         {},
         {"repaired_methods_exist"},
         Record::array({std::string(kObjectModule) + "::Расш_ПередЗаписью"})},
        {"items without a method to rewrite are not looked up",
         rewrite_object("Процедура Другая()\nКонецПроцедуры\n"),
         {item("REVIEW_ONLY", kObjectModule, "Расш_ПередЗаписью"),
          item("MANUAL_REQUIRED", kObjectModule, "Расш_Сумма"),
          item("USER_APPLIED", kObjectModule, ""),
          parse_json(R"({"status": "AUTO_FIXED", "extension_module": null,
                         "extension_method": "Другая"})")},
         true,
         {},
         {},
         {},
         Record()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so the damage of one row cannot reach the next.
        Fixture fx;
        c.damage(fx);
        const Record result = fx.validate(plan_of(c.items));
        EXPECT_EQ(result["ok"], c.ok);
        // An empty vector becomes an empty array, so rows without messages are compared too.
        EXPECT_EQ(result["errors"], Record(c.errors));
        EXPECT_EQ(result["warnings"], Record(c.warnings));
        EXPECT_EQ(failed_checks(result), c.failed);
        // Where two checks fail, the details belong to the last one: the row with the removed
        // common module compares repaired_methods_exist, not source_files_preserved. The condition
        // also keeps back() from being called on an empty list.
        if (!c.details.is_null()) {
            EXPECT_EQ(check_named(result, c.failed.back())["details"], c.details);
        }
    }
}

// Three faults at once show that the errors follow the order of the checks and not the order in
// which the damage was done.
TEST(FixedValidation, ErrorsComeInCheckOrder) {
    Fixture fx;
    fs::remove(fx.copy / "Catalogs/Товары.xml");
    // Does two things: it adds a conflict marker and, by replacing the whole module, removes the
    // method Выполнить.
    write_file_bytes(fx.copy / kCommonModule, "<<<<<<< HEAD\n");
    write_file_bytes(fx.copy / kObjectModule, "Процедура Х()\nКонецПроцедуры\n");
    // Neither method exists any more, so the last message says 2. That message counts methods,
    // while the two before it count files.
    const Record result = fx.validate(plan_of({item("AUTO_FIXED", kObjectModule, "Расш_Сумма"),
                                               item("AUTO_FIXED", kCommonModule, "Выполнить")}));
    EXPECT_EQ(result["errors"],
              Record(std::vector<std::string>{"Потеряно файлов исходного расширения: 1",
                                              "Обнаружены маркеры конфликта Git/diff: 1",
                                              "После ремонта не найдены методы: 2"}));
}

TEST(FixedValidation, DetailsHoldTwentyEntriesMessagesCountAll) {
    Fixture fx;
    // Adds files f00 to f24 to the source only, so the copy lacks all 25.
    for (int i = 0; i < 25; ++i) {
        char name[32];
        // The padding to two digits makes the order by name equal to the numeric order; without it
        // f10 would come before f2, and the first twenty entries would not end at f19.
        std::snprintf(name, sizeof name, "Extra/f%02d.bsl", i);
        write_file_bytes(fx.source / name, "Процедура А()\n");
    }
    const Record result = fx.validate();
    EXPECT_EQ(result["errors"], Record::array({"Потеряно файлов исходного расширения: 25"}));
    const Record& details = check_named(result, "source_files_preserved")["details"];
    // Stops the test here on a wrong size, before front() and back() touch a list that may be
    // empty.
    ASSERT_EQ(details.size(), 20u);
    EXPECT_EQ(details.front(), "Extra/f00.bsl");
    EXPECT_EQ(details.back(), "Extra/f19.bsl");

    // Twenty-five modules of the copy with one header and no end line.
    fs::copy(fx.source / "Extra", fx.copy / "Extra", fs::copy_options::recursive);
    // Once the files are copied nothing is missing, and the same 25 files now fail a different
    // check: each has one start and no end line. That is only a warning, so `ok` turns true, and
    // the limit of twenty details holds for this check as well.
    const Record copied = fx.validate();
    EXPECT_EQ(copied["ok"], true);
    EXPECT_EQ(copied["warnings"], Record::array({"Число начал/концов процедур не совпадает: 25"}));
    EXPECT_EQ(check_named(copied, "method_boundaries")["details"].size(), 20u);
}

TEST(FixedValidation, UnreadableModuleIsAnErrorAndTheRestGoesOn) {
    Fixture fx;
    const fs::path module = fx.copy / kObjectModule;
    fs::permissions(module, fs::perms::none);
    // Some users, such as root, can read a file whatever its permissions say. The unreadable case
    // cannot be set up for them, so the test is skipped after the permissions are put back.
    if (std::ifstream(module).is_open()) {
        fs::permissions(module, fs::perms::owner_read | fs::perms::owner_write);
        GTEST_SKIP() << "file permissions are not enforced for this user";
    }
    // A second fault in another module shows that the checks carry on after the read error.
    write_file_bytes(fx.copy / kCommonModule, "=======\n");
    const Record result = fx.validate();
    // Comes before the assertions because a failing ASSERT leaves the test at once and would skip
    // it.
    fs::permissions(module, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(result["errors"].size(), 2u);
    // Only the beginning is compared, since the reason after the colon comes from the system and
    // varies.
    EXPECT_TRUE(starts_with(result["errors"][0].get<std::string>(),
                            "Не удалось прочитать " + path_text(module) + ": "));
    EXPECT_EQ(result["errors"][1], "Обнаружены маркеры конфликта Git/diff: 1");
}

TEST(FixedValidation, MissingCopyGivesTheShortRecord) {
    Fixture fx;
    const std::string missing = path_text(fx.tmp / "nowhere");
    // With no folder to look into, the record has only the four basic keys: no file counts, no
    // platform_check and an empty list of checks.
    const Record result = validate_fixed_extension(path_text(fx.source), missing, plan_of({}));
    // Built as a record: a Windows path's backslashes are no JSON text.
    Record expected = parse_json(R"({"ok": false, "errors": [], "warnings": [], "checks": []})");
    expected["errors"].push_back("fixed-extension не найден: " + missing);
    EXPECT_EQ(result, expected);
    EXPECT_EQ(result.begin().key(), "ok");

    const fs::path out = fx.tmp / "report";
    // The folder does not exist yet; writing the report creates it.
    write_validation(out, result);
    // With no checks to list, the text stops after the empty line that otherwise parts the
    // messages from the check lines, so it ends in a single line feed.
    EXPECT_EQ(read_file_bytes(out / "fixed-validation.txt"),
              to_native_line_ends(
                  std::string("Korvane — контроль fixed-extension\nВерсия: ") + kVersion +
                  "\nРезультат: ERROR\n\nERROR: fixed-extension не найден: " + missing + "\n"));

    // A plain file is not a copy either.
    write_file_bytes(fx.tmp / "file", "x");
    EXPECT_EQ(validate_fixed_extension(path_text(fx.source), path_text(fx.tmp / "file"),
                                       Record::object())["ok"],
              false);
}

TEST(FixedValidation, UnlistableSourceContributesNoFiles) {
    Fixture fx;
    // A source folder that cannot be listed counts as having no files, so nothing can be lost and
    // the result stays ok. The plan is a null record here, which is accepted like a plan without
    // items.
    const Record result =
        validate_fixed_extension(path_text(fx.tmp / "no-source"), path_text(fx.copy), Record());
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["source_file_count"], 0);
    EXPECT_EQ(result["fixed_file_count"], 3);
}

TEST(FixedValidationFiles, WritesJsonAndTextAndReturnsPaths) {
    Fixture fx;
    // One start without an end and one #Вставить left open: two failed checks from two lines, both
    // warnings. Together with the file removed next, the report gets an error as well as warnings.
    write_file_bytes(fx.copy / kObjectModule, "Процедура А()\n#Вставить\n");
    fs::remove(fx.copy / "Catalogs/Товары.xml");
    const Record result = fx.validate();
    // Neither "new" nor "out" exists, so the writer has to create the whole chain of folders.
    const fs::path out = fx.tmp / "new" / "out";
    const Record paths = write_validation(out, result);

    std::vector<std::string> keys;
    for (const auto& [key, value] : paths.items())
        keys.push_back(key);
    // The returned record maps each kind of report to its path as text, in the order JSON, then
    // text.
    EXPECT_EQ(keys, (std::vector<std::string>{"validation_json", "validation_txt"}));
    EXPECT_EQ(paths["validation_json"], path_text(out / "fixed-validation.json"));
    EXPECT_EQ(paths["validation_txt"], path_text(out / "fixed-validation.txt"));

    // The file holds the serialised record and nothing more: no line feed is added at the end, and
    // only the line ends are adapted to the platform.
    EXPECT_EQ(read_file_bytes(out / "fixed-validation.json"),
              to_native_line_ends(dump_json(result)));
    // Errors come before warnings, and the check lines follow in the order of the record's checks,
    // passed ones included. The last line has no line feed.
    EXPECT_EQ(read_file_bytes(out / "fixed-validation.txt"),
              to_native_line_ends(std::string("Korvane — контроль fixed-extension\n"
                                              "Версия: ") +
                                  kVersion +
                                  "\n"
                                  "Результат: ERROR\n"
                                  "\n"
                                  "ERROR: Потеряно файлов исходного расширения: 1\n"
                                  "WARNING: Несбалансированные #Вставить/#Удалить: 1\n"
                                  "WARNING: Число начал/концов процедур не совпадает: 1\n"
                                  "\n"
                                  "[FAIL] source_files_preserved\n"
                                  "[OK] no_conflict_markers\n"
                                  "[FAIL] directives_balanced\n"
                                  "[FAIL] method_boundaries\n"
                                  "[OK] repaired_methods_exist"));

    // A passing copy: "Результат: OK" and no message lines.
    Fixture clean;
    // Takes the text straight from the formatter, which uses plain line feeds; the platform's line
    // ends come in only when the file is written. The empty lines before and after the message
    // block both remain when there are no messages, hence three line feeds after "OK".
    const std::string text = fixed_validation_txt(clean.validate());
    EXPECT_TRUE(starts_with(text, std::string("Korvane — контроль fixed-extension\nВерсия: ") +
                                      kVersion +
                                      "\nРезультат: OK\n\n\n[OK] source_files_preserved\n"))
        << text;
}

}  // namespace
}  // namespace korvane
