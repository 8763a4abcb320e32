// The texts of one repair item in the review: header, information lines, the
// eight views with their titles, and the AI text, over hand-built items of
// every status and over items whose values have the wrong types.
#include "engine/review/item_texts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Each status has three wordings, for the list, the header and the export, and a number for its
// order. They are tested in one table so that a new status can be added with all four together.
TEST(ReviewItemTexts, StatusAndSeverityWords) {
    struct Case {
        const char* status;
        const char* list;
        const char* header;
        const char* exported;
        int order;
    };
    // The export word equals the header word except for REVIEW_ONLY and NO_CHANGE, where it is the
    // word of the list. USER_APPLIED and USER_REJECTED share the order 2. An unknown code is shown
    // as it stands and gets 9, after the known ones; the lower-case "no_change" is such a code, so
    // the match depends on case. An empty status stays empty.
    const Case cases[] = {
        {"PROPOSAL_READY", "ПРЕДЛОЖЕНИЕ", "ПРЕДЛОЖЕНО — НЕ ПРИМЕНЕНО", "ПРЕДЛОЖЕНО — НЕ ПРИМЕНЕНО",
         0},
        {"MANUAL_REQUIRED", "ВРУЧНУЮ", "НУЖНО РЕШИТЬ ВРУЧНУЮ", "НУЖНО РЕШИТЬ ВРУЧНУЮ", 1},
        {"USER_APPLIED", "ПРИМЕНЕНО", "ПРИМЕНЕНО ПОЛЬЗОВАТЕЛЕМ", "ПРИМЕНЕНО ПОЛЬЗОВАТЕЛЕМ", 2},
        {"USER_REJECTED", "ОТКЛОНЕНО", "АВТОИСПРАВЛЕНИЕ ОТКЛОНЕНО", "АВТОИСПРАВЛЕНИЕ ОТКЛОНЕНО", 2},
        {"REVIEW_ONLY", "ПРОВЕРИТЬ", "ТОЛЬКО ПРОВЕРКА", "ПРОВЕРИТЬ", 3},
        {"AUTO_FIXED", "ИСПРАВЛЕНО", "ИСПРАВЛЕНО АВТОМАТИЧЕСКИ", "ИСПРАВЛЕНО АВТОМАТИЧЕСКИ", 4},
        {"NO_CHANGE", "БЕЗ ИЗМЕНЕНИЙ", "НЕ ИЗМЕНЕНО", "БЕЗ ИЗМЕНЕНИЙ", 5},
        {"no_change", "no_change", "no_change", "no_change", 9},
        {"", "", "", "", 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(review_status_list_label(c.status), c.list) << c.status;
        EXPECT_EQ(review_status_header_label(c.status), c.header) << c.status;
        EXPECT_EQ(review_status_export_label(c.status), c.exported) << c.status;
        EXPECT_EQ(review_status_order(c.status), c.order) << c.status;
        // Looks for Latin letters, so a raw status code that slips into a label is caught, while
        // the Cyrillic АВТОИСПРАВЛЕНИЕ passes.
        for (const std::string label : {c.list, c.header, c.exported})
            EXPECT_EQ(label.find("AUTO"), std::string::npos) << c.status;
    }
    // OK and INFO keep their code as the word; the other four are translated.
    const std::vector<std::pair<std::string, std::string>> severities = {
        {"CRITICAL", "КРИТИЧНО"}, {"HIGH", "ВЫСОКИЙ"}, {"REVIEW", "ПРОВЕРИТЬ"},
        {"WARNING", "УТОЧНИТЬ"},  {"OK", "OK"},        {"INFO", "INFO"}};
    for (const auto& [code, label] : severities)
        EXPECT_EQ(review_severity_label(code), label);
}

// A path is read from both ends: the first two parts give the kind and the name of the object, the
// last one gives the module, and a form may stand between them.
TEST(ReviewItemTexts, ModulePathDescriptions) {
    // Both slashes separate parts and empty parts are dropped, so "//\" counts as no path. The
    // file name is matched in any case, as RECORDSETMODULE.BSL shows, and an unknown last part is
    // printed as it is. "Module.bsl" alone serves as both the kind and the module, with "?" for
    // the missing name. With two Forms folders the first gives the form, so Другая does not
    // appear.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Documents/ЗаказКлиента/Ext/ObjectModule.bsl", "Документ.ЗаказКлиента → Модуль объекта"},
        {"Catalogs\\Номенклатура\\Forms\\ФормаЭлемента\\Ext\\Form\\Module.bsl",
         "Справочник.Номенклатура → Форма.ФормаЭлемента → Модуль формы"},
        {"CommonModules/ОбщегоНазначения/Ext/Module.bsl", "Общий модуль.ОбщегоНазначения → Модуль"},
        {"Reports/Продажи", "Отчёт.Продажи → Продажи"},
        {"Module.bsl", "Module.bsl.? → Модуль"},
        {"", "Источник не определён"},
        {"//\\", "Источник не определён"},
        {"/InformationRegisters/Цены/Ext/RECORDSETMODULE.BSL/",
         "Регистр сведений.Цены → Модуль набора записей"},
        {"Catalogs/Валюты/Ext/managermodule.bsl", "Справочник.Валюты → Модуль менеджера"},
        // The folder words match exactly; a trailing "Forms" names no form.
        {"documents/Заказ/Forms", "documents.Заказ → Forms"},
        {"Tasks/Задача1/Forms/Форма/Forms/Другая/Ext/Form/Module.bsl",
         "Задача.Задача1 → Форма.Форма → Модуль формы"},
    };
    for (const auto& [path, text] : cases)
        EXPECT_EQ(describe_module_path(path), text) << path;
}

