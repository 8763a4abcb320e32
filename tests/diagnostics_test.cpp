/*
 * Checks how findings of the extension analysis become readable diagnoses and are gathered into an
 * adaptation plan. The first tests take the small steps alone: the action group, the object label,
 * the diagnostic texts and the diff summary. humanize_finding then joins these into one record,
 * adaptation_plan sorts the findings by group and completes them in place, and diagnostics_stage
 * does the work for a whole report. Many expectations compare key lists or dumped JSON, so the
 * order in which fields are inserted is part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audit/diagnostics.hpp"
#include "engine/core/json_io.hpp"

namespace korvane {
namespace {

Record json(const char* text) {
    return parse_json(text);
}

std::vector<std::string> strings(const Record& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item.get<std::string>());
    return out;
}

// Gives the keys in stored order. Record keeps insertion order, so comparing this list checks
// where a field was added and not just that it is there.
std::vector<std::string> keys(const Record& record) {
    std::vector<std::string> out;
    for (const auto& [key, value] : record.items())
        out.push_back(key);
    return out;
}

// A hook finding as the hook analysis leaves it, before enrichment.
Record hook(const std::string& severity, const std::string& annotation, const std::string& code,
            Record base_changed, const std::string& action_group, const std::string& diff = "") {
    Record f = Record::object();
    f["type"] = "hook";
    f["severity"] = severity;
    f["annotation"] = annotation;
    f["extension_module"] = "Catalogs/Товары/Ext/ObjectModule.bsl";
    f["extension_method"] = "Расш_ПередЗаписью";
    f["target_method"] = "ПередЗаписью";
    // A Record rather than a bool, because base_changed has three states, true, false and null,
    // and the diagnosis treats null differently from false.
    f["base_changed"] = std::move(base_changed);
    f["message"] = "сообщение анализа";
    f["diff"] = diff;
    f["diagnostic_code"] = code;
    f["action_group"] = action_group;
    return f;
}

// This record lacks action_group, diagnostic_code, annotation and target_method, so it exercises
// the fallbacks: the group comes from HIGH, and the plan fills the absent fields with null.
Record dependency(const std::string& module, const std::string& message) {
    Record f = Record::object();
    f["type"] = "dependency";
    f["severity"] = "HIGH";
    f["extension_module"] = module;
    f["object"] = "УдалённыйМодуль";
    f["method"] = "Выполнить";
    f["message"] = message;
    return f;
}

// A non-empty action_group wins over the severity even if its name is unknown, as LATER shows; an
// empty one counts as absent. The severity is compared in any letter case, and an unknown, null or
// missing value falls to OK, so FATAL does not lead to MUST_FIX.
TEST(ActionGroup, ExplicitGroupThenSeverity) {
    struct Case {
        const char* finding;
        const char* group;
    };
    const Case cases[] = {
        {R"({"severity": "CRITICAL"})", "MUST_FIX"},
        {R"({"severity": "HIGH"})", "MUST_FIX"},
        {R"({"severity": "high"})", "MUST_FIX"},
        {R"({"severity": "Review"})", "REVIEW"},
        {R"({"severity": "WARNING"})", "CLARIFY"},
        {R"({"severity": "OK"})", "OK"},
        {R"({"severity": "INFO"})", "OK"},
        {R"({"severity": "FATAL"})", "OK"},
        {R"({"severity": null})", "OK"},
        {R"({})", "OK"},
        {R"({"severity": "CRITICAL", "action_group": ""})", "MUST_FIX"},
        {R"({"severity": "CRITICAL", "action_group": "REVIEW"})", "REVIEW"},
        {R"({"severity": "OK", "action_group": "LATER"})", "LATER"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(finding_action_group(json(c.finding)), c.group) << c.finding;
}

// The label joins the kind of the first known folder with the path component after it, so a form
// inside Documents/Заказ is labelled by the document. With no known kind the first component is
// returned: a path under CommonForms gives CommonForms. An empty path gives the general label.
TEST(ObjectLabel, KindOfTheFirstKnownFolder) {
    struct Case {
        const char* path;
        const char* label;
    };
    const Case cases[] = {
        {"Catalogs/Товары/Ext/ObjectModule.bsl", "Справочник Товары"},
        {"ChartsOfCharacteristicTypes/ВидыСубконто/Ext/ObjectModule.bsl",
         "План видов характеристик ВидыСубконто"},
        {"Documents/Заказ/Forms/ФормаДокумента/Ext/Form/Module.bsl", "Документ Заказ"},
        {"CATALOGS/Товары/Ext/ManagerModule.bsl", "Справочник Товары"},
        {"CommonModules/ОбщегоНазначения/Ext/Module.bsl", "Общий модуль ОбщегоНазначения"},
        {"AccumulationRegisters/Остатки/Ext/RecordSetModule.bsl", "Регистр накопления Остатки"},
        {"Reports/Продажи/Ext/ObjectModule.bsl", "Отчёт Продажи"},
        {"CalculationRegisters/Начисления/Ext/RecordSetModule.bsl", "Регистр расчёта Начисления"},
        {"ExchangePlans/Полный/Ext/ObjectModule.bsl", "План обмена Полный"},
        {"Ext/ManagedApplicationModule.bsl", "Ext"},
        {"CommonForms/Настройки/Ext/Form/Module.bsl", "CommonForms"},
        // The last component is a file name, never a folder of a kind.
        {"Catalogs", "Catalogs"},
        {"", "Объект расширения"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metadata_label_from_module(c.path), c.label) << c.path;
}

// Expected texts of one diagnosis. Tests refer to a row by its index in kRows, where element 0 is
// left empty so that index and row number agree; a row inserted in the middle shifts the numbers
// used in EveryRowInTableOrder.
struct Row {
    const char* what;
    const char* why;
    const char* action;
};

// The rows of the diagnostic table, 1-based.
const Row kRows[] = {
    {},
    {"Целевого метода не было в конфигурации ДО, но он есть в конфигурации ПОСЛЕ.",
     "Сравнить старую типовую реализацию невозможно: для этого перехвата нет базы ДО.",
     "Проверить, что расширение действительно должно перехватывать новый метод. Если расширение "
     "адаптируется к новой версии — принять новую типовую реализацию как базу."},
    {"Целевой метод не найден ни в конфигурации ДО, ни в конфигурации ПОСЛЕ.",
     "Перехват может относиться к другому расширению, к переименованному методу или к объекту, "
     "которого нет в выбранных выгрузках.",
     "Проверить зависимости расширения и имя целевого метода. Не применять автоматическое "
     "исправление."},
    {"Соответствующего типового модуля не было ДО обновления, но он появился ПОСЛЕ.",
     "У Korvane нет старой типовой версии модуля для трёхстороннего сравнения.",
     "Проверить назначение перехвата относительно новой типовой версии."},
    {"Соответствующий типовой модуль не найден ни ДО, ни ПОСЛЕ.",
     "Это может быть собственный объект расширения или зависимость от другого расширения.",
     "Проверить происхождение объекта и зависимости. Автоматически не исправлять."},
    {"Целевой метод существовал ДО обновления и отсутствует ПОСЛЕ.",
     "Перехват расширения больше не имеет прежней точки подключения.",
     "Найти новую точку расширения или вероятно переименованный метод и адаптировать код "
     "вручную."},
    {"Типовой модуль существовал ДО обновления и не найден ПОСЛЕ.",
     "Расширение ссылается на точку расширения, которая была удалена или перемещена.",
     "Проверить переименование/перемещение объекта и перенести доработку в актуальный модуль."},
    {"Изменилась сигнатура целевого метода.",
     "Перехват может получать другой набор параметров или перестать соответствовать типовой "
     "процедуре.",
     "Синхронизировать сигнатуру расширения с новой типовой и проверить использование "
     "добавленных/удалённых параметров."},
    {"Целевой типовой метод не изменился.",
     "Для этого перехвата обновление основной конфигурации не внесло изменений.",
     "Дополнительная адаптация по этому месту обычно не требуется."},
    {"Типовой метод изменился, а расширение использует &ИзменениеИКонтроль.",
     "Расширение содержит контролируемую копию логики типового метода; новая типовая логика "
     "должна быть учтена.",
     "Перенести изменения из новой типовой процедуры в процедуру расширения и затем проверить "
     "результат."},
    {"Типовой метод изменился, а расширение использует &Вместо.",
     "Код расширения может полностью перекрыть новую типовую логику.",
     "Сравнить новую типовую реализацию с заменяющей процедурой и явно перенести нужную новую "
     "логику."},
    {"Типовой метод изменился, а расширение выполняет код до него.",
     "Перехват, скорее всего, продолжит выполняться, но смысл точки расширения мог измениться.",
     "Проверить изменённые участки типового метода и убедиться, что порядок выполнения "
     "расширения остаётся корректным."},
    {"Обнаружено изменение, требующее проверки.",
     "Нужно оценить влияние изменения на код расширения.",
     "Проверить технический diff и целевой метод."},
};

// what is passed separately because rows 11 and 12 can replace it, with the wording for a hook
// that runs after the method or with the finding's own message. The other two texts come from the
// row unchanged.
void expect_row(const Record& texts, int row, const std::string& what, const std::string& label) {
    EXPECT_EQ(keys(texts),
              (std::vector<std::string>{"what_happened", "why_it_matters", "recommended_action"}))
        << label;
    EXPECT_EQ(texts["what_happened"], what) << label;
    EXPECT_EQ(texts["why_it_matters"], kRows[row].why) << label;
    EXPECT_EQ(texts["recommended_action"], kRows[row].action) << label;
}

// The cases fix the order of decisions. The codes of rows 1 to 7 win first, so a removed target
// gives row 5 although base_changed is false. BASE_CHANGED and NO_CHANGE do not decide: next a
// base_changed of false gives row 8, then the annotation, in any letter case, gives rows 9 to 11.
// What is left takes row 12, with the finding's message if it has one.
TEST(DiagnosticTexts, EveryRowInTableOrder) {
    struct Case {
        const char* label;
        Record finding;
        int row;
        std::string what = {};  // empty: the row's own text
    };
    // A default-constructed Record is a JSON null; with true and false it covers the three states
    // of base_changed.
    const Record t = true, f = false, null;
    const std::vector<Case> cases = {
        {"code row 1", hook("REVIEW", "Перед", "TARGET_ADDED_AFTER_UPDATE", null, "CLARIFY"), 1},
        {"code row 2", hook("WARNING", "Перед", "TARGET_NOT_FOUND_BOTH", null, "CLARIFY"), 2},
        {"code row 3", hook("WARNING", "Вместо", "MODULE_ADDED_AFTER_UPDATE", null, "CLARIFY"), 3},
        {"code row 4", hook("WARNING", "Вместо", "MODULE_NOT_FOUND_BOTH", null, "CLARIFY"), 4},
        {"code beats base_changed false",
         hook("CRITICAL", "ИзменениеИКонтроль", "TARGET_REMOVED_AFTER_UPDATE", f, "MUST_FIX"), 5},
        {"code row 6", hook("CRITICAL", "После", "MODULE_REMOVED_AFTER_UPDATE", null, "MUST_FIX"),
         6},
        {"code row 7", hook("CRITICAL", "ИзменениеИКонтроль", "SIGNATURE_CHANGED", t, "MUST_FIX"),
         7},
        {"unchanged", hook("OK", "ИзменениеИКонтроль", "NO_CHANGE", f, "OK"), 8},
        {"BASE_CHANGED falls through to base_changed",
         hook("OK", "Вместо", "BASE_CHANGED", f, "OK"), 8},
        {"change and control",
         hook("CRITICAL", "ИзменениеИКонтроль", "BASE_CHANGED", t, "MUST_FIX"), 9},
        {"annotation case ignored", hook("CRITICAL", "изменениеиКОНТРОЛЬ", "", t, "MUST_FIX"), 9},
        {"instead", hook("HIGH", "ВМЕСТО", "BASE_CHANGED", t, "MUST_FIX"), 10},
        {"before", hook("REVIEW", "Перед", "BASE_CHANGED", t, "REVIEW"), 11},
        {"after", hook("REVIEW", "после", "BASE_CHANGED", t, "REVIEW"), 11,
         "Типовой метод изменился, а расширение выполняет код после него."},
        {"null base_changed is not false", hook("REVIEW", "Перед", "NO_CHANGE", null, "REVIEW"),
         11},
        {"unknown annotation", hook("REVIEW", "Около", "BASE_CHANGED", t, "REVIEW"), 12,
         "сообщение анализа"},
        {"dependency", dependency("Ext/ManagedApplicationModule.bsl", "вызов пропал"), 12,
         "вызов пропал"},
        {"dependency without message", dependency("Ext/ManagedApplicationModule.bsl", ""), 12},
        {"empty finding", json("{}"), 12},
    };
    for (const auto& c : cases)
        expect_row(diagnostic_texts(c.finding), c.row, c.what.empty() ? kRows[c.row].what : c.what,
                   c.label);
}

Record summary_of(const std::vector<std::string>& diff_lines) {
    std::string text;
    for (std::size_t i = 0; i < diff_lines.size(); ++i)
        text += (i ? "\n" : "") + diff_lines[i];
    return compact_diff_summary(text);
}

// Two added lines count: "Сумма = 1;" and "+--- не заголовок", whose marker is the plus. Lines
// that are blank after the marker are left out, as are context, hunk headers and the truncation
// note. "---- тоже пропущена" begins like a file header, so it is not counted and removed_lines is
// 1.
TEST(CompactDiffSummary, CountsChangedLinesOnly) {
    Record s = summary_of({"--- before", "+++ after", "@@ -1,5 +1,6 @@",
                           " Процедура ПередЗаписью(Отказ)", "-\tСумма = 0;", "+\tСумма = 1;", "+",
                           "+   ", "-\t", "+--- не заголовок", "---- тоже пропущена",
                           "@@ -10 +11 @@", "... diff truncated; total lines: 500"});
    EXPECT_EQ(s["added_lines"], 2);
    EXPECT_EQ(s["removed_lines"], 1);
    EXPECT_EQ(strings(s["added_examples"]),
              (std::vector<std::string>{"Сумма = 1;", "--- не заголовок"}));
    EXPECT_EQ(strings(s["removed_examples"]), (std::vector<std::string>{"Сумма = 0;"}));
    EXPECT_EQ(keys(s), (std::vector<std::string>{"added_lines", "removed_lines", "added_examples",
                                                 "removed_examples", "identifiers_added",
                                                 "identifiers_removed"}));
}

// Identifiers found on both sides cancel out. A change of indentation therefore counts as one
// added and one removed line but yields no identifiers, and in the renamed case Итог and Курс drop
// out, leaving one name on each side.
TEST(CompactDiffSummary, IndentationOnlyAndRenamedVariable) {
    Record indent =
        summary_of({"@@ -2 +2 @@", "-\tЗаписать(Объект);", "+        Записать(Объект);"});
    EXPECT_EQ(indent["added_lines"], 1);
    EXPECT_EQ(indent["removed_lines"], 1);
    EXPECT_TRUE(indent["identifiers_added"].empty());
    EXPECT_TRUE(indent["identifiers_removed"].empty());

    Record renamed = summary_of(
        {"@@ -2 +2 @@", "-  Итог = СуммаДокумента * Курс;", "+  Итог = СуммаЗаказа * Курс;"});
    EXPECT_EQ(strings(renamed["identifiers_removed"]),
              (std::vector<std::string>{"СуммаДокумента"}));
    EXPECT_EQ(strings(renamed["identifiers_added"]), (std::vector<std::string>{"СуммаЗаказа"}));
}

// сумма stands on both sides and drops out, while Сумма, a different name here, stays. 9abc gives
// nothing, neither as a whole nor as abc.
TEST(CompactDiffSummary, IdentifierRules) {
    Record s = summary_of({
        "+Если Истина Тогда Возврат Ложь; Иначе Неопределено КонецЕсли;",
        "+Процедура Функция КонецПроцедуры КонецФункции",
        "+Abc Кот ab_1 _abc ёжик Ёжик сумма Сумма zeta Zeta 9abc",
        "-сумма",
    });
    // Keywords and words of three characters are left out; the letter case is
    // significant; the order is by character code (Latin, Ё, А-Я, а-я, ё).
    EXPECT_EQ(strings(s["identifiers_added"]),
              (std::vector<std::string>{"Zeta", "_abc", "ab_1", "zeta", "Ёжик", "Сумма", "ёжик"}));
    EXPECT_TRUE(s["identifiers_removed"].empty());

    // Eleven names, given from z down to p. The result is p to w, so the list is sorted first and
    // cut to eight afterwards; a cut in input order would have kept z to s.
    std::vector<std::string> many;
    for (char c = 'z'; c >= 'p'; --c)
        many.push_back(std::string("+ident_") + c);
    Record capped = summary_of(many);
    EXPECT_EQ(strings(capped["identifiers_added"]),
              (std::vector<std::string>{"ident_p", "ident_q", "ident_r", "ident_s", "ident_t",
                                        "ident_u", "ident_v", "ident_w"}));
}

// Words inside quotes, after // and on the line that starts with |, which continues a string
// literal, are not identifiers. In the removed line the doubled quotes are escaped quotes, so the
// literal ends just before the semicolon, and the keywords after it are dropped. Текст is assigned
// on both sides and cancels out, which leaves the removed list empty.
TEST(CompactDiffSummary, IdentifiersComeFromCodeOnly) {
    Record s = summary_of({
        "+Текст = \"ВЫБРАТЬ Поле ИЗ Справочник.Товары\"; // обработки FFFF",
        "+|ГДЕ Ссылка = &Ссылка\";",
        "+// Комментарий целиком",
        "+Результат = Запрос.Выполнить();",
        "-Текст = \"\"\"Старое\"\" значение\"; Пока Истина Цикл",
    });
    EXPECT_EQ(strings(s["identifiers_added"]),
              (std::vector<std::string>{"Выполнить", "Запрос", "Результат"}));
    EXPECT_TRUE(s["identifiers_removed"].empty());
}

TEST(CompactDiffSummary, Examples) {
    // Examples are compared after trimming and after runs of spaces are reduced to one, so these
    // spellings give one example, while added_lines still counts 5.
    Record repeated = summary_of({"+А = 1;", "+А  =  1;", "+ А = 1;", "+А = 1;", "+А = 1;"});
    EXPECT_EQ(repeated["added_lines"], 5);
    EXPECT_EQ(strings(repeated["added_examples"]), (std::vector<std::string>{"А = 1;"}));

    std::string long_line;
    for (int i = 0; i < 300; ++i)
        long_line += "Ж";
    Record cut = summary_of({"-" + long_line});
    ASSERT_EQ(cut["removed_examples"].size(), 1u);
    // The limit is 220 characters, not bytes: Ж takes two bytes in UTF-8, so 440 of the 600 bytes
    // remain and the cut falls between letters.
    EXPECT_EQ(cut["removed_examples"][0].get<std::string>(), long_line.substr(0, 220 * 2));

    // The second a1 takes no place, so the four places go to a1, a2, a3 and a4 in input order;
    // examples are not sorted, unlike identifiers.
    Record capped = summary_of({"+a1", "+a2", "+a1", "+a3", "+a4", "+a5", "+a6"});
    EXPECT_EQ(strings(capped["added_examples"]),
              (std::vector<std::string>{"a1", "a2", "a3", "a4"}));

    Record crlf = compact_diff_summary("@@ -1 +1 @@\r\n-old_line\r\n+new_line\r\n");
    EXPECT_EQ(strings(crlf["added_examples"]), (std::vector<std::string>{"new_line"}));
    EXPECT_EQ(strings(crlf["identifiers_removed"]), (std::vector<std::string>{"old_line"}));

    // An empty diff still gives the six keys, with zeros and empty lists, so readers need no test
    // for a missing key.
    EXPECT_EQ(
        dump_json(compact_diff_summary(""), -1),
        R"({"added_lines": 0, "removed_lines": 0, "added_examples": [], "removed_examples": [], "identifiers_added": [], "identifiers_removed": []})");
}

TEST(Humanize, HookAndDependencyRecords) {
    // Comparing the dumped record pins key order, texts and the nested change summary at once; a
    // new or moved field means changing the expected string.
    Record f = hook("CRITICAL", "ИзменениеИКонтроль", "BASE_CHANGED", true, "MUST_FIX",
                    "--- before\n+++ after\n@@ -1 +1 @@\n-Старое_значение\n+Новое_значение");
    Record h = humanize_finding(f);
    EXPECT_EQ(
        dump_json(h, -1),
        R"({"group": "MUST_FIX", "status_label": "ТРЕБУЕТ ИСПРАВЛЕНИЯ", "object": "Справочник Товары", "method": "ПередЗаписью", "title": "Справочник Товары → ПередЗаписью", "what_happened": "Типовой метод изменился, а расширение использует &ИзменениеИКонтроль.", "why_it_matters": "Расширение содержит контролируемую копию логики типового метода; новая типовая логика должна быть учтена.", "recommended_action": "Перенести изменения из новой типовой процедуры в процедуру расширения и затем проверить результат.", "change_summary": {"added_lines": 1, "removed_lines": 1, "added_examples": ["Новое_значение"], "removed_examples": ["Старое_значение"], "identifiers_added": ["Новое_значение"], "identifiers_removed": ["Старое_значение"]}})");

    // The dependency record has fields named object and method, but they are not used here: the
    // label comes from the extension module, empty in this case, and the method from the target or
    // extension method, both absent, so the general words appear.
    Record dep = humanize_finding(dependency("", "Вызванный модуль пропал."));
    EXPECT_EQ(dep["group"], "MUST_FIX");
    EXPECT_EQ(dep["object"], "Объект расширения");
    EXPECT_EQ(dep["method"], "метод");
    EXPECT_EQ(dep["title"], "Объект расширения → метод");
    EXPECT_EQ(dep["what_happened"], "Вызванный модуль пропал.");

    // An unknown group has no Russian label and is shown under its own name, as LATER. The empty
    // group in the other rows leaves the choice to the severity.
    struct Labels {
        const char* severity;
        const char* explicit_group;
        const char* label;
    };
    for (const Labels& c :
         {Labels{"HIGH", "", "ТРЕБУЕТ ИСПРАВЛЕНИЯ"}, Labels{"REVIEW", "", "НУЖНО ПРОВЕРИТЬ"},
          Labels{"WARNING", "", "НУЖНО УТОЧНИТЬ"}, Labels{"OK", "", "БЕЗ ИЗМЕНЕНИЙ"},
          Labels{"OK", "LATER", "LATER"}}) {
        Record g = hook(c.severity, "Перед", "", true, c.explicit_group);
        EXPECT_EQ(humanize_finding(g)["status_label"], c.label) << c.severity;
    }

    Record no_target = hook("OK", "Перед", "NO_CHANGE", false, "OK");
    no_target["target_method"] = "";
    EXPECT_EQ(humanize_finding(no_target)["title"], "Справочник Товары → Расш_ПередЗаписью");
}

// The eight rows are the full truth table of the three flags. An object that existed before the
// update and is gone after it gets the same result with or without the extension; one that
// appeared after the update but is not in the extension is OTHER.
TEST(MetadataClassification, FirstMatchingRow) {
    struct Case {
        bool ext, old_exists, new_exists;
        const char* classification;
    };
    const Case cases[] = {
        {true, false, false, "EXTENSION_OWN_OBJECT"},
        {true, true, true, "TYPICAL_EXTENDED_OBJECT"},
        {true, false, true, "TYPICAL_OBJECT_ADDED_AFTER_UPDATE"},
        {true, true, false, "TYPICAL_OBJECT_REMOVED_OR_MOVED"},
        {false, true, false, "TYPICAL_OBJECT_REMOVED_OR_MOVED"},
        {false, true, true, "TYPICAL_OBJECT"},
        {false, false, true, "OTHER"},
        {false, false, false, "OTHER"},
    };
    for (const auto& c : cases) {
        Record item = Record::object();
        item["relative_path"] = "Catalogs/Товары.xml";
        item["old_exists"] = c.old_exists;
        item["new_exists"] = c.new_exists;
        item["extension_exists"] = c.ext;
        EXPECT_EQ(classify_metadata(item), c.classification)
            << c.ext << c.old_exists << c.new_exists;
    }
}

// adaptation_plan returns the plan and also changes the report it is given, so findings, a
// reference into report, shows the added fields after the call. The index in a plan entry is the
// 1-based position in findings: the two MUST_FIX findings stand second and third and give 2 and 3.
TEST(AdaptationPlan, GroupsEntriesAndCompletesFindings) {
    Record report = Record::object();
    report["findings"] = Record::array();
    auto& findings = report["findings"];
    findings.push_back(hook("OK", "Перед", "NO_CHANGE", false, "OK"));
    findings.push_back(hook("CRITICAL", "ИзменениеИКонтроль", "BASE_CHANGED", true, "MUST_FIX"));
    findings.push_back(dependency("CommonModules/Продажи/Ext/Module.bsl", "пропал"));
    findings.push_back(hook("WARNING", "Вместо", "MODULE_NOT_FOUND_BOTH", nullptr, "CLARIFY"));
    findings.push_back(hook("REVIEW", "После", "BASE_CHANGED", true, "LATER"));
    findings.push_back(hook("REVIEW", "После", "BASE_CHANGED", true, "REVIEW"));
    // A finding that already has a human record keeps it.
    findings[5]["human"] = json(R"({"title": "сохранённый"})");
    findings[1]["signature"] = json(R"({"changed": false})");
    findings[1]["rename_candidates"] = json(R"([{"method": "Другой"}])");

    Record plan = adaptation_plan(report);
    EXPECT_EQ(keys(plan), (std::vector<std::string>{"version", "summary", "groups"}));
    EXPECT_EQ(plan["version"], kVersion);
    // LATER has no counter of its own, so the four groups add up to 2 + 1 + 1 + 1 = 5 while total
    // is 6.
    EXPECT_EQ(dump_json(plan["summary"], -1),
              R"({"must_fix": 2, "review": 1, "clarify": 1, "ok": 1, "total": 6})");
    // The four standard groups come first in a fixed order; an unknown one goes behind them,
    // although its finding precedes the REVIEW one in the report.
    EXPECT_EQ(keys(plan["groups"]),
              (std::vector<std::string>{"MUST_FIX", "REVIEW", "CLARIFY", "OK", "LATER"}));

    auto indexes = [&](const char* group) {
        std::vector<long long> out;
        for (const auto& e : plan["groups"][group])
            out.push_back(e["index"].get<long long>());
        return out;
    };
    EXPECT_EQ(indexes("MUST_FIX"), (std::vector<long long>{2, 3}));
    EXPECT_EQ(indexes("REVIEW"), (std::vector<long long>{6}));
    EXPECT_EQ(indexes("CLARIFY"), (std::vector<long long>{4}));
    EXPECT_EQ(indexes("OK"), (std::vector<long long>{1}));
    EXPECT_EQ(indexes("LATER"), (std::vector<long long>{5}));

    const Record& hook_entry = plan["groups"]["MUST_FIX"][0];
    EXPECT_EQ(
        keys(hook_entry),
        (std::vector<std::string>{"index", "severity", "diagnostic_code", "annotation",
                                  "extension_module", "extension_method", "target_method", "human",
                                  "signature", "rename_candidates", "module_rename_candidates"}));
    EXPECT_EQ(hook_entry["human"], findings[1]["human"]);
    EXPECT_EQ(hook_entry["signature"], findings[1]["signature"]);
    EXPECT_EQ(hook_entry["rename_candidates"], findings[1]["rename_candidates"]);
    // A missing candidate list becomes an empty array, while the missing fields checked for the
    // dependency entry below become null.
    EXPECT_EQ(hook_entry["module_rename_candidates"], Record::array());

    const Record& dep_entry = plan["groups"]["MUST_FIX"][1];
    for (const char* key :
         {"diagnostic_code", "annotation", "extension_method", "target_method", "signature"})
        EXPECT_TRUE(dep_entry[key].is_null()) << key;
    EXPECT_EQ(dep_entry["human"]["title"], "Общий модуль Продажи → метод");

    // The dependency finding receives its human record, then its group, at the end.
    EXPECT_EQ(keys(findings[2]),
              (std::vector<std::string>{"type", "severity", "extension_module", "object", "method",
                                        "message", "human", "action_group"}));
    EXPECT_EQ(findings[2]["action_group"], "MUST_FIX");
    EXPECT_EQ(findings[5]["human"], json(R"({"title": "сохранённый"})"));
    EXPECT_EQ(plan["groups"]["REVIEW"][0]["human"], json(R"({"title": "сохранённый"})"));
}

// A report without the findings key is treated like one with an empty list. The four groups are
// present even when empty, so a reader can go through them without tests.
TEST(AdaptationPlan, EmptyReport) {
    for (const char* text : {R"({"findings": []})", "{}"}) {
        Record report = json(text);
        Record plan = adaptation_plan(report);
        EXPECT_EQ(dump_json(plan["summary"], -1),
                  R"({"must_fix": 0, "review": 0, "clarify": 0, "ok": 0, "total": 0})");
        EXPECT_EQ(dump_json(plan["groups"], -1),
                  R"({"MUST_FIX": [], "REVIEW": [], "CLARIFY": [], "OK": []})");
    }
}

TEST(DiagnosticsStage, EnrichedReportBecomesAdaptationPlan) {
    Record report = Record::object();
    report["product"] = "Korvane";
    report["version"] = "old";
    report["mode"] = "fast-extension-focused-v07";
    report["summary"] = json("{}");
    report["findings"] = Record::array();
    Record changed = hook("CRITICAL", "ИзменениеИКонтроль", "BASE_CHANGED", true, "MUST_FIX");
    // This record is made while the code is still BASE_CHANGED, so it speaks of
    // &ИзменениеИКонтроль. The signature is marked as changed afterwards; the stage has to switch
    // the code to SIGNATURE_CHANGED and build the human record anew, or the two would disagree.
    changed["human"] = humanize_finding(changed);
    changed["signature"] = json(
        R"({"changed": true, "before": {}, "after": {}, "added_params": ["Режим"], "removed_params": []})");
    changed["signature_changed"] = true;
    report["findings"].push_back(changed);
    Record unchanged = hook("OK", "Перед", "NO_CHANGE", false, "OK");
    // The stage replaces this outdated record, whereas adaptation_plan on its own keeps one that
    // is already there.
    unchanged["human"] = json(R"({"title": "устаревший"})");
    unchanged["signature_changed"] = false;
    report["findings"].push_back(unchanged);
    report["findings"].push_back(dependency("Ext/ManagedApplicationModule.bsl", "пропал"));
    // An unknown severity gets a counter behind the six known ones in the summary and falls to the
    // OK group, which is why the plan shows two OK findings.
    report["findings"].push_back(json(R"({"type": "other", "severity": "NOTICE"})"));
    report["targeted_metadata_map"] = json(R"([
        {"relative_path": "Catalogs/Товары.xml", "old_exists": true, "new_exists": false, "extension_exists": true},
        {"relative_path": "Catalogs/Своё.xml", "old_exists": false, "new_exists": false, "extension_exists": true},
        {"relative_path": "Catalogs/Цены.xml", "old_exists": true, "new_exists": true, "extension_exists": true},
        {"relative_path": "Catalogs/Склады.xml", "old_exists": true, "new_exists": false, "extension_exists": false}
    ])");
    report["signature_summary"] = json(R"({"changed_hooks": 1, "rename_hints": 0})");

    std::vector<std::string> stages;
    diagnostics_stage(report,
                      [&](const std::string& s, long long, long long) { stages.push_back(s); });

    // The stage rewrites version, mode and summary in place, which keeps their position, and adds
    // metadata_summary and adaptation_plan at the end.
    EXPECT_EQ(keys(report),
              (std::vector<std::string>{"product", "version", "mode", "summary", "findings",
                                        "targeted_metadata_map", "signature_summary",
                                        "metadata_summary", "adaptation_plan"}));
    EXPECT_EQ(report["version"], kVersion);
    EXPECT_EQ(report["mode"], "human-adaptation-plan-v08");
    EXPECT_EQ(
        dump_json(report["summary"], -1),
        R"({"CRITICAL": 1, "HIGH": 1, "REVIEW": 0, "WARNING": 0, "OK": 1, "INFO": 0, "NOTICE": 1})");

    const Record& f0 = report["findings"][0];
    EXPECT_EQ(f0["diagnostic_code"], "SIGNATURE_CHANGED");
    EXPECT_EQ(f0["human"]["what_happened"], "Изменилась сигнатура целевого метода.");
    EXPECT_EQ(f0["human"]["group"], "MUST_FIX");
    EXPECT_EQ(f0["action_group"], "MUST_FIX");
    const Record& f1 = report["findings"][1];
    EXPECT_EQ(f1["diagnostic_code"], "NO_CHANGE");
    EXPECT_EQ(f1["human"]["what_happened"], "Целевой типовой метод не изменился.");

    // By the flags above, Товары and Склады are removed objects, Своё belongs to the extension and
    // Цены is a typical object that it extends: 2, 1 and 1 of the four entries.
    EXPECT_EQ(
        dump_json(report["metadata_summary"], -1),
        R"({"TYPICAL_OBJECT_REMOVED_OR_MOVED": 2, "EXTENSION_OWN_OBJECT": 1, "TYPICAL_EXTENDED_OBJECT": 1})");
    const Record& item = report["targeted_metadata_map"][0];
    EXPECT_EQ(keys(item),
              (std::vector<std::string>{"relative_path", "old_exists", "new_exists",
                                        "extension_exists", "classification", "requires_action"}));
    // An object that disappeared from the typical configuration needs action; one that the
    // extension owns does not.
    EXPECT_EQ(item["requires_action"], true);
    EXPECT_EQ(report["targeted_metadata_map"][1]["requires_action"], false);

    const Record& plan = report["adaptation_plan"];
    EXPECT_EQ(dump_json(plan["summary"], -1),
              R"({"must_fix": 2, "review": 0, "clarify": 0, "ok": 2, "total": 4})");
    EXPECT_EQ(plan["groups"]["MUST_FIX"][0]["diagnostic_code"], "SIGNATURE_CHANGED");
    EXPECT_EQ(plan["groups"]["MUST_FIX"][0]["signature"], f0["signature"]);
    EXPECT_TRUE(report["findings"][2].contains("human"));
    // The callback is passed in, but this stage makes no progress calls.
    EXPECT_TRUE(stages.empty());
}

}  // namespace
}  // namespace korvane
