/*
 * Renders a repair plan as plain text and as an HTML page, stores both beside the plan's JSON, and
 * reads that JSON back with checks of its shape. The two renderers work from the same record and
 * take its values through a helper that turns a missing one into empty text, so an incomplete plan
 * still gives a report. They print the summary they find in the record, so it has to be recomputed
 * from the items first, as the writing step does. A full run writes the audit reports, the copy's
 * read-me and the validation under one folder lock before it hands over to the plan's own writer.
 * On the way back, loading checks only the structure; the search for an item also checks the item
 * indexes.
 */
#include "engine/repair/plan.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/record_fields.hpp"

#include <exception>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/core/bidi.hpp"
#include "engine/core/interruption.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_lock.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/acceptance.hpp"
#include "engine/repair/coverage.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/review_marks.hpp"
#include "engine/repair/validation.hpp"
#include "engine/reports/reports.hpp"
#include "engine/reports/run_notes.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// A plan value as printed: strings as they stand, numbers in decimal; a
// missing value or one of any other type (a hand-edited plan) is empty text.
std::string field(const Record& record, const char* key) {
    return scalar_text(rec::member(record, key));
}

// The item's proposal record, or null when it has none (or a malformed one).
const Record* proposal_of(const Record& item) {
    const Record& proposal = rec::member(item, "proposal");
    // An empty object counts as no proposal, so the reports show no blank proposal block for it.
    // The pointer refers to the record inside the item and is valid only while the item lives
    // unchanged.
    return proposal.is_object() && !proposal.empty() ? &proposal : nullptr;
}

// The page is built by joining strings, so each plan value has to pass through here before it is
// put between tags.
std::string esc(std::string_view s) {
    return html_escape(s);
}

// The last column holds the decision with its nested texts and diffs, hence its minimum width;
// long code lines wrap anywhere instead of stretching the table.
constexpr const char* kPlanStyle =
    "body{font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,Arial,sans-serif;margin:28px;"
    "color:#202124}\n"
    ".cards{display:flex;flex-wrap:wrap;gap:10px;margin:16px 0}\n"
    ".card{border:1px solid #dadce0;border-radius:10px;padding:12px 16px;min-width:130px}\n"
    "table{width:100%;border-collapse:collapse}\n"
    "th,td{padding:10px;text-align:left;vertical-align:top;border-bottom:1px solid #e5e7eb}\n"
    "th{background:#f8f9fa}\n"
    "pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#f6f8fa;padding:12px;"
    "border-radius:8px}\n"
    "code{font-family:Consolas,\"Courier New\",monospace}\n"
    "td code{overflow-wrap:anywhere}\n"
    "td:last-child{min-width:320px}";

// Status counts of the text report, labels padded to 17 characters.
constexpr std::pair<const char*, const char*> kCountLines[] = {
    {"AUTO_FIXED", "AUTO_FIXED:      "},    {"PROPOSAL_READY", "PROPOSAL_READY:  "},
    {"USER_APPLIED", "USER_APPLIED:    "},  {"MANUAL_REQUIRED", "MANUAL_REQUIRED: "},
    {"REVIEW_ONLY", "REVIEW_ONLY:     "},   {"NO_CHANGE", "NO_CHANGE:       "},
    {"USER_REJECTED", "USER_REJECTED:   "},
};

// The items gathered under the adopted objects warning, as "#N" or, for the
// HTML, "#N module :: method".
std::vector<std::string> grouped_items(const Record& repair, bool details) {
    std::vector<std::string> out;
    for (const auto& item : rec::list(repair, "items")) {
        // Both reports use this same test to leave the item out of their own item lists, so an
        // item is shown either under the warning or in the list, not twice. A change to the rule
        // has to reach all three places together.
        if (!is_grouped_repair_item(repair, item)) continue;
        // Appended piece by piece: GCC 12 warns wrongly about "#" + text.
        std::string label = "#";
        // With details, an item with index 12, module M and method P becomes "#12 M :: P"; without
        // them it is "#12".
        label += field(item, "index");
        if (details) {
            label += ' ';
            label += field(item, "extension_module");
            label += " :: ";
            label += field(item, "extension_method");
        }
        out.push_back(std::move(label));
    }
    return out;
}

// Does not return, so the code after a failed check in load_repair_plan can rely on the shape that
// was checked.
[[noreturn]] void bad_shape(const fs::path& path, const std::string& what) {
    throw KorvaneError("Файл repair-plan.json имеет неверную структуру (" + what +
                       "): " + path_text(path));
}

