// The repair plan files: text and HTML renderings, the writers with their path
// maps, the read-me in the copy and the loader of a hand-edited plan.
#include "engine/repair/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::read_file_bytes;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

using korvane::testing::contains;

// Returns the keys in the order the record iterates them, not sorted. The tests compare the result
// position by position, so they rely on Record keeping insertion order. In the plan below, for
// example, "summary" sits at index 6, after product, version, mode and the three paths.
std::vector<std::string> keys_of(const Record& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    return keys;
}

// The lines of the HTML table body, one per item.
std::vector<std::string> table_rows(const std::string& html) {
    // Works on single lines: a row whose diff or proposal text holds line feeds is returned up to
    // its first line feed, and the tests look for the rest in the whole page. The heading row has
    // th cells, so the prefix does not match it.
    std::vector<std::string> rows;
    for (const auto& line : split_lf(html))
        if (starts_with(line, "<tr><td>")) rows.push_back(line);
    return rows;
}

// One item of every status. The stored summary is stale on purpose: it lacks
// USER_APPLIED and counts NO_CHANGE twice, so the renderers show what the
// record says and the writers are seen to recompute it. The plan was written
// by an earlier release: its texts show the plan's own version.
Record every_status_plan() {
    // The \n and \t inside the raw string are JSON escapes, decoded by parse_json and not by the
    // C++ compiler. The raw string ends at the first closing parenthesis directly followed by a
    // double quote, so no plan text may end in a parenthesis. The "index" values count from 1
    // while the tests address the array from 0: item 2 is plan["items"][1].
    return parse_json(R"({
  "product": "Korvane",
  "version": "0.9.12",
  "mode": "repair-review",
  "source_extension": "/src/ext",
  "fixed_extension": "/out/fixed-extension",
  "output_dir": "/out",
  "summary": {"AUTO_FIXED": 1, "PROPOSAL_READY": 1, "MANUAL_REQUIRED": 1, "REVIEW_ONLY": 1,
              "NO_CHANGE": 2, "TOTAL_FINDINGS": 6},
  "items": [
    {"index": 1, "type": "hook", "severity": "HIGH", "annotation": "ИзменениеИКонтроль",
     "extension_module": "Documents/Заказ/Ext/ObjectModule.bsl",
     "extension_method": "Расш_ОбработкаПроведения", "target_method": "ОбработкаПроведения",
     "status": "AUTO_FIXED", "message": "Перенесено.", "similarity": 0.9,
     "patch_diff": "--- a\n+++ b\n@@ -1 +1 @@\n-Старое();\n+Новое();"},
    {"index": 2, "type": "hook", "severity": "CRITICAL", "annotation": "Вместо",
     "extension_module": "Documents/Заказ/Ext/ObjectModule.bsl",
     "extension_method": "Расш_ПередЗаписью", "target_method": "ПередЗаписью",
     "status": "PROPOSAL_READY", "message": "Изменения пересекаются.",
     "proposal": {"recommended_text": "Процедура Расш_ПередЗаписью()\nКонецПроцедуры",
                  "alternative_text": "", "recommended_strategy": "TYPICAL_PRIORITY",
                  "alternative_strategy": "REJECTED_INVALID", "confidence": "LOW",
                  "rationale": "Типовая версия надёжнее."}},
    {"index": 3, "type": "hook", "severity": "HIGH", "annotation": "ИзменениеИКонтроль",
     "extension_module": "Catalogs/Товары/Ext/ManagerModule.bsl",
     "extension_method": "Расш_Заполнить", "target_method": "Заполнить",
     "status": "USER_APPLIED", "message": "Вариант подтвержден пользователем.",
     "proposal": {"recommended_text": "Процедура Расш_Заполнить()\nКонецПроцедуры",
                  "alternative_text": "Процедура Расш_Заполнить()\n\tА = 1;\nКонецПроцедуры",
                  "recommended_strategy": "COMBINE_INSERTIONS",
                  "alternative_strategy": "TYPICAL_PRIORITY", "confidence": "MEDIUM",
                  "rationale": "Обе вставки сохранены."},
     "user_choice": "user"},
    {"index": 4, "type": "dependency", "severity": "HIGH", "annotation": null,
     "extension_module": "CommonModules/Продажи/Ext/Module.bsl", "extension_method": null,
     "target_method": null, "extension_method_lines": null, "original_message": "x",
     "status": "MANUAL_REQUIRED", "message": "Зависимость требует решения."},
    {"index": 5, "type": "hook", "severity": "REVIEW", "annotation": "Перед",
     "extension_module": "Catalogs/Товары/Ext/ObjectModule.bsl",
     "extension_method": "Расш_ПриЗаписи", "target_method": "ПриЗаписи",
     "status": "REVIEW_ONLY", "signature_changed": false, "message": "Проверьте смысл."},
    {"index": 6, "type": "hook", "severity": "OK", "annotation": "После",
     "extension_module": "Catalogs/Товары/Ext/ObjectModule.bsl",
     "extension_method": "Расш_ПослеЗаписи", "target_method": "ПослеЗаписи",
     "status": "NO_CHANGE", "message": "Типовой метод не изменился."}
  ]
})");
}

