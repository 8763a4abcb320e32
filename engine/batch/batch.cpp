/*
 * Runs the audit or the repair preparation for the extension dumps found directly inside one
 * folder, against a single pair of BEFORE and AFTER dumps, and sums the results up. The flow is
 * discovery, then the choice of an output folder for each dump, then one analysis after another,
 * then the summary. Each analysis adds an entry to one batch record, and the JSON, text and HTML
 * summaries are all rendered from that record. Discovery fixes the order of the dumps, and the
 * output folders are matched to them by position, so the two lists must stay parallel.
 */
#include "engine/batch/batch.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/audit/audit.hpp"
#include "engine/core/bidi.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/platform.hpp"
#include "engine/repair/file_tree.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/reports/reports.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

constexpr std::size_t kBatchNameLimit = 80;
constexpr const char* kSummaryJson = "batch-summary.json";
constexpr const char* kSummaryTxt = "batch-summary.txt";
constexpr const char* kSummaryHtml = "batch-summary.html";
// The order is that of the counts in the text summary and of the cells in an HTML row. The HTML
// header spells the same five names out by hand, so a change here has to be made there too.
constexpr const char* kSeverities[] = {"CRITICAL", "HIGH", "REVIEW", "WARNING", "OK"};

// A dump folder holds "ConfigDumpInfo.xml" or "Configuration.xml" directly and
// somewhere below it a .bsl and a .xml entry.
bool is_extension_dump(const fs::path& folder) {
    // An exception during the walks or the name conversion makes the folder count as no dump, so
    // one unreadable folder does not end the discovery for its neighbours.
    try {
        bool marker = false;
        std::error_code ec;
        // The marker is looked for at the top level before any walk below, so ordinary folders are
        // dismissed cheaply. Names are compared in lower case, and a folder that merely bears the
        // marker's name does not count. The type check has its own error code: a failure there
        // skips that entry instead of ending the loop.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            std::string name = to_lower(path_text(it->path().filename()));
            if ((name == "configdumpinfo.xml" || name == "configuration.xml") &&
                it->is_regular_file(type_ec)) {
                marker = true;
                break;
            }
        }
        if (!marker) return false;
        bool has_bsl = false, has_xml = false;
        dumps_platform::walk_tree(folder, [&](const dumps_platform::WalkEntry& e) {
            has_bsl = has_bsl || ends_with_ci(e.name, ".bsl");
            return !has_bsl;
        });
        if (!has_bsl) return false;
        dumps_platform::walk_tree(folder, [&](const dumps_platform::WalkEntry& e) {
            has_xml = has_xml || ends_with_ci(e.name, ".xml");
            return !has_xml;
        });
        return has_xml;
    } catch (const std::exception&) {
        return false;
    }
}

