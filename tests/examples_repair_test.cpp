// The example dumps end to end: a typical declaration broken over two lines
// with a renamed parameter, an extension copy with whitespace-only
// differences next to lines the update inserted, and a clean merge that the
// platform would refuse, and an asynchronous form method changed by the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/acceptance.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/review/item_texts.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Runs one repair over the before, after and extension example folders and keeps the resulting
// record and the output folder for the whole suite. Each test picks records out of that shared
// bundle, by the extension method's name or by section, and compares status, message and merged
// text with exact expectations. Several tests then read the written modules and reports back, so
// the record and the files have to agree. The tests only read the shared state, so they can run in
// whatever order.
const char* const kModule = "CommonModules/ОбновлениеВерсийИБ/Ext/Module.bsl";

class ExamplesRepair : public ::testing::Test {
  protected:
    // GoogleTest calls this once before the first test of the suite, so the repair runs a single
    // time. Both the preparation and the report writing must finish here, because the tests read
    // files below "out" as well as the record.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        const fs::path examples = testing::source_dir() / "examples";
        bundle_ = new Record(prepare_repairs(
            path_text(examples / "before"), path_text(examples / "after"),
            path_text(examples / "extension"), path_text(*dir_ / "out"), std::nullopt, {}, 2));
        write_repair_reports(*bundle_, *dir_ / "out");
    }
    static void TearDownTestSuite() {
        delete bundle_;
        delete dir_;
    }
    // Linear search that returns the first item with this extension method. ADD_FAILURE marks the
    // test failed without leaving the function, so a reference still has to be returned.
    static const Record& item(const std::string& method) {
        for (const Record& it : (*bundle_)["repair"]["items"])
            if (it["extension_method"] == method) return it;
        // Static, so that the reference returned for a missing method stays valid after the call.
        static const Record none = Record::object();
        ADD_FAILURE() << "no item " << method;
        return none;
    }
    static inline testing::TempDir* dir_ = nullptr;
    static inline Record* bundle_ = nullptr;
};

TEST_F(ExamplesRepair, ChangedDeclarationIsProposedWithTheNewParameterList) {
    const Record& it = item("Расш_ДобавитьПереименование");
    EXPECT_EQ(it["status"], "PROPOSAL_READY");
    EXPECT_TRUE(
        it["message"].get<std::string>().starts_with("Объявление типового метода изменилось"));
    const Record& proposal = it["proposal"];
    EXPECT_EQ(proposal["recommended_strategy"], "CLEAN_MERGE");
    const std::string text = proposal["recommended_text"];
    // The extension keeps its own method name but takes the updated parameter list, including the
    // line break the update put after the comma. Comparing up to the closing parenthesis and
    // newline also shows that nothing follows the list on that line.
    EXPECT_TRUE(text.starts_with(
        "Процедура Расш_ДобавитьПереименование(Переименования, ВерсияИБ, СтароеПолноеИмя, "
        "НовоеПолноеИмя, \n\tИдентификаторБиблиотеки = \"\")\n"))
        << text;
    EXPECT_EQ(text.find(") Экспорт"), std::string::npos) << text;
    // The first body line must use the parameter name from the new declaration; the second is the
    // extension's own call, which the merge must not lose.
    EXPECT_NE(text.find("\tСтрока.Подсистема = ИдентификаторБиблиотеки;"), std::string::npos);
    EXPECT_NE(text.find("\tСтрока.Автор = Расш_ТекущийАвтор();"), std::string::npos);
    EXPECT_EQ(proposal["recommended_accepted"], true);
    // The check is run again on the proposed text, so the stored recommended_accepted flag has to
    // match a direct verdict.
    EXPECT_EQ(check_change_and_control(text, it["new_method_text"].get<std::string>()).accepted,
              true);
}

