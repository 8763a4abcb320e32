// The check of calls into typical common and manager modules: masking of
// comments and literals, the call scanner, the findings on small contexts, on
// the bundled examples and on two real releases.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/audit/audit.hpp"
#include "engine/audit/calls.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/reports/reports.hpp"
#include "engine/reports/sarif.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::make_module;

// ASCII texts, so that one masked character is one space.
TEST(MaskBslCode, BlanksCommentsAndLiteralsKeepingOffsets) {
    // The name is printed with a failed comparison, so one loop can serve the whole table and
    // still tell which row broke.
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // In these rows the text and its expected form have the same number of bytes. Quotes and line
    // ends survive and only what lies between is blanked: a""b is four characters and becomes four
    // spaces. A string continued with | runs on past a comment line, so b.C( and g are both
    // blanked, while an unterminated one stops at the line end and leaves B.C() visible. The
    // Cyrillic letter takes two bytes in UTF-8 and so gives two spaces.
    const std::vector<Case> cases = {
        {"line comment", "A = 1; // B.C(1)\nD();", "A = 1;          \nD();"},
        {"string with a doubled quote", "F(\"a\"\"b\", 2)", "F(\"    \", 2)"},
        {"comment marker inside a string", "F(\"//x\"); G()", "F(\"   \"); G()"},
        {"date literal", "D = '20240101'; E()", "D = '        '; E()"},
        {"string over lines with a comment line between", "T = \"a\n|b.C(\n  // k.L(\n|g\"; M()",
         "T = \" \n     \n         \n  \"; M()"},
        {"unterminated string ends at its line", "T = \"a\nB.C();", "T = \" \nB.C();"},
        {"Cyrillic keeps its byte length", "\"\xD0\x90\" X()", "\"  \" X()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_bsl_code(c.text), c.expected) << c.name;
}

// Writes each call found as object.method/count, with the collection and a colon in front for a
// manager call, so that a table row can state its result as plain text. The text is masked first,
// as the scanner is meant to see code without comments and literal contents.
std::vector<std::string> scanned(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& call : find_typical_calls(mask_bsl_code(text))) {
        // An empty count means the argument list never closes: "Общий.Сделать(1, 2" gives "?", not
        // 2.
        std::string args = call.arguments ? std::to_string(*call.arguments) : "?";
        // The collection is one English name whichever spelling the code used, while the object
        // keeps the spelling of the code: ОТЧЁТЫ.Продажи gives "Reports:ОТЧЁТЫ.Продажи".
        out.push_back((call.manager ? call.collection + ":" : std::string()) + call.object + "." +
                      call.method + "/" + args);
    }
    return out;
}

TEST(FindTypicalCalls, RecognisesModuleAndManagerCallsOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // An argument is counted by its place, not by its content: "(1, , 3)" has three, "(1,)" has
    // two and "()" has none. Commas inside nested parentheses, square brackets or literals do not
    // count, so Ф(1, 2), the string, М[1, 2] and the date literal make four. A name that follows a
    // full stop begins no call, which is why Объект.Общий.Сделать(1) yields nothing.
    const std::vector<Case> cases = {
        {"plain call", "А = Общий.Сделать(1, 2);", {"Общий.Сделать/2"}},
        {"empty and skipped arguments",
         "Общий.А(); Общий.Б(1, , 3); Общий.В(1,)",
         {"Общий.А/0", "Общий.Б/3", "Общий.В/2"}},
        {"call over several lines", "Общий\n\t.Сделать(\n\t\t1,\n\t\t2)", {"Общий.Сделать/2"}},
        {"nested parentheses and strings with commas and parentheses",
         "Общий.Сделать(Ф(1, 2), \"а, б (\", М[1, 2], '2024,01')",
         {"Общий.Сделать/4"}},
        {"property chain is no module call",
         "Объект.Общий.Сделать(1); Этот.Метод()",
         {"Этот.Метод/0"}},
        {"manager in Russian and English spelling, ё read as е",
         "Справочники.Валюты.Курс(1); Catalogs.Валюты.Курс(); ОТЧЁТЫ.Продажи.Сформировать(1)",
         {"Catalogs:Справочники.Валюты.Курс/1", "Catalogs:Catalogs.Валюты.Курс/0",
          "Reports:ОТЧЁТЫ.Продажи.Сформировать/1"}},
        {"three words without a collection", "Запрос.Текст.Найти(1)", {}},
        {"collection behind a full stop", "Метаданные.Справочники.Валюты.Реквизиты(1)", {}},
        {"calls in comments and strings are ignored",
         "// Общий.Сделать(1)\nТ = \"Общий.Сделать(2)\";",
         {}},
        {"unclosed list", "Общий.Сделать(1, 2", {"Общий.Сделать/?"}},
        {"plain function call", "Сделать(1); Новый Массив(2)", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scanned(c.text), c.expected) << c.name;
}

// A small dump pair: common module Файлы (one method removed, one no longer
// exported, one with a new required parameter, one spelled with ё AFTER), the
// manager module of catalog Валюты, and common module Старый that vanishes.
struct CallContext {
    // Filled in memory by the constructor, which writes no files; the three roots are only path
    // texts. Each test case builds its own instance, so modules added by one case cannot reach
    // another.
    AnalysisContext context;

    explicit CallContext(const std::string& ext_text) {
        context.old_root = "/before";
        context.new_root = "/after";
        context.ext_root = "/ext";
        // Before the update Прочитать takes one or two arguments, as Кодировка has a default.
        // Внутренняя has no Экспорт here and is absent after the update, which lets a case show
        // that losing such a method is not reported.
        add(context.old_index, context.old_modules, "/before",
            make_module("CommonModules/Файлы/Ext/Module.bsl",
                        "Функция Прочитать(Путь, Кодировка = \"UTF-8\") Экспорт\nКонецФункции\n"
                        "Процедура Удалить(Путь) Экспорт\nКонецПроцедуры\n"
                        "Функция Имя(Путь) Экспорт\nКонецФункции\n"
                        "Функция Емкость(Путь) Экспорт\nКонецФункции\n"
                        "Функция Внутренняя(Путь)\nКонецФункции\n"));
        // Прочитать now has three parameters and no defaults, so a call with two arguments that
        // used to fit no longer does. Удалить is gone, and Имя is still declared but has lost its
        // Экспорт.
        add(context.new_index, context.new_modules, "/after",
            make_module("CommonModules/Файлы/Ext/Module.bsl",
                        "Функция Прочитать(Путь, Кодировка, Смещение) Экспорт\nКонецФункции\n"
                        "Функция Имя(Путь)\nКонецФункции\n"
                        "Функция Ёмкость(Путь) Экспорт\nКонецФункции\n"));
        // Курс takes one or two arguments here and only one after the update, so Курс(1, 2) breaks
        // while Курс(1) goes on working.
        add(context.old_index, context.old_modules, "/before",
            make_module("Catalogs/Валюты/Ext/ManagerModule.bsl",
                        "Функция Курс(Валюта, Дата = Неопределено) Экспорт\nКонецФункции\n"));
        add(context.new_index, context.new_modules, "/after",
            make_module("Catalogs/Валюты/Ext/ManagerModule.bsl",
                        "Функция Курс(Валюта) Экспорт\nКонецФункции\n"));
        // Старый is added to the old side only; having no counterpart among the new modules is
        // what makes it a vanished module.
        add(context.old_index, context.old_modules, "/before",
            make_module("CommonModules/Старый/Ext/Module.bsl",
                        "Процедура Выгрузить() Экспорт\nКонецПроцедуры\n"));
        // The key is the relative path in lower case, the same form that add() computes for the
        // typical modules. The text under test is the only module of the extension unless a test
        // puts in another.
        context.ext_modules.put("commonmodules/расш/ext/module.bsl",
                                make_module("CommonModules/Расш/Ext/Module.bsl", ext_text));
    }

    // Enters a module in the path index and in the module map under one key, so that a lookup in
    // either finds the same module.
    static void add(PathIndex& index, ModuleMap& modules, const std::string& root,
                    ModuleInfo module) {
        // The lower-case key lets paths that differ only in letter case meet, and it pairs the old
        // and new version of a module, which share a relative path.
        const std::string key = to_lower(module.rel_path);
        index.put(key, root + "/" + module.rel_path);
        // This step comes last because it moves the module away; the key and the full path above
        // are read from its rel_path.
        modules.put(key, std::move(module));
    }
};

// Gives each finding as "CODE object.method:line" in the order of the findings, so a comparison
// also checks their order. The object and method are shown as the extension spells them, for
// instance ФАЙЛЫ.имя.
std::vector<std::string> codes_of(const Record& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings)
        out.push_back(f["code"].get<std::string>() + " " + f["object"].get<std::string>() + "." +
                      f["method"].get<std::string>() + ":" + std::to_string(f["line"].get<int>()));
    return out;
}

std::string in_method(const std::string& body, const std::string& params = "") {
    return "Процедура Тест(" + params + ")\n" + body + "\nКонецПроцедуры\n";
}

TEST(TypicalCallCheck, FindsBrokenCallsAndNothingElse) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // An empty list means that no finding may appear. A call is broken only if the old version
    // exported the method, so Внутренняя and the platform's НайтиПоКоду stay silent. The argument
    // count is judged by the new declaration: Прочитать with three arguments passes although the
    // old one took at most two. A parameter, an assigned local or a module variable of the same
    // name hides the module, but a local of another method does not. A call over several lines is
    // reported at the line where it starts.
    const std::vector<Case> cases = {
        {"removed export", in_method("Файлы.Удалить(1);"), {"CALL_METHOD_REMOVED Файлы.Удалить:2"}},
        {"no longer exported, mixed case",
         in_method("ФАЙЛЫ.имя(1);"),
         {"CALL_METHOD_NOT_EXPORTED ФАЙЛЫ.имя:2"}},
        {"argument count no longer fits",
         in_method("Файлы.Прочитать(1,\n 2);"),
         {"CALL_ARGUMENTS_MISMATCH Файлы.Прочитать:2"}},
        {"argument count fits both", in_method("Файлы.Прочитать(1, 2, 3);"), {}},
        {"manager call with too many arguments",
         in_method("\nСправочники.Валюты.Курс(1, 2);"),
         {"CALL_ARGUMENTS_MISMATCH Справочники.Валюты.Курс:3"}},
        {"manager call that fits", in_method("Catalogs.Валюты.Курс(1);"), {}},
        {"vanished module",
         in_method("Старый.Выгрузить();"),
         {"CALL_MODULE_REMOVED Старый.Выгрузить:2"}},
        {"ё and е spellings are one name", in_method("Файлы.Емкость(1); Файлы.ЁМКОСТЬ(2);"), {}},
        {"method that was never exported", in_method("Файлы.Внутренняя(1);"), {}},
        {"platform method of a manager", in_method("Справочники.Валюты.НайтиПоКоду(1);"), {}},
        {"unknown object", in_method("Прочий.Удалить(1);"), {}},
        {"call in a comment", in_method("// Файлы.Удалить(1);"), {}},
        {"call in a string", in_method("Т = \"Файлы.Удалить(1)\";"), {}},
        {"assigned local of the module's name",
         in_method("Старый = Новый Структура;\nСтарый.Выгрузить();"),
         {}},
        {"parameter of the module's name", in_method("Файлы.Удалить(1);", "Файлы"), {}},
        {"module variable of the module's name",
         "Перем Файлы;\n" + in_method("Файлы.Удалить(1);"),
         {}},
        {"local in another method does not hide the module",
         "Процедура Другая()\nФайлы = 1;\nКонецПроцедуры\n" + in_method("Файлы.Удалить(1);"),
         {"CALL_METHOD_REMOVED Файлы.Удалить:5"}},
        {"same call twice on a line counts once, on two lines twice",
         in_method("Файлы.Удалить(1); Файлы.Удалить(2);\nФайлы.Удалить(3);"),
         {"CALL_METHOD_REMOVED Файлы.Удалить:2", "CALL_METHOD_REMOVED Файлы.Удалить:3"}},
    };
    for (const auto& c : cases) {
        // A new context for each row, with the row's text as the extension module.
        CallContext ctx(c.text);
        const Record findings = analyze_typical_calls(ctx.context);
        EXPECT_EQ(codes_of(findings), c.expected) << c.name;
    }
}

