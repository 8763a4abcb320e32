// The audit and the repair, end to end on a small update, of interceptions
// whose typical method changed only in comments and white space, and of
// &Вместо methods that still run the typical method through ПродолжитьВызов.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/bsl/bsl.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/prepare.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using korvane::testing::read_file_bytes;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

// The module has the same relative path in the three dumps and in the fixed copy; that path ties
// the interceptors to the typical methods.
const char* const kModule = "CommonModules/Расчеты/Ext/Module.bsl";

// Six typical methods, each the base of one kind of change. Частичная has three plain steps
// because its interceptor repeats them, which gives the merge something to align. The string with
// "//" in Косметика would look like a comment to a reader that ignores quotes.
const char* const kBefore =
    "Процедура Косметика(Параметр) Экспорт\n"
    "\t// Считает итог.\n"
    "\tИтог = Параметр + 1;\n"
    "\tСообщить(\"Итог // не комментарий\");\n"
    "КонецПроцедуры\n\n"
    "Процедура СтрокаИзменилась(Параметр) Экспорт\n"
    "\tСообщить(\"Было\");\n"
    "КонецПроцедуры\n\n"
    "Процедура Обертка(Первый, Второй = 0) Экспорт\n"
    "\tШаг1 = Первый;\n"
    "\tШаг2 = Второй;\n"
    "КонецПроцедуры\n\n"
    "Процедура НовыйПараметр(Первый) Экспорт\n"
    "\tШаг1 = Первый;\n"
    "КонецПроцедуры\n\n"
    "Процедура Частичная(Параметр) Экспорт\n"
    "\tШаг1 = Параметр;\n"
    "\tШаг2 = 2;\n"
    "\tШаг3 = 3;\n"
    "КонецПроцедуры\n\n"
    "Процедура Замена() Экспорт\n"
    "\tА = 1;\n"
    "КонецПроцедуры\n";

// Косметика: comments (one now after the declaration), indentation and a
// blank line; the string that holds "//" is the same. Every other method
// changed its code.
const char* const kAfter =
    "Процедура Косметика(Параметр) Экспорт // обновлено\n"
    "\t// Считает итоговую сумму.\n\n"
    "\t\tИтог  =  Параметр + 1;\n"
    "\tСообщить(\"Итог // не комментарий\");\n"
    "КонецПроцедуры\n\n"
    "Процедура СтрокаИзменилась(Параметр) Экспорт\n"
    "\tСообщить(\"Стало\");\n"
    "КонецПроцедуры\n\n"
    "Процедура Обертка(Первый, Второй = 0) Экспорт\n"
    "\tШаг1 = Первый;\n"
    "\tШаг2 = Второй;\n"
    "\tШаг3 = Первый + Второй;\n"
    "КонецПроцедуры\n\n"
    "Процедура НовыйПараметр(Первый, Второй) Экспорт\n"
    "\tШаг1 = Первый + Второй;\n"
    "КонецПроцедуры\n\n"
    "Процедура Частичная(Параметр) Экспорт\n"
    "\tШаг1 = Параметр;\n"
    "\tШаг2 = 2;\n"
    "\tШаг3 = 3;\n"
    "\tШаг4 = 4;\n"
    "КонецПроцедуры\n\n"
    "Процедура Замена() Экспорт\n"
    "\tА = 2;\n"
    "КонецПроцедуры\n";

