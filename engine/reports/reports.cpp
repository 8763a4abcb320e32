/*
 * Renders an audit report as text and HTML and writes the set of output files. Both renderers take
 * the plan from plan_of, open with the run notes and the counters, walk kActionGroups, and then
 * append the call and load sections. Findings gathered under the adopted objects warning appear in
 * the notes and are left out of the action groups, so the same index set drives both places.
 * write_reports has to complete the report and store the plan first, because the files it writes
 * afterwards are derived from that one record.
 */
#include "engine/reports/reports.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/record_fields.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "engine/audit/diagnostics.hpp"
#include "engine/core/bidi.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/reports/call_sections.hpp"
#include "engine/reports/load_sections.hpp"
#include "engine/reports/run_notes.hpp"
#include "engine/reports/sarif.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// Ties a member name under the plan's `groups` to the section headings of the two formats.
struct GroupView {
    const char* key;
    const char* text_heading;
    const char* html_heading;
};

// The array order is the section order in both formats. OK entries are absent on purpose: the text
// shows just their count, and the HTML puts them in a collapsed list at the end.
constexpr std::array<GroupView, 3> kActionGroups{{
    {"MUST_FIX", "ТРЕБУЮТ ИСПРАВЛЕНИЯ", "Требуют исправления"},
    {"REVIEW", "НУЖНО ПРОВЕРИТЬ", "Нужно проверить"},
    {"CLARIFY", "НУЖНО УТОЧНИТЬ", "Нужно уточнить"},
}};

// A scalar as it is printed: strings as they stand, numbers in decimal,
// null and containers as empty text.
std::string report_scalar_text(const Record& value) {
    // Booleans as the reports have always printed them.
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return scalar_text(value);
}

std::string field(const Record& record, const char* key) {
    return report_scalar_text(rec::member(record, key));
}

// A count: a missing or null value reads as 0.
std::string count_text(const Record& record, const char* key) {
    const Record& value = rec::member(record, key);
    return value.is_null() ? "0" : report_scalar_text(value);
}

// Null, false, zero, an empty string and an empty container count as false. The test goes by type
// and does not parse strings: the number 0 is false, while the string "0" is true.
bool truthy(const Record& value) {
    switch (value.type()) {
        case Record::value_t::null:
            return false;
        case Record::value_t::boolean:
            return value.get<bool>();
        case Record::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Record::value_t::object:
        case Record::value_t::array:
            return !value.empty();
        case Record::value_t::number_integer:
            return value.get<long long>() != 0;
        case Record::value_t::number_unsigned:
            return value.get<unsigned long long>() != 0;
        case Record::value_t::number_float:
            return value.get<double>() != 0.0;
        default:
            return true;
    }
}

// A stored plan that is null or an empty object counts as no plan. In that case one is built from
// a copy, so whatever adaptation_plan writes into its argument stays out of the caller's report.
// The result is returned by value, and callers keep it in a local because the summary and the
// entries they read are references into it.
Record plan_of(const Record& report) {
    const Record& stored = rec::member(report, "adaptation_plan");
    if (truthy(stored)) return stored;
    Record copy = report;
    return adaptation_plan(copy);
}

// Returns a reference into the plan, or to a shared empty array when the group is not an array, so
// callers can loop without a check. The plan must outlive the result; do not pass a temporary.
const Record& entries_of(const Record& plan, const char* group) {
    static const Record empty_list = Record::array();
    const Record& list = rec::member(rec::member(plan, "groups"), group);
    return list.is_array() ? list : empty_list;
}

// Anything other than an array gives an empty string. Items are printed by the same rules as
// single fields.
std::string joined(const Record& list, std::string_view sep) {
    std::vector<std::string> parts;
    if (list.is_array())
        for (const auto& item : list)
            parts.push_back(report_scalar_text(item));
    return join(parts, sep);
}

std::string esc(std::string_view s) {
    return html_escape(s);
}