TEST(TypicalCallCheck, FindingRecord) {
    CallContext ctx(in_method("Справочники.Валюты.Курс(1, 2);"));
    const Record findings = analyze_typical_calls(ctx.context);
    // Stops the test here if the count is wrong, since the next line takes the first element by
    // index.
    ASSERT_EQ(findings.size(), 1u);
    const Record& f = findings[0];
    // The list is compared as a vector, so an added, missing or moved field fails the test.
    EXPECT_EQ(testing::keys_of(f),
              (std::vector<std::string>{"type", "severity", "code", "extension_module",
                                        "extension_method", "line", "object", "method", "arguments",
                                        "typical_module", "before_declaration", "after_declaration",
                                        "message"}));
    // Two arguments fit the old declaration, where Дата has a default, but exceed the single
    // parameter of the new one. The record quotes both declarations, so a reader can see the cause
    // without opening the dumps.
    EXPECT_EQ(f["type"], "call");
    EXPECT_EQ(f["severity"], "HIGH");
    EXPECT_EQ(f["extension_module"], "CommonModules/Расш/Ext/Module.bsl");
    EXPECT_EQ(f["extension_method"], "Тест");
    // The count is a number in the record, not text.
    EXPECT_EQ(f["arguments"], 2);
    EXPECT_EQ(f["typical_module"], "Catalogs/Валюты/Ext/ManagerModule.bsl");
    EXPECT_EQ(f["before_declaration"], "Функция Курс(Валюта, Дата = Неопределено) Экспорт");
    EXPECT_EQ(f["after_declaration"], "Функция Курс(Валюта) Экспорт");
    EXPECT_EQ(f["message"],
              "Вызов Справочники.Валюты.Курс передаёт аргументов: 2, а ПОСЛЕ обновления метод "
              "принимает 1.");
}