// Eight interceptors: three on Косметика, to show that one cosmetic change is judged by the kind
// of interception, and one on each other method. Расш_Обертка calls the typical method on its
// single path, Расш_Частичная only inside Если. Расш_Замена names ПродолжитьВызов in a comment, in
// a string and as a method of an object; none of these runs the typical method, so it must count
// as a plain replacement.
const char* const kExtension =
    "&Перед(\"Косметика\")\n"
    "Процедура Расш_ПередКосметика(Параметр)\n"
    "\tРасш_Журнал = 1;\n"
    "КонецПроцедуры\n\n"
    "&Вместо(\"Косметика\")\n"
    "Процедура Расш_ВместоКосметика(Параметр)\n"
    "\tРасш_Итог = Параметр;\n"
    "КонецПроцедуры\n\n"
    "&ИзменениеИКонтроль(\"Косметика\")\n"
    "Процедура Расш_КонтрольКосметика(Параметр) Экспорт\n"
    "\t// Считает итог.\n"
    "\tИтог = Параметр + 1;\n"
    "\tСообщить(\"Итог // не комментарий\");\n"
    "КонецПроцедуры\n\n"
    "&После(\"СтрокаИзменилась\")\n"
    "Процедура Расш_ПослеСтроки(Параметр)\n"
    "\tРасш_Журнал = 2;\n"
    "КонецПроцедуры\n\n"
    "&Вместо(\"Обертка\")\n"
    "Процедура Расш_Обертка(Первый, Второй = 0)\n"
    "\tРасш_До = 1;\n"
    "\tПродолжитьВызов(Первый, Второй);\n"
    "\tРасш_После = 2;\n"
    "КонецПроцедуры\n\n"
    "&Вместо(\"НовыйПараметр\")\n"
    "Процедура Расш_НовыйПараметр(Первый)\n"
    "\tПродолжитьВызов(Первый);\n"
    "КонецПроцедуры\n\n"
    "&Вместо(\"Частичная\")\n"
    "Процедура Расш_Частичная(Параметр)\n"
    "\tЕсли Параметр = 0 Тогда\n"
    "\t\tПродолжитьВызов(Параметр);\n"
    "\tКонецЕсли;\n"
    "\tШаг1 = Параметр;\n"
    "\tШаг2 = 2;\n"
    "\tШаг3 = 3;\n"
    "КонецПроцедуры\n\n"
    "&Вместо(\"Замена\")\n"
    "Процедура Расш_Замена()\n"
    "\t// ПродолжитьВызов();\n"
    "\tТекст = \"ПродолжитьВызов()\";\n"
    "\tОбъект.ПродолжитьВызов();\n"
    "КонецПроцедуры\n";

// Writes a dump with two files: a Configuration.xml that gives just a name, and the one module.
// The extension gets the same description as the two configurations, so the dumps differ in their
// module text alone.
void write_dump(const fs::path& root, const std::string& module_text) {
    write_file_bytes(root / "Configuration.xml",
                     "<MetaDataObject><Configuration><Properties><Name>Конфигурация</Name>"
                     "</Properties></Configuration></MetaDataObject>\n");
    // kModule is UTF-8 text with Cyrillic letters, so it goes through path_from_text instead of
    // straight into a path.
    write_file_bytes(root / path_from_text(kModule), module_text);
}

// Runs the whole preparation once for each test and indexes its results by the name of the
// extension method. The tests look at two halves of the same bundle: the findings of the audit and
// the items of the repair.
class InterceptionKinds : public ::testing::Test {
  protected:
    void SetUp() override {
        write_dump(tmp / "before", kBefore);
        write_dump(tmp / "after", kAfter);
        write_dump(tmp / "extension", kExtension);
        bundle = prepare_repairs(tmp / "before", tmp / "after", tmp / "extension", tmp / "out",
                                 std::nullopt, {}, 2);
        // The names of the interceptors in kExtension are all different, so no finding overwrites
        // another and the size of the map can stand for the number of findings.
        for (const Record& f : bundle["audit"]["findings"])
            findings[f["extension_method"].get<std::string>()] = f;
        for (const Record& item : bundle["repair"]["items"])
            items[item["extension_method"].get<std::string>()] = item;
    }
    TempDir tmp;
    Record bundle;
    std::map<std::string, Record> findings, items;
};

