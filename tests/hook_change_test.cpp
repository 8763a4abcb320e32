// What a change of an intercepted typical method means: the calls of
// ПродолжитьВызов in an &Вместо method, their argument counts against the
// typical parameters AFTER, and changes in comments and white space only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audit/hook_change.hpp"
#include "engine/bsl/continue_call.hpp"

namespace korvane {
namespace {

// The size check is an EXPECT, so a text that parses into more or fewer than one method is printed
// with the failure and the run goes on to take the first item.
BslMethod method_of(const std::string& text) {
    MethodMap m = parse_methods(text);
    EXPECT_EQ(m.size(), 1u) << text;
    return m.items().at(0).second;
}

std::string procedure(const std::string& body, const std::string& params = "") {
    return "Процедура П(" + params + ")\n" + body + "КонецПроцедуры";
}

// "line:depth:arguments" of every call.
std::string describe(const std::vector<ContinueCall>& calls) {
    // No calls give an empty string, which is what the rows without a call expect.
    std::string out;
    for (const ContinueCall& c : calls) {
        if (!out.empty()) out += ' ';
        out += std::to_string(c.line) + ":" + std::to_string(c.depth) + ":" +
               std::to_string(c.arguments);
    }
    return out;
}

TEST(ContinueCalls, FoundOnlyInCodeWithDepthAndArguments) {
    struct Case {
        const char* what;
        std::string body;
        const char* calls;
    };
    const Case cases[] = {
        {"top level, no arguments", "\tПродолжитьВызов();\n", "2:0:0"},
        {"result taken, English spelling, any case",
         "\tР = proceedWithCall(А, Б);\n\tВозврат ПРОДОЛЖИТЬВЫЗОВ(А);\n", "2:0:2 3:0:1"},
        {"nested brackets and strings hold no separators",
         "\tПродолжитьВызов(Ф(А, Б), \"в, г\", М[1, 2]);\n", "2:0:3"},
        {"an omitted argument counts", "\tПродолжитьВызов(А, , В);\n\tПродолжитьВызов(А,);\n",
         "2:0:3 3:0:2"},
        {"arguments over lines with a comment", "\tПродолжитьВызов(А, // (\n\t\tБ);\n", "2:0:2"},
        {"inside Если, Для, Пока and Попытка",
         "\tЕсли А Тогда ПродолжитьВызов(); КонецЕсли;\n"
         "\tДля Каждого Х Из С Цикл ПродолжитьВызов(Х); КонецЦикла;\n"
         "\tПока Б Цикл ПродолжитьВызов(); КонецЦикла;\n"
         "\tПопытка ПродолжитьВызов(); Исключение КонецПопытки;\n",
         "2:1:0 3:1:1 4:1:0 5:1:0"},
        {"after a closed block the top level again",
         "\tЕсли А Тогда\n\t\tБ = 1;\n\tИначе\n\t\tБ = 2;\n\tКонецЕсли;\n\tПродолжитьВызов(Б);\n",
         "7:0:1"},
        {"in comments and strings it is no call",
         "\t// ПродолжитьВызов();\n\tТ = \"ПродолжитьВызов()\n\t|ПродолжитьВызов(А)\";\n", ""},
        {"a method of an object, a word without parentheses",
         "\tОбъект.ПродолжитьВызов();\n\tПродолжитьВызов = 1;\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(continue_calls(procedure(c.body))), c.calls) << c.what;
}

TEST(ContinueCalls, UseAgainstTheParametersAfter) {
    using U = ContinueCallUse;
    // Each call is written as line, depth, arguments; only the last two matter to the expected
    // verdicts.
    struct Case {
        const char* what;
        std::vector<ContinueCall> calls;
        // An empty optional means the typical parameters are not known. That differs from {0, 0},
        // a known method that takes no arguments.
        std::optional<ParameterArity> params;
        U use;
        int arguments;
    };
    // Fewest arguments first, then most: the method needs one and accepts a second.
    const ParameterArity one_or_two{1, 2};
    // Depth is decided before the argument counts. With calls in blocks only, the verdict is
    // Partial even though 9 arguments exceed the limit of 2. Once there is a top-level call,
    // nested calls are checked too: {2, 0, 1} fits, {4, 1, 3} does not, and the reported count is
    // the 3 of the call that failed.
    const Case cases[] = {
        {"no call", {}, one_or_two, U::None, 0},
        {"only inside blocks", {{3, 1, 9}, {5, 2, 9}}, one_or_two, U::Partial, 0},
        {"top level, fewest", {{2, 0, 1}}, one_or_two, U::Always, 0},
        {"top level, most", {{2, 0, 2}}, one_or_two, U::Always, 0},
        {"too few", {{2, 0, 0}}, one_or_two, U::ArgumentsMismatch, 0},
        {"too many", {{2, 0, 3}}, one_or_two, U::ArgumentsMismatch, 3},
        {"a nested call that does not fit",
         {{2, 0, 1}, {4, 1, 3}},
         one_or_two,
         U::ArgumentsMismatch,
         3},
        {"parameters unknown: no check", {{2, 0, 7}}, std::nullopt, U::Always, 0},
        {"no parameters", {{2, 0, 0}}, ParameterArity{0, 0}, U::Always, 0},
    };
    for (const auto& c : cases) {
        const ContinueCallVerdict v = continue_call_use(c.calls, c.params);
        // The use has to be checked beside the count, since 0 is both the count of the "too few"
        // call and the value given when nothing mismatches.
        EXPECT_EQ(v.use, c.use) << c.what;
        EXPECT_EQ(v.arguments, c.arguments) << c.what;
    }
}

TEST(HookChange, CosmeticWrapperPartialAndReplacement) {
    using H = HookChange;
    // The "//" inside the string literal is there to catch a comparison that would cut the line at
    // it.
    const std::string before =
        "Процедура Расчет(А, Б = 0) Экспорт\n"
        "\t// Старый комментарий.\n"
        "\tИтог = А + Б;\n"
        "\tСообщить(\"Итог // \" + Итог);\n"
        "КонецПроцедуры";
    // Differs from the text before in comments, an added empty line, indentation and the spaces
    // around operators, while every token stays the same.
    const std::string cosmetic =
        "Процедура Расчет(А, Б = 0) Экспорт // обновлено\n"
        "\t// Новый комментарий.\n\n"
        "        Итог  =  А+Б;\n"
        "\tСообщить(\"Итог // \" + Итог); // вывод\n"
        "КонецПроцедуры";
    // The old comment is gone here as well, but the verdict must come from the changed literal
    // alone.
    const std::string string_changed =
        "Процедура Расчет(А, Б = 0) Экспорт\n\tИтог = А + Б;\n"
        "\tСообщить(\"Итог: \" + Итог);\nКонецПроцедуры";
    // Only the variable's first letter changes. The language ignores case in names, yet the
    // comparison does not.
    const std::string case_changed =
        "Процедура Расчет(А, Б = 0) Экспорт\n\tитог = А + Б;\n"
        "\tСообщить(\"Итог // \" + итог);\nКонецПроцедуры";
    // Б loses its default value and В has none, so the required count rises from 1 to 3.
    const std::string new_param =
        "Процедура Расчет(А, Б, В) Экспорт\n\tИтог = А + Б + В;\nКонецПроцедуры";
    const std::string replacement = procedure("\tИтог = 0;\n", "А, Б = 0");
    // Two arguments fit the old range of 1 to 2 but fall short of the three that new_param
    // requires.
    const std::string wrapper = procedure("\tДо = 1;\n\tПродолжитьВызов(А, Б);\n", "А, Б = 0");
    // The single call sits inside Если, so it has depth 1 and the typical code runs only when А >
    // 0.
    const std::string partial =
        procedure("\tЕсли А > 0 Тогда\n\t\tПродолжитьВызов(А);\n\tКонецЕсли;\n", "А, Б = 0");

    struct Case {
        const char* what;
        const char* annotation;
        // Both references are bound to the strings declared above, which outlive the table.
        const std::string& after;
        const std::string& extension;
        H change;
    };
    // The order of the decisions shows in these rows. A cosmetic change wins even over a wrapper,
    // except under &ИзменениеИКонтроль, where the same change still counts as Changed. After that
    // only &Вместо looks at the calls of the extension method: the same wrapper under &Перед is
    // plain Changed. Annotation names match in any letter case, as "после" and "ВМЕСТО" show.
    const Case cases[] = {
        {"comments and white space under &Перед", "Перед", cosmetic, replacement, H::Cosmetic},
        {"the same under &после", "после", cosmetic, replacement, H::Cosmetic},
        {"the same under &Вместо, even a wrapper", "Вместо", cosmetic, wrapper, H::Cosmetic},
        {"&ИзменениеИКонтроль keeps its rules", "ИзменениеИКонтроль", cosmetic, replacement,
         H::Changed},
        {"a string literal is code", "После", string_changed, replacement, H::Changed},
        {"letter case is code", "Перед", case_changed, replacement, H::Changed},
        {"&Вместо without a call", "Вместо", string_changed, replacement, H::Changed},
        {"&Вместо with a top-level call", "ВМЕСТО", string_changed, wrapper, H::Wrapper},
        {"&Вместо calling on some paths", "Вместо", string_changed, partial, H::PartialWrapper},
        {"&Вместо passing two of three required", "Вместо", new_param, wrapper,
         H::WrapperArgumentsMismatch},
        {"&Перед is never a wrapper", "Перед", string_changed, wrapper, H::Changed},
    };
    const BslMethod old_method = method_of(before);
    for (const auto& c : cases) {
        const BslMethod new_method = method_of(c.after);
        const BslMethod ext = method_of(c.extension);
        EXPECT_EQ(hook_change(c.annotation, old_method, new_method, ext).change, c.change)
            << c.what;
    }
    // The verdict also carries the numbers that the message is built from: the count of the
    // failing call and the range of the method AFTER.
    const HookChangeVerdict mismatch =
        hook_change("Вместо", old_method, method_of(new_param), method_of(wrapper));
    EXPECT_EQ(mismatch.arguments, 2);
    EXPECT_EQ(mismatch.params.required, 3);
    EXPECT_EQ(mismatch.params.total, 3);
}

TEST(HookChange, ArgumentsMismatchMessage) {
    // Equal bounds are worded as an exact number, different bounds as a range. {0, 0} has equal
    // bounds too, but gets its own wording instead of "ровно 0".
    EXPECT_EQ(arguments_mismatch_message(2, {3, 3}),
              "&Вместо вызывает ПродолжитьВызов с числом аргументов 2, а типовой метод ПОСЛЕ "
              "принимает ровно 3: платформа выдаст ошибку при каждом вызове.");
    EXPECT_EQ(arguments_mismatch_message(4, {1, 3}),
              "&Вместо вызывает ПродолжитьВызов с числом аргументов 4, а типовой метод ПОСЛЕ "
              "принимает от 1 до 3: платформа выдаст ошибку при каждом вызове.");
    EXPECT_EQ(arguments_mismatch_message(1, {0, 0}),
              "&Вместо вызывает ПродолжитьВызов с числом аргументов 1, а типовой метод ПОСЛЕ "
              "не принимает аргументов: платформа выдаст ошибку при каждом вызове.");
}

TEST(WithoutBslComments, TakesOutCommentsOnly) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // A comment is cut from its slashes up to the line break. The spaces before it and the break
    // itself, CR LF included, remain, so the number of lines does not change.
    const Case cases[] = {
        {"comment after code", "А = 1; // б\r\nВ();", "А = 1; \r\nВ();"},
        {"\"//\" inside a string stays", "Т = \"http://x\"; // к", "Т = \"http://x\"; "},
        {"whole-line comments leave empty lines", "// а\n\t// б\nВ();", "\n\t\nВ();"},
        {"no comments", "А = \"//\"\n|\"\";", "А = \"//\"\n|\"\";"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(without_bsl_comments(c.text), c.expected) << c.what;
}

}  // namespace
}  // namespace korvane
