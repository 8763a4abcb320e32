/*
 * Runs the hook analysis over small in-memory modules and checks the findings it returns, then
 * checks the text diff that those findings carry. Each analysis takes three module maps, typical
 * BEFORE, typical AFTER and the extension, and pairs the modules by path and the methods by the
 * name in the annotation. The first test walks through the outcomes of that pairing, and the next
 * ones fix the record layout, the order of findings and the diff of a vanished method. The last
 * two call the diff function directly for its ranges, hunks, length limit and treatment of often
 * repeated lines.
 */
#include <gtest/gtest.h>

#include "tests/test_support.hpp"

#include <optional>
#include <string>
#include <vector>

#include "engine/audit/hooks.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/text.hpp"

namespace korvane {
namespace {

using testing::make_module;
using testing::module_map;

// Every line gets a line break, the last one too. The diff does not count an empty line after it,
// so n = 200 is 200 lines there.
std::string repeat_lines(const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += line + "\n";
    return out;
}

// The typical modules and the extension module share this path in most tests, since the path is
// what links them.
const char* const kPath = "CommonModules/ОбщегоНазначения/Ext/Module.bsl";

const char* const kTargetV1 =
    "Процедура Провести(Параметры) Экспорт\n"
    "\tА = 1;\n"
    "\tБ = 2;\n"
    "КонецПроцедуры\n";
// Differs from the first version in its third line only, so the diff between the two has one
// removed and one added line.
const char* const kTargetV2 =
    "Процедура Провести(Параметры) Экспорт\n"
    "\tА = 1;\n"
    "\tБ = 3;\n"
    "КонецПроцедуры\n";
// Has no method Провести. It stands for a module that is present while the target is missing from
// it, which is a different outcome from a missing module.
const char* const kOther =
    "Процедура Прочее()\n"
    "КонецПроцедуры\n";

std::string extension_text(const std::string& annotation, const std::string& target) {
    return "&" + annotation + "(\"" + target + "\")\n" + "Процедура Расш_" + target +
           "(Параметры)\n"
           "\tСообщить(1);\n"
           "КонецПроцедуры\n";
}

TEST(HookAnalysis, CaseTable) {
    const std::string nochange = "Перехватываемый метод основной конфигурации не изменился.";
    const std::string changed_review =
        "Перехватываемый типовой метод изменился. Расширение, вероятно, применится, но нужно "
        "проверить смысл изменений.";
    struct Case {
        const char* name;
        // An empty optional leaves the module out of that dump altogether.
        std::optional<std::string> before, after;
        std::string annotation;
        const char* severity;
        const char* code;
        const char* group;
        // Has three states: null when there was no pair of methods to compare (rows 1 to 6), false
        // for equal methods, true for a changed or vanished one. A plain bool could not tell null
        // from false.
        Record base_changed;
        bool has_diff;
        std::string message;
    };
    // The annotation affects the result only once both methods exist and differ, in the rows
    // numbered 9. There &ИзменениеИКонтроль gives CRITICAL, &Вместо gives HIGH, and &Перед and
    // &После give REVIEW. Spaces at line ends and CR LF breaks do not count as a difference, so
    // such a row stays OK.
    const std::vector<Case> cases = {
        {"1 neither module", std::nullopt, std::nullopt, "Перед", "WARNING",
         "MODULE_NOT_FOUND_BOTH", "CLARIFY", nullptr, false,
         "Соответствующий типовой модуль не найден ни в конфигурации ДО, ни в конфигурации "
         "ПОСЛЕ. Возможен собственный объект или зависимость от другого расширения."},
        {"2 module only after, with target", std::nullopt, std::string(kTargetV1), "После",
         "REVIEW", "TARGET_ADDED_AFTER_UPDATE", "CLARIFY", nullptr, false,
         "Целевого метода не было ДО, но он найден ПОСЛЕ обновления."},
        {"3 module only after, no target", std::nullopt, std::string(kOther), "После", "WARNING",
         "MODULE_ADDED_AFTER_UPDATE", "CLARIFY", nullptr, false,
         "Соответствующий модуль появился ПОСЛЕ обновления, но целевой метод в нём не найден."},
        {"4 module only before", std::string(kTargetV1), std::nullopt, "Вместо", "CRITICAL",
         "MODULE_REMOVED_AFTER_UPDATE", "MUST_FIX", nullptr, false,
         "Соответствующий модуль удалён или перемещён в конфигурации ПОСЛЕ обновления."},
        {"5 method only after", std::string(kOther), std::string(kTargetV1), "Перед", "REVIEW",
         "TARGET_ADDED_AFTER_UPDATE", "CLARIFY", nullptr, false,
         "Перехватываемого метода не было ДО, но он появился ПОСЛЕ обновления."},
        {"6 method in neither", std::string(kOther), std::string(kOther), "Перед", "WARNING",
         "TARGET_NOT_FOUND_BOTH", "CLARIFY", nullptr, false,
         "Перехватываемый метод не найден ни в модуле ДО, ни в модуле ПОСЛЕ. Проверьте "
         "зависимость от другого расширения или имя метода."},
        {"7 method vanished", std::string(kTargetV1), std::string(kOther), "Перед", "CRITICAL",
         "TARGET_REMOVED_AFTER_UPDATE", "MUST_FIX", true, true,
         "Перехватываемый метод существовал ДО и отсутствует ПОСЛЕ обновления."},
        {"8 unchanged, ИзменениеИКонтроль", std::string(kTargetV1), std::string(kTargetV1),
         "ИзменениеИКонтроль", "OK", "NO_CHANGE", "OK", false, false, nochange},
        {"8 unchanged, Вместо", std::string(kTargetV1), std::string(kTargetV1), "Вместо", "OK",
         "NO_CHANGE", "OK", false, false, nochange},
        {"8 only trailing spaces and CR LF differ", std::string(kTargetV1),
         "Процедура Провести(Параметры) Экспорт   \r\n\tА = 1;\t\r\n\tБ = 2;\r\nКонецПроцедуры\r\n",
         "После", "OK", "NO_CHANGE", "OK", false, false, nochange},
        {"9 ИзменениеИКонтроль", std::string(kTargetV1), std::string(kTargetV2),
         "ИзменениеИКонтроль", "CRITICAL", "BASE_CHANGED", "MUST_FIX", true, true,
         "Метод основной конфигурации изменился под &ИзменениеИКонтроль; требуется адаптация "
         "расширения."},
        {"9 Вместо", std::string(kTargetV1), std::string(kTargetV2), "Вместо", "HIGH",
         "BASE_CHANGED", "MUST_FIX", true, true,
         "Метод основной конфигурации изменился, а расширение использует &Вместо. Новая типовая "
         "логика может быть перекрыта."},
        {"9 После", std::string(kTargetV1), std::string(kTargetV2), "После", "REVIEW",
         "BASE_CHANGED", "REVIEW", true, true, changed_review},
        {"9 перед, lower case", std::string(kTargetV1), std::string(kTargetV2), "перед", "REVIEW",
         "BASE_CHANGED", "REVIEW", true, true, changed_review},
        {"9 ВМЕСТО, upper case", std::string(kTargetV1), std::string(kTargetV2), "ВМЕСТО", "HIGH",
         "BASE_CHANGED", "MUST_FIX", true, true,
         "Метод основной конфигурации изменился, а расширение использует &Вместо. Новая типовая "
         "логика может быть перекрыта."},
    };
    for (const auto& c : cases) {
        // Names the row in the failure text of every check in the loop body.
        SCOPED_TRACE(c.name);
        std::vector<ModuleInfo> olds, news;
        // With no text nothing is added, so the analysis gets an empty map for that side.
        if (c.before) olds.push_back(make_module(kPath, *c.before));
        if (c.after) news.push_back(make_module(kPath, *c.after));
        const ModuleMap ext =
            module_map({make_module(kPath, extension_text(c.annotation, "Провести"))});
        const Record findings = analyze_extension_hooks(module_map(olds), module_map(news), ext);
        // An ASSERT, because the next line reads element 0. When it fails the whole test ends, and
        // the remaining rows are not run.
        ASSERT_EQ(findings.size(), 1u);
        const Record& f = findings[0];
        // The annotation comes back in the letter case of the extension, for example "перед", even
        // though it is matched without regard to case.
        EXPECT_EQ(f["annotation"], c.annotation);
        EXPECT_EQ(f["severity"], c.severity);
        EXPECT_EQ(f["diagnostic_code"], c.code);
        EXPECT_EQ(f["action_group"], c.group);
        EXPECT_EQ(f["base_changed"], c.base_changed);
        EXPECT_EQ(f["message"], c.message);
        // The diff is a string in every row, empty when there is nothing to show; reading it as a
        // string would fail on null.
        EXPECT_EQ(!f["diff"].get<std::string>().empty(), c.has_diff);
        // Both branches are wrapped in Record so that the conditional has a single type, a path or
        // null. The path depends on the module alone: in row 6 the target is missing, yet both
        // paths are filled.
        EXPECT_EQ(f["old_base_module"], c.before ? Record(kPath) : Record(nullptr));
        EXPECT_EQ(f["new_base_module"], c.after ? Record(kPath) : Record(nullptr));
        EXPECT_EQ(f["human"]["group"], c.group);
    }
}

TEST(HookAnalysis, FindingRecordLayout) {
    // The typical dumps store the module in another letter case than the
    // extension, and the annotation names the target in yet another case.
    const std::string typical_path = "commonmodules/общегоназначения/ext/module.bsl";
    const std::string ext_text =
        "// заголовок\n"
        "&ИзменениеИКонтроль(\"ПРОВЕСТИ\")\n"
        "&НаСервере\n"
        "Процедура Расш_Провести(Параметры)\n"
        "\tА = 1;\n"
        "#Вставить\n"
        "\tБ = 5;\n"
        "#КонецВставить\n"
        "#Удалить\n"
        "\tБ = 2;\n"
        "#КонецУдалить\n"
        "КонецПроцедуры\n";
    const Record findings =
        analyze_extension_hooks(module_map({make_module(typical_path, kTargetV1)}),
                                module_map({make_module(typical_path, kTargetV2)}),
                                module_map({make_module(kPath, ext_text)}));
    ASSERT_EQ(findings.size(), 1u);
    const Record& f = findings[0];
    std::vector<std::string> keys;
    for (const auto& item : f.items())
        keys.push_back(item.key());
    // The vectors are compared in order, so moving a key in the record fails the test just as
    // adding or dropping one does.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "type", "severity", "annotation", "extension_module", "extension_method",
                        "target_method", "extension_method_lines", "has_insert_delete_directives",
                        "directives", "old_base_module", "new_base_module", "base_changed",
                        "message", "diff", "diagnostic_code", "action_group", "human"}));
    EXPECT_EQ(f["type"], "hook");
    EXPECT_EQ(f["severity"], "CRITICAL");
    // Each path keeps the spelling of its own source: this one that of the extension, the two base
    // modules that of the typical dumps.
    EXPECT_EQ(f["extension_module"], kPath);
    EXPECT_EQ(f["extension_method"], "Расш_Провести");
    // The name as the annotation writes it, not as the typical module declares it.
    EXPECT_EQ(f["target_method"], "ПРОВЕСТИ");
    EXPECT_EQ(f["extension_method_lines"], Record::array({4, 12}));
    EXPECT_EQ(f["has_insert_delete_directives"], true);
    // The directives are listed in text order, closing ones included, without the leading "#".
    EXPECT_EQ(f["directives"],
              Record::array({"Вставить", "КонецВставить", "Удалить", "КонецУдалить"}));
    EXPECT_EQ(f["old_base_module"], typical_path);
    EXPECT_EQ(f["new_base_module"], typical_path);
    // Both methods have four lines, so the three unchanged lines all fit in as context. The text
    // ends without a line break.
    EXPECT_EQ(f["diff"],
              "--- before\n+++ after\n@@ -1,4 +1,4 @@\n Процедура Провести(Параметры) Экспорт\n"
              " \tА = 1;\n-\tБ = 2;\n+\tБ = 3;\n КонецПроцедуры");
    EXPECT_TRUE(f["human"].is_object());
}