// The extension's own version of a typical module may define the method itself.
TEST(TypicalCallCheck, MethodOfTheExtensionsOwnModuleIsNotReported) {
    CallContext ctx(in_method("Файлы.Удалить(1);"));
    // The key equals that of the typical module Файлы, which marks this as the extension's version
    // of the same module. Its own Удалить answers the call that the update would otherwise have
    // broken.
    ctx.context.ext_modules.put("commonmodules/файлы/ext/module.bsl",
                                make_module("CommonModules/Файлы/Ext/Module.bsl",
                                            "Процедура Удалить(Путь) Экспорт\nКонецПроцедуры\n"));
    EXPECT_TRUE(analyze_typical_calls(ctx.context).empty());
}

// Puts the line number first, unlike codes_of, so the expected lists for whole modules read in the
// order of the source.
std::vector<std::string> call_lines(const Record& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings)
        out.push_back(std::to_string(f["line"].get<int>()) + " " + f["code"].get<std::string>() +
                      " " + f["object"].get<std::string>() + "." + f["method"].get<std::string>());
    return out;
}

// The bundled examples: the extension's module Расш_ОбменФайлами calls typical
// modules that the update changed; everything the audit reported before stays.
TEST(TypicalCallCheck, ExamplesAuditReportsAndSarif) {
    const fs::path examples = testing::source_dir() / "examples";
    Record report = audit(path_text(examples / "before"), path_text(examples / "after"),
                          path_text(examples / "extension"), std::nullopt, nullptr, 2);
    // The counts add up to 10 + 1 + 5 + 3 + 3 + 1 = 23, the size of findings. The six call
    // findings are therefore kept out of the summary and have a list of their own.
    EXPECT_EQ(report["summary"].dump(),
              R"({"CRITICAL":10,"HIGH":1,"REVIEW":5,"WARNING":3,"OK":3,"INFO":1})");
    EXPECT_EQ(report["findings"].size(), 23u);
    EXPECT_EQ(call_lines(report["call_findings"]),
              (std::vector<std::string>{
                  "7 CALL_ARGUMENTS_MISMATCH РаботаСФайлами.ПрочитатьФайл",
                  "12 CALL_METHOD_NOT_EXPORTED работасфайлами.ИмяФайла",
                  "13 CALL_METHOD_REMOVED РаботаСФайлами.УдалитьВременныеФайлы",
                  "16 CALL_MODULE_REMOVED ОбменДаннымиУстаревший.ВыгрузитьДанные",
                  "17 CALL_ARGUMENTS_MISMATCH Справочники.Валюты.КурсНаДату",
                  "18 CALL_METHOD_REMOVED Catalogs.Валюты.ВалютаРегламентированногоУчёта"}));
    for (const auto& f : report["call_findings"])
        EXPECT_EQ(f["extension_module"], "CommonModules/Расш_ОбменФайлами/Ext/Module.bsl");
    // The plan carries the same list as the report, so the two cannot name different calls.
    EXPECT_EQ(report["adaptation_plan"]["call_findings"], report["call_findings"]);

    testing::TempDir out;
    // Writes the text, HTML and SARIF files that the rest of the test reads back.
    write_reports(report, out.path());
    // Lines end in LF here; the files end theirs in the system's way.
    const std::string txt = testing::lf_lines(testing::read_file_bytes(out / "korvane-report.txt"));
    EXPECT_TRUE(testing::contains(txt,
                                  "ВЫЗОВЫ ТИПОВЫХ МОДУЛЕЙ\n======================\n\nВ1 "
                                  "РаботаСФайлами.ПрочитатьФайл\n"));
    EXPECT_TRUE(testing::contains(
        txt, "Где: CommonModules/Расш_ОбменФайлами/Ext/Module.bsl:16 (ПрочитатьДанныеОбмена)\n"));
    // The section stands before the closing line of the plan.
    EXPECT_LT(txt.find("ВЫЗОВЫ ТИПОВЫХ МОДУЛЕЙ"), txt.find("БЕЗ ИЗМЕНЕНИЙ: 3 — скрыты"));
    // The plan file is the text report cut off just before its technical summary, so a change to
    // the shared part has to show up in both files.
    EXPECT_EQ(testing::lf_lines(testing::read_file_bytes(out / "adaptation-plan.txt")),
              txt.substr(0, txt.find("\n\nТЕХНИЧЕСКАЯ СВОДКА")));
    const std::string html = testing::read_file_bytes(out / "korvane-report.html");
    EXPECT_TRUE(
        testing::contains(html, "<h2>Вызовы типовых модулей <span class=\"count\">6</span></h2>"));
    // For HTML there is no such cut: both files must be equal byte for byte.
    EXPECT_EQ(html, testing::read_file_bytes(out / "adaptation-plan.html"));

    const Record sarif = parse_json(testing::read_file_bytes(out / "korvane-report.sarif"));
    EXPECT_EQ(sarif["version"], "2.1.0");
    const Record& run = sarif["runs"][0];
    std::map<std::string, int> by_rule;
    for (const auto& r : run["results"]) {
        // SARIF names the rule twice, by id and by its position in the driver's rules. The two
        // must agree, or a viewer would show the description of another rule.
        const std::size_t index = r["ruleIndex"].get<std::size_t>();
        EXPECT_EQ(run["tool"]["driver"]["rules"][index]["id"], r["ruleId"]);
        ++by_rule[r["ruleId"].get<std::string>()];
    }
    // 23 findings less the 3 OK ones, the 6 calls and the load finding of the
    // renamed catalog.
    EXPECT_EQ(run["results"].size(), 20u + 6u + 1u);
    EXPECT_EQ(by_rule["CALL_ARGUMENTS_MISMATCH"], 2);
    // Asked with count because operator[] would add the missing key with a zero.
    EXPECT_EQ(by_rule.count("NO_CHANGE"), 0u);
}