// The output sub-folder of every extension: its safe name, with "_2", "_3", ...
// when the name is taken already (letter case ignored), and never a folder that
// is or holds one of the source dumps. An output folder that is, lies inside or
// holds a source dump or the folder of extensions is refused, since the reports,
// copies and backups written there would change that dump.
std::vector<fs::path> batch_output_folders(const std::vector<fs::path>& roots, const fs::path& out,
                                           const fs::path& old_root, const fs::path& new_root,
                                           const fs::path& extensions_root) {
    // The whole output folder is checked against each source before a single name is chosen. The
    // sub-folder test further down looks at one candidate at a time and does not replace this
    // check.
    std::vector<SourceRoot> apart{{kLabelBefore, old_root},
                                  {kLabelAfter, new_root},
                                  {kLabelExtensionsFolder, extensions_root}};
    for (const auto& root : roots)
        apart.push_back({kLabelExtension, root});
    check_output_apart(out, apart);
    // The sources for the sub-folder test are the found dumps plus BEFORE and AFTER. They and the
    // candidates all pass through comparable_path, so that both sides of the comparison have the
    // same form.
    std::vector<fs::path> shown = roots;
    shown.push_back(normalize_source_path(old_root));
    shown.push_back(normalize_source_path(new_root));
    std::vector<fs::path> sources;
    for (const auto& source : shown)
        sources.push_back(comparable_path(source));

    // The summary files lie beside the sub-folders, so their names are taken from the start. An
    // extension whose safe name is "batch-summary.json" gets the folder "batch-summary.json_2";
    // otherwise a folder would stand where the file has to be written.
    std::set<std::string> used{to_lower(kSummaryJson), to_lower(kSummaryTxt),
                               to_lower(kSummaryHtml)};
    auto usable = [&](const std::string& name) {
        if (used.count(to_lower(name))) return false;
        const fs::path candidate = comparable_path(out / path_from_text(name));
        // The direction matters: a candidate is refused when a source equals it or lies inside it.
        return std::none_of(sources.begin(), sources.end(),
                            [&](const fs::path& s) { return same_or_inside(s, candidate); });
    };
    std::vector<fs::path> folders;
    for (const auto& root : roots) {
        const std::string base = safe_batch_name(root);
        std::string name = base;
        // Three dumps with the safe name "Ext" get "Ext", "Ext_2" and "Ext_3". The suffix is added
        // to the name already shortened by safe_batch_name, and each attempt starts from the base
        // again, so suffixes do not pile up.
        for (int n = 2; !usable(name); ++n)
            name = base + "_" + std::to_string(n);
        // Stored in lower case because the test looks names up that way. On a file system that
        // ignores letter case, "Ext" and "EXT" would be one folder, and the second report would
        // overwrite the first.
        used.insert(to_lower(name));
        folders.push_back(out / path_from_text(name));
    }
    return folders;
}

// Gives a string without quotes and null as nothing, so an absent value leaves a gap in a summary
// line; other values appear as JSON text.
std::string text_of(const Record& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return dump_json(value, -1);
}

// Writes one line of counts per extension, such as "Ext: CRITICAL=1 HIGH=0 REVIEW=2 WARNING=0
// OK=5". A severity absent from the summary is shown as 0, so each line has the same five fields.
std::string batch_summary_txt(const Record& batch) {
    const Record& extensions = rec::list(batch, "extensions");
    std::vector<std::string> lines{"Korvane — пакетный запуск", std::string("Версия: ") + kVersion,
                                   "Расширений: " + std::to_string(extensions.size()), ""};
    for (const auto& entry : extensions) {
        const Record summary = rec::member_or(entry, "summary", Record::object());
        std::string line = text_of(rec::member_or(entry, "name", nullptr)) + ":";
        for (const char* key : kSeverities)
            line += std::string(" ") + key + "=" + std::to_string(rec::integer(summary, key, 0));
        lines.push_back(std::move(line));
    }
    // Folder names may differ only in characters that the output names drop, so
    // every extension's folder is paired with its output folder.
    if (!extensions.empty()) {
        lines.push_back("");
        lines.push_back("Папки расширений и результатов:");
        for (const auto& entry : extensions) {
            lines.push_back(text_of(rec::member_or(entry, "name", nullptr)) + ": " +
                            text_of(rec::member_or(entry, "path", nullptr)) + " -> " +
                            text_of(rec::member_or(entry, "output", nullptr)));
        }
    }
    // Folder names can carry bidirectional control characters that reorder a line on screen.
    // Applying this to the joined text covers names and paths alike.
    return show_bidi_controls(join(lines, "\n"));
}