TEST_F(ExamplesRepair, WhitespaceOnlyDifferencesMergeCleanWithTheUpdatedLines) {
    const Record& it = item("Расш_ОбработчикиОбновления");
    ASSERT_EQ(it["status"], "AUTO_FIXED") << it["message"];
    const std::string fixed = it["baseline_method_text"];
    // The result is the updated typical method, as the update wrote it, with
    // the extension's block and under the extension's declaration.
    std::string expected = it["new_method_text"];
    // Replaces the characters before the first newline, that is the declaration line only. The
    // newline itself stays, so the body still starts on its own line.
    expected.replace(0, expected.find('\n'), "Функция Расш_ОбработчикиОбновления()");
    const std::string anchor = "\tОбработчик.Процедура = \"ОбновлениеВерсийИБ.ПервыйЗапуск\";\n";
    // find gives the start of the anchor line and adding its size lands just behind its newline,
    // so the block goes in as whole lines between two existing ones.
    expected.insert(expected.find(anchor) + anchor.size(),
                    "\t#Вставка\n\tРасш_ДобавитьОбработчики(Обработчики);\n\t#КонецВставки\n");
    // Comparing the whole text also catches a lost line or a changed indent, which searching for
    // fragments would miss.
    EXPECT_EQ(fixed, expected);
    EXPECT_NE(fixed.find("\tОтложенный = Обработчики.Добавить();"), std::string::npos);
    EXPECT_TRUE(check_change_and_control(fixed, it["new_method_text"].get<std::string>()).accepted);
    // The record holds the method with bare newlines while the module on disk uses CRLF, so "a\nb"
    // has to become "a\r\nb" before it can be found there.
    std::string fixed_crlf;
    for (char c : fixed) {
        if (c == '\n') fixed_crlf += '\r';
        fixed_crlf += c;
    }
    EXPECT_NE(read_text(*dir_ / "out" / "fixed-extension" / kModule).find(fixed_crlf),
              std::string::npos);
}

TEST_F(ExamplesRepair, CleanMergeThePlatformRefusesWaitsForTheUser) {
    const Record& it = item("Расш_ПредставлениеВерсии");
    EXPECT_EQ(it["status"], "PROPOSAL_READY");
    EXPECT_NE(it["message"].get<std::string>().find(
                  "не пройдёт проверку платформы &ИзменениеИКонтроль (строка 4 «Возврат \"v\" + "
                  "Результат;» ≠ типовая строка 4 «Возврат Результат;»)"),
              std::string::npos)
        << it["message"];
    EXPECT_EQ(it["proposal"]["recommended_accepted"], false);
    // The refused merge must not reach the copy. There the line that fills Части is still followed
    // directly by the one starting with Результат, with nothing inserted between them.
    const std::string copy = read_text(*dir_ / "out" / "fixed-extension" / kModule);
    EXPECT_NE(copy.find("\tЧасти = СтрРазделить(Версия, \".\");\r\n\tРезультат"),
              std::string::npos);
}

// An asynchronous typical form method that the update changed, intercepted by
// an asynchronous &ИзменениеИКонтроль method: found, merged and kept whole.
TEST_F(ExamplesRepair, AsynchronousMethodIsFoundAndRepaired) {
    const char* const form = "Documents/ЗаказКлиента/Forms/ФормаДокумента/Ext/Form/Module.bsl";
    // Points into the shared bundle, which stays unchanged while the test runs. A finding without
    // extension_method yields a null record, which differs from the name and is passed over.
    const Record* finding = nullptr;
    for (const Record& f : (*bundle_)["audit"]["findings"])
        if (f.value("extension_method", Record()) == "Расш_ЗаполнитьПоОснованию") finding = &f;
    ASSERT_NE(finding, nullptr);
    EXPECT_EQ((*finding)["target_method"], "ЗаполнитьПоОснованию");
    EXPECT_EQ((*finding)["base_changed"], true);
    EXPECT_EQ((*finding)["diagnostic_code"], "BASE_CHANGED");
    // The leading plus in the diff marks a line that the update added; the merged method below
    // must contain the same line.
    EXPECT_NE((*finding)["diff"].get<std::string>().find("+\tМодифицированность = Истина;"),
              std::string::npos);

    const Record& it = item("Расш_ЗаполнитьПоОснованию");
    ASSERT_EQ(it["status"], "AUTO_FIXED") << it["message"];
    const std::string fixed = it["baseline_method_text"];
    EXPECT_TRUE(fixed.starts_with("Асинх Процедура Расш_ЗаполнитьПоОснованию(Команда)\n")) << fixed;
    // One search string fixes the order: the extension's block, then the typical server call, then
    // the line the update added, with nothing between them.
    EXPECT_NE(fixed.find("\t#Вставка\n\tЖдать Расш_ПроверитьМенеджераАсинх();\n\t#КонецВставки\n"
                         "\tЗаполнитьПоОснованиюНаСервере();\n\tМодифицированность = Истина;\n"),
              std::string::npos)
        << fixed;
    EXPECT_TRUE(fixed.ends_with("\nКонецПроцедуры")) << fixed;
    EXPECT_TRUE(check_change_and_control(fixed, it["new_method_text"].get<std::string>()).accepted);
    std::string fixed_crlf;
    for (char c : fixed) {
        if (c == '\n') fixed_crlf += '\r';
        fixed_crlf += c;
    }
    EXPECT_NE(read_text(*dir_ / "out" / "fixed-extension" / form).find(fixed_crlf),
              std::string::npos);
    // The copy's method boundaries still pair up in the form module.
    for (const Record& check : (*bundle_)["validation"]["checks"])
        if (check["name"] == "method_boundaries")
            EXPECT_EQ(dump_json(check, -1).find("ФормаДокумента"), std::string::npos);
}

