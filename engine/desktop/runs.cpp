/*
 * Connects the main window's entries to the audit and repair engine and turns the results into
 * text for its journal and boxes. Source entries are trimmed and checked, questions about doubtful
 * input are worked out, and then an analysis or a repair runs on the given paths. Both kinds of
 * run have a batch branch, where audit_batch receives the output folder, and a single branch,
 * where the reports are written by a separate call whose returned paths go into the result text.
 * Checks and questions turn standard exceptions into text or into no answer, while the runs let
 * them through to the caller.
 */
#include "engine/desktop/runs.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/record_fields.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/audit/audit.hpp"
#include "engine/audit/run_context.hpp"
#include "engine/batch/batch.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/plural.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/configuration_info.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/paths.hpp"
#include "engine/dumps/sources.hpp"
#include "engine/repair/acceptance.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/reports/reports.hpp"

namespace fs = std::filesystem;

namespace korvane::desktop {

namespace {

// A missing or malformed list counts as zero entries, so the result text can still be written.
long long batch_entries(const Record& batch) {
    const Record& list = rec::member(batch, "extensions");
    return list.is_array() ? static_cast<long long>(list.size()) : 0;
}

std::string batch_html(const Record& batch) {
    return rec::text(rec::member(batch, "paths"), "html");
}

// The source an entry names: its text trimmed, as a path, normalised.
fs::path source_path(std::string_view text) {
    return normalize_source_path(platform::user_path(trim(text)));
}

std::string folder_name(const fs::path& root) {
    fs::path p = root;
    // A path ending in a separator has no file name, so "dumps/ext/" is first reduced to
    // "dumps/ext" and yields "ext".
    if (!p.has_filename()) p = p.parent_path();
    return path_text(p.filename());
}

}  // namespace

std::string normalize_source(std::string_view text) {
    return path_text(source_path(text));
}

std::string normalize_output(std::string_view text) {
    // The expansion comes before fs::absolute, which would put a text that is still relative under
    // the current folder.
    fs::path p = expand_user(platform::user_path(trim(text)));
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    // If no absolute path can be formed, the expanded one is returned, so the entry is not lost
    // and nothing is thrown.
    return path_text(ec ? p : abs);
}

std::string default_output_folder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // When the current folder can't be read, the result is the relative path "korvane-output".
    return path_text((ec ? fs::path() : cwd) / "korvane-output");
}

int default_reader_threads(unsigned processor_count) {
    // A processor count of 0 is the usual sign that the number is unknown, and 4 is assumed for
    // it. The clamp then turns 1 into 2 and 16 into 8.
    long long cpus = processor_count == 0 ? 4 : processor_count;
    return static_cast<int>(std::clamp<long long>(cpus, 2, 8));
}