// A minimal audit report that the audit report writer accepts.
Record small_audit() {
    // Zero counts and an empty findings list are enough here, because the bundle tests are about
    // which files appear and not about the content of the audit report.
    return parse_json(R"({"product": "Korvane", "version": "0.9.12",
      "summary": {"CRITICAL": 0, "HIGH": 0, "REVIEW": 0, "WARNING": 0, "OK": 0, "INFO": 0},
      "findings": []})");
}

// Compares the complete text, so spacing and order are fixed too. The counts come from the stored
// summary, not from the items: USER_APPLIED prints 0 although item 3 has that status, and
// NO_CHANGE prints 2 although one item has it.
TEST(RepairReportText, ListsCountsAndEveryItemBlock) {
    // Labels are padded to a column of 17 characters: "MANUAL_REQUIRED:" takes 16 and one space,
    // "AUTO_FIXED:" takes 11 and six spaces. Item 4 has a null method, so its heading ends with
    // the separator and a trailing space. Proposal lines follow items 2 and 3, which hold a
    // proposal object, and the diff of item 1 is not printed.
    const std::string expected =
        "Korvane 0.9.12 — ИСПРАВЛЕНИЯ\n"
        "\n"
        "Исходное расширение: /src/ext\n"
        "Исправленная копия:  /out/fixed-extension\n"
        "\n"
        "AUTO_FIXED:      1\n"
        "PROPOSAL_READY:  1\n"
        "USER_APPLIED:    0\n"
        "MANUAL_REQUIRED: 1\n"
        "REVIEW_ONLY:     1\n"
        "NO_CHANGE:       2\n"
        "USER_REJECTED:   0\n"
        "\n"
        "AUTO_FIXED уже внесены в fixed-extension.\n"
        "PROPOSAL_READY нужно открыть в окне проверки и подтвердить.\n"
        "Исходная выгрузка не изменяется.\n"
        "\n"
        "[1] [AUTO_FIXED] [HIGH] Documents/Заказ/Ext/ObjectModule.bsl :: Расш_ОбработкаПроведения\n"
        "Перенесено.\n"
        "\n"
        "[2] [PROPOSAL_READY] [CRITICAL] Documents/Заказ/Ext/ObjectModule.bsl :: "
        "Расш_ПередЗаписью\n"
        "Изменения пересекаются.\n"
        "Предложение: TYPICAL_PRIORITY / confidence=LOW\n"
        "Типовая версия надёжнее.\n"
        "\n"
        "[3] [USER_APPLIED] [HIGH] Catalogs/Товары/Ext/ManagerModule.bsl :: Расш_Заполнить\n"
        "Вариант подтвержден пользователем.\n"
        "Предложение: COMBINE_INSERTIONS / confidence=MEDIUM\n"
        "Обе вставки сохранены.\n"
        "\n"
        "[4] [MANUAL_REQUIRED] [HIGH] CommonModules/Продажи/Ext/Module.bsl :: \n"
        "Зависимость требует решения.\n"
        "\n"
        "[5] [REVIEW_ONLY] [REVIEW] Catalogs/Товары/Ext/ObjectModule.bsl :: Расш_ПриЗаписи\n"
        "Проверьте смысл.\n"
        "\n"
        "[6] [NO_CHANGE] [OK] Catalogs/Товары/Ext/ObjectModule.bsl :: Расш_ПослеЗаписи\n"
        "Типовой метод не изменился.\n";
    EXPECT_EQ(repair_report_txt(every_status_plan()), expected);
}

// Without a summary key the counts print as 0 instead of failing. The ends_with check also shows
// that no blank line or block heading follows the notes when there are no items.
TEST(RepairReportText, PlanWithoutItemsEndsAfterTheNotes) {
    Record plan = every_status_plan();
    plan["items"] = Record::array();
    plan.erase("summary");
    const std::string text = repair_report_txt(plan);
    EXPECT_TRUE(ends_with(text,
                          "NO_CHANGE:       0\nUSER_REJECTED:   0\n\nAUTO_FIXED уже внесены в "
                          "fixed-extension.\n"
                          "PROPOSAL_READY нужно открыть в окне проверки и подтвердить.\n"
                          "Исходная выгрузка не изменяется.\n"))
        << text;
    EXPECT_TRUE(contains(text, "AUTO_FIXED:      0\n"));
}