// The header is "#index", the status word and the interception, joined by two spaces. The
// separators stay when a value is missing, so its parts keep their places.
TEST(ReviewItemTexts, Headers) {
    // An index may be text with spaces around it ("  8 " gives 8) or a fraction, which is cut and
    // not rounded (4.9 gives 4); "семь" gives nothing. With the index and the status both empty,
    // the two separators leave four spaces after "#". A record that is a list reads as one without
    // fields.
    const std::vector<std::pair<Record, std::string>> cases = {
        {{{"index", 7},
          {"status", "MANUAL_REQUIRED"},
          {"annotation", "ИзменениеИКонтроль"},
          {"target_method", "ПриЗаписи"}},
         "#7  НУЖНО РЕШИТЬ ВРУЧНУЮ  &ИзменениеИКонтроль(\"ПриЗаписи\")"},
        {{{"index", 12},
          {"status", "AUTO_FIXED"},
          {"annotation", "Вместо"},
          {"target_method", "Ф"}},
         "#12  ИСПРАВЛЕНО АВТОМАТИЧЕСКИ  &Вместо(\"Ф\")"},
        // A dependency item has no interception.
        {{{"index", 19}, {"status", "REVIEW_ONLY"}, {"annotation", nullptr}},
         "#19  ТОЛЬКО ПРОВЕРКА  &(\"\")"},
        {{{"index", 3}, {"status", "SOMETHING_NEW"}}, "#3  SOMETHING_NEW  &(\"\")"},
        // Hand-edited values of the wrong type.
        {{{"index", "  8 "}, {"status", "NO_CHANGE"}}, "#8  НЕ ИЗМЕНЕНО  &(\"\")"},
        {{{"index", 4.9}, {"status", "USER_APPLIED"}}, "#4  ПРИМЕНЕНО ПОЛЬЗОВАТЕЛЕМ  &(\"\")"},
        {{{"index", "семь"}, {"status", 5}, {"annotation", true}, {"target_method", {1, 2}}},
         "#    &(\"\")"},
        {Record::array({1, 2}), "#    &(\"\")"},
    };
    for (const auto& [item, header] : cases)
        EXPECT_EQ(review_item_header(item), header) << item.dump();
}

