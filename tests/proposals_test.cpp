// Proposals for a conflicting re-base: strategies, swaps, the parentheses
// check and the comparison form of method texts.
#include "engine/repair/proposals.hpp"
#include "engine/core/difflib.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/audit/hooks.hpp"
#include "engine/core/text.hpp"

namespace korvane {
namespace {

using Lines = std::vector<std::string>;

// The two headers differ in the name and share the parameter list, so an expected text built with
// the wrong one fails even when the bodies agree.
const char* const kExtHeader = "Процедура Расш_ПриЗаписи(Отказ, Режим)";
const char* const kTypicalHeader = "Процедура ПриЗаписи(Отказ, Режим)";

// No line break follows the footer. The candidates are compared with this text as whole strings,
// so a trailing newline on either side would fail the test.
std::string text_of(const std::string& header, const Lines& body,
                    const std::string& footer = "КонецПроцедуры") {
    Lines lines{header};
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back(footer);
    return join(lines, "\n");
}

// The start line is left at its default here. The tests below that use this helper check texts,
// strategies and key names, not the line numbers in the coverage records.
BslMethod method(const std::string& header, const Lines& body) {
    BslMethod m;
    m.name = header;
    m.set_text(text_of(header, body));
    return m;
}

// The rationale constants are compared for exact equality in StrategiesAndSwaps, so a change of
// wording in the engine has to be repeated here.
const std::string kCombineRationale =
    "Типовая конфигурация и расширение только добавили строки в одну точку. Предложение сохраняет "
    "обе вставки: сначала новую типовую, затем доработку расширения.";
const std::string kExtensionRationale =
    "Предложение построено на новой типовой процедуре, но в пересекающихся диапазонах приоритет "
    "отдан существующей доработке расширения. Перед применением нужно глазами проверить, не "
    "потеряна ли новая типовая логика.";
// This is a suffix, not a rationale of its own: it starts with a space and is joined to
// kExtensionRationale in the case where two extension edits fall on one typical replacement.
const std::string kFallbackSentence =
    " Из-за неоднозначного отображения нескольких конфликтов предложение использует существующий "
    "метод расширения как консервативную основу.";
const std::string kSafeRationale =
    "Проверяемый безопасный случай: кандидат совпадает с новой типовой процедурой по содержимому "
    "после удаления только директив #Удаление/#КонецУдаления и различий отступов. Новая типовая "
    "логика сохранена полностью, а удаляемый расширением блок остаётся отмечен.";
const std::string kInvalidRationale =
    "Исходное автоматически построенное предложение отклонено структурной проверкой скобок. "
    "Показан более консервативный вариант с приоритетом новой типовой логики; требуется ручная "
    "проверка.";

// Bodies of the deletion-marker fixtures: the update changed the line right
// before the block that the extension marks as deleted.
const Lines kMarkOld = {"\tА = 1;", "\tБ = 2;", "\tВ = 3;"};
const Lines kMarkNew = {"\tА = 10;", "\tБ = 2;", "\tВ = 3;"};
// Against kMarkOld this body has two separate insertions: the opening marker at index 1 and the
// end marker at index 2. The update replaces index 0, so only the opening marker touches it. That
// is why the cases built on these bodies count one conflict, and why typical priority loses one
// marker and keeps the other.
const Lines kMarkExt = {"\tА = 1;", "#Удаление", "\tБ = 2;", "#КонецУдаления", "\tВ = 3;"};
// Extension priority keeps both markers around the new typical lines.
const Lines kMarkExtPriority = {"\tА = 10;", "#Удаление", "\tБ = 2;", "#КонецУдаления", "\tВ = 3;"};
// Typical priority sets the conflicting marker aside.
const Lines kMarkTypPriority = {"\tА = 10;", "\tБ = 2;", "#КонецУдаления", "\tВ = 3;"};

// The same, with a conflicting extension line that has one ")" too many.
const Lines kBadOld = {"\tА = 1;", "\tБ = 2;", "\tВ = 3;", "\tГ = 4;"};
const Lines kBadNew = {"\tА = 10;", "\tБ = 2;", "\tВ = 3;", "\tГ = 4;"};
// "Ф(1))" opens one parenthesis and closes two. This line replaces index 0, which the update
// changes as well, while the markers go in at indexes 2 and 3, out of reach of the update's edit.
const Lines kBadExt = {"\tА = Ф(1));", "\tБ = 2;",       "#Удаление",
                       "\tВ = 3;",     "#КонецУдаления", "\tГ = 4;"};
// The broken line is the one that conflicts, so typical priority replaces it with "А = 10;" and
// both markers survive. The result is balanced and equals the new typical body apart from complete
// deletion directives.
const Lines kBadTypPriority = {"\tА = 10;", "\tБ = 2;",       "#Удаление",
                               "\tВ = 3;",  "#КонецУдаления", "\tГ = 4;"};

TEST(ConflictProposal, StrategiesAndSwaps) {
    // The three flags describe the candidates as first built, not the texts finally shown.
    // recommended_sane can therefore be false in a case whose recommended text is balanced,
    // because the broken candidate was replaced.
    struct Case {
        const char* name;
        Lines old_body, new_body, ext_body;
        std::string annotation;
        Lines recommended;
        std::string recommended_strategy, confidence, rationale;
        std::optional<Lines> alternative;  // nullopt: rejected, empty text
        std::string alternative_strategy;
        bool recommended_sane, typical_priority_sane, typical_priority_is_new_typical;
        long long conflict_count;
    };
    // In the first case both sides insert at index 1, so the recommendation holds "т1" and then
    // "р1", and the alternative drops "р1" but keeps "в = 30", which conflicts with nothing. In
    // the second the update replaces indexes 1 and 2 and the extension only index 2, yet the
    // extension's line displaces the whole range, "Б2" included. In the third two extension edits
    // fall inside the one range that became "Х", so the extension's own body is used and two
    // conflicts are counted.
    const std::vector<Case> cases = {
        {"insertions at the same point, another edit further down",
         {"\tа = 1;", "\tб = 2;", "\tв = 3;"},
         {"\tа = 1;", "\tт1;", "\tб = 2;", "\tв = 3;"},
         {"\tа = 1;", "\tр1;", "\tб = 2;", "\tв = 30;"},
         "изменениеиконтроль",
         {"\tа = 1;", "\tт1;", "\tр1;", "\tб = 2;", "\tв = 30;"},
         "COMBINE_INSERTIONS",
         "MEDIUM",
         kCombineRationale,
         Lines{"\tа = 1;", "\tт1;", "\tб = 2;", "\tв = 30;"},
         "TYPICAL_PRIORITY",
         true,
         true,
         false,
         1},
        {"replacement inside a changed typical range",
         {"\tа;", "\tб;", "\tв;", "\tг;"},
         {"\tа;", "\tБ2;", "\tВ2;", "\tг;"},
         {"\tа;", "\tб;", "\tВР;", "\tг;"},
         "вместо",
         {"\tа;", "\tВР;", "\tг;"},
         "EXTENSION_PRIORITY",
         "LOW",
         kExtensionRationale,
         Lines{"\tа;", "\tБ2;", "\tВ2;", "\tг;"},
         "TYPICAL_PRIORITY",
         true,
         true,
         true,
         1},
        {"two extension edits mapped onto one typical replacement",
         {"\tа;", "\tб;", "\tв;", "\tг;", "\tд;"},
         {"\tа;", "\tХ;", "\tд;"},
         {"\tа;", "\tБ;", "\tв;", "\tГ;", "\tд;"},
         "вместо",
         {"\tа;", "\tБ;", "\tв;", "\tГ;", "\tд;"},
         "EXTENSION_PRIORITY",
         "LOW",
         kExtensionRationale + kFallbackSentence,
         Lines{"\tа;", "\tХ;", "\tд;"},
         "TYPICAL_PRIORITY",
         true,
         true,
         true,
         2},
        // The typical-priority candidate lost the conflicting "#Удаление": it is
        // no safe case (a lone "#КонецУдаления" breaks the module), so the
        // extension's markers win and the typical lines stay the alternative.
        {"deletion marker set aside by the merge", kMarkOld, kMarkNew, kMarkExt,
         "изменениеиконтроль", kMarkExtPriority, "EXTENSION_PRIORITY", "LOW", kExtensionRationale,
         kMarkTypPriority, "TYPICAL_PRIORITY", true, true, true, 1},
        {"deletion marker set aside, annotation as written", kMarkOld, kMarkNew, kMarkExt,
         "ИзменениеИКонтроль", kMarkExtPriority, "EXTENSION_PRIORITY", "LOW", kExtensionRationale,
         kMarkTypPriority, "TYPICAL_PRIORITY", true, true, true, 1},
        {"deletion markers under &Вместо", kMarkOld, kMarkNew, kMarkExt, "вместо", kMarkExtPriority,
         "EXTENSION_PRIORITY", "LOW", kExtensionRationale, kMarkTypPriority, "TYPICAL_PRIORITY",
         true, true, true, 1},
        {"deletion markers with a broken first recommendation", kBadOld, kBadNew, kBadExt,
         "изменениеиконтроль", kBadTypPriority, "NEW_TYPICAL_PLUS_DELETE_DIRECTIVES", "HIGH",
         kSafeRationale, std::nullopt, "REJECTED_INVALID", false, true, true, 1},
        {"broken first recommendation under &Вместо", kBadOld, kBadNew, kBadExt, "вместо",
         kBadTypPriority, "TYPICAL_PRIORITY_AFTER_INVALID_RECOMMENDED", "LOW", kInvalidRationale,
         std::nullopt, "REJECTED_INVALID", false, true, true, 1},
        {"both candidates broken: nothing is swapped",
         {"\tХ = (1;", "\tА = 1;"},
         {"\tХ = (1;", "\tА = 2;"},
         {"\tХ = (1;", "\tА = 3;"},
         "вместо",
         {"\tХ = (1;", "\tА = 3;"},
         "EXTENSION_PRIORITY",
         "LOW",
         kExtensionRationale,
         Lines{"\tХ = (1;", "\tА = 2;"},
         "TYPICAL_PRIORITY",
         false,
         false,
         true,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BslMethod old_method = method(kTypicalHeader, c.old_body);
        const BslMethod new_method = method(kTypicalHeader, c.new_body);
        const BslMethod ext_method = method(kExtHeader, c.ext_body);
        const Record p = build_conflict_proposal(old_method, new_method, ext_method, c.annotation);

        // The expected text always gets the extension header, for the alternative too: the merge
        // works on bodies, and a candidate has to remain a method of the extension.
        EXPECT_EQ(p["recommended_text"], text_of(kExtHeader, c.recommended));
        EXPECT_EQ(p["recommended_strategy"], c.recommended_strategy);
        EXPECT_EQ(p["confidence"], c.confidence);
        EXPECT_EQ(p["rationale"], c.rationale);
        // A rejected alternative is stored as an empty string, so the key is present in either
        // case and a reader has to test the text, or the strategy REJECTED_INVALID.
        EXPECT_EQ(p["alternative_text"], c.alternative ? text_of(kExtHeader, *c.alternative) : "");
        EXPECT_EQ(p["alternative_strategy"], c.alternative_strategy);

        const Record& v = p["proposal_validation"];
        // This flag belongs to the extension-priority or combined candidate that was tried first.
        // With kBadExt it is false, although the text recommended in the end is the balanced
        // typical-priority one.
        EXPECT_EQ(v["recommended_parentheses_sane"], c.recommended_sane);
        EXPECT_EQ(v["typical_priority_parentheses_sane"], c.typical_priority_sane);
        // The comparison removes directives before it compares, so the flag is true even for
        // kMarkTypPriority, which has an end marker without its opening one. The flag alone
        // therefore does not make a case HIGH.
        EXPECT_EQ(v["typical_priority_is_new_typical_plus_only_directives"],
                  c.typical_priority_is_new_typical);
        // The key rejected_old_recommended is written only when the first recommendation was
        // thrown out. Its absence, not a false value, marks the normal case, so contains() is the
        // right test before reading it.
        if (c.alternative) {
            EXPECT_FALSE(v.contains("rejected_old_recommended"));
        } else {
            EXPECT_EQ(v["rejected_old_recommended"], true);
        }
        EXPECT_EQ(p["conflict_count"], c.conflict_count);
    }
}

TEST(ConflictProposal, RecordKeysCountsAndDiffs) {
    const BslMethod old_method = method(kTypicalHeader, kBadOld);
    const BslMethod new_method = method(kTypicalHeader, kBadNew);
    const BslMethod ext_method = method(kExtHeader, kBadExt);
    const Record p = build_conflict_proposal(old_method, new_method, ext_method, "вместо");

    std::vector<std::string> keys;
    for (const auto& item : p.items())
        keys.push_back(item.key());
    // There are 17 keys and none about platform acceptance, because the annotation is "вместо".
    // The vector comparison also fixes their order.
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "recommended_text", "alternative_text", "recommended_strategy",
                  "alternative_strategy", "confidence", "rationale", "proposal_validation",
                  "conflict_count", "extension_edit_count", "typical_edit_count",
                  "recommended_diff", "alternative_diff", "old_method_text", "new_method_text",
                  "extension_method_text", "recommended_coverage", "alternative_coverage"}));
    std::vector<std::string> validation_keys;
    for (const auto& item : p["proposal_validation"].items())
        validation_keys.push_back(item.key());
    // The last key is there because kBadExt makes the first recommendation fail the parentheses
    // check; a proposal without that rejection has the first three keys.
    EXPECT_EQ(
        validation_keys,
        (std::vector<std::string>{
            "recommended_parentheses_sane", "typical_priority_parentheses_sane",
            "typical_priority_is_new_typical_plus_only_directives", "rejected_old_recommended"}));