// The selectors must agree with the class names in the markup. `must_fix`, `review` and `clarify`
// are the lower-cased group of an entry's human record, and load_sections.cpp uses the same three
// names, as well as `finding-head`, `badge`, `grid` and `count`.
constexpr const char* kStyle =
    "body{font-family:\"Segoe UI\",Arial,sans-serif;margin:28px;max-width:1450px;"
    "color:#202124;line-height:1.45}\n"
    "h1{margin:0 0 6px}\n"
    "h2{margin:28px 0 12px}\n"
    ".muted{color:#667085}\n"
    ".cards{display:flex;flex-wrap:wrap;gap:12px;margin:18px 0}\n"
    ".card{border:1px solid #d0d5dd;border-radius:12px;background:#fff;min-width:160px;"
    "padding:14px 16px}\n"
    ".card b{display:block;font-size:26px;margin-top:4px}\n"
    ".count{font-size:14px;color:#667085;font-weight:normal}\n"
    ".finding{border:1px solid #d0d5dd;border-radius:12px;padding:16px;margin:0 0 14px;"
    "background:#fff}\n"
    ".finding.must_fix{border-left:6px solid #b42318}\n"
    ".finding.review{border-left:6px solid #7f56d9}\n"
    ".finding.clarify{border-left:6px solid #dc6803}\n"
    ".finding-head{display:flex;flex-wrap:wrap;align-items:center;gap:10px;margin-bottom:12px}\n"
    ".badge{display:inline-block;border:1px solid #d0d5dd;border-radius:999px;padding:2px 10px;"
    "font-size:12px;font-weight:700;white-space:nowrap}\n"
    ".grid{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:14px}\n"
    ".grid>div{background:#f9fafb;border-radius:8px;padding:10px 12px;overflow-wrap:anywhere}\n"
    ".signature{background:#fff7ed;border-radius:8px;padding:10px 12px;margin-top:12px}\n"
    "details{margin-top:12px}\n"
    "summary{cursor:pointer}\n"
    "li{overflow-wrap:anywhere}\n"
    "code{font-family:Consolas,monospace;overflow-wrap:anywhere}\n"
    "@media (max-width:900px){.grid{grid-template-columns:1fr}}";

// Appends one finished article to `out`. The border colour follows the group named in the entry's
// own human record, not the section being printed: "MUST_FIX" becomes the class "must_fix".
void append_entry_card(std::vector<std::string>& out, const Record& entry) {
    const Record& human = rec::member(entry, "human");
    out.push_back("<article class=\"finding " + esc(to_lower(field(human, "group"))) + "\">");
    out.push_back("<div class=\"finding-head\"><span class=\"badge\">" +
                  esc(field(human, "status_label")) + "</span><b>#" + field(entry, "index") + " " +
                  esc(field(human, "title")) + "</b></div>");
    out.push_back("<div class=\"grid\">");
    out.push_back("<div><b>Что произошло</b><br>" + esc(field(human, "what_happened")) + "</div>");
    out.push_back("<div><b>Почему это важно</b><br>" + esc(field(human, "why_it_matters")) +
                  "</div>");
    out.push_back("<div><b>Что делать</b><br>" + esc(field(human, "recommended_action")) +
                  "</div>");
    out.push_back("</div>");

    const Record& signature = rec::member(entry, "signature");
    if (truthy(rec::member(signature, "changed"))) {
        const Record& added = rec::member(signature, "added_params");
        const Record& removed = rec::member(signature, "removed_params");
        // The text is escaped after joining, once, so the line that builds the block must not
        // escape it again. An empty side adds no label: with А and Б added and nothing removed,
        // the block reads "Сигнатура изменилась. Добавлены: А, Б".
        std::string added_text = truthy(added) ? "Добавлены: " + esc(joined(added, ", ")) : "";
        std::string removed_text = truthy(removed) ? "Удалены: " + esc(joined(removed, ", ")) : "";
        out.push_back("<div class=\"signature\"><b>Сигнатура изменилась.</b> " + added_text + " " +
                      removed_text + "</div>");
    }

    const auto change_lines = change_summary_lines(human);
    // Without this check, an entry with no change lines would get a details block that opens onto
    // an empty list.
    if (!change_lines.empty()) {
        out.push_back("<details><summary>Кратко об изменениях</summary><ul>");
        for (const auto& line : change_lines)
            out.push_back("<li>" + esc(line) + "</li>");
        out.push_back("</ul></details>");
    }

    // The leading `&amp;` is the ampersand of the annotation, already escaped. An annotation
    // "После" on the method "Запись" is displayed as &После("Запись").
    out.push_back("<details><summary>Технические данные</summary><code>&amp;" +
                  esc(field(entry, "annotation")) + "(\"" + esc(field(entry, "target_method")) +
                  "\")</code><br><code>" + esc(field(entry, "extension_module")) +
                  "</code><br>Код диагностики: <code>" + esc(field(entry, "diagnostic_code")) +
                  "</code></details>");
    out.push_back("</article>");
}