// The lines depend on three things: whether `human` is a filled object, whether the status still
// makes the proposal current, and which parts of the proposal are there.
TEST(ReviewItemTexts, InformationLines) {
    const Record human = {{"object", "Документ ЗаказКлиента"},
                          {"method", "ПриЗаписи"},
                          {"what_happened", "Изменилось тело."},
                          {"why_it_matters", "Логика могла уйти."},
                          {"recommended_action", "Сравнить."}};
    const std::string module = "Documents/ЗаказКлиента/Ext/ObjectModule.bsl";
    // The start shared by the items that have `human`. It ends with a line break, so the line
    // about the extension's lines follows directly.
    const std::string with_human =
        "Источник: Документ.ЗаказКлиента → Модуль объекта\n"
        "Файл: " +
        module +
        "\n"
        "Документ ЗаказКлиента → ПриЗаписи\n"
        "Что произошло: Изменилось тело.\n"
        "Почему важно: Логика могла уйти.\n"
        "Что делать: Сравнить.\n";
    const Record proposal = {{"recommended_strategy", "COMBINE_INSERTIONS"},
                             {"confidence", "MEDIUM"},
                             {"rationale", "R"}};
    // Builds a complete item and lets `extra` replace single fields. A row thus names just what
    // differs from a full item; a null in `extra` takes a field away in effect while its key
    // stays.
    auto item = [&](const std::string& status, const Record& extra) {
        Record r = {{"status", status},       {"extension_module", module},
                    {"message", "Сообщение"}, {"extension_method_lines", {54, 63}},
                    {"human", human},         {"proposal", proposal}};
        for (const auto& [k, v] : extra.items())
            r[k] = v;
        return r;
    };
    // Each bound of the line range falls back to "?" on its own: {12.0, "x"} gives 12–?, and null
    // gives ?–?. A proposal with a confidence alone adds nothing. Without a usable `human` the
    // message takes its place, followed by the rationale, so R appears twice in a waiting
    // proposal: once there and once after the strategy. An empty object, null and a plain string
    // all count as no `human`, and a missing message or rationale still leaves its line break.
    const std::vector<std::pair<Record, std::string>> cases = {
        {item("PROPOSAL_READY", Record::object()),
         with_human + "Строки расширения: 54–63\n"
                      "Стратегия: COMBINE_INSERTIONS / уверенность MEDIUM\n"
                      "Почему предложение выбрано: R"},
        // An applied proposal no longer explains itself.
        {item("USER_APPLIED", Record::object()), with_human + "Строки расширения: 54–63"},
        {item("PROPOSAL_READY",
              {{"extension_method_lines", nullptr}, {"proposal", {{"confidence", "LOW"}}}}),
         with_human + "Строки расширения: ?–?"},
        // Without a strategy the confidence goes onto the last line.
        {item("PROPOSAL_READY",
              {{"extension_method_lines", {12.0, "x"}},
               {"proposal",
                {{"recommended_strategy", ""}, {"confidence", "LOW"}, {"rationale", "R"}}}}),
         with_human + "Строки расширения: 12–? / уверенность LOW\nПочему предложение выбрано: R"},
        // Without `human`: source, file, message and the proposal's rationale.
        {item("MANUAL_REQUIRED", {{"human", Record::object()}, {"proposal", nullptr}}),
         "Источник: Документ.ЗаказКлиента → Модуль объекта\nФайл: " + module + "\nСообщение\n"},
        {item("PROPOSAL_READY", {{"human", nullptr}}),
         "Источник: Документ.ЗаказКлиента → Модуль объекта\nФайл: " + module +
             "\nСообщение\nR\nСтратегия: COMBINE_INSERTIONS / уверенность MEDIUM\n"
             "Почему предложение выбрано: R"},
        {{{"human", "текст"},
          {"extension_module", 5},
          {"message", nullptr},
          {"proposal", {{"rationale", 7}, {"recommended_strategy", {"x"}}}}},
         "Источник: Источник не определён\nФайл: \n\n"},
        {Record(), "Источник: Источник не определён\nФайл: \n\n"},
    };
    // The dump names the failing row, since the rows have no label.
    for (const auto& [it, text] : cases)
        EXPECT_EQ(review_item_information(it), text) << it.dump();
}

