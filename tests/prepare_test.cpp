// Repair preparation: classification of findings into repair items, the
// fixed-extension copy and its rewritten methods, proposal files, the second
// (enrichment) pass, output-folder safety and recovery from broken states.
#include "engine/repair/prepare.hpp"
#include "engine/repair/file_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/context.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/resolutions.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using korvane::testing::read_file_bytes;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;
using Lines = std::vector<std::string>;

// Expects text with plain LF line ends. A CR already in front of an LF would be doubled, so the
// callers build their strings with LF and convert once at the very end.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // pos moves past the inserted text, so a replacement that itself contains from is not replaced
    // again. from must not be empty: an empty string is found at each position, and the loop would
    // not end.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// Cyrillic UTF-8 text re-encoded as Windows-1251 (ASCII passes through).
std::string to_cp1251(const std::string& utf8) {
    // The letters А to я are contiguous in both encodings, so one offset maps them: Б is one past
    // А and becomes 0xC1. Ё and ё lie outside that range in both and need their own bytes. A
    // character with no mapping here fails the test and is left out of the result.
    std::string out;
    for (char32_t cp : utf8_decode(utf8)) {
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp >= U'А' && cp <= U'я')
            out += static_cast<char>(0xC0 + (cp - U'А'));
        else if (cp == U'Ё')
            out += static_cast<char>(0xA8);
        else if (cp == U'ё')
            out += static_cast<char>(0xB8);
        else
            ADD_FAILURE() << "no Windows-1251 form in this helper";
    }
    return out;
}

void write_dump(const fs::path& root,
                const std::vector<std::pair<std::string, std::string>>& files) {
    // The list passed in holds only what a test cares about; this file is added to each dump. One
    // refusal case also names it directly as the extension's path, so it has to exist there.
    write_file_bytes(root / "Configuration.xml",
                     "<MetaDataObject><Configuration><Properties><Name>Конфигурация</Name>"
                     "</Properties></Configuration></MetaDataObject>\n");
    for (const auto& [rel, bytes] : files)
        write_file_bytes(root / path_from_text(rel), bytes);
}

// Returns the keys in the order the record stores them. Comparing the result with a Lines value
// therefore checks the order of the keys as well as their presence.
Lines keys_of(const Record& record) {
    Lines out;
    for (auto it = record.begin(); it != record.end(); ++it)
        out.push_back(it.key());
    return out;
}

// Every file below a folder: relative path -> (bytes, modification time).
using Snapshot = std::map<std::string, std::pair<std::string, fs::file_time_type>>;
Snapshot snapshot(const fs::path& root) {
    Snapshot out;
    // A missing folder gives an empty map instead of an exception, so absent and empty compare as
    // equal. Tests that care about the difference ask fs::exists themselves.
    if (!fs::exists(root)) return out;
    // The iterator does not follow links to directories by default, so such a link shows up as a
    // single entry and the files behind it are not listed a second time.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = path_text(fs::relative(entry.path(), root));
        if (entry.is_regular_file())
            out[rel] = {read_file_bytes(entry.path()), fs::last_write_time(entry.path())};
        else
            out[rel + "/"] = {"", {}};
    }
    return out;
}

// Drops the modification times from a snapshot. Two runs write their proposals at different
// moments, so their output folders can be compared by path and bytes only.
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& [rel, entry] : snapshot(root))
        out[rel] = entry.first;
    return out;
}

// ---------------------------------------------------------------------------
// A small update that exercises every classification rule.

const char* const kTypicalModule = "Catalogs/Товары/Ext/ObjectModule.bsl";

std::string typical_before() {
    return "Процедура ПриЗаписи(Отказ)\n\tЗапись = 1;\nКонецПроцедуры\n\n"
           "Процедура ПередЗаписью(Отказ)\n\tПроверка = 1;\nКонецПроцедуры\n\n"
           "Процедура ПриКопировании(Источник)\n\tКопия = 1;\nКонецПроцедуры\n\n"
           "Процедура Удаляемый()\n\tСтарое = 1;\n\tСтарое = 2;\nКонецПроцедуры\n\n"
           "Процедура РасчетВместо()\n\tШаг1 = 1;\n\tШаг2 = 2;\n\tШаг3 = 3;\n\tШаг4 = 4;\n"
           "КонецПроцедуры\n\n"
           "Процедура РасчетКонтроль()\n\tШаг1 = 1;\n\tШаг2 = 2;\n\tШаг3 = 3;\n\tШаг4 = 4;\n"
           "КонецПроцедуры\n\n"
           "Процедура Заполнить()\n\tПоле1 = 1;\n\tПоле2 = 2;\n\tПоле3 = 3;\nКонецПроцедуры\n\n"
           "Процедура Директивы()\n\tД = 1;\nКонецПроцедуры\n\n"
           "Процедура Конфликт()\n\tА = 1;\n\tБ = 2;\n\tВ = 3;\nКонецПроцедуры\n\n"
           "Процедура Вставки()\n\tНачало = 1;\n\tКонец = 1;\nКонецПроцедуры\n";
}

// Each method differs from BEFORE in just what its rule needs. ПриЗаписи is the same, ПередЗаписью
// gains a parameter, and the body of Удаляемый returns under a new name. Конфликт changes the very
// line the extension changed, and Вставки gains a line at the point where the extension inserted
// its own.
std::string typical_after() {
    return "Процедура ПриЗаписи(Отказ)\n\tЗапись = 1;\nКонецПроцедуры\n\n"
           "Процедура ПередЗаписью(Отказ, Режим)\n\tПроверка = 2;\nКонецПроцедуры\n\n"
           "Процедура ПриКопировании(Источник)\n\tКопия = 2;\nКонецПроцедуры\n\n"
           "Процедура УдаляемыйНовый()\n\tСтарое = 1;\n\tСтарое = 2;\nКонецПроцедуры\n\n"
           "Процедура РасчетВместо()\n\tШаг1 = 10;\n\tШаг2 = 2;\n\tШаг3 = 3;\n\tШаг4 = 4;\n"
           "КонецПроцедуры\n\n"
           "Процедура РасчетКонтроль()\n\tШаг1 = 10;\n\tШаг2 = 2;\n\tШаг3 = 3;\n\tШаг4 = 4;\n"
           "КонецПроцедуры\n\n"
           "Процедура Заполнить()\n\tПоле1 = 1;\n\tПоле2 = 2;\n\tПоле3 = 30;\nКонецПроцедуры\n\n"
           "Процедура Директивы()\n\tД = 2;\nКонецПроцедуры\n\n"
           "Процедура Конфликт()\n\tА = 1;\n\tБ = 20;\n\tВ = 3;\nКонецПроцедуры\n\n"
           "Процедура Вставки()\n\tНачало = 1;\n\tТиповая = 1;\n\tКонец = 1;\nКонецПроцедуры\n";
}

// The extension module as blocks, so that the expected copy can be assembled
// from the same pieces.
struct ExtensionBlock {
    // Kept apart from the method text because a rewrite replaces the method and leaves the
    // annotation line above it alone; the tests swap only the other field to describe the expected
    // copy.
    std::string annotation;  // "&...(\"...\")"
    std::string method;      // the method text
};

