// The conflict-context export: file names from method names, the status
// labels and the exact text built from the views.
#include <gtest/gtest.h>

#include "engine/review/context_export.hpp"

namespace korvane {
namespace {

// A name is the index, padded with zeros to at least three digits, then the cleaned method name. 7
// gives 007, and 1234 keeps its four digits.
TEST(ConflictContext, FileNames) {
    struct Case {
        Record item;
        const char* name;
    };
    // A run of characters that may not stay becomes one underscore, and underscores at the ends
    // are dropped: "__a  / b__" gives a_b. Dots and hyphens stay but slashes do not, so the result
    // is a single file name and not a path. Cyrillic letters are kept, while the Greek one is
    // replaced. If nothing is left, "method" is used. An index given as the text "12" is read as
    // 12, and a null or missing one counts as 0.
    const Case cases[] = {
        {{{"index", 7}, {"target_method", "ПриЗаписи"}}, "007_ПриЗаписи.txt"},
        {{{"index", 3}, {"target_method", "Обработка проведения"}}, "003_Обработка_проведения.txt"},
        {{{"index", 3}, {"target_method", "«»!?"}}, "003_method.txt"},
        {{{"index", 3}}, "003_method.txt"},
        {{{"index", 1234}, {"target_method", "Ёлка.v2-x"}}, "1234_Ёлка.v2-x.txt"},
        {{{"index", "12"}, {"target_method", "__a  / b__"}}, "012_a_b.txt"},
        {{{"target_method", "../../etc/passwd"}}, "000_.._.._etc_passwd.txt"},
        {{{"index", nullptr}, {"target_method", "Ξ Имя"}}, "000_Имя.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conflict_context_file_name(c.item), c.name) << c.item.dump();
    // Known status codes turn into Russian labels; an unknown code such as ODD, or an empty one,
    // is returned as it is.
    EXPECT_EQ(conflict_context_status_label("REVIEW_ONLY"), "ПРОВЕРИТЬ");
    EXPECT_EQ(conflict_context_status_label("NO_CHANGE"), "БЕЗ ИЗМЕНЕНИЙ");
    EXPECT_EQ(conflict_context_status_label("AUTO_FIXED"), "ИСПРАВЛЕНО АВТОМАТИЧЕСКИ");
    EXPECT_EQ(conflict_context_status_label("USER_REJECTED"), "АВТОИСПРАВЛЕНИЕ ОТКЛОНЕНО");
    EXPECT_EQ(conflict_context_status_label("ODD"), "ODD");
    EXPECT_EQ(conflict_context_status_label(""), "");
}

// Compares the whole text, so the labels, blank lines and order of sections are all fixed here.
TEST(ConflictContext, TextFromTheViews) {
    const Record item = {{"index", 7},
                         {"status", "MANUAL_REQUIRED"},
                         {"severity", "HIGH"},
                         {"annotation", "ИзменениеИКонтроль"},
                         {"target_method", "ПриЗаписи"},
                         {"extension_module", "Documents/Д/Ext/ObjectModule.bsl"},
                         {"extension_method_lines", {120, 164}}};
    // A std::map keeps its keys in alphabetical order, with "after" first, so the order of
    // sections must come from the export and not from this map.
    std::map<std::string, std::string> views = {
        {"before", "А\nБ"},  {"after", "А\xC2\xA0Б"},  // a no-break space stays
        {"extension", ""},   {"result", "Р\n"},       {"recommended", "правка"},
        {"alternative", ""}, {"diff", "@@"},          {"ai", "AI"}};
    const std::string bar(24, '=');
    // Each heading is followed by a line feed and the view, and two more line feeds separate it
    // from the next heading. An empty view thus leaves three in a row, and "Р\n" also ends in
    // three because its own line feed is kept. Nothing is added after the last view.
    const std::string expected =
        std::string("Korvane — контекст конфликта\nВерсия: ") + kVersion +
        "\nПункт: #7\nМетод: ПриЗаписи\n"
        "Аннотация: &ИзменениеИКонтроль\nМодуль расширения: Documents/Д/Ext/ObjectModule.bsl\n"
        "Состояние: НУЖНО РЕШИТЬ ВРУЧНУЮ\nВажность: HIGH\nСтроки расширения: [120, 164]\n\n"
        "Экспорт сформирован напрямую из текущих вкладок Korvane.\n"
        "Буфер обмена Windows для получения секций не используется.\n\n\n" +
        bar + " ТИПОВАЯ ДО " + bar + "\nА\nБ\n\n" + bar + " ТИПОВАЯ ПОСЛЕ " + bar +
        "\nА\xC2\xA0Б\n\n" + bar + " РАСШИРЕНИЕ ДО ИСПРАВЛЕНИЯ " + bar + "\n\n\n" + bar +
        " РЕЗУЛЬТАТ FIXED-EXTENSION " + bar + "\nР\n\n\n" + bar + " ПРЕДЛОЖЕНИЕ " + bar +
        "\nправка\n\n" + bar + " АЛЬТЕРНАТИВА " + bar + "\n\n\n" + bar + " DIFF " + bar +
        "\n@@\n\n" + bar + " AI-РАЗБОР " + bar + "\nAI";
    EXPECT_EQ(conflict_context_text(item, views), expected);

    // Missing or null values leave nothing after their labels.
    const std::string bare = conflict_context_text({{"annotation", nullptr}}, {});
    // A missing index shows as 0 and a missing method as "method", the same fallbacks as in the
    // file names. The null annotation leaves just its ampersand.
    EXPECT_NE(bare.find("Пункт: #0\nМетод: method\nАннотация: &\nМодуль расширения: \n"
                        "Состояние: \nВажность: \nСтроки расширения: \n"),
              std::string::npos);
    // With no views given, the last heading is still printed, followed by an empty section.
    EXPECT_TRUE(bare.ends_with(bar + " AI-РАЗБОР " + bar + "\n"));
}

}  // namespace
}  // namespace korvane