// The eight views of items of every status: which text goes where, and the
// titles that tell whether the result changed and what was applied.
TEST(ReviewItemTexts, ViewsOfEveryStatus) {
    using Views = std::map<std::string, std::pair<std::string, std::string>>;  // key: title, text
    // Short distinct words stand for the method texts, so a view that takes the wrong field shows
    // at once which one it took.
    const Record texts = {
        {"old_method_text", "ДО"}, {"new_method_text", "ПОСЛЕ"}, {"extension_method_text", "РАСШ"}};
    // Adds the fields of `extra` to the three texts. The last row of the table doesn't use it,
    // because there the texts themselves have wrong types.
    auto item = [&](const Record& extra) {
        Record r = texts;
        for (const auto& [k, v] : extra.items())
            r[k] = v;
        return r;
    };
    // The full proposal used by the rows that need both variants; its diff differs from the item's
    // own, so the source of the Diff view can be told.
    const Record proposal = {{"recommended_text", "РЕК"},
                             {"alternative_text", "АЛЬТ"},
                             {"recommended_diff", "diff-рек"}};
    // One item with the views that matter for its status. Views left out of `views` are filled in
    // with their usual values by the loop below.
    struct Case {
        const char* what;
        Record item;
        Views views;
    };
    // The result counts as changed when its text differs from the extension's: ИСПР against РАСШ,
    // for example. A waiting proposal shows its own diff even if the item has a patch_diff. An
    // empty alternative loses its "not applied" mark. After an apply the user's text replaces РЕК
    // in both the result and the proposal. If that text is empty, the result falls back to the
    // extension while the title still says applied. Under any other status a leftover user text is
    // ignored, as the manual row shows.
    const std::vector<Case> cases = {
        {"auto fixed",
         item({{"status", "AUTO_FIXED"}, {"baseline_method_text", "ИСПР"}, {"patch_diff", "d"}}),
         {{"result", {"Результат fixed-extension — ИЗМЕНЕН", "ИСПР"}},
          {"recommended", {"Предложение", ""}},
          {"alternative", {"Альтернатива", ""}},
          {"diff", {"Diff", "d"}}}},
        {"proposal waiting",
         item({{"status", "PROPOSAL_READY"},
               {"baseline_method_text", "РАСШ"},
               {"patch_diff", "не этот"},
               {"proposal", proposal}}),
         {{"result", {"Результат fixed-extension — БЕЗ ИЗМЕНЕНИЙ", "РАСШ"}},
          {"recommended", {"Предложение — НЕ ПРИМЕНЕНО", "РЕК"}},
          {"alternative", {"Альтернатива — НЕ ПРИМЕНЕНА", "АЛЬТ"}},
          {"diff", {"Diff", "diff-рек"}}}},
        {"rejected alternative",
         item({{"status", "PROPOSAL_READY"},
               {"proposal", {{"recommended_text", "РЕК"}, {"alternative_text", ""}}}}),
         {{"result", {"Результат fixed-extension — БЕЗ ИЗМЕНЕНИЙ", "РАСШ"}},
          {"recommended", {"Предложение — НЕ ПРИМЕНЕНО", "РЕК"}},
          {"alternative", {"Альтернатива", ""}},
          {"diff", {"Diff", ""}}}},
        {"user applied",
         item({{"status", "USER_APPLIED"},
               {"baseline_method_text", "РАСШ"},
               {"proposal", proposal},
               {"user_applied_text", "МОЁ"},
               {"user_patch_diff", "diff-моё"}}),
         {{"result", {"Результат fixed-extension — ИЗМЕНЕН", "МОЁ"}},
          {"recommended", {"Предложение — ПРИМЕНЕНО", "МОЁ"}},
          {"alternative", {"Альтернатива — НЕ ПРИМЕНЕНА", "АЛЬТ"}},
          {"diff", {"Diff", "diff-моё"}}}},
        {"user applied, text lost",
         item({{"status", "USER_APPLIED"}, {"user_applied_text", ""}}),
         {{"result", {"Результат fixed-extension — БЕЗ ИЗМЕНЕНИЙ", "РАСШ"}},
          {"recommended", {"Предложение — ПРИМЕНЕНО", ""}},
          {"alternative", {"Альтернатива", ""}},
          {"diff", {"Diff", ""}}}},
        {"manual, no baseline",
         item({{"status", "MANUAL_REQUIRED"}, {"user_applied_text", "не показывать"}}),
         {{"result", {"Результат fixed-extension — БЕЗ ИЗМЕНЕНИЙ", "РАСШ"}},
          {"recommended", {"Предложение", ""}},
          {"alternative", {"Альтернатива", ""}},
          {"diff", {"Diff", ""}}}},
        {"no change",
         item({{"status", "NO_CHANGE"}, {"baseline_method_text", "РАСШ"}}),
         {{"result", {"Результат fixed-extension — БЕЗ ИЗМЕНЕНИЙ", "РАСШ"}},
          {"recommended", {"Предложение", ""}},
          {"alternative", {"Альтернатива", ""}},
          {"diff", {"Diff", ""}}}},
        {"wrong types",
         {{"status", "USER_APPLIED"},
          {"old_method_text", 1},
          {"new_method_text", Record::array()},
          {"extension_method_text", nullptr},
          {"user_applied_text", {{"a", 1}}},
          {"baseline_method_text", false},
          {"proposal", "РЕК"},
          {"user_patch_diff", 3}},
         {{"before", {"Типовая ДО", ""}},
          {"after", {"Типовая ПОСЛЕ", ""}},
          {"extension", {"Расширение ДО исправления", ""}},
          {"result", {"Результат fixed-extension — БЕЗ ИЗМЕНЕНИЙ", ""}},
          {"recommended", {"Предложение — ПРИМЕНЕНО", ""}},
          {"alternative", {"Альтернатива", ""}},
          {"diff", {"Diff", ""}}}},
    };
    for (const auto& c : cases) {
        // emplace does not replace a key that exists, so the row with wrong types keeps its own
        // empty texts for these three views while the other rows get the usual ones.
        Views expected = c.views;
        // The typical and extension views show their own fields unchanged.
        expected.emplace("before", std::pair{"Типовая ДО", "ДО"});
        expected.emplace("after", std::pair{"Типовая ПОСЛЕ", "ПОСЛЕ"});
        expected.emplace("extension", std::pair{"Расширение ДО исправления", "РАСШ"});
        for (const auto& [key, view] : expected) {
            EXPECT_EQ(review_view_title(c.item, key), view.first) << c.what << ": " << key;
            EXPECT_EQ(review_view_text(c.item, key), view.second) << c.what << ": " << key;
        }
        // The AI view is tied to review_ai_text here instead of to a literal; the wording of that
        // text has its own tests below.
        EXPECT_EQ(review_view_title(c.item, "ai"), "AI-разбор");
        EXPECT_EQ(review_view_text(c.item, "ai"), review_ai_text(c.item));
        // An unknown key gives an empty text and no exception.
        EXPECT_EQ(review_view_text(c.item, "nonsense"), "");
    }
}