// Each row gives the verdict for one interceptor. The same cosmetic change is INFO for &Перед and
// &Вместо but CRITICAL for &ИзменениеИКонтроль, whose body repeats the typical text and has to
// follow it even in comments.
TEST_F(InterceptionKinds, FindingsSayWhatTheChangeMeans) {
    struct Case {
        const char* method;
        const char* severity;
        const char* code;
        const char* group;
        std::string message;
    };
    // Shared by two rows: the plain replacement has exactly this message, the partial one adds a
    // sentence about the paths that skip the call.
    const std::string instead_message =
        "Метод основной конфигурации изменился, а расширение использует &Вместо. Новая "
        "типовая логика может быть перекрыта.";
    const std::string cosmetic = "Типовой метод изменился только в комментариях и пробелах.";
    const Case cases[] = {
        {"Расш_ПередКосметика", "INFO", "BASE_CHANGED_COSMETIC", "OK", cosmetic},
        {"Расш_ВместоКосметика", "INFO", "BASE_CHANGED_COSMETIC", "OK", cosmetic},
        {"Расш_КонтрольКосметика", "CRITICAL", "BASE_CHANGED", "MUST_FIX",
         "Метод основной конфигурации изменился под &ИзменениеИКонтроль; требуется адаптация "
         "расширения."},
        {"Расш_ПослеСтроки", "REVIEW", "BASE_CHANGED", "REVIEW",
         "Перехватываемый типовой метод изменился. Расширение, вероятно, применится, но нужно "
         "проверить смысл изменений."},
        {"Расш_Обертка", "REVIEW", "BASE_CHANGED", "REVIEW",
         "&Вместо вызывает ПродолжитьВызов: типовой метод по-прежнему выполняется; проверьте "
         "смысл изменений."},
        {"Расш_НовыйПараметр", "CRITICAL", "CONTINUE_CALL_ARGUMENTS_MISMATCH", "MUST_FIX",
         "&Вместо вызывает ПродолжитьВызов с числом аргументов 1, а типовой метод ПОСЛЕ "
         "принимает ровно 2: платформа выдаст ошибку при каждом вызове. Сигнатура изменилась "
         "(добавлены параметры: Второй)."},
        {"Расш_Частичная", "HIGH", "BASE_CHANGED", "MUST_FIX",
         instead_message +
             " ПродолжитьВызов выполняется не на всех путях: часть вызовов заменяет типовой "
             "метод."},
        {"Расш_Замена", "HIGH", "BASE_CHANGED", "MUST_FIX", instead_message},
    };
    // Stops the test on a lost or extra finding. The lookup below uses operator[], which would
    // quietly add an empty record for a name that is not there.
    ASSERT_EQ(findings.size(), std::size(cases));
    for (const auto& c : cases) {
        const Record& f = findings[c.method];
        EXPECT_EQ(f["severity"], c.severity) << c.method;
        EXPECT_EQ(f["diagnostic_code"], c.code) << c.method;
        EXPECT_EQ(f["action_group"], c.group) << c.method;
        // The group is stored twice, in the finding and in its `human` part, and the two must
        // agree.
        EXPECT_EQ(f["human"]["group"], c.group) << c.method;
        EXPECT_EQ(f["message"], c.message) << c.method;
        // A cosmetic change is still a change: the flag is set and the diff is kept for every row,
        // and only the severity and the code tell it apart.
        EXPECT_EQ(f["base_changed"], true) << c.method;
        EXPECT_FALSE(f["diff"].get<std::string>().empty()) << c.method;
    }
    // A comment after the declaration is no change of the signature.
    EXPECT_EQ(findings["Расш_ПередКосметика"]["signature_changed"], false);
    EXPECT_EQ(findings["Расш_ПередКосметика"]["human"]["what_happened"], cosmetic);
    EXPECT_EQ(findings["Расш_Обертка"]["human"]["what_happened"],
              "Типовой метод изменился, а &Вместо вызывает его через ПродолжитьВызов.");
    // The refused call outranks the changed declaration that causes it.
    EXPECT_EQ(findings["Расш_НовыйПараметр"]["signature_changed"], true);
    EXPECT_EQ(findings["Расш_НовыйПараметр"]["human"]["what_happened"],
              "Число аргументов ПродолжитьВызов не подходит к параметрам нового типового метода.");

    // The eight findings fall into 2 + 2 + 4. The two cosmetic ones are ok; the &После and the
    // full wrapper are for review; the control copy, the wrong argument count, the partial
    // replacement and the plain one must be fixed.
    const Record& summary = bundle["audit"]["adaptation_plan"]["summary"];
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["review"], 2);
    EXPECT_EQ(summary["must_fix"], 4);
}