// The order is part of the contract with the tests. Block i becomes the item with index i + 2,
// since index 1 goes to the Склад module: blocks 5 and 6 are items 7 and 8, the two clean merges,
// and blocks 8 and 9 are items 10 and 11, the two conflicts that give their numbers to the
// proposal files.
std::vector<ExtensionBlock> extension_blocks() {
    return {
        {"&После(\"ПриЗаписи\")", "Процедура Расш_ПриЗаписи(Отказ)\n\tЛог = 1;\nКонецПроцедуры"},
        {"&Перед(\"ПередЗаписью\")",
         "Процедура Расш_ПередЗаписью(Отказ)\n\tЛог = 2;\nКонецПроцедуры"},
        {"&После(\"ПриКопировании\")",
         "Процедура Расш_ПриКопировании(Источник)\n\tЛог = 3;\nКонецПроцедуры"},
        {"&Вместо(\"Удаляемый\")", "Процедура Расш_Удаляемый()\n\tСтарое = 1;\nКонецПроцедуры"},
        {"&Вместо(\"РасчетВместо\")",
         "Процедура Расш_РасчетВместо()\n\tШаг1 = 1;\n\tСвой2 = 2;\n\tСвой3 = 3;\n\tСвой4 = "
         "4;\nКонецПроцедуры"},
        {"&ИзменениеИКонтроль(\"РасчетКонтроль\")",
         "Процедура Расш_РасчетКонтроль()\n\tШаг1 = 1;\n\tШаг2 = 2;\n#Удаление\n\tШаг3 = "
         "3;\n\tШаг4 = 4;\n#КонецУдаления\n#Вставка\n\tСвой3 = 3;\n\tСвой4 = "
         "4;\n#КонецВставки\nКонецПроцедуры"},
        {"&ИзменениеИКонтроль(\"Заполнить\")",
         "Процедура Расш_Заполнить()\n\tПоле1 = 1;\n\tПоле2 = 2;\n\tПоле3 = 3;\nКонецПроцедуры"},
        {"&ИзменениеИКонтроль(\"Директивы\")",
         "Процедура Расш_Директивы()\n\t#Вставить\n\tМое = 1;\n\t#КонецВставить\n\tД = "
         "1;\nКонецПроцедуры"},
        {"&ИзменениеИКонтроль(\"Конфликт\")",
         "Процедура Расш_Конфликт()\n\tА = 1;\n\tБ = 2);\n\tВ = 3;\nКонецПроцедуры"},
        {"&ИзменениеИКонтроль(\"Вставки\")",
         "Процедура Расш_Вставки()\n\tНачало = 1;\n#Вставка\n\tМое = 1;\n#КонецВставки\n\tКонец = "
         "1;\nКонецПроцедуры"},
    };
}

std::string assemble(const std::vector<ExtensionBlock>& blocks) {
    std::string out;
    for (const auto& block : blocks)
        out += block.annotation + "\n" + block.method + "\n\n";
    return crlf(out);
}

struct Dumps {
    fs::path before, after, extension;
};

Dumps write_rule_dumps(const fs::path& base) {
    Dumps d{base / "before", base / "after", base / "extension"};
    // The Склад module and СтарыйМодуль exist only in this dump. The first leads to an
    // interception whose module is gone after the update, the second to calls that no longer have
    // a target.
    write_dump(d.before, {{kTypicalModule, typical_before()},
                          {"Catalogs/Товары.xml", "<Catalog><Name>Товары</Name></Catalog>\n"},
                          {"Catalogs/Склад/Ext/ManagerModule.bsl",
                           "Процедура Получить()\n\tВозврат;\nКонецПроцедуры\n"},
                          {"CommonModules/СтарыйМодуль.bsl",
                           "Процедура Выполнить() Экспорт\nКонецПроцедуры\n"}});
    write_dump(d.after, {{kTypicalModule, typical_after()},
                         {"Catalogs/Товары.xml", "<Catalog><Name>Товары</Name></Catalog>\n"}});
    // Besides the ten blocks there is one interception in the Склад module and two calls into
    // СтарыйМодуль, which makes 10 + 1 + 2 = 13 findings. The object module has CR LF line ends
    // and the other two modules plain LF.
    write_dump(d.extension,
               {{kTypicalModule, assemble(extension_blocks())},
                {"Catalogs/Склад/Ext/ManagerModule.bsl",
                 "&Перед(\"Получить\")\nПроцедура Расш_Получить()\n\tЛог = 1;\nКонецПроцедуры\n"},
                {"CommonModules/Расш_Общий/Ext/Module.bsl",
                 "Процедура Сделать() Экспорт\n\tСтарыйМодуль.Выполнить();\n"
                 "\tСтарыйМодуль.Проверить();\nКонецПроцедуры\n"},
                {"Catalogs/Пустая/Ext/.keep", ""}});
    return d;
}

// The tests go through this one call, so they share its fixed last arguments and differ only in
// folders and callback. Paths are handed over as text just as given, which lets the refusal test
// pass dots, links and a file path.
Record prepare(const Dumps& d, const fs::path& out, const ProgressCallback& progress = {}) {
    return prepare_repairs(path_text(d.before), path_text(d.after), path_text(d.extension),
                           path_text(out), std::nullopt, progress, 2);
}

// Returns a reference into bundle, so the bundle must outlive it and must not be rearranged while
// it is in use. Dependency items have a null extension_method and cannot be found by name; the
// tests reach them by position.
const Record& item_of(const Record& bundle, const std::string& extension_method) {
    for (const Record& item : bundle["repair"]["items"]) {
        if (item["extension_method"] == extension_method) return item;
    }
    // Static, so that the returned reference is still valid after the function ends. The failure
    // is recorded here with the name that was looked for, because ADD_FAILURE alone does not leave
    // the function.
    static const Record none;
    ADD_FAILURE() << "no item for " << extension_method;
    return none;
}

// These lists are building blocks for the expected key order of an item. They are joined with
// concat in the order in which the keys must appear, so changing the order inside one of them
// changes what the tests demand.
const Lines ALWAYS = {"index",
                      "type",
                      "severity",
                      "annotation",
                      "extension_module",
                      "extension_method",
                      "target_method",
                      "extension_method_lines",
                      "original_message"};
// Expected once the method was found in BEFORE, AFTER and the extension and the typical one has
// changed. An item that stops earlier, such as Расш_Удаляемый or Расш_ПриЗаписи, goes without
// them.
const Lines METHODS = {"old_method_text",  "new_method_text",  "extension_method_text",
                       "old_method_lines", "new_method_lines", "baseline_method_text"};
// Follows the keys of the status itself. REVIEW_ONLY items are the exception: there
// signature_changed already stands between status and message, so only signature comes after them
// and this list is not used.
const Lines SIGNATURE = {"signature", "signature_changed"};
const Lines FINAL = {"diagnostic_code", "action_group", "human"};

Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class PrepareRules : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each one gets its own folder and dumps.
    // That matters because one test moves the BEFORE dump away while the preparation is running.
    void SetUp() override { dumps = write_rule_dumps(tmp.path()); }
    TempDir tmp;
    Dumps dumps;
};