// The platform check of the methods as the plan records them (the copy
// holds the user's text or the baseline text of every item).
Record platform_check_of_plan(const Record& repair) {
    // The check works on the texts stored in the plan's items, chosen for each item by
    // planned_method_text; the report functions open no module of the copy for it.
    return platform_check_of_items(rec::list(repair, "items"), planned_method_text);
}

}  // namespace

std::string autofix_readme_text() {
    const std::vector<std::string> lines{
        "Korvane 0.6-alpha",
        "",
        "Эта папка — отдельная исправляемая копия выгрузки расширения.",
        "Исходная выгрузка не изменяется.",
        "",
        "AUTO_FIXED уже внесены.",
        "PROPOSAL_READY не вносятся, пока пользователь не нажмет «Применить».",
        "USER_APPLIED — решения, подтвержденные пользователем.",
        "",
        "После завершения загрузите fixed-extension в ТЕСТОВУЮ базу,",
        "проверьте синтаксис и бизнес-сценарии.",
    };
    // join() puts the separator between the lines only, so the last line gets its line feed here.
    return join(lines, "\n") + "\n";
}

// Collects the report as a list of lines and joins them at the end. Each block closes with an
// empty line, and so the finished text ends with a line feed whether or not there are items or a
// platform check.
std::string repair_report_txt(const Record& repair) {
    const Record& summary = rec::member(repair, "summary");
    std::vector<std::string> lines;
    lines.push_back("Korvane " + field(repair, "version") + " — ИСПРАВЛЕНИЯ");
    // The grouped items go into the notes at the top by number only; the HTML report passes the
    // longer labels with module and method.
    for (auto& note : run_notes_text(repair, grouped_items(repair, false)))
        lines.push_back(std::move(note));
    lines.emplace_back();
    lines.push_back("Исходное расширение: " + field(repair, "source_extension"));
    lines.push_back("Исправленная копия:  " + field(repair, "fixed_extension"));
    lines.emplace_back();
    // A status that the summary lacks is printed as 0. This matters for USER_REJECTED, which
    // repair_summary adds only when an item has it, while the other six are preset to 0. A status
    // outside this table is counted in the summary but gets no line here.
    for (const auto& [status, label] : kCountLines)
        lines.push_back(label + std::to_string(rec::integer(summary, status, 0)));
    lines.emplace_back();
    lines.emplace_back("AUTO_FIXED уже внесены в fixed-extension.");
    lines.emplace_back("PROPOSAL_READY нужно открыть в окне проверки и подтвердить.");
    lines.emplace_back("Исходная выгрузка не изменяется.");
    lines.emplace_back();

    for (const auto& item : rec::list(repair, "items")) {
        // A hand-edited record may hold items that are not objects; they are passed over here
        // rather than printed as empty blocks.
        if (!item.is_object() || is_grouped_repair_item(repair, item)) continue;
        std::string head = "[";
        head += field(item, "index");
        head += "] [" + field(item, "status") + "] [" + field(item, "severity") + "] ";
        head += field(item, "extension_module") + " :: " + field(item, "extension_method");
        lines.push_back(std::move(head));
        lines.push_back(field(item, "message"));
        const std::string mark = review_mark_line(item);
        if (!mark.empty()) lines.push_back("✔ " + mark);
        if (const Record* proposal = proposal_of(item)) {
            lines.push_back("Предложение: " + field(*proposal, "recommended_strategy") +
                            " / confidence=" + field(*proposal, "confidence"));
            lines.push_back(field(*proposal, "rationale"));
            for (std::string& line : proposal_coverage_lines(*proposal))
                lines.push_back(std::move(line));
        }
        lines.emplace_back();
    }
    // Computed anew at each rendering, so the result follows the method texts that the plan holds
    // now, not those of an earlier report.
    const Record platform = platform_check_of_plan(repair);
    if (platform_check_ran(platform)) {
        lines.push_back(platform_check_headline(platform));
        for (const std::string& line : platform_check_lines(platform))
            lines.push_back(line);
        lines.emplace_back();
    }
    // Done once on the joined text, so that bidirectional control characters from any value, be it
    // a module name, a message or a rationale, become visible instead of reordering the line on
    // screen.
    return show_bidi_controls(join(lines, "\n"));
}

