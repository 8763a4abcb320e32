// Logic that an update moved into another method: finding the delegation,
// the item that sends the user there, and how the review shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/ai/prompt.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/repair/moved_logic.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/review/context_export.hpp"
#include "engine/review/item_texts.hpp"
#include "engine/review/moved_compare.hpp"
#include "engine/review/review_list.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

// Checks how a method whose whole work an update handed to another method is recognised, reported
// and shown. The first test feeds single method bodies to delegation_call. The MovedLogicRepair
// tests write BEFORE, AFTER and extension dumps through prepare_moved, run prepare_repairs on them
// and look at the hook's item, in one case as far as the AI prompt and the plan reports. The
// MovedLogicReview tests need no engine run: two work on the hand-built moved_item, and the last
// passes method texts straight to add_moved_compare_panes.
BslMethod method_of(const std::string& name, const std::string& text) {
    BslMethod m;
    m.name = name;
    m.set_text(text);
    return m;
}

// A body counts when its only statement is one call, with or without Возврат or Ждать; comments,
// preprocessor lines and nested parentheses in the arguments do not matter. A second statement, an
// operator after the call, a property or a call spelled inside a string literal gives nullopt.
TEST(DelegationCall, OnlyABodyThatHandsOverItsWholeWork) {
    struct Case {
        const char* body;
        // An unqualified call is expected with an empty module name; nullopt means that the body
        // delegates nothing.
        std::optional<DelegationCall> expected;
    };
    const std::vector<Case> cases = {
        {"\tВозврат РаботаСФайламиСлужебный.ДвоичныеДанныеФайла(Файл, Истина);",
         DelegationCall{"РаботаСФайламиСлужебный", "ДвоичныеДанныеФайла"}},
        {"\t// Логика перенесена.\n\tФайлыСлужебный.Записать(Файл,\n\t\tСтруктура(\"А\", (1)));\n",
         DelegationCall{"ФайлыСлужебный", "Записать"}},
        {"\tЗаписатьСлужебный(Файл)", DelegationCall{"", "ЗаписатьСлужебный"}},
        {"#Если Сервер Тогда\n\tВозврат Ждать ЗаписатьАсинх(Файл);\n#КонецЕсли",
         DelegationCall{"", "ЗаписатьАсинх"}},
        {"\tА = Модуль.Метод(Файл);\n\tВозврат А;", std::nullopt},
        {"\tМодуль.Метод(Файл);\n\tДругой.Метод(Файл);", std::nullopt},
        {"\tВозврат Модуль.Метод(Файл) + 1;", std::nullopt},
        {"\tПродолжитьВызов(Файл);", std::nullopt},
        {"\tЗаписать(Файл);", std::nullopt},  // the method itself
        {"\tВозврат Модуль.Свойство;", std::nullopt},
        {"\tВозврат \"Модуль.Метод()\";", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The wrapper's own name decides two of the cases: a bare Записать(Файл) is a call of the
        // method itself and gives nullopt, while ФайлыСлужебный.Записать has the same name in
        // another module and is a delegation.
        const BslMethod m = method_of(
            "Записать", std::string("Функция Записать(Файл)\n") + c.body + "\nКонецФункции");
        EXPECT_EQ(delegation_call(m), c.expected);
    }
}

void write_dump(const fs::path& root, const std::map<std::string, std::string>& files) {
    // The three dumps get the same configuration file, so they differ only in their modules.
    write_file_bytes(root / "Configuration.xml",
                     "<MetaDataObject><Configuration><Properties><Name>Конфигурация</Name>"
                     "</Properties></Configuration></MetaDataObject>\n");
    for (const auto& [rel, bytes] : files)
        write_file_bytes(root / path_from_text(rel), bytes);
}

const char* const kFiles = "CommonModules/РаботаСФайлами/Ext/Module.bsl";
const char* const kService = "CommonModules/РаботаСФайламиСлужебный/Ext/Module.bsl";

// Apart from its name, this is the method ДанныеФайла of the BEFORE dump. The text is both written
// into the AFTER dump and compared with the results, and its final newline matters to those
// comparisons.
const char* const kServiceAfter =
    "Функция ДвоичныеДанныеФайла(Файл) Экспорт\n\tДанные = Прочитать(Файл);\n"
    "\tПроверитьРазмер(Данные);\n\tВозврат Данные;\nКонецФункции\n";

// The update moved the body of ДанныеФайла into the service module; the
// extension had removed the size check from the old body.
Record prepare_moved(const fs::path& base, const std::string& after_body) {
    // The service module has only Прочитать here. With no ДвоичныеДанныеФайла in BEFORE, the
    // item's moved_old_method_text comes out empty.
    write_dump(base / "before",
               {{kFiles,
                 "Функция ДанныеФайла(Файл) Экспорт\n\tДанные = Прочитать(Файл);\n"
                 "\tПроверитьРазмер(Данные);\n\tВозврат Данные;\nКонецФункции\n"},
                {kService, "Функция Прочитать(Файл) Экспорт\n\tВозврат 1;\nКонецФункции\n"}});
    // The service module receives the new method whatever after_body says, so only the body of
    // ДанныеФайла decides whether a move is found.
    write_dump(base / "after",
               {{kFiles, "Функция ДанныеФайла(Файл) Экспорт\n" + after_body + "\nКонецФункции\n"},
                {kService, std::string("Функция Прочитать(Файл) Экспорт\n\tВозврат "
                                       "1;\nКонецФункции\n\n") +
                               kServiceAfter}});
    write_dump(base / "extension",
               {{kFiles,
                 "&ИзменениеИКонтроль(\"ДанныеФайла\")\nФункция Расш_ДанныеФайла(Файл)\n"
                 "\tДанные = Прочитать(Файл);\n#Удаление\n\tПроверитьРазмер(Данные);\n"
                 "#КонецУдаления\n\tВозврат Данные;\nКонецФункции\n"}});
    return prepare_repairs(base / "before", base / "after", base / "extension", base / "out",
                           std::nullopt, {}, 2);
}

// The result refers into the bundle, so the caller has to keep the bundle in a variable for as
// long as it uses the item.
const Record& hook_item(const Record& bundle) {
    for (const Record& item : bundle["repair"]["items"])
        if (item["extension_method"] == "Расш_ДанныеФайла") return item;
    // ADD_FAILURE does not leave the function, so a reference must still be returned; being
    // static, the empty record outlives the call.
    static const Record none;
    ADD_FAILURE() << "no item";
    return none;
}

TEST(MovedLogicRepair, TheItemNamesTheNewPlaceAndCarriesItsTexts) {
    TempDir tmp;
    const Record bundle =
        prepare_moved(tmp.path(), "\tВозврат РаботаСФайламиСлужебный.ДвоичныеДанныеФайла(Файл);");
    const Record& item = hook_item(bundle);
    EXPECT_EQ(item["status"], "MANUAL_REQUIRED");
    EXPECT_EQ(item["message"],
              "Логика метода перенесена в РаботаСФайламиСлужебный.ДвоичныеДанныеФайла: "
              "перенесите туда доработку расширения.");
    EXPECT_EQ(item["moved_to"], "РаботаСФайламиСлужебный.ДвоичныеДанныеФайла");
    EXPECT_EQ(item["moved_old_method_text"], "");  // the method is new
    // The item holds the method without the newline that ends kServiceAfter, hence the one added
    // here.
    EXPECT_EQ(rec::text(item, "moved_new_method_text") + "\n", kServiceAfter);
    // The conflicting merge's proposal stays for reference, and the moved
    // keys follow everything the classification wrote.
    EXPECT_TRUE(item.contains("proposal"));
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it)
        keys.push_back(it.key());
    // Gives the key's position in the item, or keys.size() when it is absent. An absent moved_to
    // cannot slip through: the key checked to stand at moved_to + 1 would then need a position
    // past the end.
    const auto at = [&](const char* key) {
        return std::find(keys.begin(), keys.end(), key) - keys.begin();
    };
    // These positions mean something only because Record iterates its keys in the order they were
    // inserted; in alphabetical order moved_new_method_text would come first of the three.
    EXPECT_GT(at("moved_to"), at("manual_context"));
    EXPECT_EQ(at("moved_old_method_text"), at("moved_to") + 1);
    EXPECT_EQ(at("moved_new_method_text"), at("moved_to") + 2);
    // Nothing was written into the copy.
    EXPECT_NE(rec::text(item, "status"), "AUTO_FIXED");
}

