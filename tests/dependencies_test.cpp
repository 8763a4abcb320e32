/*
 * Checks the search for calls on objects that were in the configuration before an update and are
 * gone after it. The tests build path indexes for the two states and a map of extension modules,
 * run analyze_dependencies on them, and compare the findings in order. One test compares
 * find_calls with the regular expression kCallRe on fixed and random texts, so that both give the
 * same matches. The last one counts the findings of a large scan.
 */
#include <gtest/gtest.h>

#include "tests/test_support.hpp"

#include <random>
#include <string>
#include <vector>

#include "engine/audit/dependencies.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/text.hpp"

namespace korvane {
namespace {

using testing::make_module;

// Keys are lower-case relative paths and values are made-up full paths under /dump. No such files
// are created by these tests; the indexes stand for two dumps by their paths alone.
PathIndex path_index(const std::vector<std::string>& rel_paths) {
    PathIndex index;
    for (const auto& p : rel_paths)
        index.put(to_lower(p), "/dump/" + p);
    return index;
}

// Turns each finding into "module object.method" without sorting, so comparing the lists also
// checks the order and the original spelling.
std::vector<std::string> describe(const Record& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) {
        out.push_back(f["extension_module"].get<std::string>() + " " +
                      f["object"].get<std::string>() + "." + f["method"].get<std::string>());
    }
    return out;
}

// BEFORE knows Старый (flat name), Удалённый and Module; AFTER keeps Общий and
// a Module.bsl of another folder.
const PathIndex kBefore = path_index({
    "Старый.bsl",
    "CommonModules/Удалённый/Ext/Module.bsl",
    "CommonModules/Общий/Ext/Module.bsl",
    "Catalogs/Товары/Ext/ObjectModule.bsl",
});
// Module is still a known name here because Общий has a Module.bsl, even though the one of
// Удалённый is gone.
const PathIndex kAfter = path_index({
    "CommonModules/Общий/Ext/Module.bsl",
    "Catalogs/Товары/Ext/ObjectModule.bsl",
});

// A call is reported only if its object is known before the update and unknown after it. An object
// unknown to both, such as Запрос, may be an ordinary variable and gives nothing.
TEST(DependencyAnalysis, ReportsCallsOfVanishedObjects) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;  // "object.method" as written
    };
    // Names are compared without regard to case, and a repeated object and method pair is reported
    // once in its first spelling. In a chain only the last pair counts: Старый.Свойство.Метод() is
    // the call Свойство.Метод, so it gives nothing, while Х.Старый.Ок() gives Старый.Ок. Comments
    // and strings are searched as well, and the table fixes that.
    const std::vector<Case> cases = {
        {"known to BEFORE only", "Старый.Сделать();", {"Старый.Сделать"}},
        {"known to both", "Общий.Сделать(); ObjectModule.Записать();", {}},
        {"known to neither", "Прочий.Сделать(); Запрос.Выполнить();", {}},
        {"repeated call, first spelling kept",
         "СТАРЫЙ.сделать();\nСтарый.Сделать();\nстарый . СДЕЛАТЬ (1);",
         {"СТАРЫЙ.сделать"}},
        {"two methods of one object",
         "Старый.А(); Старый.Б(); Старый.а();",
         {"Старый.А", "Старый.Б"}},
        {"commented call and call in a string",
         "// Старый.ИзКомментария();\nС = \"Старый.ИзСтроки()\";",
         {"Старый.ИзКомментария", "Старый.ИзСтроки"}},
        {"call spanning lines", "Старый\n\t.\n\tМногострочный\n\t(\n);", {"Старый.Многострочный"}},
        {"chain: only the pair before the parenthesis",
         "Старый.Свойство.Метод(); Х.Старый.Ок();",
         {"Старый.Ок"}},
        {"property access is no call", "А = Старый.Свойство;", {}},
        {"object part of a longer identifier", "НеСтарый.Метод(); Старый2.Метод();", {}},
        {"Module.bsl name still present AFTER", "Module.Сделать();", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModuleMap ext = [&] {
            ModuleMap m;
            m.put("ext/module.bsl", make_module("Ext/Module.bsl", c.text));
            return m;
        }();
        std::vector<std::string> expected;
        for (const auto& e : c.expected)
            expected.push_back("Ext/Module.bsl " + e);
        EXPECT_EQ(describe(analyze_dependencies(ext, kBefore, kAfter)), expected);
    }
}

