// The review as a working day: the list's filters, sorting and groups, the
// reviewed marks (kept through the plan and carried over by a new repair), a
// rejected automatic fix and its undo, and the broken calls as plan items.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/plan_cli.hpp"
#include "cli/plan_views.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"
#include "engine/repair/review_marks.hpp"
#include "engine/review/item_texts.hpp"
#include "engine/review/review_list.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using korvane::testing::read_file_bytes;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;
using Ids = std::vector<long long>;

// Builds a plan item of type "hook" with the fields the review list reads. Other kinds start from
// this shape and have type and annotation replaced afterwards, so the annotation passed for them
// does not matter.
Record item(long long index, const char* status, const char* severity, const char* module,
            const char* method, const char* annotation = "После") {
    return {{"index", index},
            {"type", "hook"},
            {"severity", severity},
            {"annotation", annotation},
            {"extension_module", module},
            {"target_method", method},
            {"status", status}};
}

// Twelve items over four objects: every status, the kinds of items, marks.
Record workday_plan() {
    // Each index is the item's position plus one, so items[1] is number 2 and items[3] is number
    // 4. The id lists expected in the tests below depend on these numbers, severities and
    // statuses, so changing one item here can move it in several of them.
    Record items = Record::array();
    items.push_back(item(1, "NO_CHANGE", "OK", "Documents/Заказ/Ext/ObjectModule.bsl", "Запись"));
    items.push_back(
        item(2, "REVIEW_ONLY", "REVIEW", "Documents/Заказ/Ext/ObjectModule.bsl", "Проведение"));
    items.push_back(item(3, "PROPOSAL_READY", "HIGH", "Catalogs/Товары/Ext/ObjectModule.bsl",
                         "Заполнить", "ИзменениеИКонтроль"));
    items.push_back(item(4, "MANUAL_REQUIRED", "CRITICAL", "Documents/Заказ/Ext/ObjectModule.bsl",
                         "Удалить", "Вместо"));
    items.push_back(item(5, "AUTO_FIXED", "HIGH", "Catalogs/Товары/Ext/ManagerModule.bsl",
                         "Получить", "ИзменениеИКонтроль"));
    items.push_back(item(6, "USER_APPLIED", "CRITICAL", "CommonModules/Общий/Ext/Module.bsl",
                         "Сделать", "Вместо"));
    items.push_back(item(7, "USER_REJECTED", "HIGH", "CommonModules/Общий/Ext/Module.bsl",
                         "Проверить", "ИзменениеИКонтроль"));
    items.push_back(item(8, "MANUAL_REQUIRED", "HIGH", "Documents/Заказ/Ext/ObjectModule.bsl",
                         "Отмена", "Перед"));
    // Only comments changed: shown with the unchanged ones.
    Record cosmetic =
        item(9, "NO_CHANGE", "INFO", "Catalogs/Товары/Ext/ObjectModule.bsl", "Печать");
    // The code is set after construction because item() has no parameter for it. The status is
    // NO_CHANGE as for item 1, but the severity is INFO instead of OK.
    cosmetic["diagnostic_code"] = "BASE_CHANGED_COSMETIC";
    items.push_back(cosmetic);
    Record call = item(10, "REVIEW_ONLY", "CRITICAL", "CommonModules/Общий/Ext/Module.bsl",
                       "Файлы.Прочитать", "");
    call["type"] = "call";
    // A call intercepts nothing, so its annotation is a JSON null and not an empty string. The
    // list has to take the row's kind from the type instead.
    call["annotation"] = nullptr;
    items.push_back(call);
    // Written out in full because a load item has other keys: object, part and extension_file
    // stand in place of target_method and extension_module, and there is no annotation at all.
    Record load = {{"index", 11},
                   {"type", "load"},
                   {"severity", "HIGH"},
                   {"status", "MANUAL_REQUIRED"},
                   {"object", "Справочник.Склады"},
                   {"part", "Реквизит.Адрес"},
                   {"extension_file", "Catalogs/Склады.xml"}};
    items.push_back(load);
    Record dependency = item(12, "REVIEW_ONLY", "WARNING", "Catalogs/Товары/Ext/ObjectModule.bsl",
                             "Метаданные", "");
    dependency["type"] = "metadata";
    dependency["annotation"] = nullptr;
    items.push_back(dependency);
    // The marks are set last, by position: numbers 2 and 4 are reviewed, and only number 4 has a
    // note. One is REVIEW_ONLY and the other MANUAL_REQUIRED, so the reviewed filter cuts across
    // statuses.
    items[1]["reviewed"] = true;
    items[3]["reviewed"] = true;
    items[3]["review_note"] = "Иванов: переписать";
    return {{"items", items}};
}