// SARIF of a hand-made report: levels by severity, OK left out, locations
// relative to the extension root with the method's lines or the call's line.
TEST(SarifLog, LevelsLocationsAndMessages) {
    // The records differ in what they carry: the first has a human block, the third only a
    // message, and the dependency has neither a diagnostic code nor lines. The conversion has to
    // cope with all of these.
    Record report = parse_json(R"({
      "inputs": {"extension": "/dumps/Моё расширение"},
      "findings": [
        {"type": "hook", "severity": "CRITICAL", "diagnostic_code": "TARGET_REMOVED_AFTER_UPDATE",
         "extension_module": "Catalogs/Товары/Ext/ObjectModule.bsl",
         "extension_method": "Расш_ПриЗаписи", "extension_method_lines": [4, 9],
         "human": {"title": "Справочник Товары → ПриЗаписи", "what_happened": "Метод исчез.",
                   "recommended_action": "Найти замену."}},
        {"type": "hook", "severity": "OK", "diagnostic_code": "NO_CHANGE",
         "extension_module": "A.bsl", "extension_method_lines": [1, 2]},
        {"type": "hook", "severity": "REVIEW", "diagnostic_code": "BASE_CHANGED",
         "extension_module": "B.bsl", "extension_method_lines": [3, 5], "message": "Изменился."},
        {"type": "dependency", "severity": "HIGH", "extension_module": "C.bsl",
         "object": "Старый", "method": "Сделать", "message": "Объект исчез."}
      ],
      "call_findings": [
        {"type": "call", "severity": "HIGH", "code": "CALL_ARGUMENTS_MISMATCH",
         "extension_module": "CommonModules/Расш/Ext/Module.bsl", "line": 12,
         "object": "Файлы", "method": "Прочитать", "message": "Не то число аргументов."}
      ]})");
    const Record log = sarif_log(report);
    const Record& run = log["runs"][0];
    // The base ends in a slash, as relative references are resolved against it and would otherwise
    // replace its last folder. The space becomes %20 and each Cyrillic letter two encoded bytes.
    EXPECT_EQ(run["originalUriBaseIds"]["EXTENSION_ROOT"]["uri"],
              "file:///dumps/"
              "%D0%9C%D0%BE%D1%91%20%D1%80%D0%B0%D1%81%D1%88%D0%B8%D1%80%D0%B5%D0%BD%D0%B8%D0%B5/");
    const Record& results = run["results"];
    // Four findings and one call make five records, and the OK one is dropped. The loop below
    // indexes four results, hence the hard stop.
    ASSERT_EQ(results.size(), 4u);
    // A start of 0 stands for a result without a region, as line numbers begin at 1.
    struct Expected {
        const char* rule;
        const char* level;
        int start, end;
    };
    // CRITICAL and HIGH both become error, REVIEW becomes warning. The rule of the dependency is
    // not in its input record and has to be derived. A call has one line, which serves as both
    // start and end: 12 and 12.
    const Expected expected[] = {{"TARGET_REMOVED_AFTER_UPDATE", "error", 4, 9},
                                 {"BASE_CHANGED", "warning", 3, 5},
                                 {"DEPENDENCY_OBJECT_REMOVED", "error", 0, 0},
                                 {"CALL_ARGUMENTS_MISMATCH", "error", 12, 12}};
    for (std::size_t i = 0; i < 4; ++i) {
        const Record& r = results[i];
        EXPECT_EQ(r["ruleId"], expected[i].rule);
        EXPECT_EQ(r["level"], expected[i].level) << expected[i].rule;
        const Record& physical = r["locations"][0]["physicalLocation"];
        EXPECT_EQ(physical["artifactLocation"]["uriBaseId"], "EXTENSION_ROOT");
        // Without known lines the region must be absent altogether, not filled with zeros.
        if (expected[i].start == 0) {
            EXPECT_FALSE(physical.contains("region"));
        } else {
            EXPECT_EQ(physical["region"]["startLine"], expected[i].start);
            EXPECT_EQ(physical["region"]["endLine"], expected[i].end);
        }
    }
    EXPECT_EQ(results[0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
              "Catalogs/%D0%A2%D0%BE%D0%B2%D0%B0%D1%80%D1%8B/Ext/ObjectModule.bsl");
    // With a human block the text is the title, a colon, what happened and the recommended action;
    // a record without one falls back to its message, as the next check shows.
    EXPECT_EQ(results[0]["message"]["text"],
              "Справочник Товары → ПриЗаписи: Метод исчез. Найти замену.");
    EXPECT_EQ(results[1]["message"]["text"], "Изменился.");
    // For a call, advice to compare the call follows the message of the finding.
    EXPECT_TRUE(testing::contains(results[3]["message"]["text"].get<std::string>(),
                                  "Не то число аргументов. Сверить вызов"));
    // Every rule has a Russian short description and a unique id.
    std::set<std::string> ids;
    for (const auto& rule : run["tool"]["driver"]["rules"]) {
        // The second member of the pair returned by insert is false when the id was already in the
        // set.
        EXPECT_TRUE(ids.insert(rule["id"].get<std::string>()).second);
        EXPECT_FALSE(rule["shortDescription"]["text"].get<std::string>().empty());
    }
    // In a Windows path the backslashes turn into slashes, and the colon after the drive letter
    // stays as it is.
    EXPECT_EQ(
        folder_file_uri("C:\\Выгрузки\\Расш"),
        "file:///C:/%D0%92%D1%8B%D0%B3%D1%80%D1%83%D0%B7%D0%BA%D0%B8/%D0%A0%D0%B0%D1%81%D1%88/");
}