TEST_F(PrepareRules, EveryRuleGivesItsStatusMessageAndKeyOrder) {
    const Record bundle = prepare(dumps, tmp / "out");
    EXPECT_EQ(keys_of(bundle), (Lines{"audit", "repair", "fixed_extension", "validation"}));
    EXPECT_EQ(bundle["audit"]["mode"], "human-adaptation-plan-v08");

    struct Case {
        std::string method;  // extension method; empty for the dependency items
        long long index;
        std::string status;
        std::string message;
        Lines keys;
    };
    // The common start of the two REVIEW_ONLY messages. What follows depends only on whether the
    // signature changed, so the two cases below differ in their last sentence alone.
    const std::string review =
        "Типовой метод изменился. Для &Перед/&После автоматическая "
        "замена тела не нужна. ";
    // Items follow the modules and then the order of methods inside a module: the Склад module
    // comes first with index 1, then the ten methods of Товары with 2 to 11. The 25% fits a line
    // comparison of the bodies: Расш_РасчетВместо shares one line with the old four-line body and
    // has four lines itself, so 2 * 1 / (4 + 4) = 0.25.
    const std::vector<Case> cases = {
        {"Расш_Получить", 1, "MANUAL_REQUIRED",
         "Не удалось однозначно сопоставить модуль ДО/ПОСЛЕ/РАСШИРЕНИЕ.",
         concat({ALWAYS, {"status", "message"}, FINAL})},
        {"Расш_ПриЗаписи", 2, "NO_CHANGE", "Типовой метод не изменился; исправление не требуется.",
         concat({ALWAYS, {"status", "message"}, SIGNATURE, FINAL})},
        {"Расш_ПередЗаписью", 3, "REVIEW_ONLY",
         review + "Сигнатура типового метода также изменилась — параметры нужно проверить.",
         concat({ALWAYS, METHODS, {"status", "signature_changed", "message", "signature"}, FINAL})},
        {"Расш_ПриКопировании", 4, "REVIEW_ONLY",
         review + "Сигнатура не изменилась; нужно проверить только смысл новой типовой логики.",
         concat({ALWAYS, METHODS, {"status", "signature_changed", "message", "signature"}, FINAL})},
        {"Расш_Удаляемый", 5, "MANUAL_REQUIRED", "Один из методов ДО/ПОСЛЕ/РАСШИРЕНИЕ отсутствует.",
         concat({ALWAYS, {"status", "message", "rename_candidates"}, FINAL})},
        {"Расш_РасчетВместо", 6, "MANUAL_REQUIRED",
         "Метод расширения слишком сильно отличается от старой типовой процедуры (сходство 25%). "
         "Автоматический rebase был бы недостоверным.",
         concat({ALWAYS, METHODS, {"status", "similarity", "message"}, SIGNATURE, FINAL})},
        {"Расш_РасчетКонтроль", 7, "AUTO_FIXED",
         "Изменения расширения перенесены на новую типовую версию без пересечения диапазонов.",
         concat({ALWAYS,
                 METHODS,
                 {"status", "message", "similarity", "patch_diff", "fixed_file"},
                 SIGNATURE,
                 FINAL})},
        {"Расш_Заполнить", 8, "AUTO_FIXED",
         "Изменения расширения перенесены на новую типовую версию без пересечения диапазонов.",
         concat({ALWAYS,
                 METHODS,
                 {"status", "message", "similarity", "patch_diff", "fixed_file"},
                 SIGNATURE,
                 FINAL})},
        {"Расш_Директивы", 9, "MANUAL_REQUIRED",
         "В методе расширения есть #Вставить/#Удалить. 0.6 не перезаписывает такие методы "
         "автоматически.",
         concat({ALWAYS, METHODS, {"status", "message", "directives"}, SIGNATURE, FINAL})},
        {"Расш_Конфликт", 10, "PROPOSAL_READY",
         "Изменения пересекаются. Korvane подготовил конкретный вариант исправления и "
         "альтернативу. Ничего не применено без подтверждения.",
         concat({ALWAYS,
                 METHODS,
                 {"status", "message", "similarity", "proposal", "proposal_recommended_file",
                  "proposal_alternative_file", "manual_context"},
                 SIGNATURE,
                 FINAL})},
        {"Расш_Вставки", 11, "PROPOSAL_READY",
         "Изменения пересекаются. Korvane подготовил конкретный вариант исправления и "
         "альтернативу. Ничего не применено без подтверждения.",
         concat({ALWAYS,
                 METHODS,
                 {"status", "message", "similarity", "proposal", "proposal_recommended_file",
                  "proposal_alternative_file", "manual_context"},
                 SIGNATURE,
                 FINAL})},
    };
    const Record& items = bundle["repair"]["items"];
    // ASSERT rather than EXPECT, because the loop further down reads positions 11 and 12 directly
    // and must not run on a shorter list.
    ASSERT_EQ(items.size(), 13u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const Record& item = item_of(bundle, c.method);
        EXPECT_EQ(item["index"], c.index);
        EXPECT_EQ(item["status"], c.status);
        EXPECT_EQ(item["message"], c.message);
        EXPECT_EQ(keys_of(item), c.keys);
    }

    // Broken calls into a vanished typical module.
    for (std::size_t i : {11u, 12u}) {
        const Record& item = items[i];
        EXPECT_EQ(item["index"], static_cast<long long>(i + 1));
        EXPECT_EQ(item["type"], "dependency");
        EXPECT_EQ(item["severity"], "HIGH");
        EXPECT_EQ(item["status"], "MANUAL_REQUIRED");
        EXPECT_EQ(item["message"],
                  "Зависимость/метаданные требуют отдельного решения; "
                  "BSL-метод автоматически не заменяется.");
        // A dependency has no method behind it, yet the keys stay in the item with null values, so
        // a reader of the plan finds the same leading keys in the same order as for an
        // interception.
        EXPECT_TRUE(item["annotation"].is_null());
        EXPECT_TRUE(item["extension_method"].is_null());
        EXPECT_TRUE(item["target_method"].is_null());
        // No diagnostic code is carried over for a dependency, but it still ends up in MUST_FIX,
        // so the action group cannot be derived from the code alone.
        EXPECT_TRUE(item["diagnostic_code"].is_null());
        EXPECT_EQ(item["action_group"], "MUST_FIX");
        EXPECT_EQ(keys_of(item), concat({ALWAYS, {"status", "message"}, FINAL}));
    }

    // Values carried over from the two passes.
    const Record& before_write = item_of(bundle, "Расш_ПередЗаписью");
    EXPECT_EQ(before_write["signature_changed"], true);
    EXPECT_EQ(before_write["signature"]["added_params"], Record::array({"Режим"}));
    EXPECT_EQ(before_write["original_message"],
              "Перехватываемый типовой метод изменился. Расширение, вероятно, применится, но "
              "нужно проверить смысл изменений.");
    EXPECT_EQ(before_write["old_method_lines"], Record::array({5, 7}));
    EXPECT_EQ(before_write["extension_method_lines"], Record::array({7, 9}));
    // Nothing was merged for a REVIEW_ONLY item, so its baseline is the extension's own text. For
    // an AUTO_FIXED item the same key holds the merged text instead.
    EXPECT_EQ(before_write["baseline_method_text"], before_write["extension_method_text"]);
    // The body of Удаляемый is found again under this name in AFTER, which makes it the first
    // candidate. The item stays manual all the same: a candidate is a hint, not a repair.
    EXPECT_EQ(item_of(bundle, "Расш_Удаляемый")["rename_candidates"][0]["method"],
              "УдаляемыйНовый");
    EXPECT_EQ(item_of(bundle, "Расш_РасчетВместо")["similarity"], 0.25);
    // The words are listed without the # sign. Only the forms #Вставить and #Удалить stop the
    // merge here; methods marked with #Вставка and #Удаление go through it, as Расш_РасчетКонтроль
    // does.
    EXPECT_EQ(item_of(bundle, "Расш_Директивы")["directives"],
              Record::array({"Вставить", "КонецВставить"}));
    EXPECT_EQ(item_of(bundle, "Расш_Получить")["action_group"], "MUST_FIX");
    EXPECT_EQ(item_of(bundle, "Расш_Получить")["diagnostic_code"], "MODULE_REMOVED_AFTER_UPDATE");

    const Record& repair = bundle["repair"];
    EXPECT_EQ(keys_of(repair), (Lines{"product", "version", "mode", "source_extension",
                                      "fixed_extension", "output_dir", "summary", "items",
                                      "audit_summary", "run_context", "load_findings"}));
    EXPECT_EQ(repair["mode"], "repair-review");
    // The source folder is reported in its normalized form, while the two output paths are
    // expected just as the caller spelled them.
    EXPECT_EQ(repair["source_extension"], path_text(normalize_source_path(dumps.extension)));
    EXPECT_EQ(repair["output_dir"], path_text(tmp / "out"));
    EXPECT_EQ(repair["fixed_extension"], path_text(tmp / "out" / "fixed-extension"));
    // The six manual items are Расш_Получить, Расш_Удаляемый, Расш_РасчетВместо, Расш_Директивы
    // and the two dependencies. With 2 merged, 2 proposals, 2 reviews and 1 unchanged the counts
    // add up to the total of 13.
    EXPECT_EQ(repair["summary"],
              Record::parse(R"({"AUTO_FIXED": 2, "PROPOSAL_READY": 2, "USER_APPLIED": 0,
                 "MANUAL_REQUIRED": 6, "REVIEW_ONLY": 2, "NO_CHANGE": 1, "TOTAL_FINDINGS": 13})"));
    EXPECT_EQ(repair["audit_summary"], bundle["audit"]["summary"]);
    // Validation judges the copy that was written, not the amount of work left: it is ok here
    // although six items still wait for a decision.
    EXPECT_EQ(bundle["validation"]["ok"], true) << bundle["validation"].dump(2);
}