namespace {

// The coverage lines of a proposal as a list, or nothing.
std::string coverage_html(const Record& proposal) {
    const std::vector<std::string> lines = proposal_coverage_lines(proposal);
    // No lines give an empty string and not an empty list, so the caller can append the result
    // without a test.
    if (lines.empty()) return {};
    std::string out = "<ul>";
    for (const std::string& line : lines)
        out += "<li>" + esc(line) + "</li>";
    return out + "</ul>";
}

}  // namespace

std::string repair_report_html(const Record& repair) {
    const Record& summary = rec::member(repair, "summary");
    // Built before the head is written, because the style of the notes is added only when there
    // are notes to show.
    const std::string notes = run_notes_html(repair, grouped_items(repair, true));
    std::vector<std::string> out;
    out.emplace_back("<!doctype html>");
    out.emplace_back("<html lang=\"ru\">");
    out.emplace_back("<head>");
    out.emplace_back("<meta charset=\"utf-8\">");
    out.emplace_back("<title>Korvane 0.6 — исправления</title>");
    out.emplace_back("<style>");
    out.emplace_back(kPlanStyle);
    if (!notes.empty()) out.emplace_back(kRunNotesStyle);
    out.emplace_back("</style>");
    out.emplace_back("</head>");
    out.emplace_back("<body>");
    out.push_back("<h1>Korvane " + esc(field(repair, "version")) + "</h1>");
    if (!notes.empty()) out.push_back(notes);
    out.push_back("<p><b>Исходное расширение не изменяется.</b><br>Рабочая копия: <code>" +
                  esc(field(repair, "fixed_extension")) + "</code></p>");
    out.emplace_back("<div class=\"cards\">");
    // NO_CHANGE has no card, though items with that status still get their rows in the table
    // below.
    for (const char* status : {"AUTO_FIXED", "PROPOSAL_READY", "USER_APPLIED", "MANUAL_REQUIRED",
                               "REVIEW_ONLY", "USER_REJECTED"})
        out.push_back(std::string("<div class=\"card\"><b>") + status + "</b><br>" +
                      std::to_string(rec::integer(summary, status, 0)) + "</div>");
    out.emplace_back("</div>");
    out.emplace_back("<table>");
    out.emplace_back(
        "<thead><tr><th>Статус</th><th>Риск</th><th>Перехват</th><th>Модуль</th>"
        "<th>Решение</th></tr></thead>");
    out.emplace_back("<tbody>");
    for (const auto& item : rec::list(repair, "items")) {
        if (!item.is_object() || is_grouped_repair_item(repair, item)) continue;
        // From here on this string is HTML, not text: it goes into the table row without further
        // escaping, so each value appended to it must be escaped at the point where it is added.
        std::string decision = esc(field(item, "message"));
        const std::string mark = review_mark_line(item);
        if (!mark.empty()) decision += "<p><b>✔ " + esc(mark) + "</b></p>";
        if (const Record* proposal = proposal_of(item)) {
            decision += "<details><summary>Предложение (" + esc(field(*proposal, "confidence")) +
                        ")</summary><p>" + esc(field(*proposal, "rationale")) + "</p>" +
                        coverage_html(*proposal) + "<pre>" +
                        esc(field(*proposal, "recommended_text")) + "</pre></details>";
            decision += "<details><summary>Альтернатива</summary><pre>" +
                        esc(field(*proposal, "alternative_text")) + "</pre></details>";
        }
        // Preparation stores a diff only for a method it has re-based itself (AUTO_FIXED); for the
        // other items the field is empty and the block is left out.
        const std::string diff = field(item, "patch_diff");
        if (!diff.empty())
            decision += "<details><summary>Автоматический diff</summary><pre>" + esc(diff) +
                        "</pre></details>";
        // The interception is shown as it is written in a module: annotation Вместо with target
        // method P gives &Вместо("P").
        out.push_back("<tr><td><b>" + esc(field(item, "status")) + "</b></td><td>" +
                      esc(field(item, "severity")) + "</td><td><code>&amp;" +
                      esc(field(item, "annotation")) + "(\"" + esc(field(item, "target_method")) +
                      "\")</code></td><td><code>" + esc(field(item, "extension_module")) +
                      "</code></td><td>" + decision + "</td></tr>");
    }
    out.emplace_back("</tbody>");
    out.emplace_back("</table>");
    const Record platform = platform_check_of_plan(repair);
    if (platform_check_ran(platform))
        out.push_back("<h2>" + esc(platform_check_headline(platform)) + "</h2>");
    // Asked for apart from the headline: the list appears whenever there are lines, and an empty
    // one leaves no bare list tags behind.
    const std::vector<std::string> failures = platform_check_lines(platform);
    if (!failures.empty()) {
        out.emplace_back("<ul>");
        for (const std::string& line : failures)
            out.push_back("<li><code>" + esc(line) + "</code></li>");
        out.emplace_back("</ul>");
    }
    out.emplace_back("</body>");
    out.emplace_back("</html>");
    return join(out, "\n");
}

