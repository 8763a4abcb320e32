/*
 * Checks that a report record is rendered to text and HTML as expected and that the results are
 * written to disk. Most tests start from small_report, compare its output with stored fixtures or
 * replace one part of it and look for the effect. Rendering must leave the record as it was, while
 * write_reports completes it in place with human records, action groups and a plan. The writing
 * tests therefore inspect both the files and the changed record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/reports/reports.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::read_file_bytes;
using korvane::testing::TempDir;
using korvane::testing::test_data_dir;
using korvane::testing::write_file_bytes;

// Bytes are returned as stored, so comparisons with them are exact down to line breaks and the end
// of the text.
std::string fixture(const std::string& name) {
    return read_file_bytes(test_data_dir() / "reports" / name);
}

using korvane::testing::contains;

// Four findings without human records or plan: the renderers build the plan.
// Finding 1: changed signature without parameter lists, a one-line diff.
// Finding 2: a dependency (no annotation, target or code).
// Finding 3: a target name made of the characters that HTML escapes.
// Finding 4: unchanged.
Record small_report() {
    // Each call parses a new record, so a test may alter its own and compare it with a fresh one.
    // Inside the raw string \n and \t stay as two characters and become a line break and a tab
    // only when the JSON is parsed.
    return parse_json(R"({
  "product": "Korvane",
  "version": "0.9.13-beta",
  "mode": "fast-extension-focused-v07",
  "summary": {"CRITICAL": 1, "HIGH": 1, "REVIEW": 0, "WARNING": 1, "OK": 1, "INFO": 0},
  "findings": [
    {"type": "hook", "severity": "CRITICAL", "annotation": "ИзменениеИКонтроль",
     "extension_module": "Documents/Заказ/Ext/ObjectModule.bsl",
     "extension_method": "Расш_ОбработкаПроведения", "target_method": "ОбработкаПроведения",
     "base_changed": true, "message": "m",
     "diff": "--- before\n+++ after\n@@ -2 +2 @@\n-\tПровести(Отказ);\n+\tПровести(Отказ, Режим);",
     "diagnostic_code": "SIGNATURE_CHANGED", "action_group": "MUST_FIX",
     "signature": {"changed": true, "before": {}, "after": {}, "added_params": [], "removed_params": []},
     "signature_changed": true},
    {"type": "dependency", "severity": "HIGH",
     "extension_module": "CommonModules/Продажи/Ext/Module.bsl", "object": "Старый",
     "method": "Выполнить",
     "message": "Вызванный модуль/объект присутствовал ДО обновления и не найден ПОСЛЕ обновления."},
    {"type": "hook", "severity": "WARNING", "annotation": "Перед",
     "extension_module": "Catalogs/Товары/Ext/ObjectModule.bsl", "extension_method": "Расш_Х",
     "target_method": "Метод<\"&'>", "base_changed": null, "message": "m", "diff": "",
     "diagnostic_code": "TARGET_NOT_FOUND_BOTH", "action_group": "CLARIFY"},
    {"type": "hook", "severity": "OK", "annotation": "После",
     "extension_module": "Catalogs/Товары/Ext/ObjectModule.bsl", "extension_method": "Расш_У",
     "target_method": "ПередЗаписью", "base_changed": false, "message": "m", "diff": "",
     "diagnostic_code": "NO_CHANGE", "action_group": "OK"}
  ],
  "metadata_summary": {"EXTENSION_OWN_OBJECT": 2}
})");
}

TEST(ReportRendering, SmallReportMatchesFixtures) {
    const Record report = small_report();
    const std::string text = fixture("small-report.txt");
    const std::string html = fixture("small-report.html");

    EXPECT_EQ(report_txt(report), text);
    // The plan alone is the full report cut before this heading. The two line breaks belong to the
    // cut, so the plan ends with its last line of text and no break.
    const std::string tail = "\n\nТЕХНИЧЕСКАЯ СВОДКА";
    EXPECT_EQ(adaptation_plan_txt(report), text.substr(0, text.find(tail)));
    EXPECT_EQ(adaptation_plan_html(report), html);
    // Both HTML renderers must give the same page; only the text form adds a technical summary.
    EXPECT_EQ(report_html(report), html);
    // The plan was built for rendering only.
    EXPECT_EQ(report, small_report());
}

TEST(ReportRendering, EmptyReport) {
    // There is no product, version, mode or summary either: the heading falls back to kVersion and
    // every count to 0.
    const Record report = parse_json(R"({"findings": []})");
    EXPECT_EQ(report_txt(report),
              std::string("Korvane ") + kVersion +
                  " — ПЛАН АДАПТАЦИИ\n"
                  "\n"
                  "ТРЕБУЮТ ИСПРАВЛЕНИЯ: 0\n"
                  "НУЖНО ПРОВЕРИТЬ:      0\n"
                  "НУЖНО УТОЧНИТЬ:       0\n"
                  "БЕЗ ИЗМЕНЕНИЙ:        0\n"
                  "\n"
                  "БЕЗ ИЗМЕНЕНИЙ: 0 — скрыты из основного плана; доступны в техническом отчёте.\n"
                  "\n"
                  "ТЕХНИЧЕСКАЯ СВОДКА\n"
                  "CRITICAL: 0\n"
                  "HIGH: 0\n"
                  "REVIEW: 0\n"
                  "WARNING: 0\n"
                  "OK: 0");
    const std::string html = adaptation_plan_html(report);
    // A group without entries gets no section, while its counter card is still drawn, as the check
    // for the card shows.
    EXPECT_FALSE(contains(html, "<section>"));
    EXPECT_FALSE(contains(html, "<article"));
    EXPECT_TRUE(contains(html, "<div class=\"card\">Без изменений<b>0</b></div>"));
    EXPECT_TRUE(contains(html,
                         "<p class=\"muted\">Собственных XML-объектов расширения: 0. "
                         "Удалённых/перемещённых связанных типовых XML: 0.</p>"));
    EXPECT_TRUE(contains(html,
                         "<details><summary><b>Без изменений (0)</b> — показать</summary>\n"
                         "<ul>\n</ul>\n</details>\n</body>\n</html>"));
    // The page ends with its closing tag and no line break after it.
    EXPECT_EQ(html.back(), '>');
}

TEST(ReportRendering, ChangeSummaryLines) {
    struct Case {
        const char* label;
        // JSON source of the human record, where null stands for a finding without one.
        const char* human;
        // The expected lines in order: counts, new identifiers, vanished identifiers, added
        // examples, removed examples.
        std::vector<std::string> lines;
    };
    // Any nonzero count brings out the line with both, so 0 added and 3 removed still prints the
    // 0. Examples are capped separately: of four added three are shown, of three removed two.
    const std::vector<Case> cases = {
        {"no human record", "null", {}},
        {"no change summary", R"({"title": "x"})", {}},
        {"all zero and empty",
         R"({"change_summary": {"added_lines": 0, "removed_lines": 0, "added_examples": [], "removed_examples": [], "identifiers_added": [], "identifiers_removed": []}})",
         {}},
        {"removed lines only",
         R"({"change_summary": {"added_lines": 0, "removed_lines": 3}})",
         {"Строк добавлено: 0, удалено: 3."}},
        {"everything, examples capped",
         R"({"change_summary": {"added_lines": 5, "removed_lines": 4,
             "added_examples": ["a1", "a2", "a3", "a4"], "removed_examples": ["r1", "r2", "r3"],
             "identifiers_added": ["Новый", "Второй"], "identifiers_removed": ["Старый"]}})",
         {"Строк добавлено: 5, удалено: 4.", "Новые идентификаторы: Новый, Второй",
          "Исчезнувшие идентификаторы: Старый", "+ a1", "+ a2", "+ a3", "- r1", "- r2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(change_summary_lines(parse_json(c.human)), c.lines) << c.label;
}

TEST(ReportRendering, SignatureBox) {
    struct Case {
        const char* label;
        // JSON source that replaces the signature of the first finding.
        const char* signature;
        const char* box;  // nullptr: no box
    };
    // The changed flag decides whether there is a box: with false, a listed parameter is ignored.
    // The added and removed parts sit after one fixed space each, so an empty part leaves its
    // space behind. That is why two spaces follow the bold text when nothing was added.
    const Case cases[] = {
        {"unchanged", R"({"changed": false, "added_params": ["А"], "removed_params": []})",
         nullptr},
        {"no signature", "null", nullptr},
        {"kind or export only", R"({"changed": true, "added_params": [], "removed_params": []})",
         "<div class=\"signature\"><b>Сигнатура изменилась.</b>  </div>"},
        {"added and removed",
         R"({"changed": true, "added_params": ["Режим", "Контекст<x>"], "removed_params": ["Старый"]})",
         "<div class=\"signature\"><b>Сигнатура изменилась.</b> Добавлены: Режим, "
         "Контекст&lt;x&gt; Удалены: Старый</div>"},
        {"removed only", R"({"changed": true, "added_params": [], "removed_params": ["Б"]})",
         "<div class=\"signature\"><b>Сигнатура изменилась.</b>  Удалены: Б</div>"},
    };
    for (const auto& c : cases) {
        Record report = small_report();
        // Only the signature object is swapped and signature_changed stays true, so the cases show
        // that the box follows the object. No other finding has a signature, so a box found in the
        // page belongs to this one.
        report["findings"][0]["signature"] = parse_json(c.signature);
        const std::string html = adaptation_plan_html(report);
        if (c.box) {
            EXPECT_TRUE(contains(html, c.box)) << c.label;
        } else {
            // Looks for the attribute and not the bare word, which a style rule in the page could
            // also contain.
            EXPECT_FALSE(contains(html, "class=\"signature\"")) << c.label;
        }
    }
}

// The same strings go through both renderers: HTML must escape them, plain text must carry them
// unaltered.
TEST(ReportRendering, HostileTextsEscapedInHtmlOnly) {
    // Holds all five characters that need escaping, and a slash inside </script> that also splits
    // the path.
    const std::string module = "CommonModules/<script>alert(\"x\")</script>&'/Ext/Module.bsl";
    const std::string message = "<script>document.write('&')</script> \"пропал\"";
    Record report = Record::object();
    report["findings"] = Record::array();
    Record finding = Record::object();
    finding["type"] = "dependency";
    finding["severity"] = "HIGH";
    finding["extension_module"] = module;
    finding["message"] = message;
    report["findings"].push_back(finding);

    const std::string html = adaptation_plan_html(report);
    // Searches the whole page, so the renderer must not emit a script element of its own either.
    EXPECT_FALSE(contains(html, "<script"));
    EXPECT_FALSE(contains(html, "alert(\"x\")"));
    // Each character is escaped exactly once: < becomes &lt; and not &amp;lt;, which would result
    // if & were replaced after the others.
    EXPECT_TRUE(contains(html,
                         "<code>CommonModules/&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"
                         "&amp;&#x27;/Ext/Module.bsl</code>"));
    EXPECT_TRUE(contains(html,
                         "<br>&lt;script&gt;document.write(&#x27;&amp;&#x27;)&lt;/script&gt; "
                         "&quot;пропал&quot;</div>"));

    const std::string text = adaptation_plan_txt(report);
    EXPECT_TRUE(contains(text, "Что произошло: " + message + "\n"));
    // The object name is the path segment after CommonModules, and the slash in </script> ends it.
    // The title therefore stops at the lone <.
    EXPECT_TRUE(contains(text, "#1 Общий модуль <script>alert(\"x\")<"));
}

// A stored plan that differs from what the findings would give.
Record stored_plan() {
    // The counts disagree with the list on purpose of the test below: the summary says 7 for
    // REVIEW while the group holds one entry, so output shows which of the two was read.
    return parse_json(R"({
  "version": "0.9.12",
  "summary": {"must_fix": 0, "review": 7, "clarify": 0, "ok": 0, "total": 7},
  "groups": {"MUST_FIX": [], "REVIEW": [
      {"index": 42, "human": {"group": "REVIEW", "status_label": "НУЖНО ПРОВЕРИТЬ",
                              "title": "из сохранённого плана"}}],
             "CLARIFY": [], "OK": []}
})");
}

TEST(ReportRendering, StoredPlanWinsUnlessEmpty) {
    Record report = small_report();
    report["adaptation_plan"] = stored_plan();
    const std::string text = adaptation_plan_txt(report);
    // This figure comes from the stored summary, while the HTML heading checked further down
    // counts the group's entries and shows 1.
    EXPECT_TRUE(contains(text, "НУЖНО ПРОВЕРИТЬ:      7\n"));
    // The stored index is printed as it is; the entry is first in its list but stays #42.
    EXPECT_TRUE(contains(text, "\n#42 из сохранённого плана\n"));
    EXPECT_FALSE(contains(text, "ОбработкаПроведения"));
    const std::string html = adaptation_plan_html(report);
    EXPECT_TRUE(contains(html, "<b>#42 из сохранённого плана</b>"));
    EXPECT_TRUE(contains(html, "<h2>Нужно проверить <span class=\"count\">1</span></h2>"));

    // An empty object or null counts as no plan. The plan is then built from the findings again,
    // and the output returns to the fixture.
    for (const char* empty : {"{}", "null"}) {
        report["adaptation_plan"] = parse_json(empty);
        EXPECT_EQ(report_txt(report), fixture("small-report.txt")) << empty;
    }
}

TEST(WriteReports, SixFilesFromACompletedReport) {
    TempDir tmp;
    // A nested path with a non-ASCII name, so path conversion is exercised in both directions
    // below.
    const fs::path out = tmp / "nested/отчёт";
    Record report = small_report();
    fs::create_directories(out);
    // An earlier report is already in place and must be replaced entirely; the comparison with the
    // fixture below would reveal leftovers.
    write_file_bytes(out / "korvane-report.txt", "старое содержимое, длиннее нового? нет");

    // report is changed by this call, and the checks further down rely on the completed record.
    const Record paths = write_reports(report, out);

    // A list of pairs and not a map, because the order of the roles in the returned record is
    // checked too.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"json", "korvane-report.json"},           {"txt", "korvane-report.txt"},
        {"html", "korvane-report.html"},           {"adaptation_json", "adaptation-plan.json"},
        {"adaptation_txt", "adaptation-plan.txt"}, {"adaptation_html", "adaptation-plan.html"},
    };
    // Must be fatal, since the loop indexes expected once for each returned path.
    ASSERT_EQ(paths.size(), expected.size());
    std::size_t i = 0;
    for (const auto& [role, path] : paths.items()) {
        EXPECT_EQ(role, expected[i].first);
        EXPECT_EQ(path, path_text(out / expected[i].second));
        // Goes from the returned text back to a path, which proves that the text alone is enough
        // to open the file.
        const std::string bytes = read_file_bytes(path_from_text(path.get<std::string>()));
        EXPECT_FALSE(starts_with(bytes, "\xEF\xBB\xBF")) << role;
        // Each file must have content and must not end with a line break.
        EXPECT_FALSE(bytes.empty() || bytes.back() == '\n') << role;
        ++i;
    }
    // The six files and the SARIF log beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 7);
    EXPECT_TRUE(fs::is_regular_file(out / "korvane-report.sarif"));

    // The record was completed: the dependency finding has its human record
    // and group, and the plan is stored.
    const Record& dep = report["findings"][1];
    // This finding came in without a group; its HIGH severity and missing object give MUST_FIX
    // here.
    EXPECT_EQ(dep["action_group"], "MUST_FIX");
    EXPECT_EQ(dep["human"]["title"], "Общий модуль Продажи → метод");
    ASSERT_TRUE(report.contains("adaptation_plan"));
    // One for each of the four findings, the unchanged one included.
    EXPECT_EQ(report["adaptation_plan"]["summary"]["total"], 4);

    const std::string report_json = read_file_bytes(out / "korvane-report.json");
    // Compared with the record as it is after the call, so the JSON must be written once the
    // findings and the plan are complete. Line breaks are converted because the files use those of
    // the platform.
    EXPECT_EQ(report_json, to_native_line_ends(dump_json(report)));
    EXPECT_TRUE(contains(report_json, "\"title\": \"Документ Заказ → ОбработкаПроведения\""));
    EXPECT_EQ(read_file_bytes(out / "adaptation-plan.json"),
              to_native_line_ends(dump_json(report["adaptation_plan"])));
    EXPECT_TRUE(contains(read_file_bytes(out / "adaptation-plan.json"), "ТРЕБУЕТ ИСПРАВЛЕНИЯ"));

    // The fixtures made for the bare record apply here too: completing the record must not alter
    // what is rendered.
    EXPECT_EQ(read_file_bytes(out / "korvane-report.txt"),
              to_native_line_ends(fixture("small-report.txt")));
    EXPECT_EQ(read_file_bytes(out / "korvane-report.html"),
              to_native_line_ends(fixture("small-report.html")));
    EXPECT_EQ(read_file_bytes(out / "adaptation-plan.html"),
              read_file_bytes(out / "korvane-report.html"));
    EXPECT_EQ(read_file_bytes(out / "adaptation-plan.txt"),
              to_native_line_ends(adaptation_plan_txt(report)));
}

// A plan already present is written out and kept as it is, although it does not match the
// findings.
TEST(WriteReports, KeepsAStoredPlan) {
    TempDir tmp;
    Record report = small_report();
    report["adaptation_plan"] = stored_plan();
    write_reports(report, tmp.path());
    EXPECT_EQ(report["adaptation_plan"], stored_plan());
    // Parsing the file back compares content, independent of indentation and platform line breaks.
    EXPECT_EQ(parse_json(read_file_bytes(tmp / "adaptation-plan.json")), stored_plan());
    EXPECT_EQ(parse_json(read_file_bytes(tmp / "korvane-report.json"))["adaptation_plan"],
              stored_plan());
    // The findings are completed all the same.
    EXPECT_EQ(report["findings"][1]["action_group"], "MUST_FIX");
}

// Covers a file in place of the folder itself and one in place of its parent. Any exception type
// is accepted; what matters is that the failure is reported.
TEST(WriteReports, OutputFolderThatIsAFileFails) {
    TempDir tmp;
    write_file_bytes(tmp / "occupied", "x");
    Record report = small_report();
    EXPECT_ANY_THROW(write_reports(report, tmp / "occupied"));
    EXPECT_ANY_THROW(write_reports(report, tmp / "occupied" / "below"));
}

}  // namespace
}  // namespace korvane