TEST_F(PrepareRules, CleanMergesAreWrittenIntoTheCopyKeepingCrLf) {
    const fs::path out = tmp / "out";
    const Record bundle = prepare(dumps, out);

    // Both methods of the one module are rewritten; every other byte stays.
    std::vector<ExtensionBlock> expected = extension_blocks();
    // Only the Шаг1 line moves to the new typical value. The extension's #Удаление and #Вставка
    // blocks cover Шаг3 and Шаг4, which the update did not touch, so the two sets of changes do
    // not overlap and the blocks survive as they were.
    expected[5].method =
        "Процедура Расш_РасчетКонтроль()\n\tШаг1 = 10;\n\tШаг2 = 2;\n#Удаление\n\tШаг3 = "
        "3;\n\tШаг4 = 4;\n#КонецУдаления\n#Вставка\n\tСвой3 = 3;\n\tСвой4 = "
        "4;\n#КонецВставки\nКонецПроцедуры";
    // The extension's copy of this method was equal to the old typical body, so the merge simply
    // takes over the update's one changed line, Поле3.
    expected[6].method =
        "Процедура Расш_Заполнить()\n\tПоле1 = 1;\n\tПоле2 = 2;\n\tПоле3 = 30;\nКонецПроцедуры";
    const fs::path copy = out / "fixed-extension" / path_from_text(kTypicalModule);
    // Compares the whole file, so a lost CR, a shifted annotation or a change in one of the other
    // eight methods would fail here. It also shows that the second rewrite of the file did not
    // undo the first.
    EXPECT_EQ(read_file_bytes(copy), assemble(expected));
    EXPECT_EQ(read_file_bytes(dumps.extension / path_from_text(kTypicalModule)),
              assemble(extension_blocks()));

    struct Fixed {
        std::string method, body, added_line;
    };
    for (const Fixed& f : {Fixed{"Расш_РасчетКонтроль", expected[5].method, "+\tШаг1 = 10;"},
                           Fixed{"Расш_Заполнить", expected[6].method, "+\tПоле3 = 30;"}}) {
        SCOPED_TRACE(f.method);
        const Record& item = item_of(bundle, f.method);
        // The item keeps its text with LF line ends although the file it was written to has CR LF.
        // Code that compares the two has to convert one of them first.
        EXPECT_EQ(item["baseline_method_text"], f.body);
        EXPECT_EQ(item["fixed_file"], path_text(copy));
        const std::string diff = item["patch_diff"];
        EXPECT_TRUE(starts_with(diff, "--- before\n+++ after\n@@ ")) << diff;
        // The line ends on both sides make sure that a complete added line is found and not a part
        // of a longer one.
        EXPECT_NE(diff.find("\n" + f.added_line + "\n"), std::string::npos) << diff;
    }
    EXPECT_EQ(item_of(bundle, "Расш_Заполнить")["similarity"], 1.0);
    // The old body has 4 lines, and all of them occur in the extension's body of 10, which also
    // holds four marker lines and two of its own: 2 * 4 / (4 + 10) = 8 / 14. Written as a division
    // so that it yields the same double.
    EXPECT_EQ(item_of(bundle, "Расш_РасчетКонтроль")["similarity"], 8.0 / 14.0);
}

TEST_F(PrepareRules, ConflictsGetTheThreeProposalFiles) {
    const fs::path out = tmp / "out";
    const Record bundle = prepare(dumps, out);

    struct Case {
        std::string method, name, target, alternative_strategy;
    };
    // A proposal's file name is the item's index padded to three digits, the module's name and the
    // typical method, so item 10 gives 010_ObjectModule_Конфликт. In the first case the
    // extension's line has a stray closing bracket, and its alternative is rejected as invalid; in
    // the second both sides insert at the same place.
    for (const Case& c :
         {Case{"Расш_Конфликт", "010_ObjectModule_Конфликт", "Конфликт", "REJECTED_INVALID"},
          Case{"Расш_Вставки", "011_ObjectModule_Вставки", "Вставки", "TYPICAL_PRIORITY"}}) {
        SCOPED_TRACE(c.method);
        const Record& item = item_of(bundle, c.method);
        const Record& proposal = item["proposal"];
        EXPECT_EQ(proposal["alternative_strategy"], c.alternative_strategy);
        const fs::path recommended = out / "proposals" / (c.name + "_recommended.bsl.txt");
        const fs::path alternative = out / "proposals" / (c.name + "_alternative.bsl.txt");
        const fs::path context = out / "manual-context" / (c.name + ".txt");
        EXPECT_EQ(item["proposal_recommended_file"], path_text(recommended));
        EXPECT_EQ(item["proposal_alternative_file"], path_text(alternative));
        EXPECT_EQ(item["manual_context"], path_text(context));
        // Written in the system's line ends, like every text file of the output.
        EXPECT_EQ(read_file_bytes(recommended),
                  to_native_line_ends(proposal["recommended_text"].get<std::string>()));
        EXPECT_EQ(read_file_bytes(alternative),
                  to_native_line_ends(proposal["alternative_text"].get<std::string>()));
        // The whole context file is spelled out, so the headings, their order and the blank lines
        // between sections are fixed. The texts come from the item itself, which ties the file to
        // the plan: both must show the same five versions of the method.
        const std::string want_context =
            "&ИзменениеИКонтроль(\"" + c.target + "\")\nМодуль: " + kTypicalModule +
            "\nМетод расширения: " + c.method + "\n\n=== ТИПОВАЯ ДО ===\n" +
            item["old_method_text"].get<std::string>() + "\n\n=== ТИПОВАЯ ПОСЛЕ ===\n" +
            item["new_method_text"].get<std::string>() + "\n\n=== РАСШИРЕНИЕ ===\n" +
            item["extension_method_text"].get<std::string>() + "\n\n=== ПРЕДЛОЖЕНИЕ 0.6 ===\n" +
            proposal["recommended_text"].get<std::string>() + "\n\n=== АЛЬТЕРНАТИВА ===\n" +
            proposal["alternative_text"].get<std::string>();
        EXPECT_EQ(read_file_bytes(context), to_native_line_ends(want_context));
        // Nothing of a proposal reaches the copy.
        EXPECT_NE(read_file_bytes(out / "fixed-extension" / path_from_text(kTypicalModule))
                      .find(crlf(item["extension_method_text"].get<std::string>())),
                  std::string::npos);
    }
    EXPECT_EQ(item_of(bundle, "Расш_Конфликт")["proposal"]["alternative_text"], "");
    // The recommended text keeps the extension's declaration and takes the update's line Б = 20,
    // which also drops the line with the stray bracket.
    EXPECT_EQ(item_of(bundle, "Расш_Конфликт")["proposal"]["recommended_text"],
              "Процедура Расш_Конфликт()\n\tА = 1;\n\tБ = 20;\n\tВ = 3;\nКонецПроцедуры");
    // Two conflicts with two texts each make four files, so the rejected alternative still gets
    // its file. The context folder holds one file per conflict.
    EXPECT_EQ(contents(out / "proposals").size(), 4u);
    EXPECT_EQ(contents(out / "manual-context").size(), 2u);
}