// The text a URI reference stands for: every %XX back to its byte.
std::string percent_decoded(const std::string& uri) {
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // Two more characters must follow the percent sign; one too near the end is copied
        // unchanged.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            // For "%5C" this reads "5C" in base 16 and appends the byte 0x5C, a backslash. Bytes
            // of a Cyrillic letter are restored one at a time and together form its UTF-8 again.
            out.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
            // Skips the two digits; the loop's own step then passes the percent sign's place.
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
    }
    return out;
}

// A SARIF location names exactly the file of the finding: only "/" separates,
// and every character a URI path segment cannot hold is percent-encoded.
TEST(SarifLog, EveryUriNamesExactlyOneFile) {
    // The first three paths differ only in which separator is a backslash, and they must stay
    // three different URIs. The percent sign itself has to be encoded, or "100%/a.bsl" could not
    // be decoded back. Letters, digits and the characters - . _ ~ remain as they are.
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"A/Ext/Module.bsl", "A/Ext/Module.bsl"},
        {"A\\Ext/Module.bsl", "A%5CExt/Module.bsl"},
        {"A/Ext\\Module.bsl", "A/Ext%5CModule.bsl"},
        {"Мой модуль/Module.bsl",
         "%D0%9C%D0%BE%D0%B9%20%D0%BC%D0%BE%D0%B4%D1%83%D0%BB%D1%8C/Module.bsl"},
        {"100%/a.bsl", "100%25/a.bsl"},
        {"a#b?c.bsl", "a%23b%3Fc.bsl"},
        {"C:x.bsl", "C%3Ax.bsl"},
        {"a+b&c=d;e@f.bsl", "a%2Bb%26c%3Dd%3Be%40f.bsl"},
        {"[x]{y}'z'\"q\".bsl", "%5Bx%5D%7By%7D%27z%27%22q%22.bsl"},
        {"tab\tand~dash-dot_.bsl", "tab%09and~dash-dot_.bsl"},
    };
    std::set<std::string> uris;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string uri = uri_reference(c.path);
        EXPECT_EQ(uri, c.uri);
        // Decoding must return the original path, which shows that nothing was lost or normalised
        // on the way.
        EXPECT_EQ(percent_decoded(uri), c.path);
        EXPECT_TRUE(uris.insert(uri).second);
    }
    // The base folder: backslashes separate only in a Windows form.
    EXPECT_EQ(folder_file_uri("/dumps/a\\b"), "file:///dumps/a%5Cb/");
    EXPECT_EQ(folder_file_uri("\\\\server\\share\\ext"), "file:////server/share/ext/");

    // A module below a folder whose name holds a backslash, through a whole
    // audit and its SARIF file (a name only POSIX file systems allow).