// The plan entries gathered under the adopted objects warning, as "#N" (text)
// or "#N title" (HTML), in plan order.
std::vector<std::string> grouped_entries(const Record& report, const Record& plan, bool titles) {
    // The indexes come from the report's warning, while the labels come from the plan, so an index
    // that matches no plan entry yields no label.
    const std::set<long long> grouped = grouped_finding_indexes(report);
    std::vector<std::pair<long long, std::string>> found;
    if (grouped.empty()) return {};
    // OK is searched too, since a gathered finding may sit in any of the four groups.
    for (const char* group : {"MUST_FIX", "REVIEW", "CLARIFY", "OK"})
        for (const auto& entry : entries_of(plan, group)) {
            const Record& index = rec::member(entry, "index");
            // is_number_integer also accepts unsigned values, so this skips just the entries whose
            // index is missing, fractional or not a number.
            if (!index.is_number_integer() || !grouped.count(index.get<long long>())) continue;
            std::string label = "#" + field(entry, "index");
            if (titles) label += " " + field(rec::member(entry, "human"), "title");
            // The numeric index is kept beside the label for sorting: as text, "#10" would come
            // before "#9".
            found.emplace_back(index.get<long long>(), std::move(label));
        }
    // Entries were collected group by group, so the index order has to be restored: 7 from
    // MUST_FIX and 2 from REVIEW come out as #2, #7. Entries with equal indexes stay in the order
    // they were found.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

// The entries of a group that are listed one by one.
Record listed_entries(const Record& entries, const std::set<long long>& grouped) {
    // With nothing gathered, the whole group is returned as a copy.
    if (grouped.empty()) return entries;
    Record listed = Record::array();
    for (const auto& entry : entries) {
        const Record& index = rec::member(entry, "index");
        // An entry without an integer index cannot be matched to the warning, so it stays in the
        // list and is not lost from the plan.
        if (index.is_number_integer() && grouped.count(index.get<long long>())) continue;
        listed.push_back(entry);
    }
    return listed;
}

}  // namespace

// Shared by the text plan and the HTML cards. The lines are returned unescaped, so the HTML side
// must escape them itself. The order is fixed: line counts, new identifiers, vanished identifiers,
// then examples.
std::vector<std::string> change_summary_lines(const Record& human) {
    std::vector<std::string> lines;
    const Record& summary = rec::member(human, "change_summary");
    if (!summary.is_object()) return lines;
    // One non-zero count is enough to print both. With 3 added lines and no `removed_lines`, the
    // result is "Строк добавлено: 3, удалено: 0."
    if (truthy(rec::member(summary, "added_lines")) ||
        truthy(rec::member(summary, "removed_lines")))
        lines.push_back("Строк добавлено: " + count_text(summary, "added_lines") +
                        ", удалено: " + count_text(summary, "removed_lines") + ".");
    const Record& ids_added = rec::member(summary, "identifiers_added");
    if (truthy(ids_added)) lines.push_back("Новые идентификаторы: " + joined(ids_added, ", "));
    const Record& ids_removed = rec::member(summary, "identifiers_removed");
    if (truthy(ids_removed))
        lines.push_back("Исчезнувшие идентификаторы: " + joined(ids_removed, ", "));

    // Takes examples from the front of the list, up to the limit, and ignores a value that is not
    // an array.
    auto add_examples = [&](const char* key, std::size_t limit, const char* prefix) {
        const Record& examples = rec::member(summary, key);
        if (!examples.is_array()) return;
        for (std::size_t i = 0; i < examples.size() && i < limit; ++i)
            lines.push_back(prefix + report_scalar_text(examples[i]));
    };
    // Caps the examples at five lines per entry, three added and two removed, however long the
    // stored lists are.
    add_examples("added_examples", 3, "+ ");
    add_examples("removed_examples", 2, "- ");
    return lines;
}

