/*
 * Builds the plan in memory from index arithmetic alone, with no random input, so equal counts
 * give equal plans and runs can be compared. One loop derives the object, method, status and
 * severity of a finding from its position, then makes its texts with a helper whose multiplier
 * sets the versions apart. Fields that depend on the status are filled in from its final value, so
 * the status must be settled before the record is built. A second loop appends the calls to the
 * same array.
 */
#pragma once
// A repair plan as a real extension gives one: `count` finding items over 40
// objects (a few of every status, 8 CRITICAL or HIGH items that wait for a
// decision, the rest for review only or unchanged), then 4 broken calls: 164
// items by default. For the review list's benchmark and the workday tour.
#include <string>

#include "engine/core/record.hpp"

namespace korvane::bench {

// The count covers body lines only, and the text ends without a newline. The multiplier sets
// versions apart: step 3 is assigned 3 for variant 1 and 6 for variant 2, while step 0 is 0 in
// both.
inline std::string workday_method(const std::string& name, int variant, int lines) {
    std::string text = "Процедура " + name + "(Отказ)\n";
    for (int i = 0; i < lines; ++i)
        text += "\tШаг" + std::to_string(i) + " = " + std::to_string(i * variant) + ";\n";
    return text + "КонецПроцедуры";
}

inline Record workday_plan(int count = 160) {
    static const char* const kFolders[] = {"Documents", "Catalogs", "InformationRegisters",
                                           "DataProcessors", "CommonModules"};
    static const char* const kNames[] = {
        "ЗаказКлиента",     "Номенклатура", "ЦеныНоменклатуры",  "ЗагрузкаДанных",
        "ОбщегоНазначения", "Партнеры",     "РеализацияТоваров", "Склады"};
    static const char* const kAnnotations[] = {"После", "Перед", "Вместо", "ИзменениеИКонтроль"};
    static const char* const kMethods[] = {"ПриЗаписи", "ОбработкаПроведения", "ПередЗаписью",
                                           "ОбработкаЗаполнения", "ПриКопировании"};
    Record items = Record::array();
    for (int i = 0; i < count; ++i) {
        // 5 and 8 share no factor, so the 40 objects get 40 different pairs of folder and base
        // name. For i = 47 the object is 7, which gives
        // InformationRegisters/Склады1/Ext/ObjectModule.bsl.
        const int object = i % 40;
        const std::string folder = kFolders[object % 5];
        const std::string name = std::string(kNames[object % 8]) + std::to_string(object / 8 + 1);
        const std::string module =
            folder + "/" + name +
            (folder == "CommonModules" ? "/Ext/Module.bsl" : "/Ext/ObjectModule.bsl");
        // An object gets the same base method in each round, as 40 is a multiple of 5; the round
        // number keeps its targets apart: i = 7 gives ПередЗаписью0 and i = 47 gives
        // ПередЗаписью1.
        const std::string target = std::string(kMethods[i % 5]) + std::to_string(i / 40);
        std::string status = i % 3 == 0 ? "NO_CHANGE" : "REVIEW_ONLY";
        std::string severity = status == "NO_CHANGE" ? "OK" : "REVIEW";
        // The eight that matter, then a few of every other status.
        if (i % 20 == 3) {
            // With 160 findings this branch takes i = 3, 23, 43 and so on to 143, alternating the
            // two statuses. Severity has its own cycle: 3, 63 and 123 are CRITICAL, so 63 is a
            // CRITICAL proposal.
            status = i % 40 == 3 ? "MANUAL_REQUIRED" : "PROPOSAL_READY";
            severity = i % 60 == 3 ? "CRITICAL" : "HIGH";
        } else if (i % 37 == 5) {
            status = "AUTO_FIXED";
            severity = "HIGH";
        } else if (i == 11 || i == 71) {
            status = "USER_APPLIED";
            severity = "HIGH";
        } else if (i == 101) {
            status = "USER_REJECTED";
            severity = "HIGH";
        } else if (i % 11 == 7) {
            // The status stays as it was, so i = 18 is a NO_CHANGE item with a WARNING.
            severity = "WARNING";
        }
        const std::string ext_name = "Расш_" + target;
        Record item = {
            {"index", i + 1},
            {"type", "hook"},
            {"severity", severity},
            {"annotation", kAnnotations[i % 4]},
            {"extension_module", module},
            {"extension_method", ext_name},
            {"target_method", target},
            {"extension_method_lines", {10 + i, 20 + i}},
            {"status", status},
            {"message", "Типовой метод изменился."},
            {"old_method_text", workday_method(target, 1, 8)},
            {"new_method_text", workday_method(target, status == "NO_CHANGE" ? 1 : 2, 9)},
            {"extension_method_text", workday_method(ext_name, 1, 8)},
            {"baseline_method_text", workday_method(ext_name, 1, 8)}};
        if (status == "PROPOSAL_READY")
            item["proposal"] = {{"recommended_text", workday_method(ext_name, 3, 9)},
                                {"alternative_text", workday_method(ext_name, 4, 9)},
                                {"recommended_strategy", "merge"},
                                {"rationale", "Изменения не пересекаются."}};
        // Replaces the baseline set above, which equals the extension text, so that the two differ
        // for these statuses.
        if (status == "AUTO_FIXED" || status == "USER_REJECTED")
            item["baseline_method_text"] = workday_method(ext_name, 5, 9);
        if (status == "USER_APPLIED") item["user_applied_text"] = workday_method(ext_name, 6, 9);
        if (i % 9 == 4 && status == "NO_CHANGE") item["diagnostic_code"] = "BASE_CHANGED_COSMETIC";
        items.push_back(std::move(item));
    }
    // Broken calls into typical modules, for review.
    for (int c = 0; c < 4 && count > 0; ++c) {
        // Indexes continue after the findings, 161 to 164 for a count of 160, and only the first
        // call is CRITICAL.
        Record call = {{"index", count + c + 1},
                       {"type", "call"},
                       {"severity", c == 0 ? "CRITICAL" : "REVIEW"},
                       {"annotation", nullptr},
                       {"extension_module", "CommonModules/Расш_Обмен/Ext/Module.bsl"},
                       {"extension_method", "Выгрузить"},
                       {"target_method", "РаботаСФайлами.Метод" + std::to_string(c)},
                       {"extension_method_lines", nullptr},
                       {"status", "REVIEW_ONLY"},
                       {"message", "Метод типового модуля удалён."},
                       {"line", 12 + c},
                       {"before_declaration", "Функция Метод" + std::to_string(c) + "() Экспорт"},
                       {"after_declaration", ""}};
        items.push_back(std::move(call));
    }
    return {{"product", "Korvane"}, {"mode", "repair-review"}, {"items", std::move(items)}};
}

}  // namespace korvane::bench
