/*
 * Builds the notes that open the plan: how the run was made, warnings about its input, the adopted
 * objects warning with the findings gathered under it, and the mismatches that existed before the
 * update. The text and HTML builders read the same record fields in the same order and differ in
 * markup and escaping. The labels of gathered findings come from the caller, while
 * grouped_finding_indexes tells that caller which entries to gather and leave out of its own
 * lists. Absent parts add nothing, so a record with none of them gives an empty result.
 */
#include "engine/reports/run_notes.hpp"
#include "engine/core/record_fields.hpp"

#include <cstdio>

#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/configuration_info.hpp"
#include "engine/reports/load_sections.hpp"

namespace korvane {

namespace {

// Drops empty strings and items of other types; a value that is not an array gives no texts.
std::vector<std::string> texts(const Record& list) {
    std::vector<std::string> out;
    if (list.is_array())
        for (const Record& v : list)
            if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
    return out;
}

// One decimal place, so 12.34 is printed as "12.3". A missing or non-numeric duration becomes "?"
// and the sentence around it stays whole.
std::string seconds_text(const Record& value) {
    if (!value.is_number()) return "?";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value.get<double>());
    return buf;
}

// Prefers the path under `given` and falls back to `folder` when that is empty.
std::string source_text(const Record& info) {
    std::string folder = rec::text(info, "given");
    if (folder.empty()) folder = rec::text(info, "folder");
    return configuration_title(info) + " — " + folder;
}

std::string adopted_heading(const Record& warning) {
    return "ВНИМАНИЕ: " + rec::text(warning, "message");
}

// Shared by both formats so that their wording cannot drift apart.
std::string already_before_heading(std::size_t count) {
    return "Расхождения, которые были и до обновления: " + std::to_string(count);
}

// For the labels #2 and #7 the line gives the count 2 and ends in "#2, #7."
std::string gathered_line(const std::vector<std::string>& grouped) {
    return "Находки в модулях этих объектов: " + std::to_string(grouped.size()) +
           " — они учтены в счётчиках, но ниже не повторяются: " + join(grouped, ", ") + ".";
}

}  // namespace

// Kept apart from the main style sheet because the page includes it just when there are notes to
// show.
const char* const kRunNotesStyle =
    ".run-context{color:#667085;overflow-wrap:anywhere}\n"
    ".run-warning{border:1px solid #fda29b;border-left:6px solid #b42318;border-radius:12px;"
    "background:#fef3f2;padding:12px 16px;margin:14px 0}\n"
    ".run-warning li{overflow-wrap:anywhere}";

// An absent or empty context gives an empty string, which both builders take as a sign to leave
// the line out.
std::string run_context_line(const Record& run_context) {
    if (!run_context.is_object() || run_context.empty()) return {};
    return "Запуск " + rec::text(run_context, "started_at") + ", " +
           seconds_text(rec::member(run_context, "duration_seconds")) +
           " с. ДО: " + source_text(rec::member(run_context, "before")) +
           "; ПОСЛЕ: " + source_text(rec::member(run_context, "after")) +
           "; расширение: " + source_text(rec::member(run_context, "extension")) + ".";
}

// Without the warning the set is empty, and the plan then lists its entries as usual. Items that
// are not integers are skipped.
std::set<long long> grouped_finding_indexes(const Record& report) {
    std::set<long long> out;
    const Record& list =
        rec::member(rec::member(report, "adopted_objects_warning"), "finding_indexes");
    if (list.is_array())
        for (const Record& v : list)
            if (v.is_number_integer()) out.insert(v.get<long long>());
    return out;
}

// Applies to items of type "hook" alone; the module must equal one of the warning's `modules`
// exactly, with no prefix or case matching.
bool is_grouped_repair_item(const Record& repair, const Record& item) {
    if (rec::text(item, "type") != "hook") return false;
    const std::string module = rec::text(item, "extension_module");
    for (const auto& m :
         texts(rec::member(rec::member(repair, "adopted_objects_warning"), "modules")))
        if (m == module) return true;
    return false;
}

std::vector<std::string> run_notes_text(const Record& record,
                                        const std::vector<std::string>& grouped) {
    std::vector<std::string> lines;
    const Record& context = rec::member(record, "run_context");
    const std::string context_line = run_context_line(context);
    if (!context_line.empty()) lines.push_back(context_line);
    for (const auto& w : texts(rec::member(context, "input_warnings")))
        lines.push_back("ВНИМАНИЕ: " + w);
    const Record& adopted = rec::member(record, "adopted_objects_warning");
    if (adopted.is_object() && !adopted.empty()) {
        lines.push_back(adopted_heading(adopted));
        // Printed under the adopted objects warning and not without it, since "these objects"
        // refers to the ones that warning names.
        if (!grouped.empty()) lines.push_back(gathered_line(grouped));
    }
    const std::vector<const Record*> earlier = already_before_load_findings(record);
    if (!earlier.empty()) {
        lines.push_back(already_before_heading(earlier.size()));
        for (const Record* finding : earlier)
            lines.push_back("- " + load_finding_line(*finding));
    }
    return lines;
}

std::string run_notes_html(const Record& record, const std::vector<std::string>& grouped) {
    std::vector<std::string> out;
    const Record& context = rec::member(record, "run_context");
    const std::string context_line = run_context_line(context);
    if (!context_line.empty())
        out.push_back("<p class=\"run-context\">" + html_escape(context_line) + "</p>");
    // Collected separately so that the box is opened after it is known whether there is anything
    // to put in it. The context line goes straight to `out` and stays outside the box.
    std::vector<std::string> warnings;
    for (const auto& w : texts(rec::member(context, "input_warnings")))
        warnings.push_back("<p><b>Внимание.</b> " + html_escape(w) + "</p>");
    const Record& adopted = rec::member(record, "adopted_objects_warning");
    if (adopted.is_object() && !adopted.empty()) {
        warnings.push_back("<p><b>Внимание.</b> " + html_escape(rec::text(adopted, "message")) +
                           "</p>");
        if (!grouped.empty()) {
            warnings.push_back("<details><summary>Находки в модулях этих объектов (" +
                               std::to_string(grouped.size()) +
                               ") — учтены в счётчиках, ниже не повторяются</summary><ul>");
            for (const auto& g : grouped)
                warnings.push_back("<li>" + html_escape(g) + "</li>");
            warnings.push_back("</ul></details>");
        }
    }
    const std::vector<const Record*> earlier = already_before_load_findings(record);
    if (!earlier.empty()) {
        // Collapsed by default, with the count in the visible summary, because these mismatches
        // were not caused by the update.
        warnings.push_back("<details><summary>" +
                           html_escape(already_before_heading(earlier.size())) + "</summary><ul>");
        for (const Record* finding : earlier)
            warnings.push_back("<li>" + html_escape(load_finding_line(*finding)) + "</li>");
        warnings.push_back("</ul></details>");
    }
    if (!warnings.empty()) {
        out.push_back("<div class=\"run-warning\">");
        for (auto& w : warnings)
            out.push_back(std::move(w));
        out.push_back("</div>");
    }
    // With nothing collected the result is an empty string, which adaptation_plan_html checks
    // before adding the block and its style.
    return join(out, "\n");
}

}  // namespace korvane