// Flattens the groups in the order they are shown, so one comparison checks the order of the
// groups and the order of the rows inside them. Group borders are lost, which is why the grouping
// test compares titles as well.
Ids ids_of(const std::vector<ReviewGroup>& groups) {
    Ids ids;
    for (const ReviewGroup& group : groups)
        for (const ReviewRow& row : group.rows)
            ids.push_back(row.index);
    return ids;
}

// Runs one table of filters over the same rows. Grouping is off and the sort is fixed, so a
// failing case points at the filter or at the to-do order.
TEST(ReviewListFilters, EachFilterAloneAndCombined) {
    const std::vector<ReviewRow> rows = review_rows(workday_plan());
    using S = ReviewStatusFilter;
    // The filter is filled by position: status, reviewed state, severity, kind, object kind, text.
    // Fields left out keep their defaults, and an empty string does not restrict. A new field in
    // the middle of ReviewFilter would shift the meaning of the cases below.
    struct Case {
        const char* what;
        ReviewFilter filter;
        Ids ids;  // in the to-do order, unchanged logic last
    };
    // In the first case CRITICAL comes first (4, 6, 10), then HIGH (8, 11, 3, 7, 5), REVIEW (2),
    // WARNING (12) and the unchanged pair 1 and 9. Among the HIGH ones the status decides: manual
    // 8 and 11, proposal 3, rejected 7, fixed 5. The text case " ПРОВЕД " must find "Проведение",
    // so the search drops outer spaces and ignores case for Cyrillic too.
    const Case cases[] = {
        {"everything", {}, {4, 6, 10, 8, 11, 3, 7, 5, 2, 12, 1, 9}},
        {"waiting for a decision", {S::Todo}, {4, 8, 11, 3}},
        {"proposal", {S::Proposal}, {3}},
        {"manual", {S::Manual}, {4, 8, 11}},
        {"review", {S::Review}, {10, 2, 12}},
        {"fixed", {S::Fixed}, {5}},
        {"applied", {S::Applied}, {6}},
        {"rejected", {S::Rejected}, {7}},
        {"unchanged", {S::NoChange}, {1, 9}},
        {"reviewed", {S::All, ReviewedFilter::Reviewed}, {4, 2}},
        {"waiting and not reviewed", {S::Todo, ReviewedFilter::NotReviewed}, {8, 11, 3}},
        {"critical", {S::All, ReviewedFilter::All, "CRITICAL"}, {4, 6, 10}},
        {"interception kind", {S::All, ReviewedFilter::All, "", "&Вместо"}, {4, 6}},
        {"broken calls", {S::All, ReviewedFilter::All, "", "Вызов"}, {10}},
        {"load findings", {S::All, ReviewedFilter::All, "", "Загрузка"}, {11}},
        {"object kind", {S::All, ReviewedFilter::All, "", "", "Справочник"}, {11, 3, 5, 12, 9}},
        {"text in the method, any case",
         {S::All, ReviewedFilter::All, "", "", "", " ПРОВЕД "},
         {2}},
        {"text in the object", {S::All, ReviewedFilter::All, "", "", "", "склады"}, {11}},
        {"text in the module", {S::All, ReviewedFilter::All, "", "", "", "ManagerModule"}, {5}},
        {"nothing", {S::Fixed, ReviewedFilter::Reviewed}, {}},
    };
    // The case's description is streamed into the assertion, since the id lists alone would not
    // tell which filter failed.
    for (const Case& c : cases)
        EXPECT_EQ(
            ids_of(review_list_groups(rows, c.filter, ReviewSort::Severity, ReviewGrouping::None)),
            c.ids)
            << c.what;
}

TEST(ReviewListFilters, ColumnsOfTheRows) {
    const std::vector<ReviewRow> rows = review_rows(workday_plan());
    // Looks a row up by its item number and not by position, so the checks do not depend on the
    // order review_rows returns. An unknown number gives a default row, and the comparisons then
    // report a mismatch.
    auto row = [&rows](long long index) {
        for (const ReviewRow& r : rows)
            if (r.index == index) return r;
        return ReviewRow{};
    };
    // The object's name is derived from the module path: "Documents/Заказ/Ext/ObjectModule.bsl"
    // becomes "Документ.Заказ", and the part before the dot is the object kind used by the filter.
    EXPECT_EQ(row(4).object, "Документ.Заказ");
    EXPECT_EQ(row(4).object_kind, "Документ");
    EXPECT_EQ(row(4).kind, "&Вместо");
    EXPECT_TRUE(row(4).reviewed);
    // A load item has no module path or target method. Its object is taken as given,
    // extension_file fills the module column and part fills the method column.
    EXPECT_EQ(row(11).object, "Справочник.Склады");
    EXPECT_EQ(row(11).module, "Catalogs/Склады.xml");
    EXPECT_EQ(row(11).method, "Реквизит.Адрес");
    EXPECT_EQ(row(10).object, "Общий модуль.Общий");
    EXPECT_EQ(row(12).kind, "Зависимость");
    // Item 9 counts as unchanged logic although its comments changed. This flag is what moves a
    // row to the end of the list and into the separate group.
    EXPECT_TRUE(row(9).logic_unchanged);
    EXPECT_FALSE(row(2).logic_unchanged);
    EXPECT_EQ(row(7).status, "ОТКЛОНЕНО");
    // Twelve rows give three values, each listed once.
    EXPECT_EQ(review_row_values(rows, &ReviewRow::object_kind),
              (std::vector<std::string>{"Документ", "Общий модуль", "Справочник"}));
    EXPECT_EQ(review_progress_line(workday_plan()), "Проверено 2 из 12");
    // A rejected automatic fix waits for a decision again.
    EXPECT_EQ(review_summary_line(workday_plan()),
              "Всего: 12   требуют решения: 5   проверить: 3   исправлено: 2   без изменений: 2");
}

