/*
 * Compares the repaired copy of an extension with its source and reports the result as a record, a
 * text and two files. The file lists of both folders are taken first; then come the per-module
 * checks on the copy, the search for repaired methods named by the repair items, and the platform
 * check. Findings go two ways: into a check entry with capped details, and as a counted message
 * into errors or warnings. Errors alone turn the result to ERROR, so a check can fail while the
 * result stays OK. The text is rendered from the finished record.
 */
#include "engine/repair/validation.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/record_fields.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/reader.hpp"
#include "engine/core/bidi.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/regex.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/acceptance.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// Caps the listed details, not the counts: with 25 missing files the error message says 25 and the
// check lists the first 20.
constexpr std::size_t kMaxDetails = 20;

// Relative paths ("/"-separated) of every file under `root`, in byte order.
// A folder that cannot be listed, or stops being listable half-way, gives
// what was collected so far.
std::vector<std::string> relative_files(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        // A separate error code for the type query: a failure here skips one entry, while sharing
        // `ec` would end the whole walk.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) {
            // The generic form gives "/" on each platform, and the UTF-8 bytes are copied as they
            // are, so that paths from both folders compare equal as plain strings.
            auto rel = it->path().lexically_relative(root).generic_u8string();
            files.emplace_back(reinterpret_cast<const char*>(rel.data()), rel.size());
        }
        it.increment(ec);
    }
    // Directory iteration has no defined order; sorting keeps the details the same from run to
    // run, including which entries fall under the cap.
    std::sort(files.begin(), files.end());
    return files;
}