TEST(MovedLogicRepair, AnUnknownCalleeLeavesTheItemAsItWas) {
    TempDir tmp;
    // The body has the same accepted form as in the test above, a single returned call. What
    // differs is that no module in the dumps bears this name, so there is no method to point the
    // user to.
    const Record bundle = prepare_moved(tmp.path(), "\tВозврат НетТакогоМодуля.Метод(Файл);");
    const Record& item = hook_item(bundle);
    EXPECT_FALSE(item.contains("moved_to"));
    EXPECT_EQ(rec::text(item, "message").find("Логика метода перенесена"), std::string::npos);
}

Record moved_item() {
    Record item = Record::object();
    item["index"] = 4;
    item["status"] = "MANUAL_REQUIRED";
    item["annotation"] = "ИзменениеИКонтроль";
    item["target_method"] = "ДанныеФайла";
    item["extension_module"] = kFiles;
    item["extension_method"] = "Расш_ДанныеФайла";
    item["extension_method_text"] = "Функция Расш_ДанныеФайла(Файл)\n\tВозврат 1;\nКонецФункции";
    // The recommended text differs from extension_method_text only in layout: two spaces for the
    // tab, a blank line and a final newline. The tests expect it to count as unchanged. The
    // alternative returns 2 instead of 1, a real change.
    item["proposal"] = Record{{"recommended_text",
                               "Функция Расш_ДанныеФайла(Файл)\n"
                               "  Возврат 1;\n\nКонецФункции\n"},
                              {"alternative_text",
                               "Функция Расш_ДанныеФайла(Файл)\n"
                               "\tВозврат 2;\nКонецФункции"}};
    item["moved_to"] = "РаботаСФайламиСлужебный.ДвоичныеДанныеФайла";
    item["moved_old_method_text"] = "Функция ДвоичныеДанныеФайла(Файл)\nКонецФункции";
    item["moved_new_method_text"] = kServiceAfter;
    return item;
}