// Checks the page in pieces: the frame, the cards from the stored summary, then the table rows.
// Matching exact markup means a change of tags or line feeds in the renderer has to be repeated
// here.
TEST(RepairReportHtml, CardsRowsAndDisclosureBlocks) {
    const std::string html = repair_report_html(every_status_plan());
    EXPECT_TRUE(starts_with(html,
                            "<!doctype html>\n<html lang=\"ru\">\n<head>\n"
                            "<meta charset=\"utf-8\">\n"
                            "<title>Korvane 0.6 — исправления</title>\n"));
    // Unlike the text report, the page ends without a final line feed.
    EXPECT_TRUE(ends_with(html, "</tbody>\n</table>\n</body>\n</html>"));
    // The heading shows the version stored in the plan.
    EXPECT_TRUE(contains(html, "\n<h1>Korvane 0.9.12</h1>\n"));
    EXPECT_TRUE(contains(html,
                         "<p><b>Исходное расширение не изменяется.</b><br>Рабочая копия: "
                         "<code>/out/fixed-extension</code></p>"));
    // As in the text report, the numbers are the stale stored ones, hence USER_APPLIED 0.
    // USER_REJECTED is absent from the summary and still gets a card with 0.
    EXPECT_TRUE(contains(html,
                         "<div class=\"cards\">\n"
                         "<div class=\"card\"><b>AUTO_FIXED</b><br>1</div>\n"
                         "<div class=\"card\"><b>PROPOSAL_READY</b><br>1</div>\n"
                         "<div class=\"card\"><b>USER_APPLIED</b><br>0</div>\n"
                         "<div class=\"card\"><b>MANUAL_REQUIRED</b><br>1</div>\n"
                         "<div class=\"card\"><b>REVIEW_ONLY</b><br>1</div>\n"
                         "<div class=\"card\"><b>USER_REJECTED</b><br>0</div>\n"
                         "</div>\n"));
    EXPECT_TRUE(contains(html,
                         "<th>Статус</th><th>Риск</th><th>Перехват</th><th>Модуль</th>"
                         "<th>Решение</th>"));

    const auto rows = table_rows(html);
    // An ASSERT and not an EXPECT: with fewer rows the test must stop here, or the indexing below
    // would read past the end of the vector.
    ASSERT_EQ(rows.size(), 6u);
    // The diff keeps its line feeds inside <pre>, so the AUTO_FIXED row spans lines.
    EXPECT_EQ(rows[0],
              "<tr><td><b>AUTO_FIXED</b></td><td>HIGH</td>"
              "<td><code>&amp;ИзменениеИКонтроль(\"ОбработкаПроведения\")</code></td>"
              "<td><code>Documents/Заказ/Ext/ObjectModule.bsl</code></td><td>Перенесено."
              "<details><summary>Автоматический diff</summary><pre>--- a");
    EXPECT_FALSE(contains(rows[0], "Предложение"));
    // rows[0] stops at the first line of the diff, so the remaining diff lines and the closing
    // tags are looked for in the whole page.
    EXPECT_TRUE(contains(html,
                         "<pre>--- a\n+++ b\n@@ -1 +1 @@\n-Старое();\n+Новое();"
                         "</pre></details></td></tr>"));

    // Here the row is cut at the line feed inside the recommended text, after the first line of
    // the procedure.
    EXPECT_TRUE(contains(rows[1],
                         "<td>Изменения пересекаются.<details><summary>Предложение "
                         "(LOW)</summary><p>Типовая версия надёжнее.</p><pre>Процедура "
                         "Расш_ПередЗаписью()"));
    // An empty alternative_text still yields its own disclosure block with an empty pre, so a
    // proposal object gives two blocks whatever its texts hold.
    EXPECT_TRUE(contains(html,
                         "КонецПроцедуры</pre></details><details><summary>Альтернатива"
                         "</summary><pre></pre></details></td></tr>"));
    // Item 2 has no patch_diff, and without one the diff block is left out altogether.
    EXPECT_FALSE(contains(rows[1], "Автоматический diff"));

    // Null annotation and target method become empty text, which leaves the bare frame of the
    // call. The ampersand and quotes of that frame belong to the template: the ampersand is
    // written as an entity and the quotes stay plain, while quotes from the plan are escaped.
    EXPECT_EQ(rows[3],
              "<tr><td><b>MANUAL_REQUIRED</b></td><td>HIGH</td><td><code>&amp;(\"\")</code></td>"
              "<td><code>CommonModules/Продажи/Ext/Module.bsl</code></td>"
              "<td>Зависимость требует решения.</td></tr>");
    EXPECT_EQ(rows[5],
              "<tr><td><b>NO_CHANGE</b></td><td>OK</td>"
              "<td><code>&amp;После(\"ПослеЗаписи\")</code></td>"
              "<td><code>Catalogs/Товары/Ext/ObjectModule.bsl</code></td>"
              "<td>Типовой метод не изменился.</td></tr>");
    // NO_CHANGE has no card. The status does appear in the row of item 6, but there the closing b
    // tag is followed by the end of the cell, so this pattern can match a card alone.
    EXPECT_FALSE(contains(html, "<b>NO_CHANGE</b><br>"));
}