// Changes the caller's record by replacing its summary. It takes no folder lock of its own;
// write_repair_reports calls it while holding one.
Record write_repair_only(Record& repair, const fs::path& out_dir) {
    if (!repair.is_object()) throw KorvaneError("План исправлений должен быть объектом JSON.");
    fs::create_directories(out_dir);
    // Must come before the rendering, since both reports read the counts from the record. Call
    // items are not counted and an item without a status counts as MANUAL_REQUIRED: two AUTO_FIXED
    // items, one call item and one item without a status give AUTO_FIXED 2, MANUAL_REQUIRED 1 and
    // TOTAL_FINDINGS 3.
    repair["summary"] = repair_summary(rec::list(repair, "items"));

    const fs::path json_path = out_dir / output_names::kRepairPlanJson;
    const fs::path txt_path = out_dir / output_names::kRepairPlanTxt;
    const fs::path html_path = out_dir / output_names::kRepairPlanHtml;
    // The JSON last: a reader takes it as the sign that the run's files are complete.
    write_text_file(txt_path, repair_report_txt(repair));
    write_text_file(html_path, repair_report_html(repair));
    // A run stopped here has new text and HTML reports but has not written its JSON yet.
    interruption_point("plan-texts-written");
    write_json_file(json_path, repair);

    Record paths = Record::object();
    paths["repair_json"] = path_text(json_path);
    paths["repair_txt"] = path_text(txt_path);
    paths["repair_html"] = path_text(html_path);
    // Taken from the plan and not built from the output folder, so it is empty text when the plan
    // does not name its copy.
    paths["fixed_extension"] = field(repair, "fixed_extension");
    return paths;
}

Record write_repair_reports(Record& bundle, const fs::path& out_dir) {
    // Checked before the disk is touched: an incomplete bundle creates no folder and leaves the
    // existing reports as they are.
    if (!bundle.is_object() || !rec::member(bundle, "audit").is_object() ||
        !rec::member(bundle, "repair").is_object())
        throw KorvaneError(
            "Нет данных для отчётов об исправлениях: в результате подготовки "
            "отсутствует отчёт аудита или план исправлений.");

    std::error_code ec;
    fs::create_directories(out_dir, ec);
    // Held until the function returns, so it covers the plan files written by write_repair_only as
    // well. The lock of prepare_repairs ended with that call, which is why a new one is taken
    // here.
    const platform::FolderLock lock(out_dir);
    // The plan is written last, after the copy's read-me and the validation.
    Record paths = write_reports(bundle["audit"], out_dir);
    Record& repair = bundle["repair"];

    // The copy's folder is looked for in the bundle, then in the plan, and only then assumed under
    // its usual name in the output folder.
    std::string copy = field(bundle, "fixed_extension");
    if (copy.empty()) copy = field(repair, "fixed_extension");
    const fs::path copy_dir =
        copy.empty() ? out_dir / output_names::kFixedExtensionDir : path_from_text(copy);
    // In a bundle from prepare_repairs the validation has already been computed at this point, so
    // it describes the copy without this read-me.
    write_text_file(copy_dir / output_names::kAutofixReadme, autofix_readme_text());

    const Record& validation = rec::member(bundle, "validation");
    if (validation.is_object()) {
        const Record validation_paths = write_validation(out_dir, validation);
        for (const auto& [role, path] : validation_paths.items())
            paths[role] = path;
    }
    interruption_point("before-plan");

    // Also refreshes the summary inside the bundle, because the plan is passed by reference.
    const Record plan_paths = write_repair_only(repair, out_dir);
    Record ordered = Record::object();
    // Adds the known roles in a fixed order, audit before plan, and skips those that neither map
    // has. Where both maps hold a role, the path from the first one wins.
    for (const char* role :
         {"json", "txt", "html", "adaptation_json", "adaptation_txt", "adaptation_html",
          "repair_json", "repair_txt", "repair_html", "fixed_extension"}) {
        if (paths.contains(role))
            ordered[role] = paths[role];
        else if (plan_paths.contains(role))
            ordered[role] = plan_paths[role];
    }
    // Roles outside the fixed list, such as those of the validation files, follow after it; the
    // test keeps a role that is already placed from being set again.
    for (const auto& [role, path] : paths.items())
        if (!ordered.contains(role)) ordered[role] = path;
    // The run's patch, written with the copy by the preparation.
    const fs::path patch = out_dir / output_names::kFixedExtensionPatch;
    // symlink_status looks at the entry itself, so a link under the patch's name is not reported.
    // The patch may be absent, as extension_patch gives nothing when a module cannot be read; the
    // role is then left out.
    if (fs::is_regular_file(fs::symlink_status(patch, ec)))
        ordered["repair_patch"] = path_text(patch);
    return ordered;
}