TEST(MovedLogicReview, ViewsInformationAndExport) {
    const Record item = moved_item();
    EXPECT_EQ(review_view_text(item, "moved_before"), rec::text(item, "moved_old_method_text"));
    EXPECT_EQ(review_view_text(item, "moved_after"), kServiceAfter);
    EXPECT_EQ(review_view_title(item, "moved_after"), "Перенесено ПОСЛЕ");
    // Pins the two keys to their places in the list, so a view inserted before them fails here.
    EXPECT_EQ(std::string(kReviewViewKeys[8]), "moved_before");
    EXPECT_EQ(std::string(kReviewViewKeys[9]), "moved_after");
    const std::string info = review_item_information(item);
    EXPECT_NE(info.find("Логика перенесена в РаботаСФайламиСлужебный.ДвоичныеДанныеФайла"),
              std::string::npos);
    EXPECT_NE(info.find("Предложение совпадает с текущим методом расширения — применять нечего."),
              std::string::npos);
    EXPECT_EQ(info.find("Альтернатива совпадает"), std::string::npos);

    std::map<std::string, std::string> views;
    for (const char* key : kReviewViewKeys)
        views[key] = review_view_text(item, key);
    const std::string text = conflict_context_text(item, views);
    const std::string bar(24, '=');
    // The AFTER section closes the export: nothing may follow the newline that kServiceAfter
    // itself ends with.
    EXPECT_TRUE(text.ends_with(bar +
                               " ЛОГИКА ПЕРЕНЕСЕНА В РаботаСФайламиСлужебный."
                               "ДвоичныеДанныеФайла — ПОСЛЕ " +
                               bar + "\n" + kServiceAfter));
    EXPECT_NE(text.find(" — ДО " + bar + "\nФункция ДвоичныеДанныеФайла(Файл)\nКонецФункции\n\n"),
              std::string::npos);
    // The views still hold both moved texts, so this shows that the sections depend on the item's
    // moved_to and not on the views being filled.
    Record plain = item;
    plain.erase("moved_to");
    EXPECT_EQ(conflict_context_text(plain, views).find("ЛОГИКА ПЕРЕНЕСЕНА"), std::string::npos);
}