// The tail of an AI text whose lists and suggested method are empty. After a list heading come its
// line break, the empty list and two more breaks, which makes the three in a row; the last section
// ends right after its heading because no text follows.
const char* const kEmptySections =
    "Что изменила типовая:\n\n\n"
    "Что сохранить из расширения:\n\n\n"
    "Проблемы предложения:\n\n\n"
    "Проблемы альтернативы:\n\n\n"
    "Риски:\n\n\n"
    "Что проверить:\n\n\n"
    "Собственный метод AI (только для NEITHER):\n";

// The Diff tab without surrounding white space: the diff of the same two
// texts as the stored one, lines written as the texts have them.
TEST(ReviewItemTexts, DiffIgnoringSurroundingWhiteSpace) {
    // The second line differs in its indentation alone, a tab against four spaces, and the third
    // line of `rec` is new. So one real addition is mixed with one change that should disappear.
    const std::string ext = "Процедура П()\n\tа = 1;\nКонецПроцедуры";
    const std::string rec = "Процедура П()\n    а = 1;\n\tб = 2;\nКонецПроцедуры";
    // None of the records in this test has a status; the pair of texts is chosen by the fields
    // that are present.
    Record proposed = {{"extension_method_text", ext},
                       {"proposal", {{"recommended_text", rec}, {"recommended_diff", "stored"}}}};
    // The ordinary diff is returned as stored and is not computed again.
    EXPECT_EQ(review_diff_text(proposed), "stored");
    // The hunk counts 3 old lines and 4 new ones, so the reindented line is context and not a pair
    // of minus and plus. It is printed with the tab of the old text, and the added line keeps its
    // own tab: white space is ignored for comparing, not for printing.
    EXPECT_EQ(review_diff_text_ignoring_space(proposed),
              "--- before\n+++ after\n@@ -1,3 +1,4 @@\n Процедура П()\n \tа = 1;\n+\tб = 2;\n"
              " КонецПроцедуры");
    // A user's text is compared with the baseline; the fixed copy's with the
    // extension's method.
    Record applied = {{"extension_method_text", "x"},
                      {"baseline_method_text", "Процедура П()\n\tа = 1;"},
                      {"user_applied_text", "Процедура П()\n  а = 1;  "},
                      {"user_patch_diff", "stored"},
                      {"proposal", {{"recommended_text", rec}, {"recommended_diff", "other"}}}};
    EXPECT_EQ(review_diff_text_ignoring_space(applied),
              "Тексты различаются только пробелами в начале и в конце строк.");
    // Here the baseline is the new side and the extension's method the old one. The first line is
    // equal after trimming and appears as the old "а", with one space before it as the context
    // mark; taken from the new text it would have two.
    Record fixed = {{"extension_method_text", "а\nб"},
                    {"baseline_method_text", " а\nв"},
                    {"patch_diff", "stored"}};
    EXPECT_EQ(review_diff_text_ignoring_space(fixed),
              "--- before\n+++ after\n@@ -1,2 +1,2 @@\n а\n-б\n+в");
    // With no texts to compare the answer is empty, not the sentence about white space.
    EXPECT_EQ(review_diff_text_ignoring_space(Record::object()), "");
}