// The heading row and the table body tags stay when there is nothing to list, with the opening and
// closing tbody on adjacent lines.
TEST(RepairReportHtml, EmptyPlanHasAnEmptyTable) {
    Record plan = every_status_plan();
    plan["items"] = Record::array();
    const std::string html = repair_report_html(plan);
    EXPECT_TRUE(table_rows(html).empty());
    EXPECT_TRUE(contains(html, "</th></tr></thead>\n<tbody>\n</tbody>\n</table>"));
}

// Every text taken from the plan goes through HTML escaping; the text report
// prints it unchanged.
TEST(RepairReportHtml, EscapesHostileTextsFromThePlan) {
    // Holds the five characters that matter in HTML text and attributes: both angle brackets, the
    // double quote, the ampersand and the apostrophe.
    const std::string hostile = "<script>alert(\"x&y\")</script>'";
    // Each character is escaped exactly once. If the ampersand were replaced after the others, the
    // entities made before it would be escaped again, &lt; would turn into &amp;lt; and the
    // comparison would fail.
    const std::string escaped = "&lt;script&gt;alert(&quot;x&amp;y&quot;)&lt;/script&gt;&#x27;";
    struct Case {
        std::vector<std::string> path;  // keys from the record down to the field
    };
    // Item 0 carries the diff and item 1 the proposal, so both kinds of disclosure block are
    // reached. A field belongs here if the page prints it: for one that is not printed, the check
    // for the escaped text below would fail.
    const std::vector<Case> cases{
        {{"version"}},
        {{"fixed_extension"}},
        {{"items", "0", "status"}},
        {{"items", "0", "severity"}},
        {{"items", "0", "annotation"}},
        {{"items", "0", "target_method"}},
        {{"items", "0", "extension_module"}},
        {{"items", "0", "message"}},
        {{"items", "0", "patch_diff"}},
        {{"items", "1", "proposal", "confidence"}},
        {{"items", "1", "proposal", "rationale"}},
        {{"items", "1", "proposal", "recommended_text"}},
        {{"items", "1", "proposal", "alternative_text"}},
    };
    for (const auto& c : cases) {
        // A fresh plan for each case keeps one hostile field at a time, so a failure points to the
        // field named in the message.
        Record plan = every_status_plan();
        Record* target = &plan;
        // Walks down to the parent of the field and leaves the last key for the assignment below.
        // For items, 0, message it goes from the plan to the list and on to element 0, with the
        // array position converted from text. For a single key such as version the loop does not
        // run and the parent is the plan itself.
        for (std::size_t i = 0; i + 1 < c.path.size(); ++i)
            target = target->is_array() ? &(*target)[std::stoul(c.path[i])] : &(*target)[c.path[i]];
        (*target)[c.path.back()] = hostile;
        const std::string html = repair_report_html(plan);
        const std::string where = join(c.path, ".");
        // The two negative checks catch raw markup and a bare ampersand; the escaped form holds
        // "x&amp;y" and so does not contain "x&y". The positive check rules out a renderer that
        // passes by dropping the text.
        EXPECT_FALSE(contains(html, "<script>")) << where;
        EXPECT_FALSE(contains(html, "x&y")) << where;
        EXPECT_TRUE(contains(html, escaped)) << where;
    }

    // The counterpart for the text report: the message stands on a line of its own, unescaped.
    Record plan = every_status_plan();
    plan["items"][0]["message"] = hostile;
    EXPECT_TRUE(contains(repair_report_txt(plan), "\n" + hostile + "\n"));
}

