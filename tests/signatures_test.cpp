/*
 * Checks how the declaration of a BSL method becomes a signature record, how two declarations are
 * compared and how parameters are counted. Source text goes through parse_methods, and the
 * resulting method is passed on by pointer, with a null pointer standing for a method that does
 * not exist. Extraction comes first; comparison and arity are then tested on the same kinds of
 * header, including defaults, comments and headers over several lines. A header that is not closed
 * within the line limit gives no parameters and no arity.
 */
#include <gtest/gtest.h>

#include "engine/bsl/signatures.hpp"
#include "engine/core/json_io.hpp"

namespace korvane {
namespace {

// The text must hold exactly one method. The count is checked with EXPECT because ASSERT needs a
// function that returns void. The method is returned by value, since the map it comes from ends
// with this function.
BslMethod method_of(const std::string& text) {
    MethodMap m = parse_methods(text);
    EXPECT_EQ(m.size(), 1u) << text;
    return m.items().at(0).second;
}

TEST(Signature, Extraction) {
    struct Case {
        const char* what;
        std::string text;
        const char* expected;  // compact JSON of the record
    };
    // The record keeps the source's spelling of the keyword, "функция" or "Функция". In params an
    // entry keeps its Знач and its default; param_names has the bare name, so `знач Б = "x, y"`
    // becomes "Б" and the comma inside the quotes does not split it. In raw, a header over several
    // lines is joined with single spaces and comments are dropped, but "//" inside a string stays.
    const Case cases[] = {
        {"parameters over three lines",
         "Процедура Заполнить(Объект,\n    Данные,\n    Отказ = Ложь)\n  А = 1;\nКонецПроцедуры",
         R"j({"kind": "Процедура", "name": "Заполнить", "params": ["Объект", "Данные", "Отказ = Ложь"], "param_names": ["Объект", "Данные", "Отказ"], "export": false, "raw": "Процедура Заполнить(Объект, Данные, Отказ = Ложь)", "async": false})j"},
        {"commas inside literals and calls",
         "функция Ф(А, знач Б = \"x, y\", В = Новый Структура(\"а, б\")) экспорт\nКонецФункции",
         R"j({"kind": "функция", "name": "Ф", "params": ["А", "знач Б = \"x, y\"", "В = Новый Структура(\"а, б\")"], "param_names": ["А", "Б", "В"], "export": true, "raw": "функция Ф(А, знач Б = \"x, y\", В = Новый Структура(\"а, б\")) экспорт", "async": false})j"},
        {"comment after the header is no part of it", "Функция Ф(А) Экспорт // важно\nКонецФункции",
         R"j({"kind": "Функция", "name": "Ф", "params": ["А"], "param_names": ["А"], "export": true, "raw": "Функция Ф(А) Экспорт", "async": false})j"},
        {"comments between parameters, \"//\" inside a default",
         "Процедура П(А, // первый (важно\n  Б = \"//x\") // конец\nКонецПроцедуры",
         R"j({"kind": "Процедура", "name": "П", "params": ["А", "Б = \"//x\""], "param_names": ["А", "Б"], "export": false, "raw": "Процедура П(А, Б = \"//x\")", "async": false})j"},
        {"no parameters", "Процедура П()\nКонецПроцедуры",
         R"j({"kind": "Процедура", "name": "П", "params": [], "param_names": [], "export": false, "raw": "Процедура П()", "async": false})j"},
        {"doubled quotes in a default", "Процедура П(Т = \"а\"\"б,в\"\"\", Х)\nКонецПроцедуры",
         R"j({"kind": "Процедура", "name": "П", "params": ["Т = \"а\"\"б,в\"\"\"", "Х"], "param_names": ["Т", "Х"], "export": false, "raw": "Процедура П(Т = \"а\"\"б,в\"\"\", Х)", "async": false})j"},
        {"asynchronous function",
         "Асинх Функция Загрузить(Адрес, Знач Таймаут = 30) Экспорт\n\tВозврат Ждать "
         "Получить(Адрес);\nКонецФункции",
         R"j({"kind": "Функция", "name": "Загрузить", "params": ["Адрес", "Знач Таймаут = 30"], "param_names": ["Адрес", "Таймаут"], "export": true, "raw": "Асинх Функция Загрузить(Адрес, Знач Таймаут = 30) Экспорт", "async": true})j"},
        {"Async spelling, declaration over two lines", "ASYNC процедура П(А,\n\tБ)\nКонецПроцедуры",
         R"j({"kind": "процедура", "name": "П", "params": ["А", "Б"], "param_names": ["А", "Б"], "export": false, "raw": "ASYNC процедура П(А, Б)", "async": true})j"},
        {"asynchronous header with a comment after it", "Асинх Процедура П(А) // к\nКонецПроцедуры",
         R"j({"kind": "Процедура", "name": "П", "params": ["А"], "param_names": ["А"], "export": false, "raw": "Асинх Процедура П(А)", "async": true})j"},
    };
    for (const auto& c : cases) {
        BslMethod m = method_of(c.text);
        // Comparing the serialised text and not single fields also fixes the order of the keys and
        // the difference between null, false and an empty list.
        EXPECT_EQ(dump_json(method_signature(&m), -1), c.expected) << c.what;
    }
    // A method that does not exist still gives a record with the full set of keys, so a reader
    // need not test for them: kind and name are null, the lists are empty.
    EXPECT_EQ(
        dump_json(method_signature(nullptr), -1),
        R"j({"kind": null, "name": null, "params": [], "param_names": [], "export": false, "raw": "", "async": false})j");
}