// Follows the same interceptors into the repair. A method that needs no new body must get a status
// and a message but no merge result, and its text in the copy must stay as it was.
TEST_F(InterceptionKinds, RepairLeavesCosmeticAndWrappersAlone) {
    struct Case {
        const char* method;
        const char* status;
        std::string message;
    };
    const Case cases[] = {
        {"Расш_ПередКосметика", "NO_CHANGE",
         "Типовой метод изменился только в комментариях и пробелах; исправление не требуется."},
        {"Расш_ВместоКосметика", "NO_CHANGE",
         "Типовой метод изменился только в комментариях и пробелах; исправление не требуется."},
        {"Расш_Обертка", "REVIEW_ONLY",
         "&Вместо вызывает ПродолжитьВызов: типовой метод по-прежнему выполняется, автоматическая "
         "замена тела не нужна; проверьте смысл изменений."},
        {"Расш_НовыйПараметр", "MANUAL_REQUIRED",
         "&Вместо вызывает ПродолжитьВызов с числом аргументов 1, а типовой метод ПОСЛЕ "
         "принимает ровно 2: платформа выдаст ошибку при каждом вызове. Исправьте метод "
         "расширения вручную."},
    };
    for (const auto& c : cases) {
        const Record& item = items[c.method];
        EXPECT_EQ(item["status"], c.status) << c.method;
        EXPECT_EQ(item["message"], c.message) << c.method;
        // Missing fields, not empty ones, show that the item carries no outcome of a merge: no
        // proposal, no similarity and no patch.
        EXPECT_FALSE(item.contains("proposal")) << c.method;
        EXPECT_FALSE(item.contains("similarity")) << c.method;
        EXPECT_FALSE(item.contains("patch_diff")) << c.method;
    }
    // &ИзменениеИКонтроль takes the new comments; the partial replacement and
    // the plain one keep the merge and the similarity rule.
    const std::string controlled = items["Расш_КонтрольКосметика"]["status"].get<std::string>();
    // Both outcomes are accepted, since the test asks only that the cosmetic change is taken up
    // and not how sure the merge is. The status is printed when it is neither.
    EXPECT_TRUE(controlled == "AUTO_FIXED" || controlled == "PROPOSAL_READY") << controlled;
    // The body repeats Шаг1 to Шаг3 of the typical method in order, so the new Шаг4 has a clear
    // place after them and the merge needs no decision by the user.
    EXPECT_EQ(items["Расш_Частичная"]["status"], "AUTO_FIXED");
    // The body shares no statement with the typical А = 1, so the similarity rule stops the merge
    // and the start of the message says so.
    EXPECT_EQ(items["Расш_Замена"]["status"], "MANUAL_REQUIRED");
    EXPECT_TRUE(items["Расш_Замена"]["message"].get<std::string>().starts_with(
        "Метод расширения слишком сильно отличается"));

    const Record& counts = bundle["repair"]["summary"];
    EXPECT_EQ(counts["NO_CHANGE"], 2);
    EXPECT_EQ(counts["REVIEW_ONLY"], 2);  // the wrapper and the &После

    // Only the two merged methods were rewritten in the copy.
    const std::string copy =
        decode_text(read_file_bytes(tmp / "out" / "fixed-extension" / path_from_text(kModule)));
    // Pieces of three interceptors that must survive unchanged: the body of the full wrapper, the
    // line of the cosmetic &Вместо, and the call with one argument. The last one stays although it
    // no longer fits, because its repair is left to the user.
    for (const char* kept : {"Процедура Расш_Обертка(Первый, Второй = 0)\n\tРасш_До = 1;\n"
                             "\tПродолжитьВызов(Первый, Второй);\n\tРасш_После = 2;\n",
                             "\tРасш_Итог = Параметр;\n", "\tПродолжитьВызов(Первый);\n"})
        EXPECT_TRUE(testing::contains(copy, kept)) << kept;
    // In the extension Шаг3 = 3 occurs only in Расш_Частичная, so these two neighbouring lines
    // prove that the new step was merged there and directly after the old ones.
    EXPECT_TRUE(testing::contains(copy, "\tШаг3 = 3;\n\tШаг4 = 4;\n"));
}

}  // namespace
}  // namespace korvane