// A hand-edited plan may hold values of any type; the renderers print what
// they can and treat the rest as empty text or 0.
TEST(RepairReports, WrongValueTypesRenderAsEmptyOrZero) {
    // Covers the conversions in one plan. As text, numbers are printed (7, 5, 1.5), while lists,
    // objects, null and false become empty. As counts, the string "3" gives 3, 2.9 is cut to 2,
    // and a word, null, a list or true gives 0. There is no product key, yet the report still
    // opens with the product name.
    const Record plan = parse_json(R"({
      "version": 7,
      "source_extension": ["a"],
      "fixed_extension": {"x": 1},
      "summary": {"AUTO_FIXED": "3", "PROPOSAL_READY": "много", "USER_APPLIED": 2.9,
                  "MANUAL_REQUIRED": null, "REVIEW_ONLY": [1], "NO_CHANGE": true},
      "items": [
        "not an item",
        {"index": "7", "status": 5, "severity": null, "extension_module": {"a": 1},
         "extension_method": ["m"], "message": false, "annotation": 1.5,
         "proposal": "broken", "patch_diff": ["-a", "+b"]},
        {"index": 8, "status": "PROPOSAL_READY", "message": "m",
         "proposal": {"recommended_strategy": null, "confidence": {"v": 1},
                      "rationale": 3, "recommended_text": ["x"], "alternative_text": null}}
      ]
    })");
    const std::string text = repair_report_txt(plan);
    EXPECT_TRUE(starts_with(text,
                            "Korvane 7 — ИСПРАВЛЕНИЯ\n\nИсходное расширение: \n"
                            "Исправленная копия:  \n\nAUTO_FIXED:      3\nPROPOSAL_READY:  0\n"
                            "USER_APPLIED:    2\nMANUAL_REQUIRED: 0\nREVIEW_ONLY:     0\n"
                            "NO_CHANGE:       0\n"))
        << text;
    // The plain string at the start of items gets no block, so the notes are followed directly by
    // item 7. Its message is false and leaves an empty line, and its proposal is a string and adds
    // nothing. Item 8 has a proposal object, so its proposal line is printed even with empty
    // strategy and confidence, followed by the rationale 3.
    EXPECT_TRUE(ends_with(text,
                          "Исходная выгрузка не изменяется.\n\n[7] [5] []  :: \n\n\n"
                          "[8] [PROPOSAL_READY] []  :: \nm\nПредложение:  / confidence=\n3\n"))
        << text;

    const std::string html = repair_report_html(plan);
    const auto rows = table_rows(html);
    // Three entries but two rows: the page skips the string entry just as the text report does.
    ASSERT_EQ(rows.size(), 2u);
    // A proposal that is a string and a patch_diff that is a list count as absent, so the row
    // closes right after the empty message.
    EXPECT_EQ(rows[0],
              "<tr><td><b>5</b></td><td></td><td><code>&amp;1.5(\"\")</code></td>"
              "<td><code></code></td><td></td></tr>");
    // For a proposal object both blocks appear although its texts have the wrong type: the list
    // and the null each end up as an empty pre.
    EXPECT_EQ(rows[1],
              "<tr><td><b>PROPOSAL_READY</b></td><td></td><td><code>&amp;(\"\")</code></td>"
              "<td><code></code></td><td>m<details><summary>Предложение ()</summary><p>3</p>"
              "<pre></pre></details><details><summary>Альтернатива</summary><pre></pre>"
              "</details></td></tr>");
    EXPECT_TRUE(contains(html, "<div class=\"card\"><b>AUTO_FIXED</b><br>3</div>"));
}

TEST(RepairReports, ReadmeExplainsTheCopyAndTheStatusesInTheirOrder) {
    const std::string text = autofix_readme_text();
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_GE(lines.size(), 4u);
    // Plain LF text: the writer turns it into native line ends.
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_FALSE(contains(text, "\r"));
    EXPECT_TRUE(lines.front().starts_with("Korvane "));
    // The source dump is never touched: the copy is what changes.
    EXPECT_TRUE(contains(text, "Исходная выгрузка не изменяется."));
    // One line per status that touches the copy, in the order of the plan.
    std::vector<std::size_t> at;
    // The trailing space in each name makes the match cover the whole status word at the start of
    // a line, so mentions of it elsewhere in the text do not count.
    for (const char* status : {"AUTO_FIXED ", "PROPOSAL_READY ", "USER_APPLIED "}) {
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.starts_with(status); });
        // Stops the test before an end iterator could be turned into a line number and used as an
        // index into lines further down.
        ASSERT_NE(it, lines.end()) << status;
        at.push_back(static_cast<std::size_t>(it - lines.begin()));
    }
    // The three prefixes differ, so they are found on three different lines, and sorted positions
    // mean the order of the list above.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    // at[1] is the PROPOSAL_READY line, the status that waits for the user to confirm it.
    EXPECT_TRUE(contains(lines[at[1]], "«Применить»"));
    // The closing advice names the copy's folder and a test base, after the statuses.
    const std::string tail =
        join(std::vector<std::string>(lines.begin() + at[2] + 1, lines.end()), "\n");
    // The tail starts on the line after USER_APPLIED. If that line were the last one, the tail
    // would be empty and both checks would fail.
    EXPECT_TRUE(contains(tail, "fixed-extension"));
    EXPECT_TRUE(contains(tail, "ТЕСТОВУЮ"));
}