// The header takes up to 20 lines. The first is "Процедура П(А,", and the next 19 hold Б0 to Б18,
// so Б19 is already outside. The closing bracket is not reached, and therefore the list of
// parameters is empty instead of partial, while raw keeps the text read so far.
TEST(Signature, HeaderStopsWithinTwentyLines) {
    std::string text = "Процедура П(А,\n";
    for (int i = 0; i < 25; ++i)
        text += "  Б" + std::to_string(i) + ",\n";
    text += "  В)\nКонецПроцедуры";
    BslMethod m = method_of(text);
    Record sig = method_signature(&m);
    EXPECT_TRUE(sig["params"].empty());
    EXPECT_TRUE(sig["raw"].get<std::string>().ends_with("Б18,"));
    EXPECT_FALSE(sig["raw"].get<std::string>().ends_with("Б19,"));
}

TEST(Signature, SplitParams) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_params(""), V{});
    // Blank pieces between commas are dropped, so a stray comma does not create a parameter
    // without a name.
    EXPECT_EQ(split_params(" , ,"), V{});
    // Commas split only outside brackets and quotes. Square and curly brackets count like round
    // ones, and the bracket inside single quotes is plain text.
    EXPECT_EQ(split_params("А, [1, 2], {3, 4}, ')', Б"), (V{"А", "[1, 2]", "{3, 4}", "')'", "Б"}));
    // Both closing brackets come at depth 0. If the depth fell to -2, the comma after them would
    // no longer be at the top level and the text would stay in one piece.
    EXPECT_EQ(split_params("а)), б"), (V{"а))", "б"}));  // depth never below zero
}