// The repair's own item carries its coverage and moved method into the AI
// prompt and the plan's TXT and HTML.
TEST(MovedLogicRepair, PromptAndPlanReportsTellWhatMovedAndWhatIsDropped) {
    TempDir tmp;
    const Record bundle =
        prepare_moved(tmp.path(), "\tВозврат РаботаСФайламиСлужебный.ДвоичныеДанныеФайла(Файл);");
    const Record& item = hook_item(bundle);
    const std::string prompt = build_ai_conflict_prompt(item).prompt;
    EXPECT_NE(prompt.find("Альтернатива — не перенесено из расширения: 1 удаление (строки 4–6)"),
              std::string::npos);
    EXPECT_NE(prompt.find("Логика метода перенесена обновлением в "
                          "РаботаСФайламиСлужебный.ДвоичныеДанныеФайла"),
              std::string::npos);
    // The old text is empty because the method is new; the prompt has to say so in words instead
    // of leaving a bare heading.
    EXPECT_NE(prompt.find("=== МЕТОД, КУДА ПЕРЕНЕСЕНА ЛОГИКА: ДО ===\n[МЕТОДА НЕ БЫЛО ДО "
                          "ОБНОВЛЕНИЯ]"),
              std::string::npos);
    EXPECT_NE(prompt.find("=== МЕТОД, КУДА ПЕРЕНЕСЕНА ЛОГИКА: ПОСЛЕ ===\nФункция "
                          "ДвоичныеДанныеФайла(Файл) Экспорт"),
              std::string::npos);
    const std::string txt = repair_report_txt(bundle["repair"]);
    EXPECT_NE(txt.find("Альтернатива — не перенесено из расширения: 1 удаление (строки 4–6)"),
              std::string::npos);
    EXPECT_NE(repair_report_html(bundle["repair"])
                  .find("<li>Альтернатива — не перенесено из расширения: 1 удаление (строки "
                        "4–6)</li>"),
              std::string::npos);
}

TEST(MovedLogicReview, ApplyButtonsOfTextsThatChangeNothing) {
    const Record item = moved_item();
    const std::string tooltip = "Текст совпадает с текущим методом расширения — применять нечего";
    EXPECT_EQ(review_apply_button(item, review_recommended_text(item)),
              (ReviewApplyButton{false, tooltip}));
    EXPECT_EQ(review_apply_button(item, review_alternative_text(item)),
              (ReviewApplyButton{true, ""}));
    // An edited text is judged as it stands.
    EXPECT_EQ(review_apply_button(item, "Функция Расш_ДанныеФайла(Файл)\nКонецФункции"),
              (ReviewApplyButton{true, ""}));
    // Without a proposal the button stays in its default state, even for the alternative text that
    // was accepted above.
    Record without = item;
    without.erase("proposal");
    EXPECT_EQ(review_apply_button(without, review_alternative_text(item)), ReviewApplyButton{});
}

TEST(MovedLogicReview, ComparisonPanesAlignTheMovedMethodApart) {
    std::map<std::string, std::string> aligned{{"after", "x"}};
    std::map<std::string, std::vector<LineStyle>> tints;
    add_moved_compare_panes(aligned, tints, "Функция Ф()\n\tА = 1;\nКонецФункции",
                            "Функция Ф()\n\tНовое = 0;\n\tА = 1;\nКонецФункции");
    EXPECT_EQ(aligned.at("after"), "x");
    EXPECT_EQ(aligned.at("moved_before"), "Функция Ф()\n\n\tА = 1;\nКонецФункции");
    EXPECT_EQ(aligned.at("moved_after"), "Функция Ф()\n\tНовое = 0;\n\tА = 1;\nКонецФункции");
    ASSERT_EQ(tints.at("moved_after").size(), 1u);
    EXPECT_EQ(tints.at("moved_after")[0].line, 1u);
    // A method new in the update: nothing stands BEFORE, every AFTER row is added.
    add_moved_compare_panes(aligned, tints, "", "Функция Ф()\nКонецФункции");
    // An empty BEFORE is not padded to the two rows of AFTER. The calls share the same maps, so
    // this also shows that the panes of the previous call are replaced.
    EXPECT_EQ(aligned.at("moved_before"), "");
    EXPECT_TRUE(tints.at("moved_before").empty());
    EXPECT_EQ(tints.at("moved_after"),
              (std::vector<LineStyle>{{0, CodeStyle::CompareAdded}, {1, CodeStyle::CompareAdded}}));
    // With both texts empty, the two tints left by the previous call have to go as well, or they
    // would colour rows that no longer exist.
    add_moved_compare_panes(aligned, tints, "", "");
    EXPECT_EQ(aligned.at("moved_after"), "");
    EXPECT_TRUE(tints.at("moved_after").empty());
}

}  // namespace
}  // namespace korvane