TEST_F(PrepareRules, ProgressRunsThroughBothPasses) {
    std::mutex lock;
    std::vector<std::tuple<std::string, long long, long long>> seen;
    prepare(dumps, tmp / "out", [&](const std::string& stage, long long cur, long long total) {
        // The preparation may report from more than one thread, so adding to seen is guarded.
        // After prepare returns, the list is read without the lock.
        std::lock_guard<std::mutex> guard(lock);
        seen.emplace_back(stage, cur, total);
    });
    auto position = [&](const std::string& stage, std::size_t from = 0) {
        for (std::size_t i = from; i < seen.size(); ++i) {
            if (std::get<0>(seen[i]) == stage) return i;
        }
        // A stage that was not reported gives the list's size instead of an error. The comparisons
        // with seen.size() below therefore also prove that the stage was there.
        return seen.size();
    };
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(std::get<0>(seen.front()), "Проверяю источники…");
    const std::size_t first_step = position("Формирую исправления: 1/13");
    ASSERT_LT(first_step, seen.size());
    // The thirteen steps must directly follow one another: step i is expected at first_step + i -
    // 1, so a message of another stage in between, a skipped step or two swapped ones would fail.
    for (long long i = 1; i <= 13; ++i) {
        EXPECT_EQ(seen[first_step + static_cast<std::size_t>(i - 1)],
                  std::make_tuple("Формирую исправления: " + std::to_string(i) + "/13", i, 13LL));
    }
    // The first pass reports no audit stages; the second pass reports all.
    EXPECT_GT(position("Проверяю перехваты методов…"), first_step);
    // The same text already opened the first pass as the first entry of the list, so the search
    // starts at the repair steps to find the second pass's own report. Each later search starts
    // where the previous one ended, which proves the order of the stages.
    const std::size_t second = position("Проверяю источники…", first_step);
    const std::size_t done = position("Анализ завершён", second);
    const std::size_t enrich = position("0.7: проверяю сигнатуры и переименования…", done);
    EXPECT_LT(second, done);
    EXPECT_LT(done, enrich);
    EXPECT_LT(enrich, seen.size());
}

TEST_F(PrepareRules, FailedSecondPassKeepsTheBaseRepairWithAWarning) {
    // The BEFORE dump disappears after the first pass: the second pass fails.
    const fs::path moved = tmp / "before-moved";
    const Record bundle =
        prepare(dumps, tmp / "out", [&](const std::string& stage, long long, long long) {
            // The rename runs inside the callback, so its moment is exact: the first pass has its
            // findings, as the total of 13 shows, and the repair steps are just starting. They
            // still finish, since Расш_Заполнить is merged as usual, and only the second pass
            // meets the missing folder.
            if (stage == "Формирую исправления: 1/13") fs::rename(dumps.before, moved);
        });
    // The warnings key appears only in this case and stands before validation, which still runs. A
    // caller can tell a partly enriched result from a full one by the presence of that key.
    EXPECT_EQ(keys_of(bundle),
              (Lines{"audit", "repair", "fixed_extension", "warnings", "validation"}));
    EXPECT_EQ(bundle["warnings"],
              Record::array({"0.7 enrichment failed, base repair preserved: Конфигурация ДО: "
                             "каталог не найден: " +
                             path_text(normalize_source_path(dumps.before))}));
    // The audit in the bundle is the first pass's, recognisable by its mode; after a successful
    // second pass it is human-adaptation-plan-v08. The repair's audit_summary must come from the
    // same audit as the bundle's, or the two parts would disagree.
    EXPECT_EQ(bundle["audit"]["mode"], "fast-extension-focused");
    EXPECT_EQ(bundle["repair"]["audit_summary"], bundle["audit"]["summary"]);

    // No enrichment keys, but the final stage ran on the first pass's findings.
    const Record& item = item_of(bundle, "Расш_ПередЗаписью");
    // signature_changed is set while the base repair is made and so remains, whereas the detailed
    // signature record comes from the second pass and is absent.
    EXPECT_EQ(keys_of(item),
              concat({ALWAYS, METHODS, {"status", "signature_changed", "message"}, FINAL}));
    EXPECT_EQ(item["signature_changed"], true);
    EXPECT_EQ(item["diagnostic_code"], "BASE_CHANGED");
    EXPECT_EQ(bundle["repair"]["items"][12]["action_group"], "MUST_FIX");
    EXPECT_TRUE(bundle["repair"]["items"][12]["human"].is_object());
    EXPECT_EQ(item_of(bundle, "Расш_Заполнить")["status"], "AUTO_FIXED");
    EXPECT_EQ(bundle["validation"]["ok"], true);
}

// ---------------------------------------------------------------------------
// The output folder: refusals, re-runs and recovery from interrupted runs.