bool is_bsl_name(std::string_view rel) {
    // Guards the subtraction below, which would wrap around for a name shorter than four bytes.
    if (rel.size() < 4) return false;
    std::string tail(rel.substr(rel.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".bsl";
}

// A conflict marker is a line of code that begins, after optional white
// space, with seven "<", "=" or ">": the same characters inside a string
// literal (a query text continued with "|=======") or a comment are no marker.
bool has_conflict_marker(std::string_view text) {
    // The reader tells which lines continue a string literal; a raw split into lines could not. A
    // commented marker such as "// =======" is passed over because the line then begins with "//".
    // Only the beginning is compared, so a line of eight "=" counts as well.
    for (const BslLine& line : read_bsl(text).lines) {
        if (line.in_string) continue;
        const std::string_view start = ltrim(line.text);
        for (std::string_view marker : {"<<<<<<<", "=======", ">>>>>>>"})
            if (start.starts_with(marker)) return true;
    }
    return false;
}

// A directive line: optional white space, "#", optional white space and one
// of the insert/delete words, not followed by a word character.
const Regex& directive_line_re() {
    static const Regex re = [] {
        // The lookahead stops a directive word from matching as the beginning of a longer word.
        // The pattern is built once, on the first call, and shared afterwards.
        std::string pattern = "^\\s*#\\s*(" + join(directive_words(), "|") + ")(?!\\w)";
        return Regex(pattern, Regex::IgnoreCase);
    }();
    return re;
}

// Compares totals over the whole module: two opened inserts and one closed give false. The order
// and nesting of the directives play no part.
bool directives_balanced(std::string_view text) {
    const auto& words = directive_words();
    std::vector<std::string> keys;
    for (const auto& word : words)
        keys.push_back(to_lower(word));
    // The slots follow the order of directive_words(), so a change of that order changes which
    // totals are compared at the end.
    std::array<long long, 4> counts{};
    for (std::string_view line : split_lf_views(text)) {
        auto m = directive_line_re().match(line);
        if (!m) continue;
        std::string key = to_lower(m->group(1));
        // The pattern ignores case, so the captured word is lowered before it is compared with the
        // lowered keys; otherwise a directive in another case would match the line but be counted
        // nowhere.
        for (std::size_t i = 0; i < keys.size() && i < counts.size(); ++i)
            if (keys[i] == key) ++counts[i];
    }
    // Order of directive_words(): open insert, close insert, open delete, close delete.
    return counts[0] == counts[1] && counts[2] == counts[3];
}

Record first_details(const std::vector<Record>& entries) {
    Record details = Record::array();
    for (std::size_t i = 0; i < entries.size() && i < kMaxDetails; ++i)
        details.push_back(entries[i]);
    return details;
}

// `ok` depends on the full list of entries, the details on its first kMaxDetails. An empty list is
// a passed check.
Record check_record(const char* name, const std::vector<Record>& entries) {
    Record check = Record::object();
    check["name"] = name;
    check["ok"] = entries.empty();
    check["details"] = first_details(entries);
    return check;
}

// Statuses whose method must be present in the copy. USER_REJECTED belongs here because a rejected
// fix puts the extension's own method text back, so the method is still expected under its name.
bool item_needs_method(const std::string& status) {
    return status == "AUTO_FIXED" || status == "USER_APPLIED" || status == "PROPOSAL_READY" ||
           status == "USER_REJECTED";
}

}  // namespace

Record validate_fixed_extension(const fs::path& source_root, const fs::path& fixed_root,
                                const Record& repair) {
    const std::string fixed_extension = path_text(fixed_root);

    std::error_code ec;
    // Without the copy there is nothing to check, so the record is returned early. It has neither
    // file counts nor `platform_check`, and readers of the record must cope with their absence.
    if (!fs::is_directory(fixed_root, ec)) {
        Record result = Record::object();
        result["ok"] = false;
        result["errors"] = Record::array({"fixed-extension не найден: " + fixed_extension});
        result["warnings"] = Record::array();
        result["checks"] = Record::array();
        return result;
    }

    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    Record checks = Record::array();

    const std::vector<std::string> source_files = relative_files(source_root);
    const std::vector<std::string> fixed_files = relative_files(fixed_root);
    const std::set<std::string> fixed_set(fixed_files.begin(), fixed_files.end());

    // The comparison goes one way: a source file absent from the copy is an error, an extra file
    // in the copy is not reported. Names are compared byte by byte, so "A/Module.bsl" is missing
    // when the copy has "A/module.bsl".
    std::vector<Record> missing;
    for (const auto& rel : source_files)
        if (!fixed_set.count(rel)) missing.emplace_back(rel);
    if (!missing.empty())
        errors.push_back("Потеряно файлов исходного расширения: " + std::to_string(missing.size()));
    checks.push_back(check_record("source_files_preserved", missing));

    std::vector<Record> with_markers;
    std::vector<Record> unbalanced;
    std::vector<Record> boundaries;
    for (const auto& rel : fixed_files) {
        if (!is_bsl_name(rel)) continue;
        const fs::path file = fixed_root / path_from_text(rel);
        std::string text;
        try {
            text = read_text(file);
        } catch (const std::exception& e) {
            // The failure becomes an error and the loop goes on, so one unreadable module does not
            // hide the findings in the others. That module takes no part in the three checks
            // below.
            errors.push_back("Не удалось прочитать " + path_text(file) + ": " + e.what());
            continue;
        }
        if (has_conflict_marker(text)) with_markers.emplace_back(rel);
        if (!directives_balanced(text)) unbalanced.emplace_back(rel);

        // Counts lines that start and end a method without pairing them: three starts and two ends
        // give an entry with both numbers, which helps to see which side is short.
        long long starts = 0;
        long long ends = 0;
        for (const auto& line : split_lines(text)) {
            if (kMethodStartRe().test(line)) ++starts;
            if (kMethodEndRe().test(line)) ++ends;
        }
        if (starts != ends) {
            Record entry = Record::object();
            entry["file"] = rel;
            entry["starts"] = starts;
            entry["ends"] = ends;
            boundaries.push_back(std::move(entry));
        }
    }
    if (!with_markers.empty())
        errors.push_back("Обнаружены маркеры конфликта Git/diff: " +
                         std::to_string(with_markers.size()));
    if (!unbalanced.empty())
        warnings.push_back("Несбалансированные #Вставить/#Удалить: " +
                           std::to_string(unbalanced.size()));
    if (!boundaries.empty())
        warnings.push_back("Число начал/концов процедур не совпадает: " +
                           std::to_string(boundaries.size()));
    checks.push_back(check_record("no_conflict_markers", with_markers));
    checks.push_back(check_record("directives_balanced", unbalanced));
    checks.push_back(check_record("method_boundaries", boundaries));

    std::vector<Record> lost_methods;
    const Record& items = rec::member(repair, "items");
    if (items.is_array()) {
        for (const auto& item : items) {
            if (!item_needs_method(rec::text(item, "status"))) continue;
            const std::string module = rec::text(item, "extension_module");
            const std::string method = rec::text(item, "extension_method");
            // An item that names no module or no method gives nothing to look for, so it is not
            // counted as lost.
            if (module.empty() || method.empty()) continue;
            const fs::path file = fixed_root / path_from_text(module);
            std::error_code file_ec;
            if (!fs::is_regular_file(file, file_ec)) {
                // The suffix separates a missing module file from a module that exists but no
                // longer has the method; both count as lost methods.
                lost_methods.emplace_back(module + "::" + method + " (нет файла)");
                continue;
            }
            if (!parse_methods(read_text(file)).find_name(method))
                lost_methods.emplace_back(module + "::" + method);
        }
    }
    if (!lost_methods.empty())
        errors.push_back("После ремонта не найдены методы: " + std::to_string(lost_methods.size()));
    checks.push_back(check_record("repaired_methods_exist", lost_methods));

    Record result = Record::object();
    // Must stay below the last push into `errors`, since the value is taken here once.
    result["ok"] = errors.empty();
    result["errors"] = Record(errors);
    result["warnings"] = Record(warnings);
    result["checks"] = std::move(checks);
    result["source_file_count"] = source_files.size();
    result["fixed_file_count"] = fixed_files.size();
    // What the platform will say of the &ИзменениеИКонтроль methods in the
    // copy; methods waiting for a decision fail it legitimately, so it never
    // makes the result ERROR.
    result["platform_check"] =
        platform_check_of_items(items, [&](const Record& item) -> std::optional<std::string> {
            // The method text is read from the copy, not from the item, so the platform check
            // judges what is in the folder now. An empty result means that there is no text to
            // check.
            const std::string module = rec::text(item, "extension_module");
            const std::string method = rec::text(item, "extension_method");
            if (module.empty() || method.empty()) return std::nullopt;
            const fs::path file = fixed_root / path_from_text(module);
            try {
                std::error_code file_ec;
                if (!fs::is_regular_file(file, file_ec)) return std::nullopt;
                const MethodMap methods = parse_methods(read_text(file));
                const BslMethod* found = methods.find_name(method);
                if (found == nullptr) return std::nullopt;
                // The text is copied into the returned value before `methods` is destroyed.
                return found->text;
            } catch (const std::exception&) {
                return std::nullopt;  // an unreadable module is reported above
            }
        });
    return result;
}

std::string fixed_validation_txt(const Record& validation) {
    std::vector<std::string> lines;
    lines.emplace_back("Korvane — контроль fixed-extension");
    lines.push_back(std::string("Версия: ") + kVersion);
    const Record& ok = rec::member(validation, "ok");
    // Anything but a boolean true, a missing `ok` included, is shown as ERROR.
    lines.push_back(ok.is_boolean() && ok.get<bool>() ? "Результат: OK" : "Результат: ERROR");
    lines.emplace_back();
    auto add_messages = [&](const char* key, const char* prefix) {
        const Record& list = rec::member(validation, key);
        if (!list.is_array()) return;
        for (const auto& message : list)
            lines.push_back(prefix + (message.is_string() ? message.get<std::string>() : ""));
    };
    add_messages("errors", "ERROR: ");
    add_messages("warnings", "WARNING: ");
    lines.emplace_back();
    const Record& checks = rec::member(validation, "checks");
    if (checks.is_array()) {
        for (const auto& check : checks) {
            const Record& check_ok = rec::member(check, "ok");
            const bool passed = check_ok.is_boolean() && check_ok.get<bool>();
            lines.push_back((passed ? "[OK] " : "[FAIL] ") + rec::text(check, "name"));
        }
    }
    // The record from a missing copy has no platform result, and then this section is left out
    // together with its blank line.
    const Record& platform = rec::member(validation, "platform_check");
    if (platform_check_ran(platform)) {
        lines.emplace_back();
        lines.push_back(platform_check_headline(platform));
        for (const std::string& line : platform_check_lines(platform))
            lines.push_back(line);
    }
    // Applied to the joined text as the last step, so it covers file names and method names that
    // came in through messages as well as the fixed lines.
    return show_bidi_controls(join(lines, "\n"));
}

// Both files come from the same record, so the text and the JSON describe one validation. The
// folder is created when needed, and an existing one is accepted.
Record write_validation(const fs::path& out_dir, const Record& validation) {
    fs::create_directories(out_dir);
    const fs::path json_path = out_dir / output_names::kFixedValidationJson;
    const fs::path txt_path = out_dir / output_names::kFixedValidationTxt;
    write_json_file(json_path, validation);
    write_text_file(txt_path, fixed_validation_txt(validation));
    Record paths = Record::object();
    paths["validation_json"] = path_text(json_path);
    paths["validation_txt"] = path_text(txt_path);
    return paths;
}

}  // namespace korvane