TEST(Signature, Comparison) {
    struct Case {
        const char* what;
        std::string before;  // empty: absent
        std::string after;
        // Wider than the two lists: a declaration may change while no parameter name is added or
        // removed.
        bool changed;
        const char* added;
        const char* removed;
    };
    // Order, a default, Экспорт, the kind of method and Асинх each change the signature and leave
    // both lists empty. Comments, white space and the body do not change it. Going from "а" to "А"
    // counts as a change, yet not as one name removed and another added, because names are matched
    // without regard to letter case. With no method before, the parameters after it are all new.
    const Case cases[] = {
        {"reordered", "Процедура П(А, Б)\nКонецПроцедуры", "Процедура П(Б, А)\nКонецПроцедуры",
         true, "[]", "[]"},
        {"renamed parameter", "Процедура П(А, Б)\nКонецПроцедуры",
         "Процедура П(А, Ц)\nКонецПроцедуры", true, R"j(["Ц"])j", R"j(["Б"])j"},
        {"default only", "Процедура П(А = 1)\nКонецПроцедуры", "Процедура П(А = 2)\nКонецПроцедуры",
         true, "[]", "[]"},
        {"export dropped", "Функция П() Экспорт\nКонецФункции", "Функция П()\nКонецФункции", true,
         "[]", "[]"},
        {"procedure became function", "Процедура П()\nКонецПроцедуры", "Функция П()\nКонецФункции",
         true, "[]", "[]"},
        {"same declaration, other body", "Процедура П(А)\n Х=1;\nКонецПроцедуры",
         "Процедура П(А)   \n Х=2;\nКонецПроцедуры", false, "[]", "[]"},
        {"letter case of a parameter", "Процедура П(а)\nКонецПроцедуры",
         "Процедура П(А)\nКонецПроцедуры", true, "[]", "[]"},
        {"absent before", "", "Процедура П(А, Б)\nКонецПроцедуры", true, R"j(["А", "Б"])j", "[]"},
        {"comment added to the header", "Процедура П(А, Б) Экспорт\nКонецПроцедуры",
         "Процедура П(А, // новый комментарий\n    Б) Экспорт // и ещё\nКонецПроцедуры", false,
         "[]", "[]"},
        {"white space inside the header", "Процедура П(А,Б = 1)\nКонецПроцедуры",
         "Процедура  П( А , Б=1 )\nКонецПроцедуры", false, "[]", "[]"},
        {"became asynchronous", "Процедура П(А)\nКонецПроцедуры",
         "Асинх Процедура П(А)\nКонецПроцедуры", true, "[]", "[]"},
        {"asynchronous on both sides, other body", "Асинх Процедура П(А)\nКонецПроцедуры",
         "Асинх Процедура П(А)\n Ждать Б();\nКонецПроцедуры", false, "[]", "[]"},
    };
    for (const auto& c : cases) {
        BslMethod after = method_of(c.after);
        // Declared outside the if, because bp points to it and compare_signatures reads it after
        // that block has ended. An empty text leaves bp null, meaning absent.
        BslMethod before;
        const BslMethod* bp = nullptr;
        if (!c.before.empty()) {
            before = method_of(c.before);
            bp = &before;
        }
        Record cmp = compare_signatures(bp, &after);
        EXPECT_EQ(cmp["changed"], c.changed) << c.what;
        EXPECT_EQ(dump_json(cmp["added_params"], -1), c.added) << c.what;
        EXPECT_EQ(dump_json(cmp["removed_params"], -1), c.removed) << c.what;
        std::vector<std::string> keys;
        for (auto it = cmp.begin(); it != cmp.end(); ++it)
            keys.push_back(it.key());
        // The record has these five keys in this order, whether or not anything changed.
        EXPECT_EQ(keys, (std::vector<std::string>{"changed", "before", "after", "added_params",
                                                  "removed_params"}));
    }
}

TEST(Signature, ParameterArity) {
    struct Case {
        const char* what;
        std::string text;
        int required;  // -1: unknown
        int total;
    };
    // A parameter is required when it has no default. In "А, Знач Б, В, Г" the last two have one,
    // giving 2 of 4. The equals sign inside the string of А's default must not be taken for
    // another one, and Б after it is still required, so 1 of 2.
    const Case cases[] = {
        {"no parameters", "Процедура П()\nКонецПроцедуры", 0, 0},
        {"required and defaults", "Функция Ф(А, Знач Б, В = \"=\", Г = Неопределено)\nКонецФункции",
         2, 4},
        {"over lines with a comment", "Процедура П(А, // (\n  Б = 1) Экспорт // x\nКонецПроцедуры",
         1, 2},
        {"\"=\" only inside a default string", "Процедура П(А = \"а=б\", Б)\nКонецПроцедуры", 1, 2},
    };
    for (const auto& c : cases) {
        BslMethod m = method_of(c.text);
        const std::optional<ParameterArity> arity = parameter_arity(&m);
        // Stops before the optional is dereferenced without a value.
        ASSERT_TRUE(arity) << c.what;
        EXPECT_EQ(arity->required, c.required) << c.what;
        EXPECT_EQ(arity->total, c.total) << c.what;
    }
    // The same header as in the test of the 20 lines. Since its end is not found, no arity is
    // returned; a number counted from the part that was read would be wrong.
    std::string unclosed = "Процедура П(А,\n";
    for (int i = 0; i < 25; ++i)
        unclosed += "  Б" + std::to_string(i) + ",\n";
    unclosed += "  В)\nКонецПроцедуры";
    BslMethod m = method_of(unclosed);
    EXPECT_FALSE(parameter_arity(&m));
    EXPECT_FALSE(parameter_arity(nullptr));
}

}  // namespace
}  // namespace korvane