TEST_F(PrepareRules, OutputFoldersThatWouldTouchADumpAreRefusedBeforeAnyWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "makes symbolic links, which MinGW's std::filesystem cannot make on Windows";
#endif
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    // An output path through this link looks as if it lay outside the extension, yet it leads into
    // its Catalogs folder. Comparing the paths as text would miss that.
    fs::create_directory_symlink(dumps.extension / "Catalogs", tmp / "link-into-extension");

    struct Case {
        std::string name;
        fs::path before, after, extension, out;
        std::string message;
    };
    // The message names both folders as they really are (links and ".." resolved).
    auto refused = [](const std::string& label, const fs::path& out, const fs::path& root) {
        return "Папка результатов не может совпадать с выгрузкой, находиться внутри неё или "
               "содержать её: Korvane записал бы в выгрузку отчёты и резервные копии. Папка "
               "результатов: " +
               path_text(out) + "; " + label + ": " + path_text(root) +
               ". Выберите папку результатов вне выгрузок ДО, ПОСЛЕ и расширений.";
    };
    // These two dumps lie where a run with outside as its output folder would put its own copy and
    // proposals. A rerun clears those folders, so the sources would be deleted; hence the refusal
    // covers a dump inside the output folder too.
    const fs::path nested_ext = outside / "fixed-extension" / "ext";
    const fs::path nested_before = outside / "proposals" / "before";
    // In the dots case, after/x/../ is the AFTER folder itself, though x does not exist. In the
    // link case, the path resolves to Catalogs/out inside the extension. An extension given as its
    // Configuration.xml stands for the folder around it. The last case has a missing source, which
    // must be reported as such.
    const std::vector<Case> cases = {
        {"out is the extension", dumps.before, dumps.after, dumps.extension, dumps.extension,
         refused("Расширение", dumps.extension, dumps.extension)},
        {"out below BEFORE", dumps.before, dumps.after, dumps.extension, dumps.before / "a" / "out",
         refused("Конфигурация ДО", dumps.before / "a" / "out", dumps.before)},
        {"dots and a trailing separator", dumps.before, dumps.after, dumps.extension,
         path_text(dumps.after / "x" / "..") + "/",
         refused("Конфигурация ПОСЛЕ", dumps.after, dumps.after)},
        {"link into the extension", dumps.before, dumps.after, dumps.extension,
         tmp / "link-into-extension" / "out",
         refused("Расширение", dumps.extension / "Catalogs" / "out", dumps.extension)},
        {"extension given as its XML file", dumps.before, dumps.after,
         dumps.extension / "Configuration.xml", dumps.extension / "out",
         refused("Расширение", dumps.extension / "out", dumps.extension)},
        {"extension inside the copy's place", dumps.before, dumps.after, nested_ext, outside,
         refused("Расширение", outside, nested_ext)},
        {"BEFORE inside the proposals", nested_before, dumps.after, dumps.extension, outside,
         refused("Конфигурация ДО", outside, nested_before)},
        {"missing BEFORE wins over everything", tmp / "nothing", dumps.after, dumps.extension,
         tmp / "fresh-out",
         "Конфигурация ДО: каталог не найден: " +
             path_text(normalize_source_path(tmp / "nothing"))},
    };
    fs::create_directories(nested_ext.parent_path());
    fs::create_directories(nested_before.parent_path());
    fs::copy(dumps.extension, nested_ext, fs::copy_options::recursive);
    fs::copy(dumps.before, nested_before, fs::copy_options::recursive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken over the whole temporary folder and anew for each case. As folders are recorded as
        // well, even an output folder that was created and left empty would show up as a
        // difference.
        const Snapshot before = snapshot(tmp.path());
        try {
            prepare({c.before, c.after, c.extension}, c.out);
            ADD_FAILURE() << "not refused";
        } catch (const KorvaneError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(snapshot(tmp.path()), before);
    }
}

TEST_F(PrepareRules, RerunOverABrokenOutputFolderEqualsACleanRun) {
    const fs::path clean = tmp / "clean";
    // The reference result, made in a folder that did not exist before. Each later run over the
    // damaged folder has to match it.
    const Record first = prepare(dumps, clean);

    // What an interrupted earlier run and a used review may leave behind.
    const fs::path out = tmp / "out";
    write_file_bytes(out / "fixed-extension" / "Catalogs" / "Половина.bsl", "Процедура");
    write_file_bytes(out / "fixed-extension" / "ObjectModule.bsl.tmp-a1b2c3", "x");
    write_file_bytes(out / "fixed-extension" / "locked" / "readonly.bsl", "y");
    // The file must be written before its folder loses the write permission. On POSIX systems
    // deleting an entry needs write permission on the folder that holds it, so clearing this tree
    // takes more than a plain removal, unless the user is root.
    fs::permissions(out / "fixed-extension" / "locked" / "readonly.bsl", fs::perms::owner_read);
    fs::permissions(out / "fixed-extension" / "locked",
                    fs::perms::owner_read | fs::perms::owner_exec);
    // A leftover of an interrupted run in the staging folder. It must neither reach the new copy
    // nor remain, so the checks below look for the folder itself and for strange files in the
    // copy.
    write_file_bytes(out / ".korvane-staging" / "fixed-extension" / "half.bsl", "z");
    write_file_bytes(out / "proposals" / "999_Old_recommended.bsl.txt", "old");
    write_file_bytes(out / "proposals" / "999_Old_alternative.bsl.txt.tmp-000000", "old");
    write_file_bytes(out / "proposals" / "999_Old.txt", "old");
    // A folder of the output that is a link: the link goes, what it points to stays.
    write_file_bytes(tmp / "victim" / "keep.bsl", "victim");
#ifndef _WIN32  // MinGW's std::filesystem makes no symbolic links on Windows
    fs::create_directory_symlink(tmp / "victim", out / "manual-context");
#endif
    // Backups and the ai folder hold work that a new preparation cannot produce again, so they
    // must survive both runs. The plan is different: it describes the previous copy and would be
    // wrong beside a new one.
    write_file_bytes(out / "user-backups" / "Catalogs" / "keep.txt", "backup");
    write_file_bytes(out / "ai" / "item-1.json", "{}");
    write_file_bytes(out / "repair-plan.json", "{}");

    // The first round starts from the damaged folder, the second from the regular output of the
    // first. Both starting points must lead to the same result.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const Record again = prepare(dumps, out);
        for (const char* folder : {"fixed-extension", "proposals", "manual-context"})
            EXPECT_EQ(contents(out / folder), contents(clean / folder)) << folder;
        EXPECT_FALSE(fs::exists(out / ".korvane-staging"));
        EXPECT_EQ(read_file_bytes(out / "user-backups" / "Catalogs" / "keep.txt"), "backup");
        EXPECT_EQ(read_file_bytes(out / "ai" / "item-1.json"), "{}");
        // The earlier plan goes before the new copy moves in; the caller writes the new one.
        EXPECT_FALSE(fs::exists(out / "repair-plan.json"));
        EXPECT_EQ(read_file_bytes(tmp / "victim" / "keep.bsl"), "victim");
        EXPECT_FALSE(fs::is_symlink(out / "manual-context"));
        // The folders as the JSON text spells them (a Windows path's backslashes doubled).
        auto in_json = [](const fs::path& p) {
            // dump gives the path as a JSON string with its quotes, and cutting one character from
            // each end leaves only the escaped text, as it stands inside the larger dump.
            const std::string quoted = Record(path_text(p)).dump();
            return quoted.substr(1, quoted.size() - 2);
        };
        // The items name files below the output folder, so the two runs differ in that prefix. It
        // is replaced before the texts are compared; what is left, key order included, must be the
        // same.
        EXPECT_EQ(replace_all(again["repair"]["items"].dump(), in_json(out), in_json(clean)),
                  first["repair"]["items"].dump());
        // Compared without replacing any path, so the validation record must not depend on the
        // name of the output folder.
        EXPECT_EQ(again["validation"], first["validation"]);
    }
}