// One record that fills nearly every optional block. The whole text is compared, so the order of
// the blocks, the blank lines and the fields that stay out, such as the address and the raw
// answer, are all fixed.
TEST(ReviewAiText, FullAnalysis) {
    // The decision is in lower case and must still be recognised. 12.25 is exact in binary, so
    // rounding to one digit meets a tie and gives the even 12.2. A count of 0 is a value and gets
    // its line. ALTERNATIVE lacks one total and the whole extension part, which read as 0: 4/0 and
    // 0/0. The braces around "строка" make a list holding one object, and that object is printed
    // as JSON; the number 42 becomes plain text.
    const Record analysis = {
        {"provider", "ollama"},
        {"model", "qwen3-coder:30b"},
        {"url", "http://127.0.0.1:11434/api/chat"},
        {"raw", "{...}"},
        {"parsed",
         {{"decision", "alternative"},
          {"confidence", 85},
          {"explanation", "Типовая добавила параметр Код."},
          {"typical_changes", {"Новый параметр Код", 42}},
          {"extension_changes", Record::array()},
          {"proposal_issues", {{{"строка", 3}}}},
          {"alternative_issues", nullptr},
          {"risks", {"Потеря скобок"}},
          {"checks", Record::array()},
          {"suggested_method", "Процедура Х()\nКонецПроцедуры"},
          {"manual_required", false}}},
        {"format_valid", true},
        {"format_errors", Record::array()},
        {"json_parse", {{"mode", "relaxed_control_chars"}, {"normalized_control_chars", true}}},
        {"verification",
         {{"status", "CONTRADICTION"},
          {"reason", "Выбранный вариант теряет строки."},
          {"preferred_by_coverage", "PROPOSAL"},
          {"candidates",
           {{"PROPOSAL",
             {{"exists", true},
              {"typical", {{"matched", 3}, {"total", 4}}},
              {"extension", {{"matched", 2}, {"total", 2}}}}},
            {"ALTERNATIVE", {{"exists", true}, {"typical", {{"matched", 4}}}}}}},
          {"decisive_evidence", {"Возврат Результат;"}}}},
        {"prompt",
         {{"context_limit", 24576}, {"estimated_prompt_tokens", 1800}, {"truncated", true}}},
        {"metrics", {{"prompt_eval_count", 1500}, {"eval_count", 0}}},
        {"elapsed_seconds", 12.25},
    };
    // A contradiction is placed before the explanation and says that the advice is blocked, so the
    // reader meets the warning before the AI's reasons. The three sections whose lists are empty
    // or null keep their headings.
    EXPECT_EQ(review_ai_text({{"ai_analysis", analysis}}),
              "Провайдер: ollama\n"
              "Модель: qwen3-coder:30b\n"
              "Решение AI: ПРИМЕНИТЬ АЛЬТЕРНАТИВУ\n"
              "Уверенность: 85%\n"
              "Требуется ручная проверка: False\n"
              "Время ответа: 12.2 сек\n"
              "Ollama prompt tokens: 1500\n"
              "Ollama answer tokens: 0\n"
              "Контекст: 24576 / оценка входа ~1800 токенов\n"
              "ВНИМАНИЕ: часть diff-контекста была сокращена Korvane\n"
              "JSON AI: нормализован Korvane (неэкранированные управляющие символы в строках)\n"
              "\n"
              "⚠ ПРОВЕРКА KORVANE: РЕКОМЕНДАЦИЯ AI ПРОТИВОРЕЧИТ КОДУ\n"
              "Рекомендация AI заблокирована для доверенного использования.\n"
              "Выбранный вариант теряет строки.\n"
              "По точному покрытию изменений сильнее: PROPOSAL\n"
              "PROPOSAL: типовая 3/4, расширение 2/2\n"
              "ALTERNATIVE: типовая 4/0, расширение 0/0\n"
              "Точное доказательство, отсутствующее в выбранном AI варианте:\n"
              "- Возврат Результат;\n"
              "\n"
              "Объяснение AI:\n"
              "Типовая добавила параметр Код.\n"
              "\n"
              "Что изменила типовая:\n"
              "- Новый параметр Код\n"
              "- 42\n"
              "\n"
              "Что сохранить из расширения:\n"
              "\n"
              "\n"
              "Проблемы предложения:\n"
              "- {\"строка\": 3}\n"
              "\n"
              "Проблемы альтернативы:\n"
              "\n"
              "\n"
              "Риски:\n"
              "- Потеря скобок\n"
              "\n"
              "Что проверить:\n"
              "\n"
              "\n"
              "Собственный метод AI (только для NEITHER):\n"
              "Процедура Х()\nКонецПроцедуры");
}