std::string adaptation_plan_txt(const Record& report) {
    const Record plan = plan_of(report);
    const Record& summary = rec::member(plan, "summary");
    // Held in a variable because the count is printed twice, in the counters and in the closing
    // line.
    const std::string ok = count_text(summary, "ok");

    const std::set<long long> grouped = grouped_finding_indexes(report);
    std::vector<std::string> lines;
    lines.push_back(std::string("Korvane ") + kVersion + " — ПЛАН АДАПТАЦИИ");
    // The text notes get bare "#N" labels; the HTML version asks for titles as well.
    for (auto& note : run_notes_text(report, grouped_entries(report, plan, false)))
        lines.push_back(std::move(note));
    lines.emplace_back();
    // The counters come from the plan's summary and are not reduced by the gathered entries. With
    // `must_fix` at 5 and two of those entries gathered, this prints 5 while three are listed
    // below; the run notes tell the reader why.
    lines.push_back("ТРЕБУЮТ ИСПРАВЛЕНИЯ: " + count_text(summary, "must_fix"));
    lines.push_back("НУЖНО ПРОВЕРИТЬ:      " + count_text(summary, "review"));
    lines.push_back("НУЖНО УТОЧНИТЬ:       " + count_text(summary, "clarify"));
    lines.push_back("БЕЗ ИЗМЕНЕНИЙ:        " + ok);
    lines.emplace_back();

    for (const auto& group : kActionGroups) {
        const Record entries = listed_entries(entries_of(plan, group.key), grouped);
        // The test comes after the gathered entries are removed, so a group whose entries have all
        // moved to the notes gets no heading.
        if (entries.empty()) continue;
        lines.emplace_back(group.text_heading);
        lines.emplace_back(utf8_length(group.text_heading), '=');
        for (const auto& entry : entries) {
            const Record& human = rec::member(entry, "human");
            lines.emplace_back();
            std::string heading = "#";
            heading += field(entry, "index");
            heading += " ";
            heading += field(human, "title");
            lines.push_back(std::move(heading));
            lines.push_back("Статус: " + field(human, "status_label"));
            lines.push_back("Что произошло: " + field(human, "what_happened"));
            lines.push_back("Почему важно: " + field(human, "why_it_matters"));
            lines.push_back("Что делать: " + field(human, "recommended_action"));
            for (const auto& change : change_summary_lines(human))
                lines.push_back("Изменения: " + change);
        }
        // Closes the group with an empty line, as the call and load sections do, so whichever
        // block follows starts apart from it.
        lines.emplace_back();
    }
    for (auto& line : call_section_txt(report))
        lines.push_back(std::move(line));
    for (auto& line : load_section_txt(report))
        lines.push_back(std::move(line));

    lines.push_back("БЕЗ ИЗМЕНЕНИЙ: " + ok +
                    " — скрыты из основного плана; доступны в техническом отчёте.");
    // Applied to the joined text, so the notes and the call and load sections pass through it
    // along with the plan entries.
    return show_bidi_controls(join(lines, "\n"));
}

std::string report_txt(const Record& report) {
    // The complete plan text goes in as one element with its line feeds inside; the empty string
    // after it becomes a blank line before the technical summary.
    std::vector<std::string> lines{adaptation_plan_txt(report), "", "ТЕХНИЧЕСКАЯ СВОДКА"};
    const Record& summary = rec::member(report, "summary");
    // These counts are by severity and come from the report's own summary, unlike the plan's
    // counters by action group above. The five keys are printed even when a count is missing,
    // which shows as 0.
    for (const char* key : {"CRITICAL", "HIGH", "REVIEW", "WARNING", "OK"})
        lines.push_back(std::string(key) + ": " + count_text(summary, key));
    const Record& warnings = rec::member(report, "warnings");
    if (warnings.is_array() && !warnings.empty()) {
        lines.emplace_back("");
        lines.emplace_back("ПРЕДУПРЕЖДЕНИЯ");
        for (const Record& warning : warnings)
            if (warning.is_string()) lines.push_back("- " + warning.get<std::string>());
    }
    // The plan text has already been through this call. It is repeated for the summary and warning
    // lines added here.
    return show_bidi_controls(join(lines, "\n"));
}