// &ИзменениеИКонтроль methods as published extensions declare them (one
// line, no default values, no Экспорт) and unchanged ones: a clean merge is
// written into the copy, and the platform check covers the unchanged methods
// as well, at preparation and after every apply.
TEST(PrepareControlled, DeclarationsAreNotComparedAndUnchangedMethodsAreChecked) {
    TempDir tmp;
    // The typical declaration spans two lines and has Знач, a default value and Экспорт, while the
    // extension's is a bare single line. Comparing the two line by line would report a difference
    // that the platform does not mind.
    const std::string sum =
        "Функция Сумма(Знач А,\n\tБ = 0) Экспорт\n\tВозврат А + Б;\nКонецФункции";
    const std::string same = "Процедура Неизменный() Экспорт\n\tА = 1;\nКонецПроцедуры";
    const std::string count_before =
        "Процедура Посчитать(Режим = Неопределено,\n\tФлаг = Ложь) Экспорт\n\tШаг1 = 1;\n"
        "\tШаг2 = 2;\n\tШаг3 = 3;\n\tШаг4 = 4;\n\tШаг5 = 5;\nКонецПроцедуры";
    // Only the last step changes between the dumps. The extension's own insertion stands after
    // Шаг1, well away from it, so the merge has no overlap and must succeed.
    const std::string count_after = replace_all(count_before, "Шаг5 = 5", "Шаг5 = 50");
    const Dumps d{tmp / "before", tmp / "after", tmp / "extension"};
    write_dump(d.before, {{kTypicalModule, sum + "\n\n" + same + "\n\n" + count_before + "\n"}});
    write_dump(d.after, {{kTypicalModule, sum + "\n\n" + same + "\n\n" + count_after + "\n"}});
    const std::string ext_sum =
        "Функция Расш_Сумма(А, Б)\n#Вставка\n\tЛог();\n#КонецВставки\n\tВозврат А + Б;\n"
        "КонецФункции";
    // Changes the typical line without marking it: А = 2 stands where the typical method has А =
    // 1. The typical method is the same in both dumps, so there is nothing to merge, and only the
    // platform check can notice the difference.
    const std::string ext_same = "Процедура Расш_Неизменный()\n\tА = 2;\nКонецПроцедуры";
    const std::string ext_count =
        "Процедура Расш_Посчитать(Режим, Флаг)\n\tШаг1 = 1;\n#Вставка\n\tСвой = 1;\n"
        "#КонецВставки\n\tШаг2 = 2;\n\tШаг3 = 3;\n\tШаг4 = 4;\n\tШаг5 = 5;\nКонецПроцедуры";
    // Неизменный is intercepted twice, once under control and once with &После. That lets the test
    // compare the keys of both kinds of item for the same unchanged method.
    write_dump(d.extension,
               {{kTypicalModule,
                 "&ИзменениеИКонтроль(\"Сумма\")\n" + ext_sum + "\n\n" +
                     "&ИзменениеИКонтроль(\"Неизменный\")\n" + ext_same + "\n\n" +
                     "&После(\"Неизменный\")\nПроцедура Расш_ПослеНеизменного()\n\tЛог();\n"
                     "КонецПроцедуры\n\n" +
                     "&ИзменениеИКонтроль(\"Посчитать\")\n" + ext_count + "\n"}});
    const fs::path out = tmp / "out";
    Record bundle = prepare(d, out);
    // Must come before the applies below: they receive only the output folder, an index and a
    // text, and prepare itself leaves the writing of the plan to its caller.
    write_repair_reports(bundle, out);

    const Record& counted = item_of(bundle, "Расш_Посчитать");
    EXPECT_EQ(counted["status"], "AUTO_FIXED") << counted["message"];
    EXPECT_NE(read_text(out / "fixed-extension" / kTypicalModule).find("\tШаг5 = 50;"),
              std::string::npos);

    const Record& unchanged = item_of(bundle, "Расш_Сумма");
    EXPECT_EQ(unchanged["status"], "NO_CHANGE");
    // A controlled method that did not change still carries the new typical text and the
    // extension's text, because the platform check needs both to compare them. The old typical
    // text would add nothing, being equal to the new one.
    EXPECT_EQ(keys_of(unchanged),
              concat({ALWAYS,
                      {"status", "message", "new_method_text", "baseline_method_text"},
                      SIGNATURE,
                      FINAL}));
    EXPECT_EQ(unchanged["new_method_text"], sum);
    EXPECT_EQ(unchanged["baseline_method_text"], ext_sum);
    // Other interceptions of an unchanged method keep their keys.
    EXPECT_EQ(keys_of(item_of(bundle, "Расш_ПослеНеизменного")),
              concat({ALWAYS, {"status", "message"}, SIGNATURE, FINAL}));

    // Turns each failed entry into one line with the method, its status and the problem, so a
    // single comparison covers which methods failed, why and in which order.
    const auto refused = [](const Record& validation) {
        Lines methods;
        for (const Record& entry : validation["platform_check"]["failed"])
            methods.push_back(entry["extension_method"].get<std::string>() + " " +
                              entry["status"].get<std::string>() + " " +
                              entry["problem"].get<std::string>());
        return methods;
    };
    // The three checked methods are those declared with &ИзменениеИКонтроль, namely Сумма,
    // Неизменный and Посчитать. The &После method is not counted. Сумма passes in spite of its
    // different declaration and its marked insertion.
    EXPECT_EQ(bundle["validation"]["platform_check"]["checked"], 3);
    EXPECT_EQ(refused(bundle["validation"]), (Lines{"Расш_Неизменный NO_CHANGE LINE_DIFFERS"}));

    // The check after an apply reads the copy again and still covers them.
    const long long same_index = item_of(bundle, "Расш_Неизменный")["index"];
    // Both indexes are copied out as numbers here, since they name the items in the calls below.
    const long long count_index = counted["index"];
    // Applies the text that the merge had already produced, so the method itself stays as it is.
    // What counts is the new check afterwards: it must still report the unchanged method, although
    // the apply was about another one.
    apply_user_resolution(out, count_index, counted["baseline_method_text"].get<std::string>());
    Record validation = parse_json(read_file_bytes(out / "fixed-validation.json"));
    EXPECT_EQ(refused(validation), (Lines{"Расш_Неизменный NO_CHANGE LINE_DIFFERS"}));
    // Restores the typical line А = 1 while keeping the extension's method name. With that the
    // last difference is gone, so the count of checked methods stays at 3 and the list of failures
    // becomes empty.
    apply_user_resolution(out, same_index, "Процедура Расш_Неизменный()\n\tА = 1;\nКонецПроцедуры");
    validation = parse_json(read_file_bytes(out / "fixed-validation.json"));
    EXPECT_EQ(validation["platform_check"]["checked"], 3);
    EXPECT_EQ(refused(validation), Lines{});
}

TEST(PrepareSources, SourcesStayByteIdenticalAndTheCopyKeepsModificationTimes) {
    TempDir tmp;
    const fs::path examples = korvane::testing::source_dir() / "examples";
    Dumps d{tmp / "before", tmp / "after", tmp / "extension"};
    for (const char* name : {"before", "after", "extension"})
        fs::copy(examples / name, tmp / name, fs::copy_options::recursive);
    // Distinct old times, so that a copy made "now" cannot pass by accident.
    auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const fs::path& root : {d.before, d.after, d.extension}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                stamp += std::chrono::seconds(61);
                fs::last_write_time(entry.path(), stamp);
            }
        }
    }
    // Must be taken after the new times are set, or the comparison after the run would report the
    // stamping itself as a change.
    const Snapshot before = snapshot(d.before), after = snapshot(d.after),
                   extension = snapshot(d.extension);

    const fs::path out = tmp / "out";
    Record bundle = prepare(d, out);
    write_repair_reports(bundle, out);

    EXPECT_EQ(snapshot(d.before), before);
    EXPECT_EQ(snapshot(d.after), after);
    EXPECT_EQ(snapshot(d.extension), extension);

    // Collects the merged files by their path inside the copy, in the form that snapshot uses for
    // its keys, so the two can be matched directly. A file with several merged methods appears
    // more than once, which does no harm to the search.
    std::vector<std::string> rewritten;
    for (const Record& item : bundle["repair"]["items"]) {
        if (item["status"] == "AUTO_FIXED")
            rewritten.push_back(path_text(fs::relative(
                path_from_text(item["fixed_file"].get<std::string>()), out / "fixed-extension")));
    }
    // Without at least one merged file the branch for changed files below would not run, and the
    // test would pass without having looked at a rewrite.
    EXPECT_FALSE(rewritten.empty());
    const Snapshot copy = snapshot(out / "fixed-extension");
    for (const auto& [rel, entry] : extension) {
        SCOPED_TRACE(rel);
        auto found = copy.find(rel);
        // Stops the test at a missing file, because the iterator is dereferenced right after this.
        ASSERT_NE(found, copy.end());
        if (std::find(rewritten.begin(), rewritten.end(), rel) != rewritten.end()) {
            EXPECT_NE(found->second.first, entry.first);
        } else {
            // Compares bytes and modification time together: a file that no merge touched must
            // keep its old time in the copy. For a merged file only the bytes are checked, and
            // they must differ from the source.
            EXPECT_EQ(found->second, entry);
        }
    }
    EXPECT_EQ(bundle["validation"]["ok"], true);
}

// ---------------------------------------------------------------------------
// Rewriting one method of a module file.