// On return the plan is an object whose "items" is a list of objects. Indexes and the other fields
// are not checked here, so a reader that depends on indexes calls check_item_indexes as well.
Record load_repair_plan(const fs::path& out_dir) {
    const fs::path path = out_dir / output_names::kRepairPlanJson;
    std::error_code ec;
    // With an error code, exists() answers false on failure too, so a path that cannot be queried
    // is also reported as not found.
    if (!fs::exists(path, ec)) throw KorvaneError("Не найден repair-plan.json: " + path_text(path));

    // A plan of tens of thousands of items stays far below its limit.
    std::string bytes;
    try {
        bytes = platform::read_bounded_file(path, kPlanReadLimit);
    } catch (const FileLimitError&) {
        // Passed on unchanged and caught ahead of the general handler, which would otherwise
        // reword the exceeded limit as a plain read failure.
        throw;
    } catch (const std::exception& e) {
        throw KorvaneError("Не удалось прочитать repair-plan.json: " + path_text(path) + ": " +
                           e.what());
    }
    // A plan saved by a text editor may start with a byte-order mark.
    std::string_view text = bytes;
    // Only the view moves past the three bytes of the mark; it still points into `bytes`, which
    // therefore has to outlive the parsing.
    if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);

    Record plan;
    try {
        plan = parse_json(text, true);
    } catch (const std::exception& e) {
        throw KorvaneError("Файл repair-plan.json повреждён (некорректный JSON): " +
                           path_text(path) + ": " + e.what());
    }

    if (!plan.is_object()) bad_shape(path, "ожидается объект JSON");
    const Record& items = rec::member(plan, "items");
    if (!items.is_array()) bad_shape(path, "поле items должно быть списком");
    // The message counts items from 1, so a bad items[0] is reported as №1.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!items[i].is_object())
            bad_shape(path, "элемент items №" + std::to_string(i + 1) + " должен быть объектом");
    return plan;
}

std::string bad_item_index_message(std::size_t position) {
    return "Файл repair-plan.json повреждён: у элемента №" + std::to_string(position) +
           " поле index не является целым числом.";
}

void check_item_indexes(const Record& plan) {
    std::size_t position = 0;
    for (const Record& item : rec::list(plan, "items")) {
        ++position;
        const Record& index = rec::member(item, "index");
        // A missing or null index is allowed. For the indexes 1, null and "x" the second item
        // passes and the error names №3.
        if (!index.is_null() && !whole_number(index))
            throw KorvaneError(bad_item_index_message(position));
    }
}

PlanItem find_plan_item(const fs::path& out_dir, long long item_index) {
    PlanItem found;
    found.plan = load_repair_plan(out_dir);
    check_item_indexes(found.plan);
    // load_repair_plan has made sure that this list exists, so the lookup by key adds nothing to
    // the plan.
    const Record& items = found.plan["items"];
    // The loop ends at the first match, so duplicates resolve to the earliest item: indexes 3, 7,
    // 7 and a request for 7 give position 1, counted from 0. Without a match the position stays
    // empty, and the caller must test it before using PlanItem::item(), which dereferences it.
    for (std::size_t pos = 0; pos < items.size() && !found.position; ++pos) {
        // An item without an index yields no value and is skipped; it cannot be found by any
        // number.
        const auto value = whole_number(rec::member(items[pos], "index"));
        if (value && *value == item_index) found.position = pos;
    }
    return found;
}

}  // namespace korvane
