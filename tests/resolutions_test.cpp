/*
 * Exercises applying a user's method text to the repaired copy of an extension and reverting it,
 * with real files in temporary folders. A fixture writes a source, its copy and repair-plan.json;
 * a test then calls apply_user_resolution or revert_user_resolution and reads the module, plan,
 * reports and backup back from disk. Refusals are checked by comparing snapshots of the tree from
 * before and after the call. Revert depends on what came before it: the item needs a user status
 * and a stored baseline text. The last tests run the same cycle on the example dumps, after
 * prepare_repairs and write_repair_reports have built the output folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/audit/hooks.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/file_tree.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using testing::keys_of;
using testing::snapshot;

using korvane::testing::read_file_bytes;
using korvane::testing::source_dir;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

using korvane::testing::contains;

// Every entry below a folder, links not followed: file bytes, "<dir>" or the
// link target. Equal snapshots mean that nothing was written.
const std::string kGoodsModule = "Catalogs/Товары/Ext/ObjectModule.bsl";
// This module uses plain LF line ends while the goods module uses CR LF, so between them the tests
// see whether an applied text takes over the line ends of its target.
const std::string kCommonModule = "CommonModules/Общий/Ext/Module.bsl";

// The extension method of item 1, in a CR LF module with an annotation above
// it and a second method after it.
const std::string kGoodsMethod =
    "Процедура Расш_ПередЗаписью(Отказ)\n"
    "\tПроверить();\n"
    "КонецПроцедуры";
const std::string kGoodsBytes =
    "&ИзменениеИКонтроль(\"ПередЗаписью\")\r\n"
    "Процедура Расш_ПередЗаписью(Отказ)\r\n"
    "\tПроверить();\r\n"
    "КонецПроцедуры\r\n"
    "\r\n"
    "Процедура Другая()\r\n"
    "\tА = 1;\r\n"
    "КонецПроцедуры\r\n";
// Item 3: an AUTO_FIXED method in an LF module; the copy holds its repaired text.
const std::string kCommonMethod =
    "Функция Расш_Рассчитать() Экспорт\n"
    "\tВозврат 2;\n"
    "КонецФункции";
// Built from kCommonMethod, which has to be defined above it: constants of one source file are
// initialised from top to bottom, so the reverse order would read a string that is not constructed
// yet.
const std::string kCommonBytes = "&Вместо(\"Рассчитать\")\n" + kCommonMethod + "\n";

// Keeps the name of the extension method, as an accepted text must, but has two body lines where
// the baseline has one. Applying it therefore shifts the code below, and a revert has to find the
// method at its new length.
const std::string kRecommended =
    "Процедура Расш_ПередЗаписью(Отказ)\n"
    "\tПроверить(Отказ);\n"
    "\tЗаписать();\n"
    "КонецПроцедуры";

// Builds a plan item for a method that a user can replace. The same text serves as extension text
// and baseline, so it must equal what stands in the module, or a revert could not give the
// original bytes back.
Record hook_item(long long index, const std::string& module, const std::string& method,
                 const std::string& text, const char* status) {
    Record item = Record::object();
    item["index"] = index;
    item["type"] = "hook";
    item["severity"] = "CRITICAL";
    item["annotation"] = "ИзменениеИКонтроль";
    item["extension_module"] = module;
    item["extension_method"] = method;
    item["target_method"] = "Цель";
    item["extension_method_lines"] = Record::array({2, 4});
    item["original_message"] = "m";
    item["extension_method_text"] = text;
    item["baseline_method_text"] = text;
    item["status"] = status;
    item["similarity"] = 0.9;
    item["message"] = "исходное сообщение";
    return item;
}

// An output folder as a repair leaves it: the source extension "src", the copy
// in "out/fixed-extension", the three plan files and a stale validation text.
struct OutputFolder {
    // Declared first because members are initialised in declaration order and the three paths
    // below are built from it.
    TempDir tmp;
    fs::path src = tmp / "src";
    fs::path out = tmp / "out";
    fs::path copy = out / "fixed-extension";

    OutputFolder() {
        // Source and copy start with identical bytes. A write that lands in the source by mistake
        // would show up in a snapshot of the temporary folder.
        for (const fs::path& root : {src, copy}) {
            write_file_bytes(root / "Configuration.xml", "<Configuration/>");
            write_file_bytes(root / kGoodsModule, kGoodsBytes);
            write_file_bytes(root / kCommonModule, kCommonBytes);
        }
        Record proposal = Record::object();
        proposal["recommended_strategy"] = "merge";
        proposal["confidence"] = 0.8;
        proposal["rationale"] = "r";
        proposal["recommended_text"] = kRecommended;
        proposal["alternative_text"] = "";
        // Of the three items this one alone gets a proposal. That decides where a revert leads:
        // item 1 goes back to PROPOSAL_READY, item 3 ends as MANUAL_REQUIRED.
        Record first =
            hook_item(1, kGoodsModule, "Расш_ПередЗаписью", kGoodsMethod, "PROPOSAL_READY");
        first["proposal"] = proposal;
        // A dependency has no method behind it: its module and method fields are null and it has
        // no baseline text at all. Apply and revert must both refuse it, with different messages.
        Record dependency = Record::object();
        dependency["index"] = 2;
        dependency["type"] = "dependency";
        dependency["severity"] = "HIGH";
        for (const char* key : {"annotation", "extension_module", "extension_method",
                                "target_method", "extension_method_lines"})
            dependency[key] = nullptr;
        dependency["original_message"] = "d";
        dependency["status"] = "MANUAL_REQUIRED";
        dependency["message"] = "зависимость";
        Record third = hook_item(3, kCommonModule, "Расш_Рассчитать", kCommonMethod, "AUTO_FIXED");
        third["fixed_file"] = path_text(copy / kCommonModule);

        Record plan = Record::object();
        plan["product"] = "Korvane";
        plan["version"] = kVersion;
        plan["mode"] = "repair-review";
        plan["source_extension"] = path_text(src);
        plan["fixed_extension"] = path_text(copy);
        plan["output_dir"] = path_text(out);
        // Left empty here, so the status counts that the tests read after an operation have to be
        // worked out from the items.
        plan["summary"] = Record::object();
        plan["items"] = Record::array({first, dependency, third});
        plan["audit_summary"] = Record::object();
        write_repair_only(plan, out);
        // The placeholder lacks the result line that the tests look for, so finding that line
        // later proves that the operation validated the copy again.
        write_file_bytes(out / "fixed-validation.txt", "stale");
    }

    // Parses the file anew at each call, so a test sees what is on disk. The result is a separate
    // value: changes to it have no effect on an operation until save writes them back.
    Record plan() const { return parse_json(read_file_bytes(out / "repair-plan.json")); }
    void save(const Record& plan) const { write_json_file(out / "repair-plan.json", plan); }
    // The module path keeps its slashes, so the backup lies in subfolders of user-backups: for
    // item 1 in Catalogs/Товары/Ext, under a file name that starts with
    // ObjectModule.bsl.Расш_ПередЗаписью.
    fs::path backup(const std::string& module, const std::string& method) const {
        return out / "user-backups" / (module + "." + method + ".before-user-apply.txt");
    }
};

TEST(UserResolution, ApplyTwiceThenRevertOnACrLfModule) {
    OutputFolder f;
    // A copy taken before the first apply. It later serves as the pattern for the key list and for
    // the item after the revert.
    const Record before = f.plan()["items"][0];
    const fs::path module = f.copy / kGoodsModule;
    const fs::path backup = f.backup(kGoodsModule, "Расш_ПередЗаписью");

    Record item = apply_user_resolution(f.out, 1, kRecommended, "recommended_or_edited");
    // The applied text came with LF, yet the whole module must still read CR LF. Comparing
    // complete bytes also shows that the annotation above and the second method below were not
    // touched.
    EXPECT_EQ(read_file_bytes(module),
              "&ИзменениеИКонтроль(\"ПередЗаписью\")\r\n"
              "Процедура Расш_ПередЗаписью(Отказ)\r\n"
              "\tПроверить(Отказ);\r\n"
              "\tЗаписать();\r\n"
              "КонецПроцедуры\r\n"
              "\r\n"
              "Процедура Другая()\r\n"
              "\tА = 1;\r\n"
              "КонецПроцедуры\r\n");
    // Comparing vectors takes order into account, so the three user keys must follow the existing
    // ones in exactly this sequence and no old key may vanish.
    std::vector<std::string> keys = keys_of(before);
    for (const char* key : {"user_choice", "user_applied_text", "user_patch_diff"})
        keys.push_back(key);
    EXPECT_EQ(keys_of(item), keys);
    EXPECT_EQ(item["status"], "USER_APPLIED");
    EXPECT_EQ(item["user_choice"], "recommended_or_edited");
    EXPECT_EQ(item["user_applied_text"], kRecommended);
    EXPECT_EQ(item["message"],
              "Вариант подтвержден пользователем и применен к fixed-extension. Исходная "
              "выгрузка расширения не изменялась.");
    // The backup holds the method alone, not the module, and has the line ends of the platform
    // rather than those of the module.
    EXPECT_EQ(read_file_bytes(backup), to_native_line_ends(kGoodsMethod));

    Record plan = f.plan();
    EXPECT_EQ(plan["items"][0], item);
    // Item 1 was the single proposal in the plan, so its move to USER_APPLIED takes one count from
    // 1 to 0 and the other from 0 to 1.
    EXPECT_EQ(plan["summary"]["PROPOSAL_READY"], 0);
    EXPECT_EQ(plan["summary"]["USER_APPLIED"], 1);
    const std::string txt = testing::lf_lines(read_file_bytes(f.out / "repair-plan.txt"));
    EXPECT_TRUE(contains(txt, "USER_APPLIED:    1\n"));
    EXPECT_TRUE(contains(txt, "[1] [USER_APPLIED] [CRITICAL] " + kGoodsModule));
    EXPECT_TRUE(
        contains(read_file_bytes(f.out / "repair-plan.html"), "<b>USER_APPLIED</b><br>1</div>"));
    const std::string validation = read_file_bytes(f.out / "fixed-validation.txt");
    EXPECT_TRUE(contains(validation, "Результат: OK")) << validation;
    EXPECT_EQ(parse_json(read_file_bytes(f.out / "fixed-validation.json"))["ok"], true);

    // A second apply: the backup keeps the text before the first one, and the
    // diff is measured from the baseline, not from the first applied text.
    const std::string second = "Процедура Расш_ПередЗаписью(Отказ)\n\tВторой();\nКонецПроцедуры";
    // The choice argument is left out here, and the item then records "user" as the choice.
    item = apply_user_resolution(f.out, 1, second);
    EXPECT_EQ(item["user_choice"], "user");
    EXPECT_EQ(read_file_bytes(backup), to_native_line_ends(kGoodsMethod));
    const std::string diff = item["user_patch_diff"];
    EXPECT_TRUE(contains(diff, "\n-\tПроверить();\n")) << diff;
    EXPECT_TRUE(contains(diff, "\n+\tВторой();")) << diff;
    // The first applied text contained a line with Записать. A diff measured from that text would
    // list it as removed, so its absence shows that the baseline was used.
    EXPECT_FALSE(contains(diff, "Записать")) << diff;
    // One entry in the folder means that the second apply added no further backup beside the
    // first.
    EXPECT_EQ(std::distance(fs::directory_iterator(backup.parent_path()), {}), 1);

    item = revert_user_resolution(f.out, 1);
    EXPECT_EQ(read_file_bytes(module), kGoodsBytes);
    // Apart from the message, the item must equal its state before the first apply. This covers
    // the status, the unchanged proposal and the removal of the three user keys. The message is
    // replaced by a new text, so the earlier wording does not return.
    EXPECT_EQ(item, [&] {
        Record expected = before;
        expected["message"] =
            "Пользовательское исправление отменено. Предложение снова ожидает подтверждения.";
        return expected;
    }());
    plan = f.plan();
    EXPECT_EQ(plan["items"][0], item);
    EXPECT_EQ(plan["summary"]["PROPOSAL_READY"], 1);
    EXPECT_EQ(plan["summary"]["USER_APPLIED"], 0);
    // A revert leaves the backup in place, still with the text from before the first apply.
    EXPECT_EQ(read_file_bytes(backup), to_native_line_ends(kGoodsMethod));
    // No temporary file of the replacing writes is left behind.
    for (const auto& [rel, bytes] : snapshot(f.out))
        EXPECT_FALSE(contains(rel, ".tmp")) << rel;
}

TEST(UserResolution, RevertWithoutProposalLeavesManualRequired) {
    OutputFolder f;
    const fs::path module = f.copy / kCommonModule;
    // The header is written in lower case on purpose: the language ignores case in names and
    // keywords, so the method must still be found, both here and by the revert that follows.
    apply_user_resolution(f.out, 3,
                          "функция расш_рассчитать() Экспорт\n\tВозврат 3;\nКонецФункции");
    EXPECT_EQ(read_file_bytes(module),
              "&Вместо(\"Рассчитать\")\nфункция расш_рассчитать() Экспорт\n\tВозврат 3;\n"
              "КонецФункции\n");

    Record item = revert_user_resolution(f.out, 3);
    EXPECT_EQ(read_file_bytes(module), kCommonBytes);
    // The item began as AUTO_FIXED, but a revert does not restore that status. Without a proposal
    // to offer again, the item is left for manual work.
    EXPECT_EQ(item["status"], "MANUAL_REQUIRED");
    EXPECT_EQ(item["message"], "Пользовательское исправление отменено.");
    EXPECT_FALSE(item.contains("user_applied_text"));
    // The two are the dependency, which had this status from the start, and item 3 after its
    // revert.
    EXPECT_EQ(f.plan()["summary"]["MANUAL_REQUIRED"], 2);
}

TEST(UserResolution, ItemIndexIsComparedAsAWholeNumber) {
    // The strings are JSON source: a whole number, a number with a zero fraction, and two texts,
    // the last one with spaces and a plus sign. All of them must match item 1. A fresh folder per
    // form keeps an earlier apply from influencing the next.
    for (const char* index : {"1", "1.0", "\"1\"", "\" +1 \""}) {
        OutputFolder f;
        Record plan = f.plan();
        plan["items"][0]["index"] = parse_json(index);
        f.save(plan);
        EXPECT_EQ(apply_user_resolution(f.out, 1, kRecommended)["status"], "USER_APPLIED") << index;
    }
}

// Every refusal leaves the whole temporary tree (source, copy, plan, backups
// and the folder that a link points to) exactly as it was.
TEST(UserResolution, RefusalsWriteNothing) {
    enum class Op { apply, revert };
    // The setup receives the folder and the first plan item in memory, so a case can spoil the
    // files, the item or both. The message is a fragment that the error text has to contain, not
    // the full text.
    struct Case {
        const char* label;
        std::function<void(OutputFolder&, Record& item)> setup;
        Op op;
        long long index;
        std::string text;
        std::string message;
    };
    // The returned function holds its own copies of key and value, since it runs long after this
    // helper has returned.
    auto set = [](const char* key, Record value) {
        return [key, value](OutputFolder&, Record& item) { item[key] = value; };
    };
    auto none = [](OutputFolder&, Record&) {};
    // Seen from out/fixed-extension, two steps up is the temporary folder, so this path reaches
    // the real source module. Because that file exists and holds the expected method, the refusal
    // must come from the path itself and not from a missing file.
    const std::string outside_source = path_text(fs::path("..") / ".." / "src" / kGoodsModule);
    const std::vector<Case> cases = {
        {"unknown index", none, Op::apply, 99, kRecommended, "Элемент #99 не найден."},
        {"unknown negative index on revert", none, Op::revert, -5, "", "Элемент #-5 не найден."},
        {"renamed method header", none, Op::apply, 1,
         "Процедура Расш_Другое(Отказ)\n\tА();\nКонецПроцедуры",
         "В применяемом тексте не найден метод Расш_ПередЗаписью. Редактируйте только "
         "тело/код метода, не удаляя его объявление."},
        {"header deleted", none, Op::apply, 1, "\tПроверить(Отказ);\nКонецПроцедуры",
         "В применяемом тексте не найден метод Расш_ПередЗаписью."},
        {"dependency item apply", none, Op::apply, 2, kRecommended,
         "У элемента нет BSL-метода, который можно заменить."},
        {"dependency item revert", none, Op::revert, 2, "",
         "Для этого элемента нет сохраненного исходного варианта метода."},
        {"empty baseline", set("baseline_method_text", ""), Op::revert, 1, "",
         "Для этого элемента нет сохраненного исходного варианта метода."},
        {"module missing in the copy", set("extension_module", "Catalogs/Нет/Ext/ObjectModule.bsl"),
         Op::apply, 1, kRecommended, "Файл исправленной копии не найден: "},
        {"method missing in the copy",
         [](OutputFolder&, Record& item) { item["extension_method"] = "Расш_Нет"; }, Op::apply, 1,
         "Процедура Расш_Нет()\nКонецПроцедуры", "Метод Расш_Нет не найден в fixed-extension."},
        {"absolute module path",
         [](OutputFolder& f, Record& item) {
             // Joining a folder with an absolute path in std::filesystem yields the absolute path
             // alone, so without a check the copy's folder would drop out and the source module
             // would be written.
             item["extension_module"] = path_text(f.src / kGoodsModule);
         },
         Op::apply, 1, kRecommended, "недопустим"},
        {"absolute module path on revert",
         [](OutputFolder& f, Record& item) {
             // The revert writes to the module as well, so it needs the same path check as the
             // apply.
             item["extension_module"] = path_text(f.src / kGoodsModule);
         },
         Op::revert, 1, "", "недопустим"},
        {"dot-dot to the source", set("extension_module", outside_source), Op::apply, 1,
         kRecommended, "недопустим"},
        {"dot-dot inside the path",
         set("extension_module", "Catalogs/../../../src/" + kGoodsModule), Op::revert, 1, "",
         "недопустим"},
        {"dot-dot with backslashes",
         set("extension_module", "..\\..\\src\\Catalogs\\Товары\\Ext\\ObjectModule.bsl"), Op::apply,
         1, kRecommended, "недопустим"},
        {"link in the copy leading to the source",
         [](OutputFolder& f, Record& item) {
             // The module path below contains no dot-dot and looks as if it stayed inside the
             // copy. Only resolving the link shows that it ends in the source, so a check of the
             // path's text would not be enough.
             fs::create_directory_symlink(f.src / "Catalogs", f.copy / "Ссылка");
             item["extension_module"] = "Ссылка/Товары/Ext/ObjectModule.bsl";
         },
         Op::apply, 1, kRecommended, "за пределы fixed-extension"},
        {"backup folder linked elsewhere",
         [](OutputFolder& f, Record&) {
             // Here the module path is in order and the backup is what would land elsewhere. The
             // refusal has to come before either write, or the snapshot would differ.
             fs::create_directories(f.tmp / "elsewhere");
             fs::create_directory_symlink(f.tmp / "elsewhere", f.out / "user-backups");
         },
         Op::apply, 1, kRecommended, "за пределы user-backups"},
        {"index as text", set("index", "первый"), Op::apply, 1, kRecommended,
         "поле index не является целым числом"},
        {"module path as number", set("extension_module", 5), Op::apply, 1, kRecommended,
         "поле extension_module элемента #1 должно быть строкой"},
        {"method name as list", set("extension_method", Record::array({"x"})), Op::revert, 1, "",
         "поле extension_method элемента #1 должно быть строкой"},
        {"baseline as number", set("baseline_method_text", 42), Op::revert, 1, "",
         "поле baseline_method_text элемента #1 должно быть строкой"},
        // A window showing an old state, or a mistyped number, must not take an
        // automatic fix back to its baseline.
        {"revert of an automatic fix", set("status", "AUTO_FIXED"), Op::revert, 1, "",
         "Отменить можно только ручную правку: элемент #1 имеет статус AUTO_FIXED, а не "
         "USER_APPLIED или USER_REJECTED."},
        {"revert without a status", set("status", nullptr), Op::revert, 1, "",
         "имеет статус без значения, а не USER_APPLIED или USER_REJECTED."},
        {"items not a list",
         [](OutputFolder& f, Record&) {
             // This case saves its own plan, because the change concerns the list that holds the
             // item and cannot be made through the item.
             Record plan = f.plan();
             plan["items"] = "нет";
             f.save(plan);
         },
         Op::apply, 1, kRecommended, "repair-plan.json"},
        {"plan missing", [](OutputFolder& f, Record&) { fs::remove(f.out / "repair-plan.json"); },
         Op::revert, 1, "", "Не найден repair-plan.json: "},
    };
    for (const auto& c : cases) {
#ifdef _WIN32  // MinGW's std::filesystem makes no symbolic links on Windows
        // The cases that create links are picked out by their label, so a new case of that kind
        // needs the word "link" in its label to be skipped on Windows.
        if (contains(c.label, "link")) continue;
#endif
        OutputFolder f;
        Record plan = f.plan();
        // Reverts are refused for their own fault, not for the status.
        if (c.op == Op::revert) plan["items"][0]["status"] = "USER_APPLIED";
        // Runs after the status has been set, so that a case which tests the status itself can
        // overwrite USER_APPLIED.
        c.setup(f, plan["items"][0]);
        // Two cases have already put the plan file into its final state. The file test comes
        // first, so a removed plan is neither read nor created again, and the list test keeps the
        // plan with the wrong items from being overwritten.
        if (fs::exists(f.out / "repair-plan.json") && f.plan()["items"].is_array()) f.save(plan);
        // Taken after the setup and the save, so that the changes made by the case itself do not
        // count as writes of the operation.
        const auto tree = snapshot(f.tmp.path());
        try {
            if (c.op == Op::apply)
                apply_user_resolution(f.out, c.index, c.text);
            else
                revert_user_resolution(f.out, c.index);
            ADD_FAILURE() << c.label << ": no refusal";
        } catch (const KorvaneError& e) {
            EXPECT_TRUE(contains(e.what(), c.message)) << c.label << ": " << e.what();
        }
        // Stands after the try block, so the tree is compared whether or not the operation
        // refused.
        EXPECT_EQ(snapshot(f.tmp.path()), tree) << c.label;
    }
}

TEST(UserResolution, CustomMethodTextCheck) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // An accepted text begins with the declaration of the named method and ends with its end line,
    // in any letter case. A semicolon and one line break may follow: "КонецПроцедуры;" with CR LF
    // passes, while an end line with two line breaks is refused. Annotations and comments above
    // the header, code after the end line and a second header before it are refused too, and a
    // commented end line does not count.
    const std::vector<Case> cases = {
        {"Процедура Расш_ПередЗаписью(Отказ)\nКонецПроцедуры", true},
        {"процедура РАСШ_ПЕРЕДЗАПИСЬЮ(Отказ)\nКонецПроцедуры", true},
        {"Процедура Расш_ПередЗаписью(Отказ)\r\n\tА();\r\nКонецПроцедуры;\r\n", true},
        {"Функция Другая()\nКонецФункции\n\nФункция Расш_ПередЗаписью() Экспорт\nКонецФункции",
         false},
        // No end line: the method would run on into the next one in the module.
        {"Процедура Расш_ПередЗаписью(Отказ)\n\tА();", false},
        {"Процедура Расш_ПередЗаписью(Отказ)\n\tА();\n// КонецПроцедуры", false},
        {"Процедура Расш_ПередЗаписью(Отказ)\nКонецПроцедуры\nА = 1;", false},
        {"Процедура Расш_ПередЗаписью(Отказ)\nКонецПроцедуры\n\n", false},
        {"Процедура Расш_ПередЗаписью(Отказ)\nПроцедура Другая()\nКонецПроцедуры", false},
        {"&Вместо(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Отказ)\nКонецПроцедуры", false},
        {"// комментарий\nПроцедура Расш_ПередЗаписью(Отказ)\nКонецПроцедуры", false},
        {"Процедура Расш_ПередЗаписью2(Отказ)\nКонецПроцедуры", false},
        {"// Процедура Расш_ПередЗаписью(Отказ)\nКонецПроцедуры", false},
        {"", false},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(validate_custom_method_text(c.text, "Расш_ПередЗаписью")) << c.text;
        } else {
            EXPECT_THROW(validate_custom_method_text(c.text, "Расш_ПередЗаписью"), KorvaneError)
                << c.text;
        }
    }
}

// The reported loss: a text without its end line was applied, and the revert
// then removed the method after it together with the applied one.
TEST(UserResolution, IncompleteTextIsRefusedAndRevertNeverTakesOtherCode) {
    struct Case {
        const char* label;
        std::string module_bytes;  // the copy's module before the operation
        bool applied;              // the item records the applied text
        std::string message;
    };
    // The first method has no end line of its own, so the next one found belongs to Другая. Read
    // that way, the method covers both, and replacing it would delete Другая.
    const std::string swallowed =
        "&ИзменениеИКонтроль(\"ПередЗаписью\")\r\n"
        "Процедура Расш_ПередЗаписью(Отказ)\r\n"
        "\tНовое();\r\n"
        "\r\n"
        "Процедура Другая()\r\n"
        "\tА = 1;\r\n"
        "КонецПроцедуры\r\n";
    // Here no end line follows anywhere in the module, so the extent of the method cannot be
    // determined at all.
    const std::string no_end =
        "&ИзменениеИКонтроль(\"ПередЗаписью\")\r\nПроцедура Расш_ПередЗаписью(Отказ)\r\n\tА();\r\n";
    const std::vector<Case> cases = {
        // What the faulty apply left behind: the method runs on into Другая.
        {"applied text differs from the method in the copy", swallowed, true,
         "отличается от примененного текста"},
        {"method in the copy without its end line", no_end, false, "нет строки конца метода"},
    };
    for (const auto& c : cases) {
        OutputFolder f;
        const fs::path module = f.copy / kGoodsModule;
        Record plan = f.plan();
        // A revert checks the status first. Without this value the refusal would concern the
        // status and the check of the method's text would not be reached.
        plan["items"][0]["status"] = "USER_APPLIED";
        if (c.applied) {
            plan["items"][0]["user_applied_text"] =
                "Процедура Расш_ПередЗаписью(Отказ)\n\tНовое();";
        }
        f.save(plan);
        // The module is changed after the plan is saved and before the snapshot, so the snapshot
        // holds the damaged state that the refused revert must leave alone.
        write_file_bytes(module, c.module_bytes);
        const auto tree = snapshot(f.tmp.path());
        try {
            revert_user_resolution(f.out, 1);
            ADD_FAILURE() << c.label << ": no refusal";
        } catch (const KorvaneError& e) {
            EXPECT_TRUE(contains(e.what(), c.message)) << c.label << ": " << e.what();
        }
        EXPECT_EQ(snapshot(f.tmp.path()), tree) << c.label;
        // For the module without any end line the apply has to refuse. For the other module it may
        // go through, but if it refuses, the reason must be the missing end line.
        try {
            apply_user_resolution(f.out, 1, kRecommended);
            if (!c.applied) ADD_FAILURE() << c.label << ": apply over an incomplete method";
        } catch (const KorvaneError& e) {
            EXPECT_TRUE(contains(e.what(), "нет строки конца метода")) << c.label << e.what();
        }
    }

    // The whole reported sequence: apply without the end line, then revert.
    OutputFolder f;
    const fs::path module = f.copy / kGoodsModule;
    // The first step is already refused, so there is nothing to revert: the module keeps its bytes
    // and the item its status.
    EXPECT_THROW(apply_user_resolution(f.out, 1, "Процедура Расш_ПередЗаписью(Отказ)\n\tНовое();"),
                 KorvaneError);
    EXPECT_EQ(read_file_bytes(module), kGoodsBytes);
    EXPECT_EQ(f.plan()["items"][0]["status"], "PROPOSAL_READY");
}

// Apply of any text followed by a revert leaves the module byte for byte as it
// was, or the apply refuses and writes nothing. Texts are random sequences of
// headers, end lines, body lines, annotations and directives with mixed line ends.
TEST(UserResolution, ApplyThenRevertRestoresTheModuleOrApplyRefuses) {
    const std::vector<std::string> pieces = {
        "Процедура Расш_ПередЗаписью(Отказ)",
        "процедура расш_передзаписью()",
        "Функция Расш_ПередЗаписью() Экспорт",
        "Функция Расш_Рассчитать() Экспорт",
        "Процедура Другая()",
        "КонецПроцедуры",
        "КонецФункции",
        "  конецпроцедуры ;",
        "\tА = 1;",
        "",
        "// КонецПроцедуры",
        "&Вместо(\"Рассчитать\")",
        "#Вставка",
        "#КонецВставки",
        "КонецПроцедуры // хвост",
        "\tВозврат 3;",
    };
    // A lone CR is included as a third kind of line end. Since breaks are drawn one by one, a
    // single text can mix all three.
    const std::vector<std::string> breaks = {"\n", "\r\n", "\r"};
    struct Target {
        long long index;
        std::string module;
        std::string header;
        std::string end;
    };
    const std::vector<Target> targets = {
        {1, kGoodsModule, "Процедура Расш_ПередЗаписью(Отказ)", "КонецПроцедуры"},
        {3, kCommonModule, "Функция Расш_Рассчитать() Экспорт", "КонецФункции"},
    };
    // The fixed seed makes the generator give the same numbers on each run, so a failing text can
    // be reproduced. The distribution's mapping may differ between standard libraries.
    std::mt19937 random(20261215);
    // Returns an index from 0 to n - 1. The argument must be at least 1, because for 0 the
    // subtraction would wrap around to a huge bound.
    auto pick = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    int accepted = 0, refused = 0;
    OutputFolder folders[2];  // the second one with modules that start with the UTF-8 mark
    for (const std::string& rel : {kGoodsModule, kCommonModule}) {
        const fs::path module = folders[1].copy / rel;
        write_file_bytes(module, "\xEF\xBB\xBF" + read_file_bytes(module));
    }
    // Contains neither a header nor a real end line, so a text framed from these lines has exactly
    // one of each.
    const std::vector<std::string> body = {
        "\tА = 1;", "", "// КонецПроцедуры", "#Вставка", "#КонецВставки", "\tВозврат 3;"};
    // The round number selects the variant. Round 6: 6 / 2 = 3 is odd, so item 3 is used; 6 % 4 is
    // 2, so lines come from pieces; 6 % 2 is 0, so the text is framed and goes to the first
    // folder. Round 4 instead takes item 1 and draws from body, and round 7 is unframed and uses
    // the folder with the UTF-8 mark.
    for (int round = 0; round < 200; ++round) {
        const Target& t = targets[(round / 2) % targets.size()];
        std::vector<std::string> lines;
        const std::size_t count = 1 + pick(6);
        const std::vector<std::string>& from = round % 4 == 0 ? body : pieces;
        for (std::size_t i = 0; i < count; ++i)
            lines.push_back(from[pick(from.size())]);
        // Half of the texts are framed by the right header and end line.
        if (round % 2 == 0) {
            lines.insert(lines.begin(), t.header);
            lines.push_back(t.end);
        }
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) text += breaks[pick(breaks.size())];
            text += lines[i];
        }
        // Adds up to two line breaks at the end. Drawing CR and then LF forms one CR LF, so two
        // breaks do not necessarily mean an extra empty line.
        for (std::size_t tail = pick(3); tail > 0; --tail)
            text += breaks[pick(breaks.size())];

        // A refused apply changes nothing and a revert restores the module, so
        // each folder serves every round.
        const OutputFolder& f = folders[round % 2];
        // Covers the copy alone, because a successful apply and revert also change the plan, the
        // reports and the backups beside it.
        const auto tree = snapshot(f.copy);
        try {
            apply_user_resolution(f.out, t.index, text);
        } catch (const KorvaneError&) {
            ++refused;
            EXPECT_EQ(snapshot(f.copy), tree) << "refused apply wrote: " << text;
            continue;
        }
        ++accepted;
        try {
            // Once an apply was accepted, its revert has to succeed. A refusal here counts as a
            // failure, and PrintToString makes the line ends visible in the message.
            revert_user_resolution(f.out, t.index);
        } catch (const KorvaneError& e) {
            ADD_FAILURE() << e.what() << "\n" << ::testing::PrintToString(text);
        }
        EXPECT_EQ(snapshot(f.copy), tree) << "apply then revert changed the copy: " << text;
    }
    // Both outcomes are exercised.
    EXPECT_GT(accepted, 30);
    // Without these lower bounds the loop could pass even if every text were refused, or if none
    // were.
    EXPECT_GT(refused, 30);
}

// The three example dumps copied into a temporary folder and repaired there.
struct ExampleRepair {
    TempDir tmp;
    fs::path out = tmp / "out";
    Record bundle;

    ExampleRepair() {
        for (const char* dump : {"before", "after", "extension"})
            fs::copy(source_dir() / "examples" / dump, tmp / dump, fs::copy_options::recursive);
        // Works on the copies made above, so the example files in the source tree are not the ones
        // being repaired.
        bundle = prepare_repairs(path_text(tmp / "before"), path_text(tmp / "after"),
                                 path_text(tmp / "extension"), path_text(out), std::nullopt, {}, 1);
        write_repair_reports(bundle, out);
    }
    Record plan() const { return parse_json(read_file_bytes(out / "repair-plan.json")); }
    std::vector<Record> items_with(const char* status) const {
        std::vector<Record> found;
        // Kept in a named variable because the loop below runs over a reference into it; a
        // temporary returned by plan() could be gone before the first pass.
        const Record current = plan();
        for (const auto& item : current["items"])
            if (item["status"] == status) found.push_back(item);
        return found;
    }
};

// Parses the module from disk and returns the text of one method by value, since the map it was
// found in ends with the function. An unknown method gives a marker string, so that a comparison
// fails with a readable text.
std::string method_in_copy(const fs::path& module, const std::string& method) {
    const MethodMap methods = parse_methods(read_text(module));
    const BslMethod* m = methods.find_name(method);
    return m ? m->text : "<missing>";
}

TEST(UserResolutionOnExamples, RepairApplyReapplyRevert) {
    ExampleRepair r;
    const std::vector<Record> proposals = r.items_with("PROPOSAL_READY");
    // Stops the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(proposals.empty());
    const Record before = proposals.front();
    const long long index = before["index"];
    const std::string method = before["extension_method"];
    const std::string rel = before["extension_module"];
    const fs::path module = r.out / "fixed-extension" / rel;
    const std::string prepared_bytes = read_file_bytes(module);
    const std::string baseline = before["baseline_method_text"];
    // The cycle below makes sense only if the prepared copy still holds the baseline; otherwise
    // the final comparison of bytes could not succeed.
    ASSERT_EQ(method_in_copy(module, method), baseline);
    const Record summary_before = r.plan()["summary"];
    const std::string recommended = before["proposal"]["recommended_text"];
    write_file_bytes(r.out / "fixed-validation.txt", "stale");

    Record item = apply_user_resolution(r.out, index, recommended, "recommended_or_edited");
    EXPECT_EQ(method_in_copy(module, method), recommended);
    // The module keeps its own line ends.
    const std::string written = read_file_bytes(module);
    // The two checks belong together: the first compares whether CR LF occurs, the second whether
    // CR occurs at all. An LF module must therefore stay without any CR.
    EXPECT_EQ(contains(written, "\r\n"), contains(prepared_bytes, "\r\n"));
    EXPECT_EQ(contains(written, "\r"), contains(prepared_bytes, "\r"));
    std::vector<std::string> keys = keys_of(before);
    for (const char* key : {"user_choice", "user_applied_text", "user_patch_diff"})
        keys.push_back(key);
    EXPECT_EQ(keys_of(item), keys);
    EXPECT_EQ(item["status"], "USER_APPLIED");
    Record plan = r.plan();
    // Item numbers start at 1 and list positions at 0, so item 1 is found at position 0.
    EXPECT_EQ(plan["items"][static_cast<std::size_t>(index - 1)], item);
    EXPECT_EQ(plan["summary"]["PROPOSAL_READY"], summary_before["PROPOSAL_READY"].get<int>() - 1);
    EXPECT_EQ(plan["summary"]["USER_APPLIED"], summary_before["USER_APPLIED"].get<int>() + 1);
    EXPECT_TRUE(contains(read_file_bytes(r.out / "repair-plan.txt"),
                         "[" + std::to_string(index) + "] [USER_APPLIED]"));
    const std::string validation = read_file_bytes(r.out / "fixed-validation.txt");
    EXPECT_TRUE(starts_with(validation, "Korvane — контроль fixed-extension")) << validation;
    // Compared with the validation result from the preparation rather than with true, so the test
    // does not demand that the example is free of errors.
    EXPECT_EQ(parse_json(read_file_bytes(r.out / "fixed-validation.json"))["ok"],
              r.bundle["validation"]["ok"]);
    const fs::path backup =
        r.out / "user-backups" / (rel + "." + safe_filename(method) + ".before-user-apply.txt");
    EXPECT_EQ(read_file_bytes(backup), to_native_line_ends(baseline));

    // An edited second apply: same backup, diff still from the baseline.
    std::vector<std::string> lines = split_lf(recommended);
    // Inserted before the last line, so that the end line stays last and the text is still
    // accepted.
    lines.insert(lines.end() - 1, "\t// проверено");
    const std::string edited = join(lines, "\n");
    item = apply_user_resolution(r.out, index, edited, "recommended_or_edited");
    EXPECT_EQ(method_in_copy(module, method), edited);
    EXPECT_EQ(read_file_bytes(backup), to_native_line_ends(baseline));
    // Computed directly from baseline to edited text. A diff against the first applied text would
    // show little more than the inserted comment line.
    EXPECT_EQ(item["user_patch_diff"], unified_diff_of_texts(baseline, edited, 1000));

    item = revert_user_resolution(r.out, index);
    EXPECT_EQ(read_file_bytes(module), prepared_bytes);
    Record expected = before;
    expected["message"] =
        "Пользовательское исправление отменено. Предложение снова ожидает подтверждения.";
    EXPECT_EQ(item, expected);
    plan = r.plan();
    EXPECT_EQ(plan["items"][static_cast<std::size_t>(index - 1)], expected);
    // The whole summary is compared, so a count that was raised by the apply and not lowered by
    // the revert would be noticed.
    EXPECT_EQ(plan["summary"], summary_before);
    EXPECT_TRUE(fs::is_regular_file(backup));
    // The copy is back in its prepared state (the read-me written with the plan
    // is the only extra file).
    const Record validation_after = parse_json(read_file_bytes(r.out / "fixed-validation.json"));
    for (const char* key : {"ok", "errors", "warnings", "checks", "source_file_count"})
        EXPECT_EQ(validation_after[key], r.bundle["validation"][key]) << key;
}

// Bytes and modification time of every file below a folder.
std::map<std::string, std::pair<std::string, fs::file_time_type>> stamped(const fs::path& root) {
    // The modification time is stored beside the bytes because rewriting a file with the same
    // content would leave the bytes equal. Keys are paths relative to the root with forward
    // slashes.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[e.path().lexically_relative(root).generic_string()] = {read_file_bytes(e.path()),
                                                                         e.last_write_time()};
    return files;
}

TEST(UserResolutionOnExamples, SourceDumpsStayUntouched) {
    TempDir sources;
    for (const char* dump : {"before", "after", "extension"})
        fs::copy(source_dir() / "examples" / dump, sources / dump, fs::copy_options::recursive);
    const auto stamps = stamped(sources.path());
    // Two empty maps would also be equal, so this makes sure that the dumps were really found and
    // copied.
    ASSERT_GT(stamps.size(), 10u);

    TempDir work;
    const fs::path out = work / "out";
    Record bundle =
        prepare_repairs(path_text(sources / "before"), path_text(sources / "after"),
                        path_text(sources / "extension"), path_text(out), std::nullopt, {}, 1);
    write_repair_reports(bundle, out);
    std::size_t changed = 0;
    for (const auto& item : bundle["repair"]["items"]) {
        // Items without a baseline text have no method to replace, and a revert would refuse them,
        // so they are passed over.
        if (item.value("baseline_method_text", "").empty()) continue;
        const long long index = item["index"];
        const std::string method = item["extension_method"];
        // The name has to be the item's own method, or the text is refused. The revert right after
        // it returns the module to its prepared state before the next item, which may lie in the
        // same module.
        apply_user_resolution(out, index,
                              "Процедура " + method + "()\n\tИзменено();\nКонецПроцедуры");
        revert_user_resolution(out, index);
        ++changed;
    }
    // Guards against a run in which no item had a baseline, since the comparison below would then
    // say nothing about apply and revert.
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(stamped(sources.path()), stamps);
}

}  // namespace
}  // namespace korvane
