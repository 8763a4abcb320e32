/*
 * Checks how the text of one BSL method is cut into its declaration, body and closing line, and
 * how a declaration is rebuilt when the typical method has changed its signature. The first test
 * splits whole texts, then reads the parameters again from a list of lines. The second passes an
 * extension method and a typical method to retarget_declaration and compares the declaration and
 * closing line it returns. Both depend on finding where the parameter list really closes, and a
 * list that never closes has its own expected result in each.
 */
#include <gtest/gtest.h>

#include "engine/bsl/declaration.hpp"

namespace korvane {
namespace {

using Lines = std::vector<std::string>;

// Every row gives the method text and the parts expected from it, with the source lines kept
// exactly, tabs and comments included.
TEST(MethodDeclaration, SplitsDeclarationBodyAndEnd) {
    struct Case {
        const char* name;
        const char* text;
        Lines declaration;
        Lines body;
        std::vector<std::string> params;
    };
    // The declaration runs to the line where the parameter list closes, plus an Экспорт standing
    // alone on the next line. Parentheses in strings and comments do not count: in "Б, // первый
    // )" the list stays open. The comma inside Новый Структура("А, Б") does not split a parameter.
    // If the list never closes, only the first line is the declaration, the rest is the body and
    // no parameters are reported.
    const std::vector<Case> cases = {
        {"asynchronous header",
         "Асинх Процедура А(Б,\n\tВ) Экспорт\n\tЖдать Б();\nКонецПроцедуры",
         {"Асинх Процедура А(Б,", "\tВ) Экспорт"},
         {"\tЖдать Б();"},
         {"Б", "В"}},
        {"one line",
         "Процедура А(Б, В) Экспорт\n\tБ();\nКонецПроцедуры",
         {"Процедура А(Б, В) Экспорт"},
         {"\tБ();"},
         {"Б", "В"}},
        {"parameters over three lines",
         "Функция Ф(Первый,\n\tВторой,\n\tТретий = \"\") Экспорт\n\tВозврат 1;\nКонецФункции",
         {"Функция Ф(Первый,", "\tВторой,", "\tТретий = \"\") Экспорт"},
         {"\tВозврат 1;"},
         {"Первый", "Второй", "Третий = \"\""}},
        {"parenthesis inside a default string",
         "Процедура А(Б = \")\",\n\tВ = \"(\")\n\tБ();\nКонецПроцедуры",
         {"Процедура А(Б = \")\",", "\tВ = \"(\")"},
         {"\tБ();"},
         {"Б = \")\"", "В = \"(\""}},
        {"doubled quote inside a default string",
         "Процедура А(Б = \"\"\")\"\"\",\n\tВ)\n\tБ();\nКонецПроцедуры",
         {"Процедура А(Б = \"\"\")\"\"\",", "\tВ)"},
         {"\tБ();"},
         {"Б = \"\"\")\"\"\"", "В"}},
        {"comment after the opening line",
         "Процедура А(Б, // первый )\n\tВ) // конец (\n\tБ();\nКонецПроцедуры",
         {"Процедура А(Б, // первый )", "\tВ) // конец ("},
         {"\tБ();"},
         {"Б", "В"}},
        {"Экспорт on the line after the parenthesis",
         "Процедура А(Б)\n\tЭкспорт\n\tБ();\nКонецПроцедуры",
         {"Процедура А(Б)", "\tЭкспорт"},
         {"\tБ();"},
         {"Б"}},
        {"constructor default with a comma",
         "Процедура А(Б = Новый Структура(\"А, Б\"),\n\tВ)\nКонецПроцедуры",
         {"Процедура А(Б = Новый Структура(\"А, Б\"),", "\tВ)"},
         {},
         {"Б = Новый Структура(\"А, Б\")", "В"}},
        {"list that does not close before the end",
         "Процедура А(Б,\n\tБ();\nКонецПроцедуры",
         {"Процедура А(Б,"},
         {"\tБ();"},
         {}},
        {"two lines", "Процедура А(Б,\nКонецПроцедуры", {"Процедура А(Б,"}, {}, {}},
        {"empty body",
         "Процедура А(Б, В) Экспорт\nКонецПроцедуры",
         {"Процедура А(Б, В) Экспорт"},
         {},
         {"Б", "В"}},
    };
    for (const Case& c : cases) {
        // Adds the name of the row to any failure below, since the checks themselves show only the
        // differing lines.
        SCOPED_TRACE(c.name);
        const MethodParts parts = split_method_text(c.text);
        EXPECT_EQ(parts.declaration, c.declaration);
        EXPECT_EQ(parts.body, c.body);
        // The table has no column for the closing line, so only its beginning is checked, which
        // suits procedures and functions alike.
        EXPECT_TRUE(parts.end.starts_with("Конец"));
        // The lines are put together from the expected declaration and body, not from the parts
        // just returned. A wrong split therefore cannot hide a fault in method_declaration; only
        // the closing line is taken from the result.
        std::vector<std::string> lines;
        for (const auto& l : c.declaration)
            lines.push_back(l);
        for (const auto& l : c.body)
            lines.push_back(l);
        lines.push_back(parts.end);
        EXPECT_EQ(declaration_params(method_declaration(lines)), c.params);
    }
}

// The result is a pair: the new declaration, then the closing line that belongs to it.
TEST(MethodDeclaration, RetargetCarriesTheNewParameterListUnderTheExtensionName) {
    struct Case {
        const char* name;
        const char* extension;
        const char* typical;
        const char* declaration;
        const char* end;
    };
    // The typical method supplies Асинх, the keyword and the parameter list with its line breaks;
    // the extension supplies the name, Экспорт and the trailing comment. In the first row the
    // typical Экспорт is dropped because the extension has none.
    const std::vector<Case> cases = {
        {"parameter added on a continuation line",
         "Процедура Расш_Добавить(Переименования, ВерсияИБ)\n\tА();\nКонецПроцедуры",
         "Процедура Добавить(Переименования, ВерсияИБ,\n\tИдентификаторБиблиотеки = \"\") "
         "Экспорт\n\tА();\nКонецПроцедуры",
         "Процедура Расш_Добавить(Переименования, ВерсияИБ,\n\tИдентификаторБиблиотеки = \"\")",
         "КонецПроцедуры"},
        {"the extension's Экспорт and comment stay",
         "Процедура Расш_А(Б) Экспорт // своё\n\tА();\nКонецПроцедуры",
         "Процедура А(Б, В)\n\tА();\nКонецПроцедуры", "Процедура Расш_А(Б, В) Экспорт // своё",
         "КонецПроцедуры"},
        {"procedure turned into a function", "Процедура Расш_А(Б)\n\tА();\nКонецПроцедуры",
         "Функция А(Б)\n\tВозврат 1;\nКонецФункции", "Функция Расш_А(Б)", "КонецФункции"},
        {"the typical method became asynchronous", "Процедура Расш_А(Б)\n\tА();\nКонецПроцедуры",
         "Асинх Процедура А(Б, В)\n\tЖдать А();\nКонецПроцедуры", "Асинх Процедура Расш_А(Б, В)",
         "КонецПроцедуры"},
        {"both asynchronous, list over two lines",
         "Асинх Функция Расш_А(Б)\n\tВозврат Ждать А();\nКонецФункции",
         "Асинх Функция А(Б,\n\tВ = 1)\n\tВозврат Ждать А();\nКонецФункции",
         "Асинх Функция Расш_А(Б,\n\tВ = 1)", "КонецФункции"},
        {"the typical method is no longer asynchronous",
         "Асинх Функция Расш_А(Б)\n\tВозврат Ждать А();\nКонецФункции",
         "Функция А(Б)\n\tВозврат А();\nКонецФункции", "Функция Расш_А(Б)", "КонецФункции"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = retarget_declaration(c.extension, c.typical);
        // The test must stop here when there is no result, because the next lines dereference the
        // optional.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->first, c.declaration);
        // The closing line follows the typical method's kind: when a procedure becomes a function,
        // КонецПроцедуры has to become КонецФункции or the method would not be closed correctly.
        EXPECT_EQ(result->second, c.end);
    }
    // The extension's list does not close, so there is no declaration to rebuild and the result is
    // empty rather than a guess.
    EXPECT_FALSE(retarget_declaration("Процедура А(Б,\n\tА();\nКонецПроцедуры",
                                      "Процедура А(Б)\n\tА();\nКонецПроцедуры"));
}

}  // namespace
}  // namespace korvane