    // One replaced line and two inserted markers against one changed line.
    EXPECT_EQ(p["extension_edit_count"], 3);
    // The update changes one line, "А = 1;" to "А = 10;". Each marker of the extension counts as
    // an edit of its own here, unlike in the coverage lists, where a marked block is one edit.
    EXPECT_EQ(p["typical_edit_count"], 1);
    EXPECT_EQ(p["old_method_text"], old_method.text);
    EXPECT_EQ(p["new_method_text"], new_method.text);
    EXPECT_EQ(p["extension_method_text"], ext_method.text);

    // Both diffs run from the extension method; the alternative one goes to
    // the typical-priority candidate even though the alternative was rejected.
    const std::string typical_priority = text_of(kExtHeader, kBadTypPriority);
    EXPECT_EQ(p["alternative_text"], "");
    EXPECT_EQ(p["alternative_diff"], unified_diff_of_texts(ext_method.text, typical_priority, 800));
    // After the rejection the typical-priority candidate is the recommended text, so both diffs
    // compare the same pair and must be equal.
    EXPECT_EQ(p["recommended_diff"], p["alternative_diff"]);
    // The hunk covers five lines on each side: the header, the changed line and three lines of
    // context. "#КонецУдаления" and the lines after it are unchanged and lie beyond the context,
    // so they do not appear.
    EXPECT_EQ(p["recommended_diff"].get<std::string>(),
              "--- before\n+++ after\n@@ -1,5 +1,5 @@\n Процедура Расш_ПриЗаписи(Отказ, Режим)\n"
              "-\tА = Ф(1));\n+\tА = 10;\n \tБ = 2;\n #Удаление\n \tВ = 3;");
}