#ifdef _WIN32
    GTEST_SKIP() << "a file name holding a backslash exists only on POSIX file systems";
#endif
    testing::TempDir dir;
    // Both sides get the same content, so no difference between releases can add a result; what
    // remains comes from the extension's handler.
    for (const char* side : {"before", "after"}) {
        testing::write_file_bytes(dir / side / "Configuration.xml", "<MetaDataObject/>\n");
        testing::write_file_bytes(dir / side / "CommonModules/Общий/Ext/Module.bsl",
                                  "Процедура Сделать() Экспорт\nКонецПроцедуры\n");
    }
    const fs::path ext = dir / "extension";
    testing::write_file_bytes(ext / "Configuration.xml", "<MetaDataObject/>\n");
    // In this literal "Общий\\Копия" is one folder name holding a backslash, not two nested
    // folders.
    testing::write_file_bytes(
        ext / "CommonModules/Общий\\Копия/Ext/Module.bsl",
        "&Перед(\"Отсутствует\")\nПроцедура Расш_Сделать()\nКонецПроцедуры\n");
    Record report = audit(dir / "before", dir / "after", ext, std::nullopt, nullptr, 2);
    write_reports(report, dir / "out");
    const Record sarif = parse_json(testing::read_file_bytes(dir / "out" / "korvane-report.sarif"));
    // A set, as several results may point to one file. The expected single entry has %5C inside
    // the folder name; a slash there would name a different file.
    std::set<std::string> located;
    for (const auto& r : sarif["runs"][0]["results"])
        located.insert(
            r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"].get<std::string>());
    EXPECT_EQ(located, (std::set<std::string>{"CommonModules/%D0%9E%D0%B1%D1%89%D0%B8%D0%B9%5C%D0%"
                                              "9A%D0%BE%D0%BF%D0%B8%D1%8F/Ext/Module.bsl"}));
}