TEST(ReplaceMethodInFile, KeepsLineEndsAndEverythingAroundTheMethod) {
    // Has no line end after the last method, so that each case can decide whether the file has
    // one. А stands in the middle between an annotation and another method, and Б is the end of
    // the file: these are the two positions a rewrite can damage.
    const std::string module =
        "// Модуль\n&ИзменениеИКонтроль(\"Ф\")\nПроцедура А()\n\tСтарое = "
        "1;\nКонецПроцедуры\n\nПроцедура Б()\n\tБ = 1;\nКонецПроцедуры";
    const std::string replaced =
        "// Модуль\n&ИзменениеИКонтроль(\"Ф\")\nПроцедура А()\n\tНовое = "
        "1;\n\tНовое = 2;\nКонецПроцедуры\n\nПроцедура Б()\n\tБ = "
        "1;\nКонецПроцедуры";
    const std::string new_a = "Процедура А()\n\tНовое = 1;\n\tНовое = 2;\nКонецПроцедуры";
    auto cr = [](std::string s) { return replace_all(std::move(s), "\n", "\r"); };
    struct Case {
        std::string name, file, method, text, expected;
    };
    // The file decides the line ends, whatever the new text brings along, and a line end closing
    // the new text adds no blank line. If the file has no final line end, none appears. Method
    // names are found without regard to case: а finds А. A Windows-1251 file comes back as UTF-8
    // with the mark.
    const std::vector<Case> cases = {
        {"LF", module + "\n", "А", new_a, replaced + "\n"},
        {"CR LF", crlf(module + "\n"), "А", new_a, crlf(replaced + "\n")},
        {"CR", cr(module + "\n"), "А", new_a, cr(replaced + "\n")},
        {"new text with CR LF into an LF file", module + "\n", "а", crlf(new_a), replaced + "\n"},
        {"new text ending in a line end", module + "\n", "А", new_a + "\n", replaced + "\n"},
        {"byte-order mark is kept", "\xEF\xBB\xBF" + module + "\n", "А", new_a,
         "\xEF\xBB\xBF" + replaced + "\n"},
        {"Windows-1251 becomes UTF-8 with the mark", to_cp1251(crlf(module + "\n")), "А", new_a,
         "\xEF\xBB\xBF" + crlf(replaced + "\n")},
        {"a final line end of the new text does not end the file", module, "б",
         "Процедура Б()\n\tБ = 2;\nКонецПроцедуры\n", replace_all(module, "\tБ = 1;", "\tБ = 2;")},
        {"last method without a final line end", crlf(module), "б",
         "Процедура Б()\n\tБ = 2;\nКонецПроцедуры",
         crlf(replace_all(module, "\tБ = 1;", "\tБ = 2;"))},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp / "Module.bsl";
        // Each case reuses the same path, so the file is written anew with the case's own bytes
        // and nothing of the previous case carries over.
        write_file_bytes(file, c.file);
        replace_method_in_file(file, c.method, c.text);
        EXPECT_EQ(read_file_bytes(file), c.expected);
        // The old contents were swapped out whole: no temporary file is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
}

TEST(ReplaceMethodInFile, TwoMethodsOfOneFileAreEachFoundAfresh) {
    TempDir tmp;
    const fs::path file = tmp / "Module.bsl";
    write_file_bytes(file, crlf("Процедура А()\n\tА = 1;\nКонецПроцедуры\n\nПроцедура Б()\n\tБ = "
                                "1;\nКонецПроцедуры\n"));
    replace_method_in_file(file, "А",
                           "Процедура А()\n\tА = 1;\n\tА = 2;\n\tА = 3;\nКонецПроцедуры");
    // The new text may even turn a procedure into a function. The name is needed only to find the
    // old method, and the text is put in its place as given.
    replace_method_in_file(file, "Б", "Функция Б()\nКонецФункции");
    EXPECT_EQ(read_file_bytes(file),
              crlf("Процедура А()\n\tА = 1;\n\tА = 2;\n\tА = 3;\nКонецПроцедуры\n\nФункция "
                   "Б()\nКонецФункции\n"));
}

TEST(ReplaceMethodInFile, MissingMethodIsAnErrorAndTheFileStays) {
    TempDir tmp;
    const fs::path file = tmp / "Module.bsl";
    const std::string text = "Процедура А()\nКонецПроцедуры\n";
    write_file_bytes(file, text);
    // The message is compared in full: it must name the method as the caller spelled it and the
    // file concerned. The check after the block shows that the failed search did not lead to a
    // write.
    try {
        replace_method_in_file(file, "Нет", "Процедура Нет()\nКонецПроцедуры");
        ADD_FAILURE() << "no error";
    } catch (const KorvaneError& e) {
        EXPECT_EQ(std::string(e.what()), "Метод Нет не найден при записи " + path_text(file));
    }
    EXPECT_EQ(read_file_bytes(file), text);
    // A file that does not exist ends in the same exception type, so a caller needs only one
    // handler for both failures.
    EXPECT_THROW(replace_method_in_file(tmp / "absent.bsl", "А", "x"), KorvaneError);
}

// ---------------------------------------------------------------------------
// Status counts and file names.

TEST(RepairSummary, FixedStatusesFirstOthersThenTotal) {
    // Mixes known statuses, two unknown ones, an item without a status and one with null. The last
    // two count as MANUAL_REQUIRED, which is why 2 is expected there although no item says so.
    const Record items = Record::parse(R"([
        {"status": "AUTO_FIXED"}, {"status": "NO_CHANGE"}, {"status": "CUSTOM"},
        {}, {"status": null}, {"status": "AUTO_FIXED"}, {"status": "OTHER"}])");
    const Record summary = repair_summary(items);
    // Compared as text because the order matters: the six fixed statuses come first, even at zero,
    // then the unknown ones as they first appear, then the total. Here 2 + 2 + 1 + 1 + 1 = 7, so
    // each item is counted once.
    EXPECT_EQ(summary.dump(),
              R"({"AUTO_FIXED":2,"PROPOSAL_READY":0,"USER_APPLIED":0,"MANUAL_REQUIRED":2,)"
              R"("REVIEW_ONLY":0,"NO_CHANGE":1,"CUSTOM":1,"OTHER":1,"TOTAL_FINDINGS":7})");
    EXPECT_EQ(repair_summary(Record::array()).dump(),
              R"({"AUTO_FIXED":0,"PROPOSAL_READY":0,"USER_APPLIED":0,"MANUAL_REQUIRED":0,)"
              R"("REVIEW_ONLY":0,"NO_CHANGE":0,"TOTAL_FINDINGS":0})");
}

TEST(SafeFilename, KeepsLettersDigitsAndMarksReplacesEveryOtherRun) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // Kept are ASCII letters and digits, Russian letters with Ё and ё, and the marks dot, hyphen
    // and underscore. Another run of characters becomes one underscore, and underscores at the
    // ends are removed. Other alphabets are replaced too, so ЄЇ leaves nothing, and the result
    // falls back to item.
    const std::vector<Case> cases = {
        {"ObjectModule", 90, "ObjectModule"},
        {"ПередЗаписью", 90, "ПередЗаписью"},
        {"Ёлка ёжик", 90, "Ёлка_ёжик"},
        {"Метод (копия)  2", 90, "Метод_копия_2"},
        {"  a \t b  ", 90, "a_b"},
        {"a.b-c_d", 90, "a.b-c_d"},
        {"__x__", 90, "x"},
        {"Ÿñ中文x", 90, "x"},
        {"ЄЇ", 90, "item"},
        {"()!@#", 90, "item"},
        {"", 90, "item"},
        {std::string(100, 'a'), 90, std::string(90, 'a')},
        {[] {
             // Each Я takes two bytes in UTF-8. The expected 90 letters are 180 bytes, which shows
             // that the limit counts characters; cutting at 90 bytes would leave only 45 of them.
             std::string s;
             for (int i = 0; i < 95; ++i)
                 s += "Я";
             return s;
         }(),
         90,
         [] {
             std::string s;
             for (int i = 0; i < 90; ++i)
                 s += "Я";
             return s;
         }()},
        {"abcd efg", 5, "abcd_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safe_filename(c.text, c.limit), c.expected) << c.text;
    // Called without a limit to fix the default at 90 characters.
    EXPECT_EQ(safe_filename(std::string(91, 'b')), std::string(90, 'b'));
}

}  // namespace
}  // namespace korvane