TEST(ReviewListGroups, ByObjectByStatusAndTheUnchangedGroup) {
    const std::vector<ReviewRow> rows = review_rows(workday_plan());
    // Adds a visible marker to the title of a collapsed group, so a single list of strings checks
    // the title, the count, the order and the collapsed state.
    auto titles = [](const std::vector<ReviewGroup>& groups) {
        std::vector<std::string> out;
        for (const ReviewGroup& g : groups)
            out.push_back(g.title + (g.collapsed ? " [свёрнута]" : ""));
        return out;
    };
    // "Документ.Заказ" owns four items but its title says 3: item 1 has unchanged logic and goes
    // to the last group, as does item 9 from "Справочник.Товары". The count in a title covers the
    // rows of that group only.
    const auto by_object =
        review_list_groups(rows, {}, ReviewSort::Severity, ReviewGrouping::Object);
    EXPECT_EQ(titles(by_object),
              (std::vector<std::string>{"Документ.Заказ (3)", "Общий модуль.Общий (3)",
                                        "Справочник.Склады (1)", "Справочник.Товары (3)",
                                        "Без изменений логики (2) [свёрнута]"}));
    // Inside each object the to-do order still holds: 4 (CRITICAL) comes before 8 (HIGH) and 2
    // (REVIEW).
    EXPECT_EQ(ids_of(by_object), (Ids{4, 8, 2, 6, 10, 7, 11, 3, 5, 12, 1, 9}));
    // Status groups follow a fixed order of work, not the alphabet or the severity: the single
    // proposal, which is HIGH, comes before the manual group that contains a CRITICAL item.
    const auto by_status =
        review_list_groups(rows, {}, ReviewSort::Severity, ReviewGrouping::Status);
    EXPECT_EQ(titles(by_status),
              (std::vector<std::string>{"ПРЕДЛОЖЕНИЕ (1)", "ВРУЧНУЮ (3)", "ПРИМЕНЕНО (1)",
                                        "ОТКЛОНЕНО (1)", "ПРОВЕРИТЬ (3)", "ИСПРАВЛЕНО (1)",
                                        "Без изменений логики (2) [свёрнута]"}));
    // Asked for, the unchanged items are open.
    EXPECT_EQ(titles(review_list_groups(rows, {ReviewStatusFilter::NoChange}, ReviewSort::Severity,
                                        ReviewGrouping::None)),
              (std::vector<std::string>{"Без изменений логики (2)"}));
    // Item 5 is the only fixed one and is not reviewed, so nothing matches. The result must have
    // no groups at all, not an empty group with a zero in its title.
    EXPECT_TRUE(review_list_groups(rows, {ReviewStatusFilter::Fixed, ReviewedFilter::Reviewed},
                                   ReviewSort::Severity, ReviewGrouping::Object)
                    .empty());
}