TEST(RepairReports, WriteRepairOnlyRecomputesSummaryAndWritesThreeFiles) {
    TempDir tmp;
    const fs::path out = tmp / "nested" / "out";  // created by the writer
    // Not const, because the writer puts the recomputed summary into this very record and the
    // checks below read it back from there.
    Record plan = every_status_plan();
    const Record paths = write_repair_only(plan, out);

    // The order of the roles is part of the check. The three file paths are built from the output
    // folder, while fixed_extension is passed on from the plan as it stands.
    EXPECT_EQ(keys_of(paths), (std::vector<std::string>{"repair_json", "repair_txt", "repair_html",
                                                        "fixed_extension"}));
    EXPECT_EQ(paths["repair_json"], path_text(out / "repair-plan.json"));
    EXPECT_EQ(paths["repair_txt"], path_text(out / "repair-plan.txt"));
    EXPECT_EQ(paths["repair_html"], path_text(out / "repair-plan.html"));
    EXPECT_EQ(paths["fixed_extension"], "/out/fixed-extension");

    // Counted from the items: compared with the stored summary, one moves from NO_CHANGE (2 to 1)
    // to USER_APPLIED (0 to 1), and the total stays 6. USER_REJECTED has no item and gets no key
    // here; the reports print it as 0.
    const Record expected_summary =
        parse_json(R"({"AUTO_FIXED": 1, "PROPOSAL_READY": 1, "USER_APPLIED": 1,
                       "MANUAL_REQUIRED": 1, "REVIEW_ONLY": 1, "NO_CHANGE": 1,
                       "TOTAL_FINDINGS": 6})");
    EXPECT_EQ(plan["summary"], expected_summary);
    // The summary keeps its place among the record's keys.
    EXPECT_EQ(keys_of(plan)[6], "summary");

    // The expected bytes are rendered from the plan after the call, which already has the new
    // summary. The renderers give plain LF text, so the native line ends have to be applied before
    // comparing with the files.
    EXPECT_EQ(read_file_bytes(out / "repair-plan.json"), to_native_line_ends(dump_json(plan)));
    EXPECT_EQ(read_file_bytes(out / "repair-plan.txt"),
              to_native_line_ends(repair_report_txt(plan)));
    EXPECT_EQ(read_file_bytes(out / "repair-plan.html"),
              to_native_line_ends(repair_report_html(plan)));
    EXPECT_TRUE(contains(read_file_bytes(out / "repair-plan.txt"), "USER_APPLIED:    1"));
    EXPECT_TRUE(
        contains(read_file_bytes(out / "repair-plan.html"), "<b>USER_APPLIED</b><br>1</div>"));

    // A later change of an item shows in all three files after the next write.
    plan["items"][1]["status"] = "USER_APPLIED";
    plan["items"][1]["message"] = "Применено пользователем.";
    // At this point the summary in memory still counts one USER_APPLIED. The write counts the
    // items again, finds items 2 and 3, and replaces the earlier files.
    write_repair_only(plan, out);
    EXPECT_EQ(load_repair_plan(out)["summary"]["USER_APPLIED"], 2);
    const std::string text = read_file_bytes(out / "repair-plan.txt");
    EXPECT_TRUE(contains(text, "USER_APPLIED:    2"));
    EXPECT_TRUE(contains(text, "[2] [USER_APPLIED] [CRITICAL]"));
    EXPECT_TRUE(contains(text, "Применено пользователем."));
    EXPECT_TRUE(
        contains(read_file_bytes(out / "repair-plan.html"), "<b>USER_APPLIED</b><br>2</div>"));

    // No temporary files are left beside the plan.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison. The
    // exact list also shows that the second write added no further file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"repair-plan.html", "repair-plan.json",
                                               "repair-plan.txt"}));
}