TEST_F(ExamplesRepair, ValidationReportsAndReviewNameTheRefusedMethods) {
    const Record& validation = (*bundle_)["validation"];
    // A method the platform would refuse does not make the validation fail: ok stays true while
    // platform_check lists the refused methods.
    EXPECT_EQ(validation["ok"], true);
    const Record& platform = validation["platform_check"];
    std::vector<std::string> failed;
    for (const Record& entry : platform["failed"])
        failed.push_back(entry["extension_method"]);
    // Both methods still waiting for a decision fail; the clean merge passes.
    EXPECT_NE(std::find(failed.begin(), failed.end(), "Расш_ПредставлениеВерсии"), failed.end());
    // This method's proposal would be accepted, but the verdict here is about the copy, which does
    // not hold the proposal yet.
    EXPECT_NE(std::find(failed.begin(), failed.end(), "Расш_ДобавитьПереименование"), failed.end());
    EXPECT_EQ(std::find(failed.begin(), failed.end(), "Расш_ОбработчикиОбновления"), failed.end());
    // The number comes from the list itself; with two entries the text would read "2 методов не
    // пройдут".
    const std::string headline = "ПРОВЕРКА ПЛАТФОРМЫ: " + std::to_string(failed.size()) +
                                 " методов не пройдут проверку &ИзменениеИКонтроль";
    EXPECT_EQ(platform_check_headline(platform), headline);
    for (const char* file : {"fixed-validation.txt", "repair-plan.txt", "repair-plan.html"}) {
        const std::string text = testing::read_file_bytes(*dir_ / "out" / file);
        // The headline contains an ampersand, so the HTML report has to be searched for its
        // escaped form.
        EXPECT_NE(
            text.find(std::string(file).ends_with(".html") ? html_escape(headline) : headline),
            std::string::npos)
            << file;
        // The copy still holds the extension's method: its old line 2.
        EXPECT_NE(text.find(std::string(kModule) + " :: Расш_ПредставлениеВерсии: строка 2"),
                  std::string::npos)
            << file;
    }
    // For a pending proposal the review gives one verdict for the proposal and one for the
    // alternative. An item already fixed, as below, gets a single verdict for the method in the
    // copy.
    EXPECT_NE(review_item_information(item("Расш_ДобавитьПереименование"))
                  .find("Проверка платформы &ИзменениеИКонтроль: предложение — пройдёт; "
                        "альтернатива — пройдёт"),
              std::string::npos);
    EXPECT_NE(review_item_information(item("Расш_ОбработчикиОбновления"))
                  .find("Проверка платформы &ИзменениеИКонтроль: метод в fixed-extension — "
                        "пройдёт"),
              std::string::npos);
}

}  // namespace
}  // namespace korvane