// Cells must follow the header row: name, the five counts, output folder, extension folder. Texts
// taken from the record go through html_escape, since a folder name may contain "&"; the counts
// are plain numbers and need none.
std::string batch_summary_html(const Record& batch) {
    std::vector<std::string> out{
        "<!doctype html>",
        "<html><head><meta charset=\"utf-8\"><title>Korvane batch</title>",
        "<style>body{font-family:\"Segoe UI\",Arial;margin:24px}table{border-collapse:collapse}"
        "td,th{border:1px solid #ccc;padding:6px 10px}th{background:#eee}</style>",
        "</head><body><h1>Korvane — пакетный запуск</h1>",
        "<table>",
        "<tr><th>Расширение</th><th>CRITICAL</th><th>HIGH</th><th>REVIEW</th><th>WARNING</th>"
        "<th>OK</th><th>Результат</th><th>Папка расширения</th></tr>"};
    for (const auto& entry : rec::list(batch, "extensions")) {
        const Record summary = rec::member_or(entry, "summary", Record::object());
        std::string row =
            "<tr><td>" + html_escape(text_of(rec::member_or(entry, "name", nullptr))) + "</td>";
        for (const char* key : kSeverities)
            row += "<td>" + std::to_string(rec::integer(summary, key, 0)) + "</td>";
        row += "<td>" + html_escape(text_of(rec::member_or(entry, "output", nullptr))) + "</td>";
        row += "<td>" + html_escape(text_of(rec::member_or(entry, "path", nullptr))) + "</td></tr>";
        out.push_back(std::move(row));
    }
    out.push_back("</table>");
    return join(out, "\n");
}

}  // namespace

// A path that cannot be normalized, or that is not a directory, gives an empty list instead of an
// exception. audit_batch turns the empty list into its own error.
std::vector<fs::path> discover_extension_roots(const fs::path& parent) {
    std::vector<fs::path> roots;
    fs::path dir;
    try {
        dir = normalize_source_path(parent);
    } catch (const std::exception&) {
        return roots;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return roots;
    std::vector<std::pair<std::string, fs::path>> folders;
    // An error while listing ends the loop, and the folders collected up to then are still
    // examined.
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        folders.emplace_back(path_text(it->path().filename()), it->path());
    }
    // By lower-cased name; names equal but for letter case keep byte order.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        // Directory order is unspecified, so the second comparison is needed for a repeatable
        // result: "Ext" comes before "ext" on each run. The "_2" and "_3" suffixes depend on this
        // order.
        const std::string la = to_lower(a.first), lb = to_lower(b.first);
        return la != lb ? la < lb : a.first < b.first;
    });
    // Candidates are the direct sub-folders; the parent itself and deeper folders are not offered
    // as dumps.
    for (const auto& [name, path] : folders)
        if (is_extension_dump(path)) roots.push_back(path);
    return roots;
}

std::string safe_batch_name(const fs::path& folder) {
    // Trailing separators go first, because the filename of a path like "dumps/Ext/" is empty. A
    // name that still ends up empty passes the dots test below and becomes "item" as well.
    std::string safe =
        safe_filename(path_text(strip_trailing_separators(folder).filename()), kBatchNameLimit);
    // "." and ".." would name the output folder itself or its parent.
    if (safe.find_first_not_of('.') == std::string::npos) safe = "item";
    return safe;
}