TEST(DependencyAnalysis, FindingLayoutAndModuleOrder) {
    ModuleMap ext;
    // Map order, not path order, decides.
    ext.put("zeta/ext/module.bsl", make_module("Zeta/Ext/Module.bsl", "Старый.А();"));
    // The repeated Старый.А is reported once here although Zeta has it too, so repeats are dropped
    // within one module and not across modules. Inside a module the findings follow the order of
    // the calls.
    ext.put("alpha/ext/module.bsl",
            make_module("Alpha/Ext/Module.bsl", "Module.Б(); Старый.А(); Старый.А();"));
    // Module.bsl vanishes AFTER: a call on "Module" is now broken.
    const PathIndex after = path_index({"Catalogs/Товары/Ext/ObjectModule.bsl"});
    const Record findings = analyze_dependencies(ext, kBefore, after);
    EXPECT_EQ(describe(findings), (std::vector<std::string>{"Zeta/Ext/Module.bsl Старый.А",
                                                            "Alpha/Ext/Module.bsl Module.Б",
                                                            "Alpha/Ext/Module.bsl Старый.А"}));
    // Stops the test before findings[0] is read from an empty list.
    ASSERT_FALSE(findings.empty());
    // Collects the keys in stored order, so moving a field in the finding fails the test even when
    // its value is right.
    std::vector<std::string> keys;
    for (const auto& item : findings[0].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "severity", "extension_module", "object",
                                              "method", "message"}));
    EXPECT_EQ(findings[0]["type"], "dependency");
    EXPECT_EQ(findings[0]["severity"], "HIGH");
    EXPECT_EQ(findings[0]["message"],
              "Вызванный модуль/объект присутствовал ДО обновления и не найден ПОСЛЕ обновления.");

    EXPECT_TRUE(analyze_dependencies(ModuleMap{}, kBefore, after).empty());
}

TEST(FindCalls, SameMatchesAsTheExpression) {
    // The start position is part of each entry, so a match with the right names in the wrong place
    // is also noticed: "А.Б(" gives "0:А.Б".
    auto spans = [](const std::vector<Match>& matches) {
        std::vector<std::string> out;
        for (const auto& m : matches) {
            out.push_back(std::to_string(m.start()) + ":" + m.str(1) + "." + m.str(2));
        }
        return out;
    };
    const std::vector<std::string> fixed = {
        "",
        "А.Б(",
        "А.Б",
        ".Б(",
        "А.(",
        "a . b\n\t(x); c.d.e(); f.g(h.i());",
        "x\xC2\xA0.\xE2\x80\xA8y\xC2\xA0(",  // no-break space and line separator
        "\xC3\xA9t\xC3\xA9.Run(",            // é is no identifier character
        "\xE2\x84\xAA.\xC5\xBF(",            // Kelvin sign and long s
        "Стр = \"Объект.Метод()\"; // Модуль.Вызов(",
        "1А.Б( _.x( Ё.ё(",
    };
    for (const auto& text : fixed) {
        EXPECT_EQ(spans(find_calls(text)), spans(kCallRe().find_all(text))) << text;
    }
    // The dot is listed three times and the opening parenthesis twice among 23 entries, which
    // makes complete calls more frequent in the random texts. The rest mixes letters, kinds of
    // white space and characters at the edge of what an identifier may hold.
    const std::vector<std::string> alphabet = {
        "А",        "я", "Ё",   "a", "Z", "_", "1", " ", "\n",       "\t",
        "\xC2\xA0", ".", ".",   ".", "(", "(", ")", ";", "\xC3\xA9", "\xE2\x84\xAA",
        "\"",       "/", "\x1C"};
    // The seed is fixed and std::mt19937 is defined by the standard, so every run tries the same
    // texts and a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // From 0 to 39 entries, so empty texts occur too; the length in bytes is larger, as many
        // entries take two or three.
        const int length = static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i)
            text += alphabet[rng() % alphabet.size()];
        // Stops at the first difference, which is enough to look into and avoids thousands of
        // further reports.
        ASSERT_EQ(spans(find_calls(text)), spans(kCallRe().find_all(text))) << text;
    }
}

// Speed is measured by the audit benchmark; here only the result of a large scan.
TEST(DependencyAnalysis, ScansThreeHundredModulesCompletely) {
    // BEFORE: 6000 modules, 50 flat objects that vanish AFTER.
    std::vector<std::string> before_paths, after_paths;
    for (int i = 0; i < 3000; ++i) {
        const std::string p = "CommonModules/Модуль" + std::to_string(i) + "/Ext/Module.bsl";
        before_paths.push_back(p);
        after_paths.push_back(p);
        before_paths.push_back("Catalogs/Справочник" + std::to_string(i) + "/Ext/ObjectModule.bsl");
    }
    for (int i = 0; i < 50; ++i)
        before_paths.push_back("Удалённый" + std::to_string(i) + ".bsl");
    const PathIndex before = path_index(before_paths);
    const PathIndex after = path_index(after_paths);
    // 400 lines per module, every line a call and half of them broken.
    std::string text;
    for (int line = 0; line < 400; ++line) {
        const std::string object =
            (line % 2 ? "ОбщийМодуль" : "Удалённый") + std::to_string(line % 100 / 2);
        text += "\tРезультат = " + object + ".Вычислить(Параметры, Структура.Свойство);  // к\n";
    }
    ModuleMap ext;
    for (int i = 0; i < 300; ++i) {
        const std::string rel = "CommonModules/Расш" + std::to_string(i) + "/Ext/Module.bsl";
        ext.put(to_lower(rel), make_module(rel, text));
    }
    const Record findings = analyze_dependencies(ext, before, after);
    // Each module has 200 calls on vanished objects, but they name 50 different ones four times
    // each. With repeats dropped that leaves 50 per module, 15000 in all.
    EXPECT_EQ(findings.size(), 300u * 50u);
}

}  // namespace
}  // namespace korvane