TEST(RepairReports, WriteRepairReportsWritesAllFilesAndMergesPaths) {
    // Runs with and without a validation result, each time in a new temporary folder, so files
    // from the first round cannot satisfy the checks of the second.
    for (const bool with_validation : {true, false}) {
        SCOPED_TRACE(with_validation ? "with validation" : "without validation");
        TempDir tmp;
        const fs::path out = tmp / "out";
        const fs::path copy = out / "fixed-extension";
        // The copy has to exist as a folder, as the read-me is expected inside it.
        fs::create_directories(copy);

        Record repair = every_status_plan();
        repair["fixed_extension"] = path_text(copy);
        Record bundle = Record::object();
        bundle["audit"] = small_audit();
        // The bundle holds its own copy of the plan. The writer updates that one, so the later
        // checks read bundle["repair"] and not the local record.
        bundle["repair"] = repair;
        bundle["fixed_extension"] = path_text(copy);
        const Record validation =
            parse_json(R"({"ok": true, "errors": [], "warnings": [], "checks": [],
                           "source_file_count": 1, "fixed_file_count": 1})");
        // The key is added only for the first round; its absence is what tells the writer to leave
        // out the validation files.
        if (with_validation) bundle["validation"] = validation;

        const Record paths = write_repair_reports(bundle, out);

        // The expected order is that of the merged path map: the audit roles, then the plan roles
        // with fixed_extension, then the validation roles if there are any.
        std::vector<std::string> expected_keys{"json",           "txt",
                                               "html",           "adaptation_json",
                                               "adaptation_txt", "adaptation_html",
                                               "repair_json",    "repair_txt",
                                               "repair_html",    "fixed_extension"};
        if (with_validation) {
            expected_keys.push_back("validation_json");
            expected_keys.push_back("validation_txt");
        }
        EXPECT_EQ(keys_of(paths), expected_keys);
        EXPECT_EQ(paths["fixed_extension"], path_text(copy));
        // Each role must point to a file that was really written, except fixed_extension, which
        // names a folder and would fail the regular file check.
        for (const auto& [role, value] : paths.items())
            EXPECT_TRUE(fs::is_regular_file(path_from_text(value.get<std::string>())) ||
                        role == "fixed_extension")
                << role;
        // A missing key is looked up with find: operator[] on a const record would be undefined.
        const auto validation_path = paths.find("validation_json");
        // The comparison with end() comes first, so the iterator is not dereferenced when the key
        // is missing. A null value would count as no path as well.
        EXPECT_EQ(validation_path != paths.end() && validation_path->is_string(), with_validation);
        EXPECT_EQ(fs::exists(out / "fixed-validation.json"), with_validation);
        EXPECT_EQ(fs::exists(out / "fixed-validation.txt"), with_validation);

        // The read-me lies in the copy and not beside the reports, and has native line ends like
        // the plan files.
        EXPECT_EQ(read_file_bytes(copy / "KORVANE_AUTOFIX_README.txt"),
                  to_native_line_ends(autofix_readme_text()));
        // The stored summary had no USER_APPLIED, so a 1 here shows that the bundle's plan was
        // recounted in place. The next check shows that the same state reached the file.
        EXPECT_EQ(bundle["repair"]["summary"]["USER_APPLIED"], 1);
        EXPECT_EQ(load_repair_plan(out), bundle["repair"]);
        EXPECT_TRUE(fs::exists(out / "korvane-report.json"));
        if (with_validation) {
            // Compares parsed values and not bytes, so the layout of the validation file is left
            // open.
            EXPECT_EQ(parse_json(read_file_bytes(out / "fixed-validation.json")), validation);
        }
    }
}

// The folder does not exist beforehand, so its absence afterwards proves that both parts are
// checked before anything is created. Each round removes one part and keeps the other, so neither
// check can hide behind the other.
TEST(RepairReports, BundleWithoutAuditOrPlanIsRefusedBeforeWriting) {
    for (const char* missing : {"audit", "repair"}) {
        SCOPED_TRACE(missing);
        TempDir tmp;
        Record bundle = Record::object();
        bundle["audit"] = small_audit();
        bundle["repair"] = every_status_plan();
        bundle.erase(missing);
        EXPECT_THROW(write_repair_reports(bundle, tmp / "out"), KorvaneError);
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }
}