// Separates three cases: no analysis to show, an answer that is not a JSON object, and an object
// that breaks the format. The first gives the placeholder, the second the raw answer, and the
// third the usual text under a warning.
TEST(ReviewAiText, InvalidAndMalformedRecords) {
    // Stands above the usual text when the format is not confirmed; the list of errors and a blank
    // line follow it.
    const std::string invalid_head =
        "⚠ НЕКОРРЕКТНЫЙ ОТВЕТ AI — решение нельзя использовать автоматически.\n";
    const std::string placeholder =
        "AI-разбор ещё не выполнен.\n"
        "Он является только вторым мнением и никогда не применяется автоматически.";
    // A null `parsed` with a text in `raw` shows that text, but a number in `raw` leaves nothing
    // to show and gives the placeholder. A list in `parsed` is treated like null. The format
    // counts as valid only for a true boolean: a missing flag and the string "yes" both bring the
    // warning. Strings in place of numbers or booleans drop their lines, so "24576" and "5" print
    // nothing. Confidence is the exception and is printed even as a word. In a list null becomes
    // an empty entry, true becomes True.
    const std::vector<std::pair<Record, std::string>> cases = {
        {Record::object(), placeholder},
        {{{"ai_analysis", "текст"}}, placeholder},
        {{{"ai_analysis", {{"parsed", nullptr}, {"raw", 5}}}}, placeholder},
        {{{"ai_analysis", {{"parsed", nullptr}, {"raw", "abc"}}}},
         "⚠ НЕКОРРЕКТНЫЙ ОТВЕТ AI — не получен требуемый JSON.\n"
         "Решение AI использовать нельзя.\n\nСырой ответ:\nabc"},
        {{{"ai_analysis", {{"parsed", {1, 2}}, {"raw", "[1, 2]"}}}},
         "⚠ НЕКОРРЕКТНЫЙ ОТВЕТ AI — не получен требуемый JSON.\n"
         "Решение AI использовать нельзя.\n\nСырой ответ:\n[1, 2]"},
        // Format errors listed, or the general one when the list is empty.
        {{{"ai_analysis",
           {{"parsed", Record::object()},
            {"format_valid", false},
            {"format_errors", {"Поле decision отсутствует.", "Поле confidence вне диапазона."}}}}},
         invalid_head +
             "- Поле decision отсутствует.\n- Поле confidence вне диапазона.\n\n"
             "Провайдер: \nМодель: \nРешение AI: НЕ УКАЗАНО\nУверенность: %\n"
             "Требуется ручная проверка: \n\nОбъяснение AI:\n\n\n" +
             kEmptySections},
        {{{"ai_analysis", {{"parsed", Record::object()}, {"format_errors", Record::array()}}}},
         invalid_head +
             "- AI нарушил требуемый формат ответа.\n\n"
             "Провайдер: \nМодель: \nРешение AI: НЕ УКАЗАНО\nУверенность: %\n"
             "Требуется ручная проверка: \n\nОбъяснение AI:\n\n\n" +
             kEmptySections},
        // Every value of the wrong type reads as empty; list entries become text.
        {{{"ai_analysis",
           {{"provider", 5},
            {"model", nullptr},
            {"parsed",
             {{"decision", 7},
              {"confidence", "высокая"},
              {"manual_required", true},
              {"explanation", {"x"}},
              {"typical_changes", "не список"},
              {"risks", {nullptr, true, 1.5}},
              {"suggested_method", 3}}},
            {"format_valid", "yes"},
            {"format_errors", "oops"},
            {"metrics", {1, 2}},
            {"prompt", {{"context_limit", "24576"}, {"truncated", "true"}}},
            {"json_parse", 1},
            {"elapsed_seconds", "5"},
            {"verification",
             {{"status", "REVIEW"},
              {"reason", 4},
              {"candidates", {{"PROPOSAL", {{"exists", "true"}}}, {"ALTERNATIVE", 1}}},
              {"decisive_evidence", "строка"}}}}}},
         invalid_head + "- AI нарушил требуемый формат ответа.\n\n"
                        "Провайдер: \nМодель: \nРешение AI: НЕ УКАЗАНО\nУверенность: высокая%\n"
                        "Требуется ручная проверка: True\n\n"
                        "Проверка Korvane: требуется ручное решение.\n\n"
                        "Объяснение AI:\n\n\n"
                        "Что изменила типовая:\n\n\n"
                        "Что сохранить из расширения:\n\n\n"
                        "Проблемы предложения:\n\n\n"
                        "Проблемы альтернативы:\n\n\n"
                        "Риски:\n- \n- True\n- 1.5\n\n"
                        "Что проверить:\n\n\n"
                        "Собственный метод AI (только для NEITHER):\n"},
    };
    // The dump of the record identifies the failing row.
    for (const auto& [item, text] : cases)
        EXPECT_EQ(review_ai_text(item), text) << item.dump();
}