// Compares the list's severity sort with plan_todo_order, which lives outside the review list. The
// two must give the same sequence, or the list and the plan would tell the user to start with
// different items.
TEST(ReviewListSort, SeverityIsTheToDoOrderAndColumnsSortStably) {
    const Record plan = workday_plan();
    // plan_todo_order works on pointers to items. They point into plan, which is const and
    // outlives them, so they stay valid through the loop below.
    std::vector<const Record*> items;
    for (const Record& i : plan["items"])
        items.push_back(&i);
    Ids todo;
    for (const Record* i : plan_todo_order(plan, items))
        todo.push_back((*i)["index"].get<long long>());
    std::vector<ReviewRow> rows = review_rows(plan);
    review_sort_rows(rows, ReviewSort::Severity);
    Ids sorted;
    for (const ReviewRow& r : rows)
        sorted.push_back(r.index);
    EXPECT_EQ(sorted, todo);

    // Builds fresh rows for every sort. Sorting rows that an earlier call had already arranged
    // could hide a wrong order among equal keys.
    auto order = [&plan](ReviewSort sort) {
        std::vector<ReviewRow> rows = review_rows(plan);
        review_sort_rows(rows, sort);
        Ids ids;
        for (const ReviewRow& r : rows)
            ids.push_back(r.index);
        return ids;
    };
    // Rows with an equal key keep the to-do order: "Документ.Заказ" gives 4, 8, 2, 1. Unlike in
    // the grouped view, unchanged items stay with their object here, so 1 comes fourth and not
    // near the end.
    EXPECT_EQ(order(ReviewSort::Object), (Ids{4, 8, 2, 1, 6, 10, 7, 11, 3, 5, 12, 9}));
    // Modules compare by path: "Catalogs/Склады.xml" (11) precedes
    // "Catalogs/Товары/Ext/ManagerModule.bsl" (5), then the ObjectModule of the same catalog (3,
    // 12, 9), the common module and the document.
    EXPECT_EQ(order(ReviewSort::Module), (Ids{11, 5, 3, 12, 9, 6, 10, 7, 4, 8, 2, 1}));
    EXPECT_EQ(order(ReviewSort::Status), (Ids{3, 4, 8, 11, 6, 7, 10, 2, 12, 5, 1, 9}));
}

