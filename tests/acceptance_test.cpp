/*
 * Checks the comparison of an extension method with its typical method, the wording of the
 * problems it finds, the headline with the failure count and the test that keeps insertion blocks.
 * Most cases pass two method texts to check_change_and_control, then read the AcceptanceResult
 * directly or turn it into a Record for acceptance_problem_text. The comparison starts after each
 * declaration, leaves out inserted blocks, keeps deleted content and stops at the first
 * difference. Line numbers belong to each side's own text, markers and blank lines included, so
 * the two numbers in one result may differ. The tests share only the constant typical text.
 */
#include <gtest/gtest.h>

#include "engine/repair/acceptance.hpp"

namespace korvane {
namespace {

constexpr const char* kTypical =
    "Процедура А(Б, В = 1) Экспорт\n"
    "\tЕсли Б Тогда\n"
    "\t\tВыполнить();\n"
    "\tКонецЕсли;\n"
    "\n"
    "\tЗавершить(В);\n"
    "КонецПроцедуры";

TEST(PlatformAcceptance, ComparesTheTextWithoutInsertionsAndDeletionMarkers) {
    struct Case {
        const char* name;
        const char* extension;
        bool accepted;
        // Empty for accepted cases; otherwise one of the kAcceptance constants.
        const char* problem;
        std::size_t ext_line;      // 0: none
        std::size_t typical_line;  // 0: none
    };
    const std::vector<Case> cases = {
        {"same text under the extension's name",
         "Процедура Расш_А(Б, В = 1)\n\tЕсли Б Тогда\n\t\tВыполнить();\n\tКонецЕсли;\n\n"
         "\tЗавершить(В);\nКонецПроцедуры",
         true, "", 0, 0},
        {"insertion block and other indentation, blank lines dropped",
         "Процедура Расш_А(Б,\n    В = 1)\n#Вставка\n\tСвоё();\n\tЕщё();\n#КонецВставки\n"
         "  Если Б Тогда\n\n\n\t\tВыполнить();\n\tКонецЕсли;\n\tЗавершить(В);\nКонецПроцедуры",
         true, "", 0, 0},
        {"markers followed by comments",
         "Процедура Расш_А(Б, В = 1)\n#Вставка // доработка\n\tСвоё();\n#КонецВставки//конец\n"
         "\tЕсли Б Тогда\n\t\tВыполнить();\n\tКонецЕсли;\n\tЗавершить(В);\nКонецПроцедуры",
         true, "", 0, 0},
        {"a marker word with more after it is an ordinary line",
         "Процедура Расш_А(Б, В = 1)\n#Вставка Своё\n\tЕсли Б Тогда\n\t\tВыполнить();\n"
         "\tКонецЕсли;\n\tЗавершить(В);\nКонецПроцедуры",
         false, kAcceptanceLineDiffers, 2, 2},
        {"deletion keeps its content",
         "Процедура Расш_А(Б, В = 1)\n\tЕсли Б Тогда\n\t#Удаление\n\t\tВыполнить();\n"
         "\t#КонецУдаления\n\tКонецЕсли;\n\tЗавершить(В);\nКонецПроцедуры",
         true, "", 0, 0},
        {"deleted line without markers",
         "Процедура Расш_А(Б, В = 1)\n\tЕсли Б Тогда\n\tКонецЕсли;\n\tЗавершить(В);\n"
         "КонецПроцедуры",
         false, kAcceptanceLineDiffers, 3, 3},
        {"changed line outside the markers",
         "Процедура Расш_А(Б, В = 1)\n#Вставка\n\tСвоё();\n#КонецВставки\n\tЕсли Б Тогда\n"
         "\t\tВыполнить(1);\n\tКонецЕсли;\n\tЗавершить(В);\nКонецПроцедуры",
         false, kAcceptanceLineDiffers, 6, 3},
        {"inserted line without markers at the end",
         "Процедура Расш_А(Б, В = 1)\n\tЕсли Б Тогда\n\t\tВыполнить();\n\tКонецЕсли;\n"
         "\tЗавершить(В);\n\tСвоё();\nКонецПроцедуры",
         false, kAcceptanceExtraLine, 6, 0},
        {"typical line missing at the end",
         "Процедура Расш_А(Б, В = 1)\n\tЕсли Б Тогда\n\t\tВыполнить();\n\tКонецЕсли;\n"
         "КонецПроцедуры",
         false, kAcceptanceMissingLine, 0, 6},
        {"nested markers",
         "Процедура Расш_А(Б, В = 1)\n#Вставка\n#Удаление\n\tЕсли Б Тогда\n#КонецУдаления\n"
         "#КонецВставки\nКонецПроцедуры",
         false, kAcceptanceNestedMarker, 3, 0},
        {"lone closing marker",
         "Процедура Расш_А(Б, В = 1)\n\tЕсли Б Тогда\n#КонецВставки\nКонецПроцедуры", false,
         kAcceptanceUnbalancedMarker, 3, 0},
        {"marker left open",
         "Процедура Расш_А(Б, В = 1)\n#Удаление\n\tЕсли Б Тогда\nКонецПроцедуры", false,
         kAcceptanceUnbalancedMarker, 2, 0},
        {"closing marker of the other kind",
         "Процедура Расш_А(Б, В = 1)\n#Вставка\n\tСвоё();\n#КонецУдаления\nКонецПроцедуры", false,
         kAcceptanceUnbalancedMarker, 4, 0},
        // The declaration is the signature comparison's business: only the
        // body decides here.
        {"old parameter list",
         "Процедура Расш_А(Б)\n\tЕсли Б Тогда\n\t\tВыполнить();\n\tКонецЕсли;\n"
         "\tЗавершить(В);\nКонецПроцедуры",
         true, "", 0, 0},
        {"function instead of procedure",
         "Функция Расш_А(Б, В = 1)\n\tЕсли Б Тогда\n\t\tВыполнить();\n\tКонецЕсли;\n"
         "\tЗавершить(В);\nКонецФункции",
         true, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AcceptanceResult r = check_change_and_control(c.extension, kTypical);
        EXPECT_EQ(r.accepted, c.accepted);
        EXPECT_EQ(r.problem, c.problem);
        // An absent line becomes 0, which cannot clash with a real number because lines are
        // counted from 1.
        EXPECT_EQ(r.extension_line ? r.extension_line->number : 0, c.ext_line);
        EXPECT_EQ(r.typical_line ? r.typical_line->number : 0, c.typical_line);
        const Record record = r.to_record();
        EXPECT_EQ(record["accepted"], c.accepted);
        // The text must be empty exactly when the method is accepted, so a caller can use it as
        // the reason for a refusal.
        EXPECT_EQ(acceptance_problem_text(record).empty(), c.accepted);
    }
}

TEST(PlatformAcceptance, RecordAndTextNameTheFirstDifferingLines) {
    const AcceptanceResult r = check_change_and_control(
        "Процедура Расш_А(Б, В = 1)\n\tЕсли Б Тогда\n\t\tВыполнить(1);\n\tКонецЕсли;\n"
        "\tЗавершить(В);\nКонецПроцедуры",
        kTypical);
    const Record record = r.to_record();
    EXPECT_EQ(record["problem"], kAcceptanceLineDiffers);
    // The record keeps the line with its tabs, while the sentence below quotes it without the
    // indentation.
    EXPECT_EQ(record["extension_line"], "\t\tВыполнить(1);");
    EXPECT_EQ(record["typical_line_number"], 3);
    EXPECT_EQ(acceptance_problem_text(record),
              "строка 3 «Выполнить(1);» ≠ типовая строка 3 «Выполнить();»");
    // A typical text compared with itself is accepted, and its record then holds null, not an
    // empty string, for the problem and the line.
    const Record accepted = check_change_and_control(kTypical, kTypical).to_record();
    EXPECT_TRUE(accepted["problem"].is_null());
    EXPECT_TRUE(accepted["extension_line"].is_null());
}

// Typical stubs with an empty body are common (event handlers); the
// extension fills them with #Вставка blocks. Their parameters count as well.
TEST(PlatformAcceptance, TypicalMethodWithAnEmptyBody) {
    // There is no body line to match, so the extension may add only marked blocks.
    const char* typical = "Процедура ПриЗаписи(Отказ) Экспорт\nКонецПроцедуры";
    EXPECT_TRUE(check_change_and_control(
                    "Процедура Расш_ПриЗаписи(Отказ)\n#Вставка\n\tСвоё();\n#КонецВставки\n"
                    "КонецПроцедуры",
                    typical)
                    .accepted);
    // Two empty bodies are equal, so the insertion block is not required.
    EXPECT_TRUE(check_change_and_control("Процедура Расш_ПриЗаписи(Отказ)\nКонецПроцедуры", typical)
                    .accepted);
    // Another parameter list is no reason to refuse the body.
    EXPECT_TRUE(
        check_change_and_control("Процедура Расш_ПриЗаписи(Отказ, Лишний)\n#Вставка\n\tСвоё();\n"
                                 "#КонецВставки\nКонецПроцедуры",
                                 typical)
            .accepted);
    // The unmarked line has no typical line left to stand against, so it is reported as extra and
    // not as differing.
    EXPECT_EQ(check_change_and_control(
                  "Процедура Расш_ПриЗаписи(Отказ, Лишний)\n\tСвоё();\nКонецПроцедуры", typical)
                  .problem,
              kAcceptanceExtraLine);
}

// Published extensions declare their methods on one line, without the
// typical's default values and without Экспорт, where the typical
// declaration spans several lines; the platform loads them. The body starts
// after each side's own declaration, so line numbers stay those of each text.
TEST(PlatformAcceptance, DeclarationOnlyDifferencesAreAccepted) {
    const char* typical =
        "Функция Сумма(Знач Первое,\n"
        "\tВторое = 0, // слагаемое\n"
        "\tТретье = \"(\")\n"
        "\tЭкспорт\n"
        "\tВозврат Первое + Второе;\n"
        "КонецФункции";
    struct Case {
        const char* name;
        const char* extension;
        bool accepted;
        const char* problem;
        std::size_t ext_line;
        std::size_t typical_line;
    };
    const std::vector<Case> cases = {
        {"one line, no defaults, no Экспорт",
         "Функция Расш_Сумма(Знач Первое, Второе, Третье)\n\tВозврат Первое + Второе;\n"
         "КонецФункции",
         true, "", 0, 0},
        {"the typical declaration copied as it is",
         "Функция Расш_Сумма(Знач Первое,\n\tВторое = 0, // слагаемое\n\tТретье = \"(\")\n"
         "\tЭкспорт\n\tВозврат Первое + Второе;\nКонецФункции",
         true, "", 0, 0},
        {"broken over lines in another way, with a comment after it",
         "Функция Расш_Сумма(\n\tЗнач Первое, Второе, Третье) // перехват\n"
         "#Вставка\n\tПроверить();\n#КонецВставки\n\tВозврат Первое + Второе;\nКонецФункции",
         true, "", 0, 0},
        {"renamed parameters",
         "Функция Расш_Сумма(А, Б, В)\n\tВозврат Первое + Второе;\nКонецФункции", true, "", 0, 0},
        {"a body difference after a one-line declaration",
         "Функция Расш_Сумма(Первое, Второе, Третье)\n\tВозврат Первое - Второе;\n"
         "КонецФункции",
         false, kAcceptanceLineDiffers, 2, 5},
        {"the body left empty", "Функция Расш_Сумма(Первое, Второе, Третье)\nКонецФункции", false,
         kAcceptanceMissingLine, 0, 5},
        {"a line outside the markers after a multi-line declaration",
         "Функция Расш_Сумма(Первое,\n\tВторое, Третье)\n\tСвоё();\n"
         "\tВозврат Первое + Второе;\nКонецФункции",
         false, kAcceptanceLineDiffers, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AcceptanceResult r = check_change_and_control(c.extension, typical);
        EXPECT_EQ(r.accepted, c.accepted);
        EXPECT_EQ(r.problem, c.problem);
        EXPECT_EQ(r.extension_line ? r.extension_line->number : 0, c.ext_line);
        EXPECT_EQ(r.typical_line ? r.typical_line->number : 0, c.typical_line);
        // Differences between declarations must not come back as a problem of their own, even in
        // the refused cases.
        EXPECT_NE(r.problem, kAcceptanceDeclarationDiffers);
    }
}

// Plans written by earlier versions may carry the declaration problem; it
// still reads as a sentence.
TEST(PlatformAcceptance, EarlierDeclarationProblemStillReads) {
    // The record is filled by hand, so the sentence has to come from these stored fields alone,
    // without a comparison before it.
    Record record = Record::object();
    record["accepted"] = false;
    record["problem"] = kAcceptanceDeclarationDiffers;
    record["extension_line_number"] = 1;
    record["extension_line"] = "Процедура Расш_А(Б)";
    record["typical_line_number"] = 1;
    record["typical_line"] = "Процедура А(Б, В = 1) Экспорт";
    EXPECT_EQ(acceptance_problem_text(record),
              "объявление не совпадает с типовым: строка 1 «Процедура Расш_А(Б)» ≠ типовая "
              "строка 1 «Процедура А(Б, В = 1) Экспорт»");
}

TEST(PlatformAcceptance, HeadlineCountsAgreeWithTheNumber) {
    // Builds a check record with the given number of failures. The entries are empty objects,
    // because the headline needs only the length of the list; the 30 checked methods do not appear
    // in it.
    const auto headline = [](std::size_t failures) {
        Record check = Record::object();
        check["checked"] = 30;
        check["failed"] = Record::array();
        for (std::size_t i = 0; i < failures; ++i)
            check["failed"].push_back(Record::object());
        return platform_check_headline(check);
    };
    // Russian has three forms here, for the noun and the verb alike: zero takes the same form as
    // many.
    EXPECT_EQ(headline(0), "ПРОВЕРКА ПЛАТФОРМЫ: 0 методов не пройдут проверку &ИзменениеИКонтроль");
    EXPECT_EQ(headline(1), "ПРОВЕРКА ПЛАТФОРМЫ: 1 метод не пройдёт проверку &ИзменениеИКонтроль");
    EXPECT_EQ(headline(2), "ПРОВЕРКА ПЛАТФОРМЫ: 2 метода не пройдут проверку &ИзменениеИКонтроль");
    // 11 ends in 1 but takes the form for many, so looking at the last digit alone would give the
    // wrong word.
    EXPECT_EQ(headline(11),
              "ПРОВЕРКА ПЛАТФОРМЫ: 11 методов не пройдут проверку &ИзменениеИКонтроль");
    // 21 goes back to the singular, unlike 11.
    EXPECT_EQ(headline(21), "ПРОВЕРКА ПЛАТФОРМЫ: 21 метод не пройдёт проверку &ИзменениеИКонтроль");
}

TEST(PlatformAcceptance, InsertionBlocksMustSurviveInACandidate) {
    // Two blocks with different content, separated by an ordinary line, so that losing or moving
    // one of them can be told apart.
    const char* ext =
        "Процедура А()\n#Вставка\n\tСвоё();\n#КонецВставки\n\tБ();\n#Вставка\n\tЕщё();\n"
        "#КонецВставки\nКонецПроцедуры";
    EXPECT_EQ(insertion_blocks(ext).size(), 2u);
    EXPECT_TRUE(keeps_insertion_blocks(ext, ext));
    // The blocks may change places, be indented differently and have a marker in lower case, and
    // ordinary lines may be added around them. What counts is that each block's content is still
    // found between markers.
    EXPECT_TRUE(keeps_insertion_blocks(
        ext,
        "Процедура А()\n  #Вставка\n  Ещё();\n  #КонецВставки\n\tБ();\n\tНовое();\n"
        "#вставка\nСвоё();\n#КонецВставки\nКонецПроцедуры"));
    // One surviving block does not make up for the lost one.
    EXPECT_FALSE(keeps_insertion_blocks(
        ext, "Процедура А()\n#Вставка\n\tСвоё();\n#КонецВставки\n\tБ();\nКонецПроцедуры"));
    // Both inserted lines are still there, but without markers they are ordinary lines and no
    // longer count as blocks.
    EXPECT_FALSE(
        keeps_insertion_blocks(ext, "Процедура А()\n\tСвоё();\n\tБ();\n\tЕщё();\nКонецПроцедуры"));
}

}  // namespace
}  // namespace korvane