TEST(HookAnalysis, FindingOrderAndAnnotationCount) {
    // Holds all three targets named below, so every hook finds its method and the findings differ
    // only in their order.
    const std::string typical =
        std::string(kTargetV1) + "Процедура Записать()\nКонецПроцедуры\n" + kOther;
    // Plain byte order would put "Beta" and "Zeta" before "alpha".
    const std::string two_annotations =
        "&Перед(\"Провести\")\n&После(\"Записать\")\n"
        "Процедура Обе()\nКонецПроцедуры\n"
        "Процедура Прочее()\nКонецПроцедуры\n"
        "&Вместо(\"Прочее\")\nПроцедура Третья()\nКонецПроцедуры\n";
    // The modules are listed in neither the expected order nor byte order, so the expected order
    // cannot come from the input by chance.
    const ModuleMap ext = module_map({
        make_module("Zeta/Ext/Module.bsl", extension_text("Перед", "Провести")),
        make_module("alpha/Ext/Module.bsl", two_annotations),
        make_module("Beta/Ext/Module.bsl", extension_text("После", "Записать")),
    });
    const ModuleMap typical_map = module_map({make_module("Zeta/Ext/Module.bsl", typical),
                                              make_module("alpha/Ext/Module.bsl", typical),
                                              make_module("Beta/Ext/Module.bsl", typical)});
    // The same map serves as BEFORE and AFTER, so nothing has changed and each finding is OK.
    const Record findings = analyze_extension_hooks(typical_map, typical_map, ext);
    std::vector<std::string> seen;
    for (const auto& f : findings) {
        seen.push_back(f["extension_module"].get<std::string>() + " " +
                       f["extension_method"].get<std::string>() + " " +
                       f["target_method"].get<std::string>());
        EXPECT_EQ(f["severity"], "OK");
    }
    // "Прочее" of the extension carries no annotation and yields nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"alpha/Ext/Module.bsl Обе Провести",
                                              "alpha/Ext/Module.bsl Обе Записать",
                                              "alpha/Ext/Module.bsl Третья Прочее",
                                              "Beta/Ext/Module.bsl Расш_Записать Записать",
                                              "Zeta/Ext/Module.bsl Расш_Провести Провести"}));
}