TEST(ReviewDisplayText, DiffHeaderAndYesNoInTheViewsOnly) {
    struct Case {
        const char* key;
        const char* text;
        const char* shown;
    };
    // Only the two header lines at the very start of a diff are translated, and only as a pair: a
    // later "--- before" is content and a lone one stays as it is. In the "ai" text, True or False
    // changes only as the whole value of its one known line, so "Falsely" and "Текст: True"
    // survive. The "result" text is code and must come back untouched.
    const Case cases[] = {
        {"diff", "--- before\n+++ after\n@@ -1 +1 @@\n--- before\n+a",
         "--- ДО\n+++ ПОСЛЕ\n@@ -1 +1 @@\n--- before\n+a"},
        {"diff", "", ""},
        {"diff", "--- before", "--- before"},
        {"ai", "Решение AI: РУЧНАЯ ПРОВЕРКА\nТребуется ручная проверка: True\nТекст: True",
         "Решение AI: РУЧНАЯ ПРОВЕРКА\nТребуется ручная проверка: да\nТекст: True"},
        {"ai", "Требуется ручная проверка: False", "Требуется ручная проверка: нет"},
        {"ai", "Требуется ручная проверка: Falsely", "Требуется ручная проверка: Falsely"},
        {"result", "--- before\n+++ after\n", "--- before\n+++ after\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(review_display_text(c.key, c.text), c.shown) << c.key << ": " << c.text;
}

TEST(ReviewMarks, CarriedByTheItemsKeyOnlyWhenItsTextsStayTheSame) {
    // Every item gets index 1 on purpose: the number must play no part in finding the old item.
    // What identifies it is the module, the methods and the annotation, while the method text and
    // the proposal decide whether its mark is still valid.
    auto plan_item = [](const char* method, const char* text, const char* annotation) {
        return Record{{"index", 1},
                      {"annotation", annotation},
                      {"extension_module", "M.bsl"},
                      {"extension_method", std::string("Расш_") + method},
                      {"target_method", method},
                      {"extension_method_text", text},
                      {"proposal", {{"recommended_text", "П"}}}};
    };
    Record old_items = Record::array();
    old_items.push_back(plan_item("А", "текст А", "После"));
    old_items.push_back(plan_item("Б", "текст Б", "ИзменениеИКонтроль"));
    old_items.push_back(plan_item("В", "текст В", "Перед"));
    old_items.push_back(plan_item("Г", "текст Г", "Перед"));
    // Marks the first three items and leaves "Г" without one. The time is passed in, so the
    // carried value can be compared exactly.
    for (std::size_t i = 0; i < 3; ++i)
        set_review_mark(old_items[i], true, "заметка " + std::to_string(i), "2026-12-18 09:00:00");
    const Record old_plan = {{"items", old_items}};

    Record items = Record::array();
    // An item with no counterpart in the old plan goes first, so every following item sits at
    // another position than before. Carrying marks by position would fail here.
    items.push_back(plan_item("Новый", "текст", "После"));
    items.push_back(plan_item("А", "текст А", "после"));  // the annotation's case differs
    Record changed_proposal = plan_item("Б", "текст Б", "ИзменениеИКонтроль");
    // The method text is the same and only the recommended text differs. That alone must drop the
    // mark, because the reviewer approved a different proposal.
    changed_proposal["proposal"]["recommended_text"] = "П2";
    items.push_back(changed_proposal);
    items.push_back(plan_item("В", "текст В изменен", "Перед"));
    items.push_back(plan_item("Г", "текст Г", "Перед"));
    carry_review_marks(old_plan, items);

    EXPECT_FALSE(items[0].contains("reviewed"));
    EXPECT_EQ(items[1]["reviewed"], true);
    EXPECT_EQ(items[1]["review_note"], "заметка 0");
    EXPECT_EQ(items[1]["reviewed_at"], "2026-12-18 09:00:00");
    // A dropped mark is not just missing: reviewed is an explicit false, and the reviewer's note
    // is replaced by the one that says why.
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(items[i]["reviewed"], false) << i;
        EXPECT_EQ(items[i]["review_note"], kReviewMarkDroppedNote) << i;
    }
    // An item that was never marked stays without the keys.
    EXPECT_FALSE(items[4].contains("reviewed"));
}

// Items that share a method and a target (two calls of one typical method
// from one method, or a call and an interception) keep their own marks: the
// same line pairs calls, and a pair that cannot be told apart carries nothing.
TEST(ReviewMarks, CallsOfOneMethodAreToldApartByTheirLine) {
    // The calls made here differ in the line and nothing else, so the line is the only thing that
    // can tell them apart.
    auto call = [](long long line) {
        return Record{{"index", 1},
                      {"type", "call"},
                      {"annotation", nullptr},
                      {"extension_module", "M.bsl"},
                      {"extension_method", "Расш_Провести"},
                      {"target_method", "ОбщийМодуль.Продажи.Рассчитать"},
                      {"code", "CALL_ARGUMENTS_CHANGED"},
                      {"line", line},
                      {"before_declaration", "Функция Рассчитать(А)"},
                      {"after_declaration", "Функция Рассчитать(А, Б)"}};
    };
    Record old_items = Record::array({call(10), call(20)});
    set_review_mark(old_items[0], true, "первый вызов исправлен", "2026-12-18 09:00:00");
    const Record old_plan = {{"items", old_items}};

    // The reviewed call was fixed and is gone; the other one stays on its line.
    Record items = Record::array({call(20)});
    carry_review_marks(old_plan, items);
    EXPECT_FALSE(items[0].contains("reviewed"));

    // Both still there: each keeps its own state.
    items = Record::array({call(10), call(20)});
    carry_review_marks(old_plan, items);
    EXPECT_EQ(items[0]["reviewed"], true);
    EXPECT_FALSE(items[1].contains("reviewed"));

    // Lines moved: no call can be told apart, so no mark moves to the wrong one.
    items = Record::array({call(12), call(22)});
    // Neither 12 nor 22 equals 10 or 20, and two old calls fit each new one. The result has no
    // reviewed key at all, unlike an item whose texts changed, which gets false and a note.
    carry_review_marks(old_plan, items);
    EXPECT_FALSE(items[0].contains("reviewed"));
    EXPECT_FALSE(items[1].contains("reviewed"));

    // An interception of the same method is another item.
    Record hook = call(10);
    hook["type"] = "hook";
    hook.erase("code");
    items = Record::array({hook});
    carry_review_marks(old_plan, items);
    EXPECT_FALSE(items[0].contains("reviewed"));
}

// The bundled examples, repaired into a temporary output folder.
struct ExamplesRepair {
    // Declared before out because members are initialised in declaration order and out is built
    // from tmp.
    TempDir tmp;
    fs::path out = tmp / "out";
    // The plan as it was right after the repair. It is not read again, so first() still finds an
    // item by its old status after a test has changed it on disk; now() gives the current state.
    Record plan;
    ExamplesRepair() {
        const fs::path examples = korvane::testing::source_dir() / "examples";
        // The dumps are copied, so the repair works on the temporary folder and each test starts
        // from the same unchanged input.
        for (const char* dump : {"before", "after", "extension"})
            fs::copy(examples / dump, tmp / dump, fs::copy_options::recursive);
        Record bundle = prepare_repairs(tmp / "before", tmp / "after", tmp / "extension", out,
                                        std::nullopt, {}, 1);
        write_repair_reports(bundle, out);
        plan = load_repair_plan(out);
    }
    const Record& first(const char* status) const {
        for (const Record& item : plan["items"])
            if (item["status"] == status) return item;
        // The function returns a reference, so even the failure path needs an object that outlives
        // the call. The failure is recorded without throwing, as gtest's ADD_FAILURE does.
        static const Record none;
        ADD_FAILURE() << "no " << status << " item";
        return none;
    }
    // Reads the method from the repaired extension on disk, not from the plan, so it shows what a
    // command really wrote. A method that is not found gives an empty string, which then fails the
    // caller's comparison.
    std::string method_text(const Record& item) const {
        const MethodMap methods = parse_methods(read_text(
            out / "fixed-extension" / path_from_text(item["extension_module"].get<std::string>())));
        const BslMethod* m = methods.find_name(item["extension_method"].get<std::string>());
        return m ? m->text : std::string();
    }
    // Looks the item up in the output folder again and returns it by value. An unknown number
    // gives an empty record.
    Record now(long long index) const {
        PlanItem found = find_plan_item(out, index);
        return found.position ? found.item() : Record();
    }
};

// Walks the full cycle AUTO_FIXED, USER_REJECTED, AUTO_FIXED and checks the module file along with
// the plan at each step, since the two have to change together.
TEST(RejectAutoFix, RestoresTheExtensionsMethodAndIsUndone) {
    ExamplesRepair r;
    const Record fixed = r.first("AUTO_FIXED");
    const long long index = fixed["index"];
    const std::string original = fixed["extension_method_text"];
    const std::string repaired = fixed["baseline_method_text"];
    // If both texts were equal, the checks after the rejection would pass even if nothing had been
    // written. The next line confirms that the file starts from the repaired text.
    ASSERT_NE(original, repaired);
    ASSERT_EQ(r.method_text(fixed), repaired);

    const Record rejected = reject_auto_fix(r.out, index);
    EXPECT_EQ(rejected["status"], "USER_REJECTED");
    EXPECT_EQ(r.method_text(fixed), original);
    EXPECT_EQ(review_result_text(r.now(index)), original);
    // Files Korvane writes end their lines in the system's way (CR LF on Windows).
    bool backup = false;
    // The replaced text must be kept somewhere under user-backups. The file's name is left open:
    // one regular file holding exactly the repaired method is enough.
    for (const auto& entry : fs::recursive_directory_iterator(r.out / "user-backups"))
        backup = backup || (entry.is_regular_file() &&
                            read_text(entry.path()) == to_native_line_ends(repaired));
    EXPECT_TRUE(backup);
    // Line ends are normalised first, because the searches below contain "\n" and would miss CR
    // LF.
    const std::string txt = testing::lf_lines(read_text(r.out / "repair-plan.txt"));
    EXPECT_NE(txt.find("\nNO_CHANGE:       "), std::string::npos);
    EXPECT_NE(txt.find("\nUSER_REJECTED:   1\n"), std::string::npos) << txt;
    // A missing text gives npos, the largest value, which would satisfy this comparison. It proves
    // the order only together with the two presence checks before it.
    EXPECT_GT(txt.find("USER_REJECTED:   1"), txt.find("NO_CHANGE:"));
    EXPECT_NE(txt.find("[" + std::to_string(index) + "] [USER_REJECTED]"), std::string::npos);
    EXPECT_NE(read_text(r.out / "repair-plan.html").find("<b>USER_REJECTED</b><br>1"),
              std::string::npos);
    // Twice is refused: only an AUTO_FIXED item can be rejected.
    EXPECT_THROW(reject_auto_fix(r.out, index), KorvaneError);
    EXPECT_THROW(reject_auto_fix(r.out, r.first("PROPOSAL_READY")["index"]), KorvaneError);

    // Undoing a rejection brings back the status, the standard message and the repaired method in
    // the file, so the item is again what the repair produced.
    const Record restored = revert_user_resolution(r.out, index);
    EXPECT_EQ(restored["status"], "AUTO_FIXED");
    EXPECT_EQ(restored["message"], kAutoFixedMessage);
    EXPECT_EQ(r.method_text(fixed), repaired);
    // Revert still refuses an automatic fix.
    EXPECT_THROW(revert_user_resolution(r.out, index), KorvaneError);
}

TEST(RejectAutoFix, AHandEditedCopyIsNotOverwritten) {
    ExamplesRepair r;
    const Record fixed = r.first("AUTO_FIXED");
    const fs::path module =
        r.out / "fixed-extension" / path_from_text(fixed["extension_module"].get<std::string>());
    const std::string before = read_file_bytes(module);
    std::string edited = before;
    const std::string repaired = fixed["baseline_method_text"];
    // Takes the method's heading, so the edit can be placed right after it. The new line then
    // falls inside the repaired method, and the file no longer holds the text that the plan
    // recorded.
    const std::string first_line = repaired.substr(0, repaired.find('\n'));
    const std::size_t at = edited.find(first_line);
    ASSERT_NE(at, std::string::npos);
    edited.insert(at + first_line.size(), "\n\tПравкаРуками = 1;");
    write_file_bytes(module, edited);
    EXPECT_THROW(reject_auto_fix(r.out, fixed["index"]), KorvaneError);
    // Bytes are compared, not text, so a rewrite that changed only line ends or encoding would be
    // caught too. The status must stay as well: a refusal leaves both the file and the plan alone.
    EXPECT_EQ(read_file_bytes(module), edited);
    EXPECT_EQ(r.now(fixed["index"])["status"], "AUTO_FIXED");
}

// Checks the order findings, calls, loads with two flags that are set once and never cleared, so
// any item of an earlier section after a later one fails.
TEST(PlanCallItems, BrokenCallsFollowTheFindingsForReviewOnly) {
    ExamplesRepair r;
    const Record& items = r.plan["items"];
    long long calls = 0, last_index = 0;
    bool in_calls = false, in_loads = false;
    for (const Record& item : items) {
        const long long index = item["index"];
        // Numbers must run from 1 without gaps across all three sections, since a user picks an
        // item by this number.
        EXPECT_EQ(index, last_index + 1);
        last_index = index;
        if (item["type"] == "load") {  // the load check's items come last
            in_loads = true;
            continue;
        }
        if (item["type"] != "call") {
            EXPECT_FALSE(in_calls || in_loads) << "a finding item after the call items";
            continue;
        }
        EXPECT_FALSE(in_loads) << "a call item after the load items";
        in_calls = true;
        ++calls;
        EXPECT_EQ(item["status"], "REVIEW_ONLY");
        EXPECT_FALSE(item["message"].get<std::string>().empty());
        EXPECT_TRUE(item["line"].is_number_integer());
        EXPECT_EQ(review_item_kind(item), "Вызов");
        EXPECT_NE(review_item_information(item).find("Строка вызова: "), std::string::npos);
    }
    // Without a lower bound the checks in the loop could pass on a plan that has no calls.
    EXPECT_GE(calls, 4);
    // The counts do not see them.
    EXPECT_EQ(r.plan["summary"]["TOTAL_FINDINGS"].get<long long>() + calls,
              static_cast<long long>(items.size()));
}

// Writes the smallest dump these tests need: a configuration name and one common module. The path
// is the same in every dump, so the extension's module lines up with the typical one, and a second
// call for the same folder replaces the module.
void write_dump(const fs::path& root, const std::string& module) {
    write_file_bytes(root / "Configuration.xml",
                     "<MetaDataObject><Configuration><Properties><Name>Конфигурация</Name>"
                     "</Properties></Configuration></MetaDataObject>\n");
    write_file_bytes(root / "CommonModules/Общий/Ext/Module.bsl", module);
}

// The version number goes into the body of all three procedures, so typical(1) and typical(2)
// differ in every method and each hook placed on one has a changed base to report.
std::string typical(int version) {
    std::string out;
    for (const char* name : {"А", "Б", "В"})
        out += std::string("Процедура ") + name + "() Экспорт\n\tШаг = " + std::to_string(version) +
               ";\nКонецПроцедуры\n\n";
    return out;
}

// For the target "Б" this gives the interceptor "Расш_ПослеБ". The tests look items up by that
// name, and the body lets them change one interceptor without touching the others.
std::string after_hook(const char* target, const char* body) {
    return std::string("&После(\"") + target + "\")\nПроцедура Расш_После" + target + "()\n\t" +
           body + "\nКонецПроцедуры\n\n";
}

const Record& by_method(const Record& plan, const std::string& method) {
    for (const Record& item : plan["items"])
        if (item["extension_method"] == method) return item;
    static const Record none;
    ADD_FAILURE() << "no item " << method;
    return none;
}

// A second repair with one more finding before the reviewed item: the tick
// follows the item to its new number; a changed item loses it, saying why.
TEST(ReviewMarks, ASecondRepairKeepsTheTickOnTheSameItemNotTheSameNumber) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    write_dump(tmp / "before", typical(1));
    write_dump(tmp / "after", typical(2));
    write_dump(tmp / "ext", after_hook("Б", "Лог = 1;") + after_hook("В", "Лог = 2;"));
    // Both repairs write to the same out folder. That is what lets the second one find the marks
    // of the first, so a separate folder would make this test meaningless.
    auto repair = [&] {
        Record bundle =
            prepare_repairs(tmp / "before", tmp / "after", tmp / "ext", out, std::nullopt, {}, 1);
        write_repair_reports(bundle, out);
        return load_repair_plan(out);
    };
    Record plan = repair();
    // Copied as a number, because by_method returns a reference into plan and plan is assigned
    // anew below.
    const long long b_first = by_method(plan, "Расш_ПослеБ")["index"];
    mark_item_reviewed(out, b_first, true, "Петров: проверено");
    mark_item_reviewed(out, by_method(plan, "Расш_ПослеВ")["index"], true);
    // The marks were written to the folder, not to the plan in memory, so it has to be loaded
    // again.
    plan = load_repair_plan(out);
    EXPECT_NE(read_text(out / "repair-plan.txt").find("✔ Проверено "), std::string::npos);

    // Two changes at once: a hook on "А" is added ahead of "Б" and moves the numbers by one, and
    // the body for "В" changes from 2 to 22. "Б" itself stays exactly the same.
    write_dump(tmp / "ext", after_hook("А", "Лог = 0;") + after_hook("Б", "Лог = 1;") +
                                after_hook("В", "Лог = 22;"));
    plan = repair();
    const Record& b = by_method(plan, "Расш_ПослеБ");
    EXPECT_EQ(b["index"].get<long long>(), b_first + 1);
    EXPECT_EQ(b["reviewed"], true);
    EXPECT_EQ(b["review_note"], "Петров: проверено");
    EXPECT_TRUE(b["reviewed_at"].is_string());
    const Record& a = by_method(plan, "Расш_ПослеА");
    // The new item now has the number that "Б" had when it was ticked. A mark kept by number would
    // land here.
    EXPECT_EQ(a["index"].get<long long>(), b_first);
    EXPECT_FALSE(item_reviewed(a));
    const Record& c = by_method(plan, "Расш_ПослеВ");
    EXPECT_EQ(c["reviewed"], false);
    EXPECT_EQ(c["review_note"], kReviewMarkDroppedNote);
    EXPECT_EQ(review_progress_line(plan), "Проверено 1 из 3");
}