TEST(RepairPlanLoader, ReadsAPlanAsWritten) {
    TempDir tmp;
    Record plan = every_status_plan();
    // Must come before the comparison: the write replaces the stale summary in the plan, and the
    // original state would differ from what is loaded.
    write_repair_only(plan, tmp.path());
    const Record loaded = load_repair_plan(tmp.path());
    EXPECT_EQ(loaded, plan);
    // Checks the key order within an item, so that a plan which is loaded and saved again does not
    // get its fields shuffled.
    EXPECT_EQ(keys_of(loaded["items"][0]), keys_of(plan["items"][0]));

    // A plan saved by an editor with a byte-order mark and a raw tab in a string.
    write_file_bytes(tmp / "repair-plan.json",
                     "\xEF\xBB\xBF{\"items\": [{\"index\": 1, \"message\": \"a\tb\"}]}");
    // Strict JSON forbids a raw tab inside a string, so the loader has to be more lenient than a
    // standard parser as well as skip the three mark bytes. The file has no summary either: a list
    // of items is enough to load.
    EXPECT_EQ(load_repair_plan(tmp.path())["items"][0]["message"], "a\tb");
}

TEST(RepairPlanLoader, HandEditedFaultsGiveClearErrorsAndWriteNothing) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file; "<dir>": a folder in its place
        // Just the beginning of the message is compared; the path that follows depends on the
        // temporary folder and is checked separately.
        std::string message_start;
    };
    // The cases run from the file system through the JSON syntax to the structure. An empty file
    // counts as damaged JSON, and the byte FF cannot occur in UTF-8. Item numbers in messages
    // count from 1, so the 5 at array position 1 is reported as №2.
    const std::vector<Case> cases{
        {"missing file", nullptr, "Не найден repair-plan.json: "},
        {"a folder in place of the file", "<dir>", "Не удалось прочитать repair-plan.json: "},
        {"truncated JSON", "{\"items\": [",
         "Файл repair-plan.json повреждён (некорректный JSON): "},
        {"empty file", "", "Файл repair-plan.json повреждён (некорректный JSON): "},
        {"invalid UTF-8", "{\"items\": [], \"x\": \"\xFF\"}",
         "Файл repair-plan.json повреждён (некорректный JSON): "},
        {"a list instead of an object", "[]",
         "Файл repair-plan.json имеет неверную структуру (ожидается объект JSON): "},
        {"a string instead of an object", "\"plan\"",
         "Файл repair-plan.json имеет неверную структуру (ожидается объект JSON): "},
        {"items missing", "{\"summary\": {}}",
         "Файл repair-plan.json имеет неверную структуру (поле items должно быть списком): "},
        {"items an object", "{\"items\": {\"1\": {}}}",
         "Файл repair-plan.json имеет неверную структуру (поле items должно быть списком): "},
        {"an item a number", "{\"items\": [{}, 5]}",
         "Файл repair-plan.json имеет неверную структуру (элемент items №2 должен быть "
         "объектом): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path file = tmp / "repair-plan.json";
        // The null test has to come first, because building a std::string from a null pointer is
        // undefined.
        if (c.content && std::string(c.content) == "<dir>")
            fs::create_directory(file);
        else if (c.content)
            write_file_bytes(file, c.content);
        const std::string before =
            c.content && std::string(c.content) != "<dir>" ? read_file_bytes(file) : std::string();
        try {
            load_repair_plan(tmp.path());
            // Records the failure without leaving the test, so the folder checks below and the
            // remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const KorvaneError& e) {
            const std::string message = e.what();
            EXPECT_TRUE(starts_with(message, c.message_start)) << message;
            EXPECT_TRUE(contains(message, path_text(file))) << message;
        }
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp.path()))
            ++entries;
        // One entry if the case put a file or folder there, none otherwise, so the loader may
        // leave neither a backup nor a newly created plan behind.
        EXPECT_EQ(entries, c.content ? 1u : 0u);
        // The bytes are compared only where a real file was written; the other two cases have
        // nothing to read.
        if (c.content && std::string(c.content) != "<dir>") {
            EXPECT_EQ(read_file_bytes(file), before);
        }
    }
}

TEST(RepairPlanLoader, MissingFileMessageNamesTheFullPath) {
    TempDir tmp;
    try {
        // The folder itself is missing here, not just the file in it, and the error is the same as
        // for a missing file.
        load_repair_plan(tmp / "out");
        FAIL() << "no error";
    } catch (const KorvaneError& e) {
        // The whole message is compared, so nothing may follow the path.
        EXPECT_EQ(std::string(e.what()),
                  "Не найден repair-plan.json: " + path_text(tmp / "out" / "repair-plan.json"));
    }
    // A failed load must not create the folder it was asked to read from.
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

}  // namespace
}  // namespace korvane