TEST(HookAnalysis, VanishedMethodDiffRemovesEveryLine) {
    const std::string before = std::string(kOther) + "\n" + kTargetV1;
    const Record findings = analyze_extension_hooks(
        module_map({make_module(kPath, before)}), module_map({make_module(kPath, kOther)}),
        module_map({make_module(kPath, extension_text("После", "Провести"))}));
    ASSERT_EQ(findings.size(), 1u);
    // Three header lines and the four removed lines of the method make the seven expected.
    const std::vector<std::string> lines = split_lf(findings[0]["diff"].get<std::string>());
    // One hunk: the old range is the whole method (lines 1..4), the new one empty.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "--- before");
    EXPECT_EQ(lines[1], "+++ after");
    EXPECT_EQ(lines[2], "@@ -1,4 +0,0 @@");
    EXPECT_EQ(lines[3], "-Процедура Провести(Параметры) Экспорт");
    EXPECT_EQ(lines[6], "-КонецПроцедуры");
}

TEST(HookDiff, FormatRangesAndTruncation) {
    EXPECT_EQ(unified_diff_of_texts("a\nb\nc", "a\nb\nc"), "");
    EXPECT_EQ(unified_diff_of_texts("", ""), "");
    // Equal texts give an empty diff at any length, even where a line repeats often enough to lose
    // its role as an anchor.
    EXPECT_EQ(unified_diff_of_texts(repeat_lines("x", 250), repeat_lines("x", 250)), "");
    // Line-break style does not count as a change.
    EXPECT_EQ(unified_diff_of_texts("a\r\nb\r\n", "a\nb"), "");
    // A one-line range is written as its start alone.
    EXPECT_EQ(unified_diff_of_texts("x", "y"), "--- before\n+++ after\n@@ -1 +1 @@\n-x\n+y");
    // An empty range is written with length 0 and start 0, as there is no line before it.
    EXPECT_EQ(unified_diff_of_texts("", "new"), "--- before\n+++ after\n@@ -0,0 +1 @@\n+new");

    // Changes 7 unchanged lines apart form two hunks, 6 apart one.
    auto numbered = [](int n, int changed_a, int changed_b) {
        std::string out;
        // Counts from 1, so passing 0 for both changed lines leaves the text unchanged.
        for (int i = 1; i <= n; ++i) {
            out += (i == changed_a || i == changed_b) ? "changed" : "line" + std::to_string(i);
            out += "\n";
        }
        return out;
    };
    auto hunks = [](const std::string& diff) {
        int count = 0;
        for (const auto& line : split_lf(diff))
            count += starts_with(line, "@@") ? 1 : 0;
        return count;
    };
    const std::string base = numbered(20, 0, 0);
    EXPECT_EQ(hunks(unified_diff_of_texts(base, numbered(20, 5, 12))), 1);
    EXPECT_EQ(hunks(unified_diff_of_texts(base, numbered(20, 5, 13))), 2);

    // 200 removed + 200 added + 3 header lines = 403 lines in total.
    const std::string old_text = repeat_lines("old", 200);
    const std::string new_text = repeat_lines("new", 200);
    const std::vector<std::string> cut = split_lf(unified_diff_of_texts(old_text, new_text));
    // The default limit keeps 120 lines and the note is added on top of them. Index 119 is
    // therefore the last diff line kept: 3 header lines and 117 of the 200 removed ones.
    ASSERT_EQ(cut.size(), 121u);
    EXPECT_EQ(cut[119], "-old");
    EXPECT_EQ(cut[120], "... diff truncated; total lines: 403");

    const std::string six = unified_diff_of_texts("a\nb", "a\nc");  // 6 lines
    // A diff exactly as long as the limit is returned whole, without a note.
    EXPECT_EQ(unified_diff_of_texts("a\nb", "a\nc", 6), six);
    // With a limit of 5 the final "+c" is dropped. The note states the full length of 6, not the
    // number of lines left out.
    const std::vector<std::string> five = split_lf(unified_diff_of_texts("a\nb", "a\nc", 5));
    ASSERT_EQ(five.size(), 6u);
    EXPECT_EQ(five[4], "-b");
    EXPECT_EQ(five[5], "... diff truncated; total lines: 6");
}

TEST(HookDiff, PopularLinesAreNoAnchorsInLongTexts) {
    // An AFTER text of 200 lines or more does not anchor on a line repeated more
    // than n/100 + 1 times, so a one-line insertion rewrites the whole text.
    const std::string long_diff =
        unified_diff_of_texts(repeat_lines("x", 200), "y\n" + repeat_lines("x", 200), 1000);
    const std::vector<std::string> lines = split_lf(long_diff);
    // 3 header lines, 200 removed and 201 added. The AFTER text has 201 lines, so the threshold is
    // 201/100 + 1 = 3, and "x" with its 200 repeats is far above it.
    ASSERT_EQ(lines.size(), 404u);
    EXPECT_EQ(lines[2], "@@ -1,200 +1,201 @@");

    // With 151 lines AFTER the rule does not apply. The repeated lines match up again, and only
    // the inserted line with three lines of context remains.
    EXPECT_EQ(unified_diff_of_texts(repeat_lines("x", 150), "y\n" + repeat_lines("x", 150)),
              "--- before\n+++ after\n@@ -1,3 +1,4 @@\n+y\n x\n x\n x");
}

}  // namespace
}  // namespace korvane