std::optional<int> parse_reader_threads(std::string_view text) {
    std::string_view t = trim(text);
    // One leading plus is accepted, so "+8" gives 8; in "++8" the second one fails the digit test
    // below.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    // The length limit keeps the value at 999 or less, so the sum in the loop can't overflow an
    // int. It counts leading zeros too: "008" is read as 8, but "0008" is refused.
    if (t.empty() || t.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // The accepted range is wider than the default's 2 to 8, so a user may choose a single thread
    // or up to 16.
    if (value < 1 || value > 16) return std::nullopt;
    return value;
}

std::string source_markers(const Record& inspection) {
    std::vector<std::string> markers;
    if (rec::is_true(inspection, "config_dump_info")) markers.emplace_back("ConfigDumpInfo.xml");
    if (rec::is_true(inspection, "configuration_xml")) markers.emplace_back("Configuration.xml");
    return markers.empty() ? "главный XML не найден" : join(markers, ", ");
}

SourceCheck check_source(const std::string& label, const fs::path& source) {
    // Validation and inspection report a bad dump by throwing. The exception becomes a failed
    // check with its message in the line, which lets the caller go on to the next source.
    try {
        const Record info = inspect_source(validate_dump_source(source, label));
        return {true, label + ": OK — XML: " + std::to_string(rec::integer(info, "xml_count", 0)) +
                          ", BSL: " + std::to_string(rec::integer(info, "bsl_count", 0)) + "; " +
                          source_markers(info) + "\n"};
    } catch (const std::exception& e) {
        return {false, label + ": ОШИБКА — " + e.what() + "\n"};
    }
}

std::string batch_found_line(const std::vector<fs::path>& roots) {
    std::vector<std::string> names;
    // Names at most eight roots while the count covers all of them: ten roots give "10", eight
    // names and then "...".
    for (std::size_t i = 0; i < roots.size() && i < 8; ++i)
        names.push_back(folder_name(roots[i]));
    std::string line =
        "Пакет: найдено расширений: " + std::to_string(roots.size()) + " — " + join(names, ", ");
    if (roots.size() > 8) line += "...";
    return line + "\n";
}

bool check_inputs(const SourceTexts& texts, bool batch,
                  const std::function<void(const std::string&)>& log) {
    // A failure is remembered instead of returned at once, so the journal shows the state of both
    // configurations and of the extension in one pass.
    bool ok = true;
    // The pairs point at the strings inside texts, so nothing is copied and texts must outlive the
    // loop.
    const std::pair<const char*, const std::string*> typical[] = {{kLabelBefore, &texts.before},
                                                                  {kLabelAfter, &texts.after}};
    for (const auto& [label, text] : typical) {
        if (is_blank(*text)) {
            log(std::string(label) + ": НЕ ВЫБРАНО\n");
            ok = false;
            continue;
        }
        SourceCheck check = check_source(label, source_path(*text));
        log(check.line);
        ok = ok && check.ok;
    }
    if (is_blank(texts.extension)) {
        log(std::string(kLabelExtension) + ": НЕ ВЫБРАНО\n");
        // Nothing is left to check without an extension entry, and the lines for the two
        // configurations are already logged.
        return false;
    }
    // In a batch the entry is a folder of several dumps, so the roots found under it are what
    // counts; check_source is not applied to the folder or to the single roots.
    if (batch) {
        std::vector<fs::path> roots;
        try {
            roots = discover_extension_roots(source_path(texts.extension));
        } catch (const std::exception& e) {
            log(std::string("Пакет: ОШИБКА — ") + e.what() + "\n");
            return false;
        }
        if (roots.empty()) {
            log("Пакет: не найдено отдельных XML/BSL-выгрузок расширений.\n");
            return false;
        }
        log(batch_found_line(roots));
        // Finding roots is not enough: a failed check of either configuration above still makes
        // the result false.
        return ok;
    }
    SourceCheck check = check_source(kLabelExtension, source_path(texts.extension));
    log(check.line);
    return ok && check.ok;
}

std::string inputs_box_text(bool ok, bool batch) {
    if (!ok) return "Есть неподходящие выгрузки. Смотрите журнал.";
    return batch ? "Конфигурации готовы, пакет расширений найден." : "Входные данные готовы.";
}

std::optional<std::string> not_extension_question(const SourceTexts& texts, bool batch) {
    // A batch entry is a folder of extensions and has no single configuration to ask about.
    if (batch || is_blank(texts.extension)) return std::nullopt;
    try {
        const Record info = read_configuration_info(source_path(texts.extension));
        // Only a value equal to false leads to the question, so a dump that does not say what it
        // is passes without one.
        if (rec::boolean(info, "is_extension") != false) return std::nullopt;
        std::string name = rec::text(info, "name");
        // A configuration without a name is shown by the last part of its folder instead, so the
        // brackets in the question are not left empty.
        if (name.empty()) name = folder_name(path_from_text(rec::text(info, "folder")));
        return std::string(kLabelExtension) + ": это не расширение (" + name + "). Продолжить?";
    } catch (const std::exception&) {
        return std::nullopt;  // the dump check says what is wrong with the entry
    }
}

std::optional<std::string> swapped_versions_question(const SourceTexts& texts) {
    // The comparison needs both configurations; with one of them blank there is nothing to swap.
    if (is_blank(texts.before) || is_blank(texts.after)) return std::nullopt;
    try {
        const auto warning =
            swapped_versions_warning(read_configuration_info(source_path(texts.before)),
                                     read_configuration_info(source_path(texts.after)));
        if (!warning) return std::nullopt;
        return *warning + " Продолжить?";
    } catch (const std::exception&) {
        // A dump that can't be read gives no question here; check_inputs reports such an entry in
        // the journal.
        return std::nullopt;
    }
}

std::string run_heading(bool repair, bool batch, int workers) {
    // The three word forms are the Russian plurals, as in 1 поток, 2 потока, 5 потоков.
    return std::string("=== ") + (repair ? "АНАЛИЗ + ИСПРАВЛЕНИЕ " : "АНАЛИЗ ") + kVersion + " / " +
           (batch ? "ПАКЕТ" : "ОДНО РАСШИРЕНИЕ") + " / " +
           count_text(workers, "поток", "потока", "потоков") + " ===";
}

std::string analysis_result_text(const Record& report, const Record& paths) {
    // The counts are read with a default of 0, so a key absent from a summary prints as zero and
    // the layout of the text stays the same.
    const Record& plan = rec::member(rec::member(report, "adaptation_plan"), "summary");
    const Record& signatures = rec::member(report, "signature_summary");
    std::string plan_path = rec::text(paths, "adaptation_html");
    // Without a separate adaptation page the line points to the main HTML report.
    if (plan_path.empty()) plan_path = rec::text(paths, "html");
    return "ТРЕБУЮТ ИСПРАВЛЕНИЯ: " + std::to_string(rec::integer(plan, "must_fix", 0)) + "\n" +
           "НУЖНО ПРОВЕРИТЬ: " + std::to_string(rec::integer(plan, "review", 0)) + "\n" +
           "НУЖНО УТОЧНИТЬ: " + std::to_string(rec::integer(plan, "clarify", 0)) + "\n" +
           "БЕЗ ИЗМЕНЕНИЙ: " + std::to_string(rec::integer(plan, "ok", 0)) + "\n" +
           "Изменённых сигнатур: " + std::to_string(rec::integer(signatures, "changed_hooks", 0)) +
           "\n" + "Подсказок переименования: " +
           std::to_string(rec::integer(signatures, "rename_hints", 0)) + "\n" +
           "План адаптации: " + plan_path + "\n";
}

std::string batch_analysis_result_text(const Record& batch) {
    return "Пакетный анализ завершён. Расширений: " + std::to_string(batch_entries(batch)) +
           "\nHTML: " + batch_html(batch) + "\n";
}

std::string repair_result_text(const Record& bundle, const Record& paths) {
    const Record& summary = rec::member(rec::member(bundle, "repair"), "summary");
    const Record& validation = rec::member(bundle, "validation");
    const bool valid = rec::is_true(validation, "ok");
    std::string text;
    // Each status is both the key in the summary and the label in the text, so renaming one here
    // would make its count read as 0. The list also fixes the order of the lines.
    for (const char* status : {"AUTO_FIXED", "PROPOSAL_READY", "MANUAL_REQUIRED", "REVIEW_ONLY"})
        text +=
            std::string(status) + ": " + std::to_string(rec::integer(summary, status, 0)) + "\n";
    text += std::string("Контроль fixed-extension: ") + (valid ? "OK" : "ERROR") + "\n";
    text += "Исправленная копия: " + rec::text(paths, "fixed_extension") + "\n";
    // The patch line is left out when the paths name no patch, while the line for the fixed copy
    // is always written.
    if (!rec::text(paths, "repair_patch").empty())
        text += "Патч исправлений для ревью: " + rec::text(paths, "repair_patch") + "\n";
    return text;
}

std::string batch_repair_result_text(const Record& batch) {
    long long bad = 0;
    const Record& list = rec::member(batch, "extensions");
    if (list.is_array())
        for (const Record& entry : list)
            if (rec::member(entry, "validation_ok") == false) ++bad;
    return "Пакетный ремонт завершён. Расширений: " + std::to_string(batch_entries(batch)) +
           "\nС ошибками контроля fixed-extension: " + std::to_string(bad) +
           "\nИтог: " + batch_html(batch) + "\n";
}

// The three records are separate because a repair keeps these facts in different parts of its
// bundle; an analysis passes its one report for the first two and leaves out the validation.
std::string console_notes_text(const Record& warned, const Record& report,
                               const Record& validation) {
    std::string text;
    const std::string warning = adopted_warning_line(warned);
    if (!warning.empty()) text += warning + "\n";
    // The key is tested before it is read, since indexing a constant record can't add a missing
    // one. Without a platform check the headline is skipped.
    if (validation.is_object() && validation.contains("platform_check"))
        text += platform_check_headline(validation["platform_check"]) + "\n";
    text += "CALL_FINDINGS=" + std::to_string(rec::list(report, "call_findings").size()) + "\n";
    return text;
}

std::string input_warnings_text(const RunInputs& in) {
    // The warnings are advice only: if the folder search or the reading fails, the result is an
    // empty text and the caller is not stopped.
    try {
        std::vector<std::filesystem::path> extensions;
        // Both branches produce a list, so the warnings are worked out the same way for one
        // extension and for a folder of them.
        if (in.batch)
            extensions = discover_extension_roots(platform::user_path(in.extension));
        else
            extensions = {platform::user_path(in.extension)};
        std::string text;
        for (const std::string& line : input_warning_lines(
                 platform::user_path(in.before), platform::user_path(in.after), extensions))
            text += line + "\n";
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

// Compares the output folder with all three sources. The third label depends on the mode, so the
// message uses the wording that fits a folder of extensions or a single one.
std::optional<std::string> run_refusal(const RunInputs& in) {
    return output_overlap(
        platform::user_path(in.out),
        {{kLabelBefore, platform::user_path(in.before)},
         {kLabelAfter, platform::user_path(in.after)},
         {in.batch ? kLabelExtensionsFolder : kLabelExtension, platform::user_path(in.extension)}});
}

std::string run_analysis(const RunInputs& in, const ProgressCallback& progress) {
    // Has to come before the audit, so that a refused output folder stops the run before any
    // report is written.
    if (auto refusal = run_refusal(in)) throw KorvaneError(*refusal);
    if (in.batch) {
        // Must outlive audit_batch, which gets its address; it ends with this branch, so the next
        // run starts with an empty one.
        IndexMemo run_indexes;  // this run's, shared by its extensions
        // The false before the index pointer is what sets this call apart from the one in
        // run_repair, which passes true.
        Record batch = audit_batch(platform::user_path(in.before), platform::user_path(in.after),
                                   platform::user_path(in.extension), platform::user_path(in.out),
                                   in.checker, progress, in.workers, false, &run_indexes);
        return batch_analysis_result_text(batch);
    }
    Record report = audit(platform::user_path(in.before), platform::user_path(in.after),
                          platform::user_path(in.extension), in.checker, progress, in.workers);
    // The audit itself is not given the output folder; this call gets it and returns the paths
    // that the result text shows.
    Record paths = write_reports(report, platform::user_path(in.out));
    // The report is passed twice because it holds both the adopted warning data and the call
    // findings.
    return analysis_result_text(report, paths) + console_notes_text(report, report);
}

std::string run_repair(const RunInputs& in, const ProgressCallback& progress) {
    // This run's path indexes, shared by its analysis passes and extensions;
    // the window's own source checks never see them.
    IndexMemo run_indexes;
    if (in.batch) {
        Record batch = audit_batch(platform::user_path(in.before), platform::user_path(in.after),
                                   platform::user_path(in.extension), platform::user_path(in.out),
                                   in.checker, progress, in.workers, true, &run_indexes);
        return batch_repair_result_text(batch);
    }
    Record bundle = prepare_repairs(platform::user_path(in.before), platform::user_path(in.after),
                                    platform::user_path(in.extension), platform::user_path(in.out),
                                    in.checker, progress, in.workers, &run_indexes);
    // Comes after the repairs because it works on their bundle, and before the text, which needs
    // the paths of the fixed copy and the patch.
    Record paths = write_repair_reports(bundle, platform::user_path(in.out));
    return repair_result_text(bundle, paths) +
           console_notes_text(rec::member(bundle, "repair"), rec::member(bundle, "audit"),
                              rec::member(bundle, "validation"));
}

StartValues parse_start_args(const std::vector<std::string>& args) {
    // Pairs each option with the field it fills. The pointers lead into v, so v has to stay in
    // place while the loop runs.
    StartValues v;
    const std::pair<const char*, std::string*> options[] = {{"--before", &v.before},
                                                            {"--after", &v.after},
                                                            {"--extension", &v.extension},
                                                            {"--out", &v.out}};
    // Unknown arguments are passed over, and an option given twice keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        for (const auto& [name, target] : options) {
            const std::string_view arg = args[i];
            // Takes the next argument as the value and steps over it, so it is not read as an
            // option itself: "--before --after" sets before to "--after". An option at the very
            // end has no value and is ignored.
            if (arg == name && i + 1 < args.size()) {
                *target = args[++i];
                break;
            }
            // The size test guards the index that follows it, and the "=" test keeps "--output"
            // from matching "--out". "--out=x" gives "x" and "--out=" gives an empty value.
            if (arg.starts_with(name) && arg.size() > std::strlen(name) &&
                arg[std::strlen(name)] == '=') {
                *target = std::string(arg.substr(std::strlen(name) + 1));
                break;
            }
        }
    }
    return v;
}

int progress_percent(long long current, long long total) {
    // Avoids a division by zero and shows 0 percent while the total is not known.
    if (total <= 0) return 0;
    // In the default rounding mode halves go to the even number: 1 of 8 is 12.5 and shows as 12, 3
    // of 8 is 37.5 and shows as 38.
    const double value =
        std::nearbyint(static_cast<double>(current) * 100.0 / static_cast<double>(total));
    // The clamp comes before the cast, so a count beyond the total, such as 5 of 4, shows 100 and
    // a negative one shows 0.
    return static_cast<int>(std::clamp(value, 0.0, 100.0));
}

}  // namespace korvane::desktop