// The decision label and the verification block over a valid answer.
TEST(ReviewAiText, DecisionsAndVerification) {
    // Wraps the two varying parts in a valid analysis. Its other values sit at the edge: a time of
    // 0 is still printed as 0.0, while a null count, a context limit of 0 and a false `truncated`
    // print no line.
    auto text_of = [](const Record& parsed, const Record& verification) {
        return review_ai_text({{"ai_analysis",
                                {{"parsed", parsed},
                                 {"format_valid", true},
                                 {"elapsed_seconds", 0},
                                 {"metrics", {{"eval_count", nullptr}}},
                                 {"prompt", {{"context_limit", 0}, {"truncated", false}}},
                                 {"verification", verification}}}});
    };
    // Known decisions match in any case. An unknown one is shown in capitals, and "ещё" shows that
    // this works beyond Latin letters; an empty one is named as not given.
    const std::vector<std::pair<std::string, std::string>> decisions = {
        {"PROPOSAL", "ПРИМЕНИТЬ ПРЕДЛОЖЕНИЕ"},
        {"neither", "НЕ ПРИМЕНЯТЬ НИ ОДИН ГОТОВЫЙ ВАРИАНТ"},
        {"Manual", "РУЧНАЯ ПРОВЕРКА"},
        {"maybe", "MAYBE"},
        {"ещё", "ЕЩЁ"},
        {"", "НЕ УКАЗАНО"},
    };
    for (const auto& [decision, label] : decisions) {
        const std::string text = text_of({{"decision", decision}}, Record::object());
        // Compares just the part before the explanation, where the decision stands. If that
        // heading were missing, find would give npos, the whole text would be compared and the
        // check would fail.
        EXPECT_EQ(text.substr(0, text.find("Объяснение AI:")),
                  "Провайдер: \nМодель: \nРешение AI: " + label +
                      "\nУверенность: %\nТребуется ручная проверка: \n"
                      "Время ответа: 0.0 сек\n\n")
            << decision;
    }

    // Each block ends with a blank line, so it can be placed before the explanation as it is.
    // NOT_APPLICABLE without a reason gives no block at all, not even the blank line. A candidate
    // that does not exist is left out in spite of its 9/9. An unknown status has no sentence of
    // its own and shows its reason alone, and an empty list of evidence brings no heading.
    const std::vector<std::pair<Record, std::string>> checks = {
        {{{"status", "NO_CONTRADICTION"}, {"reason", ""}},
         "Проверка Korvane: явного текстового противоречия не найдено.\n\n"},
        {{{"status", "NOT_APPLICABLE"}, {"reason", "Ответ не является JSON."}},
         "Проверка Korvane: неприменима.\nОтвет не является JSON.\n\n"},
        {{{"status", "NOT_APPLICABLE"}, {"reason", ""}}, ""},
        {{{"status", "REVIEW"},
          {"candidates",
           {{"ALTERNATIVE",
             {{"exists", true},
              {"typical", {{"matched", 1}, {"total", 2}}},
              {"extension", {{"matched", 0}, {"total", 3}}}}},
            {"PROPOSAL", {{"exists", false}, {"typical", {{"matched", 9}, {"total", 9}}}}}}}},
         "Проверка Korvane: требуется ручное решение.\nALTERNATIVE: типовая 1/2, расширение "
         "0/3\n\n"},
        {{{"status", "UNKNOWN"}, {"reason", "Причина"}, {"decisive_evidence", Record::array()}},
         "Причина\n\n"},
    };
    // The fixed lines before the verification block. They end with the blank line that is there
    // even when the block is empty.
    const std::string head =
        "Провайдер: \nМодель: \nРешение AI: ПРИМЕНИТЬ ПРЕДЛОЖЕНИЕ\n"
        "Уверенность: 70%\nТребуется ручная проверка: True\n"
        "Время ответа: 0.0 сек\n\n";
    // A complete answer is used this time, so the start of the text is constant and a difference
    // must come from the verification.
    for (const auto& [verification, block] : checks) {
        const std::string text =
            text_of({{"decision", "PROPOSAL"}, {"confidence", 70}, {"manual_required", true}},
                    verification);
        EXPECT_EQ(text.substr(0, text.find("Объяснение AI:")), head + block) << verification.dump();
    }
}

}  // namespace
}  // namespace korvane