std::string adaptation_plan_html(const Record& report) {
    const Record plan = plan_of(report);
    const Record& summary = rec::member(plan, "summary");
    const Record& metadata = rec::member(report, "metadata_summary");
    const std::string version = esc(kVersion);
    const std::set<long long> grouped = grouped_finding_indexes(report);
    // Built before the page because its emptiness decides two separate things: whether the extra
    // style rules go into the head and whether a notes block goes into the body.
    const std::string notes = run_notes_html(report, grouped_entries(report, plan, true));

    std::vector<std::string> out;
    out.push_back("<!doctype html>");
    out.push_back("<html lang=\"ru\">");
    out.push_back("<head>");
    out.push_back("<meta charset=\"utf-8\">");
    out.push_back("<title>План адаптации — Korvane " + version + "</title>");
    out.push_back("<style>");
    out.push_back(kStyle);
    if (!notes.empty()) out.push_back(kRunNotesStyle);
    out.push_back("</style>");
    out.push_back("</head>");
    out.push_back("<body>");
    out.push_back("<h1>План адаптации расширения</h1>");
    out.push_back("<p class=\"muted\">Korvane " + version +
                  ". Сначала показаны только места, требующие действия.</p>");
    if (!notes.empty()) out.push_back(notes);
    out.push_back("<div class=\"cards\">");
    out.push_back("<div class=\"card\">Требуют исправления<b>" + count_text(summary, "must_fix") +
                  "</b></div>");
    out.push_back("<div class=\"card\">Нужно проверить<b>" + count_text(summary, "review") +
                  "</b></div>");
    out.push_back("<div class=\"card\">Нужно уточнить<b>" + count_text(summary, "clarify") +
                  "</b></div>");
    out.push_back("<div class=\"card\">Без изменений<b>" + count_text(summary, "ok") +
                  "</b></div>");
    out.push_back("</div>");
    // These two figures come from the report's metadata summary, not from the plan.
    out.push_back("<p class=\"muted\">Собственных XML-объектов расширения: " +
                  count_text(metadata, "EXTENSION_OWN_OBJECT") +
                  ". Удалённых/перемещённых связанных типовых XML: " +
                  count_text(metadata, "TYPICAL_OBJECT_REMOVED_OR_MOVED") + ".</p>");

    for (const auto& group : kActionGroups) {
        const Record entries = listed_entries(entries_of(plan, group.key), grouped);
        if (entries.empty()) continue;
        out.push_back("<section>");
        // The number in the heading is the count of cards that follow, after the gathered entries
        // are removed, so it can be lower than the counter card at the top of the page.
        out.push_back(std::string("<h2>") + group.html_heading + " <span class=\"count\">" +
                      std::to_string(entries.size()) + "</span></h2>");
        for (const auto& entry : entries)
            append_entry_card(out, entry);
        out.push_back("</section>");
    }
    for (auto& line : call_section_html(report))
        out.push_back(std::move(line));
    for (auto& line : load_section_html(report))
        out.push_back(std::move(line));

    const Record& unchanged = entries_of(plan, "OK");
    // Rendered closed, so the unchanged entries stay out of the way until opened. The number is
    // the length of this list, whereas the counter card above takes `ok` from the plan's summary.
    out.push_back("<details><summary><b>Без изменений (" + std::to_string(unchanged.size()) +
                  ")</b> — показать</summary>");
    out.push_back("<ul>");
    for (const auto& entry : unchanged)
        out.push_back("<li>#" + field(entry, "index") + " " +
                      esc(field(rec::member(entry, "human"), "title")) + "</li>");
    out.push_back("</ul>");
    out.push_back("</details>");
    out.push_back("</body>");
    out.push_back("</html>");
    return join(out, "\n");
}

// The HTML report is the plan page itself, so write_reports puts the same content into both HTML
// files.
std::string report_html(const Record& report) {
    return adaptation_plan_html(report);
}

Record write_reports(Record& report, const fs::path& out_dir) {
    fs::create_directories(out_dir);

    // Called even when the report already has a plan, because the call also completes the findings
    // inside the report. The fresh plan is then stored if the key is absent, and dropped
    // otherwise. This must come before the first write: the JSON report is expected to contain the
    // plan, and the renderers then find it without building their own.
    Record plan = adaptation_plan(report);
    if (!report.contains("adaptation_plan")) report["adaptation_plan"] = std::move(plan);

    Record paths = Record::object();
    // Records the path under its role and returns the same path for writing, so the returned map
    // cannot disagree with where a file went.
    auto target = [&](const char* role, const char* name) {
        fs::path path = out_dir / name;
        paths[role] = path_text(path);
        return path;
    };
    write_json_file(target("json", output_names::kReportJson), report);
    write_text_file(target("txt", output_names::kReportTxt), report_txt(report));
    write_text_file(target("html", output_names::kReportHtml), report_html(report));
    // A copy, so the two keys added below reach the plan file but not the plan stored in the
    // report.
    Record plan_file = report["adaptation_plan"];
    // Indexing by key throws on an array or a scalar and would turn a null into an object, so a
    // plan of another type is written as it is.
    if (plan_file.is_object())
        for (const char* key : {"adopted_objects_warning", "run_context"})
            if (report.contains(key)) plan_file[key] = report[key];
    write_json_file(target("adaptation_json", output_names::kAdaptationPlanJson), plan_file);
    write_text_file(target("adaptation_txt", output_names::kAdaptationPlanTxt),
                    adaptation_plan_txt(report));
    write_text_file(target("adaptation_html", output_names::kAdaptationPlanHtml),
                    adaptation_plan_html(report));
    // For code-scanning dashboards; not one of the six roles of the path map.
    write_json_file(out_dir / output_names::kReportSarif, sarif_log(report));
    return paths;
}

}  // namespace korvane