// Exceptions are not caught here: a failure in one extension ends the batch before the summary is
// written, while reports already written for earlier extensions stay on disk.
Record audit_batch(const fs::path& old_path, const fs::path& new_path,
                   const fs::path& extensions_path, const fs::path& out_path,
                   const std::optional<std::string>& checker_json, const ProgressCallback& progress,
                   std::optional<long long> workers, bool repair, IndexMemo* memo) {
    // Declared outside the loop so that the indexes it holds last for all the extensions. A memo
    // from the caller takes precedence and then outlives this call.
    IndexMemo own_memo;
    IndexMemo* const shared_indexes = memo != nullptr ? memo : &own_memo;
    const std::vector<fs::path> roots = discover_extension_roots(extensions_path);
    if (roots.empty()) {
        throw KorvaneError("В выбранной папке не найдено отдельных XML/BSL-выгрузок расширений.");
    }
    const fs::path& out = out_path;
    // All folders are settled before the first analysis, so a refused output folder costs no work
    // and leaves no partial results.
    const std::vector<fs::path> outputs =
        batch_output_folders(roots, out, old_path, new_path, extensions_path);

    Record batch = Record::object();
    batch["product"] = "Korvane";
    batch["version"] = kVersion;
    batch["mode"] = repair ? "batch-repair" : "batch-audit";
    batch["extensions_parent"] = path_text(extensions_path);
    batch["extensions"] = Record::array();

    const long long n = static_cast<long long>(roots.size());
    for (long long i = 0; i < n; ++i) {
        const fs::path& root = roots[i];
        const std::string name = path_text(root.filename());
        const fs::path& sub = outputs[i];
        // The text counts from 1 but the progress value is the number of extensions finished: the
        // first of three reports "1/3" with value 0 of 3. The call after the loop brings it to 3
        // of 3.
        emit_progress(progress,
                      "Пакет " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + name, i,
                      n);
        Record entry = Record::object();
        entry["name"] = name;
        entry["path"] = path_text(root);
        entry["output"] = path_text(sub);
        if (repair) {
            // The sub-folder is passed to the preparation as well as to the report writer, and
            // both must get the same one. The audit branch hands it to the report writer alone.
            Record bundle = prepare_repairs(old_path, new_path, root, sub, checker_json, progress,
                                            workers, shared_indexes);
            Record paths = write_repair_reports(bundle, sub);
            const Record validation = rec::member_or(bundle, "validation", nullptr);
            entry["summary"] = rec::member_or(rec::member_or(bundle, "audit", nullptr), "summary",
                                              Record::object());
            entry["repair_summary"] = rec::member_or(rec::member_or(bundle, "repair", nullptr),
                                                     "summary", Record::object());
            entry["validation_ok"] = rec::member_or(validation, "ok", nullptr);
            entry["fixed_extension"] = rec::member_or(paths, "fixed_extension", nullptr);
            // The warning is copied when the audit has one, so readers of an entry must test for
            // the key. The load findings fall back to an empty array and can be read without a
            // test.
            const Record& audited = bundle["audit"];
            if (audited.is_object() && audited.contains("adopted_objects_warning"))
                entry["adopted_objects_warning"] = audited["adopted_objects_warning"];
            entry["load_findings"] = rec::member_or(audited, "load_findings", Record::array());
        } else {
            // An audit entry carries the path of its HTML report in place of the repair summary,
            // validation result and fixed extension that a repair entry has.
            Record report =
                audit(old_path, new_path, root, checker_json, progress, workers, shared_indexes);
            Record paths = write_reports(report, sub);
            entry["summary"] = rec::member_or(report, "summary", Record::object());
            entry["html"] = rec::member_or(paths, "html", nullptr);
            if (report.contains("adopted_objects_warning"))
                entry["adopted_objects_warning"] = report["adopted_objects_warning"];
            entry["load_findings"] = rec::member_or(report, "load_findings", Record::array());
        }
        batch["extensions"].push_back(std::move(entry));
    }
    emit_progress(progress, "Пакетный запуск завершён", n, n);
    // The paths are added after the files are written, so the returned record has a `paths` member
    // that the saved JSON lacks.
    batch["paths"] = write_batch_summary(batch, out);
    return batch;
}

Record write_batch_summary(const Record& batch, const fs::path& out_dir) {
    fs::create_directories(out_dir);
    // Works on a copy so the caller's record keeps its paths. Dropping them lets a record returned
    // by audit_batch be written again with the same JSON content.
    Record saved = batch;
    if (saved.is_object()) saved.erase("paths");
    const fs::path json_path = out_dir / kSummaryJson;
    const fs::path txt_path = out_dir / kSummaryTxt;
    const fs::path html_path = out_dir / kSummaryHtml;
    write_json_file(json_path, saved);
    write_text_file(txt_path, batch_summary_txt(saved));
    write_text_file(html_path, batch_summary_html(saved));
    Record paths = Record::object();
    paths["json"] = path_text(json_path);
    paths["txt"] = path_text(txt_path);
    paths["html"] = path_text(html_path);
    return paths;
}

}  // namespace korvane