struct Cli {
    int status;
    std::string out, err;
};

// Runs the command in the same process and captures both streams, so a test can check the exit
// status, the output and the error text together.
Cli plan_cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = run_plan_cli(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(PlanCliWorkday, ReviewedUnreviewedAndReject) {
    ExamplesRepair r;
    const std::string folder = path_text(r.out);
    const long long index = r.first("PROPOSAL_READY")["index"];
    const std::string n = std::to_string(index);
    Cli done = plan_cli({"reviewed", n, "--note", "Сидоров: взять альтернативу", "--out", folder});
    ASSERT_EQ(done.status, 0) << done.err;
    // The mark's time is the current one, so only the start of its year can be matched. The note
    // follows it after a colon.
    EXPECT_NE(done.out.find("Проверено 20"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find(": Сидоров: взять альтернативу\n"), std::string::npos) << done.out;
    const std::size_t total = r.plan["items"].size();
    EXPECT_NE(done.out.find("Проверено 1 из " + std::to_string(total) + "\n"), std::string::npos);
    const Record marked = r.now(index);
    EXPECT_EQ(marked["reviewed"], true);
    EXPECT_EQ(marked["review_note"], "Сидоров: взять альтернативу");
    // Nineteen characters is the length of "2026-12-18 09:00:00": ten for the date, one space and
    // eight for the time.
    EXPECT_EQ(marked["reviewed_at"].get<std::string>().size(), 19u);

    Cli list = plan_cli({"list", "--out", folder});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("PROPOSAL_READY ✔"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nПроверено 1 из " + std::to_string(total) + "\n"), std::string::npos)
        << list.out;
    Cli show = plan_cli({"show", n, "--out", folder});
    EXPECT_NE(show.out.find("✔ Проверено"), std::string::npos) << show.out;

    Cli undone = plan_cli({"unreviewed", n, "--out", folder});
    ASSERT_EQ(undone.status, 0) << undone.err;
    // Removing the mark sets reviewed to false and the time to null but keeps the note, so the
    // reviewer's remark is not lost with the tick.
    EXPECT_EQ(r.now(index)["reviewed"], false);
    EXPECT_EQ(r.now(index)["review_note"], "Сидоров: взять альтернативу");
    EXPECT_EQ(r.now(index)["reviewed_at"], nullptr);

    // first() searches the plan loaded at the start, so the number stays available through the
    // reject and revert steps that follow.
    const std::string fixed = std::to_string(r.first("AUTO_FIXED")["index"].get<long long>());
    Cli reject = plan_cli({"reject", fixed, "--out", folder});
    ASSERT_EQ(reject.status, 0) << reject.err;
    EXPECT_NE(reject.out.find("АВТОИСПРАВЛЕНИЕ ОТКЛОНЕНО"), std::string::npos) << reject.out;
    Cli again = plan_cli({"reject", fixed, "--out", folder});
    // A refused operation ends with status 1, and its message names the item's current status
    // beside the one that was needed.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("USER_REJECTED, а не AUTO_FIXED"), std::string::npos) << again.err;
    Cli revert = plan_cli({"revert", fixed, "--out", folder});
    ASSERT_EQ(revert.status, 0) << revert.err;
    EXPECT_NE(revert.out.find("ИСПРАВЛЕНО АВТОМАТИЧЕСКИ"), std::string::npos) << revert.out;
    // Two kinds of failure have different exit codes: a number that is not in the plan gives 1, a
    // command without its number gives 2.
    EXPECT_EQ(plan_cli({"reviewed", "9999", "--out", folder}).status, 1);
    EXPECT_EQ(plan_cli({"reviewed", "--out", folder}).status, 2);
}

}  // namespace
}  // namespace korvane