// Two real consecutive releases: an extension written at test time calls an
// export that the update removed, a method whose parameter list it shortened,
// a method that only renamed a parameter and unchanged methods of a common
// and a manager module.
TEST(RealDumpsCalls, RemovedAndChangedExportsOfARealUpdate) {
    const fs::path before = testing::unpacked_release("ssl-3.1.12.205");
    const fs::path after = testing::unpacked_release("ssl-3.1.12.238");
    // An empty path means that the release is not at hand, and the test is then skipped, not
    // failed.
    if (before.empty() || after.empty()) GTEST_SKIP() << "real dumps are not available";

    testing::TempDir dir;
    const fs::path ext = dir / "extension";
    testing::write_file_bytes(ext / "Configuration.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject/>\n");
    testing::write_file_bytes(
        ext / "CommonModules/Расш_Проверки/Ext/Module.bsl",
        "Процедура Расш_Проверить(Элемент, Реквизит, СтандартнаяОбработка) Экспорт\n"
        "\tРаботаСХранилищамиДвоичныхДанныхСервер."
        "ВыполнитьНастройкуСоставаХранимыхДанныхДляРеквизитов(\n"
        "\t\tНовый Массив);\n"
        "\tРаботаСПочтовымиСообщениямиКлиент.ПолеПароляНачалоВыбора(Элемент, Реквизит, "
        "СтандартнаяОбработка);\n"
        "\tОбщегоНазначения.ВыполнитьМетодОбъекта(Элемент, \"Записать\", Неопределено, Ложь);\n"
        "\tЗначение = ОбщегоНазначения.ЗначениеРеквизитаОбъекта(Элемент, \"Наименование\");\n"
        "\tРеквизиты = Справочники.ВерсииФайлов.РеквизитыРедактируемыеВГрупповойОбработке();\n"
        "\tРеквизиты = Catalogs.ВерсииФайлов.РеквизитыРедактируемыеВГрупповойОбработке();\n"
        "КонецПроцедуры\n");

    const Record report =
        audit(path_text(before), path_text(after), path_text(ext), std::nullopt, nullptr, 2);
    EXPECT_EQ(
        call_lines(report["call_findings"]),
        (std::vector<std::string>{"2 CALL_METHOD_REMOVED РаботаСХранилищамиДвоичныхДанныхСервер."
                                  "ВыполнитьНастройкуСоставаХранимыхДанныхДляРеквизитов",
                                  "4 CALL_ARGUMENTS_MISMATCH РаботаСПочтовымиСообщениямиКлиент."
                                  "ПолеПароляНачалоВыбора"}));
    // The call passes three arguments, but the new declaration has only two parameters, as
    // Реквизит is gone.
    EXPECT_EQ(report["call_findings"][1]["after_declaration"],
              "Процедура ПолеПароляНачалоВыбора(Элемент, СтандартнаяОбработка) Экспорт");
    // The dependency analysis keeps knowing objects only by file name.
    for (const auto& f : report["findings"])
        EXPECT_NE(f["type"], "dependency");
}

}  // namespace
}  // namespace korvane