TEST(ConflictProposal, PlatformCheckOfBothTexts) {
    struct Case {
        const char* name;
        const char* ext_header;
        Lines old_body, new_body, ext_body;
        std::string recommended_strategy, alternative_strategy, confidence;
        bool recommended_accepted;
        // This is a Record rather than a bool because there is a third state: a rejected
        // alternative has no text to check, and its value is null.
        Record alternative_accepted;
        bool swapped;
    };
    const Lines old_body{"\tа;", "\tб;", "\tв;", "\tг;"};
    const Lines new_body{"\tа;", "\tБ2;", "\tв;", "\tг;"};
    // In the first case the marked block goes in at index 0 and the changed "б" is a separate
    // edit, so typical priority drops the change and keeps the block. In the second the block
    // stands directly before the changed line, and the two form one replacement of index 1.
    // Typical priority drops it whole and is left with the plain new typical body, which is
    // accepted but carries nothing of the extension.
    const std::vector<Case> cases = {
        // An unmarked edit of a line the update changed: the extension-priority
        // text is refused, the typical-priority one keeps the insertion block.
        {"refused recommendation swaps with an accepted alternative",
         kExtHeader,
         old_body,
         new_body,
         {"#Вставка", "\tСвоё();", "#КонецВставки", "\tа;", "\tбЛокально;", "\tв;", "\tг;"},
         "TYPICAL_PRIORITY",
         "EXTENSION_PRIORITY",
         "MEDIUM",
         true,
         false,
         true},
        // The same, but the insertion block itself conflicts: the alternative
        // loses it, so nothing is swapped.
        {"alternative without the extension's block stays the alternative",
         kExtHeader,
         old_body,
         new_body,
         {"\tа;", "#Вставка", "\tСвоё();", "#КонецВставки", "\tбЛокально;", "\tв;", "\tг;"},
         "EXTENSION_PRIORITY",
         "TYPICAL_PRIORITY",
         "LOW",
         false,
         true,
         false},
        // The safe deletion case under an older parameter list: the platform
        // compares bodies, and the declaration is the signature comparison's
        // business, so the recommendation is accepted and keeps HIGH.
        {"old declaration: the body decides", "Процедура Расш_ПриЗаписи(Отказ)", kBadOld, kBadNew,
         kBadExt, "NEW_TYPICAL_PLUS_DELETE_DIRECTIVES", "REJECTED_INVALID", "HIGH", true, Record(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BslMethod old_method = method(kTypicalHeader, c.old_body);
        const BslMethod new_method = method(kTypicalHeader, c.new_body);
        const BslMethod ext_method = method(c.ext_header, c.ext_body);
        // The acceptance keys are expected under this annotation; RecordKeysCountsAndDiffs uses
        // "вместо" and expects a record without them.
        const Record p =
            build_conflict_proposal(old_method, new_method, ext_method, "изменениеиконтроль");
        EXPECT_EQ(p["recommended_strategy"], c.recommended_strategy);
        EXPECT_EQ(p["alternative_strategy"], c.alternative_strategy);
        EXPECT_EQ(p["confidence"], c.confidence);
        // The accepted flags follow the final positions of the texts. In the swapped case the
        // recommendation is the typical-priority text and reads true, while the refused
        // extension-priority text is now the alternative and reads false.
        EXPECT_EQ(p["recommended_accepted"], c.recommended_accepted);
        EXPECT_EQ(p["alternative_accepted"], c.alternative_accepted);
        EXPECT_EQ(p["acceptance_swapped"], c.swapped);
        EXPECT_EQ(p["recommended_acceptance"]["accepted"], c.recommended_accepted);
        // The sentence about the swap stands in front of the rationale, and the comparison with
        // c.swapped also checks that it is missing when nothing was swapped.
        EXPECT_EQ(p["rationale"].get<std::string>().starts_with("Варианты поменялись местами"),
                  c.swapped);
        // The new keys stand after every key the record had.
        std::vector<std::string> keys;
        for (const auto& item : p.items())
            keys.push_back(item.key());
        // The count is the 15 keys up to extension_method_text, five acceptance keys and two
        // coverage keys. It is an ASSERT because the index 14 and the iterator begin() + 15 below
        // rely on it.
        ASSERT_EQ(keys.size(), 22u);
        EXPECT_EQ(keys[14], "extension_method_text");
        EXPECT_EQ(std::vector<std::string>(keys.begin() + 15, keys.end()),
                  (std::vector<std::string>{"recommended_accepted", "alternative_accepted",
                                            "recommended_acceptance", "alternative_acceptance",
                                            "acceptance_swapped", "recommended_coverage",
                                            "alternative_coverage"}));
    }
}

TEST(ConflictProposal, CleanMergeAndReplacedDeclaration) {
    // A merge without conflicts still proposed (changed declaration): the
    // candidates carry the declaration given by the caller.
    BslMethod old_method, new_method, ext_method;
    old_method.set_text("Процедура П(А)\n\tХ(А);\n\tУ();\nКонецПроцедуры");
    // The declaration takes two lines here, so the body starts at the third line of the text.
    // Taking only the first line as the header would put "Б = 0)" into the body and turn it into
    // an edit.
    new_method.set_text("Процедура П(А,\n\tБ = 0)\n\tХ(А, Б);\n\tУ();\nКонецПроцедуры");
    // The block is added behind "У();", and the update changes the line before that call. The
    // unchanged "У();" lies between the two edits, so they do not touch and the merge has no
    // conflict.
    ext_method.set_text(
        "Процедура Расш_П(А)\n\tХ(А);\n\tУ();\n#Вставка\n\tСвоё();\n#КонецВставки\n"
        "КонецПроцедуры");
    ProposalOptions options;
    // The pair replaces the first and last parts of the extension method in both candidates. The
    // extension's own header has one parameter, so the second one in the expected text can only
    // come from here.
    options.header_footer = {"Процедура Расш_П(А,\n\tБ = 0)", "КонецПроцедуры"};
    options.note = " Примечание.";
    const Record p =
        build_conflict_proposal(old_method, new_method, ext_method, "изменениеиконтроль", options);
    const std::string expected =
        "Процедура Расш_П(А,\n\tБ = 0)\n\tХ(А, Б);\n\tУ();\n#Вставка\n\tСвоё();\n"
        "#КонецВставки\nКонецПроцедуры";
    EXPECT_EQ(p["recommended_strategy"], "CLEAN_MERGE");
    EXPECT_EQ(p["confidence"], "MEDIUM");
    EXPECT_EQ(p["conflict_count"], 0);
    EXPECT_EQ(p["recommended_text"], expected);
    // Without a conflict there is nothing to decide between extension and typical priority, so
    // both candidates come out as the same text and the alternative is still filled in.
    EXPECT_EQ(p["alternative_text"], expected);
    EXPECT_EQ(p["recommended_accepted"], true);
    // The caller's note is attached to the end of the rationale as given, so the note has to bring
    // its own leading space.
    EXPECT_TRUE(p["rationale"].get<std::string>().ends_with(" Примечание."));
}

TEST(ConflictProposal, CandidatesKeepTheExtensionHeaderAndEndLine) {
    // A function whose typical header changed: every candidate keeps the
    // extension's declaration and end line.
    BslMethod old_method, new_method, ext_method;
    old_method.set_text("Функция Сумма(А)\n\tВозврат А;\nКонецФункции");
    new_method.set_text("Функция Сумма(А, Б = 0)\n\tВозврат А + Б;\nКонецФункции");
    // The end line has a semicolon that the typical methods lack. It has to come through unchanged
    // in both candidates, which shows that the end line is copied from the extension and not
    // written anew.
    ext_method.set_text("Функция Расш_Сумма(А)\n\tВозврат А * 2;\nКонецФункции;");
    const Record p = build_conflict_proposal(old_method, new_method, ext_method, "вместо");
    EXPECT_EQ(p["recommended_text"], "Функция Расш_Сумма(А)\n\tВозврат А * 2;\nКонецФункции;");
    // The alternative takes the update's body line but not its longer parameter list: a changed
    // declaration is not merged and does not count as an edit of the body.
    EXPECT_EQ(p["alternative_text"], "Функция Расш_Сумма(А)\n\tВозврат А + Б;\nКонецФункции;");
}

TEST(ParenthesesCheck, Table) {
    struct Case {
        const char* name;
        std::string text;
        bool sane;
    };
    // A total of zero is not enough: "1)(" sums to zero but drops to -1 at the first character
    // that counts, so it fails. Four quotes in a row are a string that holds one quote, which
    // leaves the "(" after it as code. A string runs on only if the next line that is not a
    // comment begins with "|" after its indentation; otherwise it ends with its line, and in the
    // last case the ")" of the second line is counted as code and takes the balance below zero.
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"balanced call", "А = Ф(Б(1), 2);", true},
        {"one closing too many", "А = Ф(1));", false},
        {"one opening too many", "А = Ф((1);", false},
        {"closing before opening", "А = 1)(;", false},
        {"balance carried over lines", "А = Ф(1,\r\n\t2)\rБ = (3\n)", true},
        {"parenthesis in a string", "А = \"(\";", true},
        {"parenthesis in a string with doubled quotes", "А = \"он сказал \"\"(\"\" \";", true},
        {"doubled quotes then code", "А = \"\"\"\" + Ф(1;", false},
        {"parenthesis in a comment", "А = 1; // (", true},
        {"comment marker inside a string", "А = \"//\" + Ф(1;", false},
        {"string goes on at a line beginning with |", "А = \"текст (\n\t|)\";", true},
        {"string goes on past a comment line", "А = \"(\n// )\n|)\";", true},
        {"string ends at a line without |", "А = \"текст (\nБ)\";", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bsl_parentheses_sane(c.text), c.sane) << c.name;
}

TEST(ComparisonForm, Table) {
    struct Case {
        const char* name;
        std::string text;
        Lines form;
    };
    // The first line is dropped only if it begins with the whole keyword, and the last only if it
    // is exactly the end word, in any letter case and with spaces around it. A directive must fill
    // its line, so "# Удаление" or a trailing comment keeps the line in the form. These rules work
    // one by one: the text without a header still loses its end line.
    const std::vector<Case> cases = {
        {"header, end line, indentation and blank lines",
         "Процедура П()\n\tА = 1;\n\n   Б = 2;  \nКонецПроцедуры",
         {"А = 1;", "Б = 2;"}},
        {"control directives in any letter case",
         "функция Ф()\n#УДАЛЕНИЕ\n\tА = 1;\n  #КонецУдаления  \n#Вставка\nБ();\n#конецвставки\n"
         "  конецфункции  ",
         {"А = 1;", "Б();"}},
        {"directive with a space after # or a comment stays",
         "Процедура П()\n# Удаление\n#Удаление // старое\nКонецПроцедуры",
         {"# Удаление", "#Удаление // старое"}},
        {"end line with a semicolon stays",
         "Процедура П()\nА();\nКонецПроцедуры;",
         {"А();", "КонецПроцедуры;"}},
        {"first line without the whole keyword stays",
         "ПроцедураП()\nА();\nКонецПроцедуры",
         {"ПроцедураП()", "А();"}},
        {"platform words only", "#Удаление\nКонецПроцедуры", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalized_method_body_without_directives(c.text), c.form) << c.name;
}

TEST(ComparisonForm, CandidateEqualsNewTypicalApartFromDirectives) {
    const std::string typical = "Процедура П(А, Б)\n\tА = 1;\n\tБ = 2;\nКонецПроцедуры";
    // Both texts reduce to "А = 1;" and "Б = 2;". The name, the parameter list, the indentation,
    // the blank line and the two markers disappear in the comparison form, so a different
    // declaration does not prevent a match.
    EXPECT_TRUE(candidate_is_new_typical_plus_only_directives(
        typical,
        "Процедура Расш_П(А)\n    А = 1;\n#Удаление\n\n\t\tБ = 2;\n#КонецУдаления\n"
        "КонецПроцедуры"));
    // Directives match in any letter case, but code does not: "б = 2;" against "Б = 2;" is a
    // difference, although the language itself ignores the case of names.
    EXPECT_FALSE(candidate_is_new_typical_plus_only_directives(
        typical, "Процедура Расш_П(А)\n\tА = 1;\n\tб = 2;\nКонецПроцедуры"));
    // With a space after "#" the line is no directive for this comparison. It stays as a third
    // line of the candidate, and the typical form has two.
    EXPECT_FALSE(candidate_is_new_typical_plus_only_directives(
        typical, "Процедура Расш_П(А)\n\tА = 1;\n# Удаление\n\tБ = 2;\nКонецПроцедуры"));
    // An empty typical body proves nothing.
    EXPECT_FALSE(candidate_is_new_typical_plus_only_directives(
        "Процедура П()\nКонецПроцедуры", "Процедура Р()\n#Удаление\nКонецПроцедуры"));
}

TEST(DeletionMarkers, BothMarkersAnywhereInAnyCase) {
    EXPECT_TRUE(has_delete_directives("#Удаление\nА();\n#КонецУдаления"));
    // The search looks for the two marker words anywhere in the text and ignores letter case, so
    // even a comment that mentions both gives true. The answer says that the words occur, not that
    // a well-formed block exists.
    EXPECT_TRUE(has_delete_directives("// #УДАЛЕНИЕ и #конецудаления в комментарии"));
    EXPECT_FALSE(has_delete_directives("#Удаление\nА();"));
    EXPECT_FALSE(has_delete_directives("#Вставка\nА();\n#КонецВставки"));
    // The markers have to match as full words: "#Удалить" shares its beginning with "#Удаление"
    // and must not be taken for it.
    EXPECT_FALSE(has_delete_directives("#Удалить\nА();\n#КонецУдалить"));
}

}  // namespace
}  // namespace korvane
