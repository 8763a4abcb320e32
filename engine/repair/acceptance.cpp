/*
 * Compares an extension method with the typical method line by line, after taking out what the
 * extension's markers add, and reports the first place where they part. line_markers finds the
 * markers from the token stream, compared_lines uses them to filter a body, and
 * check_change_and_control walks the two filtered bodies in step. platform_check_of_items runs
 * that check over repair items and collects the failures in a record. The text functions at the
 * end work from such records alone, so a stored result can be printed without the method texts.
 */
#include "engine/repair/acceptance.hpp"
#include "engine/core/record_fields.hpp"

#include <algorithm>
#include <utility>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/declaration.hpp"
#include "engine/bsl/reader.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/plural.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// None stands both for an ordinary line and, in compared_lines, for the state where no block is
// open.
enum class Marker { None, Insert, EndInsert, Delete, EndDelete };

// The extension marker of each line of a text: a line whose code is one of
// the platform's marker words alone (a comment may follow it). A line inside
// a string literal that goes on over lines holds no marker.
std::vector<Marker> line_markers(std::string_view text) {
    const BslReading reading = read_bsl(text);
    const std::size_t count = reading.lines.size();
    // The first pass counts the tokens of each line other than comments. The second takes a marker
    // only where that count is 1, so "#Вставка // note" is a marker line and "#Вставка А = 1;" is
    // not. The count must be complete before any line is judged, hence two passes.
    std::vector<int> code_tokens(count, 0);
    for (const BslToken& token : reading.tokens) {
        // Token lines are 1-based. The bound is checked before each use of the index, as a token
        // may lie past the last line of the reading.
        const auto at = static_cast<std::size_t>(token.line - 1);
        if (token.kind != BslTokenKind::Comment && at < count) ++code_tokens[at];
    }
    std::vector<Marker> markers(count, Marker::None);
    for (const BslToken& token : reading.tokens) {
        const auto at = static_cast<std::size_t>(token.line - 1);
        if (token.kind != BslTokenKind::Preprocessor || at >= count) continue;
        if (reading.lines[at].in_string || code_tokens[at] != 1) continue;
        // "#" and the word, nothing between or after them.
        if (token.text.size() != 1 + token.word.size()) continue;
        switch (token.directive) {
            case BslDirective::Insertion:
                markers[at] = Marker::Insert;
                break;
            case BslDirective::EndInsertion:
                markers[at] = Marker::EndInsert;
                break;
            case BslDirective::Deletion:
                markers[at] = Marker::Delete;
                break;
            case BslDirective::EndDeletion:
                markers[at] = Marker::EndDelete;
                break;
            default:
                break;
        }
    }
    return markers;
}

// What is left of one body after filtering. When `problem` is set, `lines` may hold only the part
// gathered before it and must not be compared.
struct Compared {
    std::vector<MethodLine> lines;  // the lines that take part, trimmed
    std::string problem;            // a marker problem
    std::optional<MethodLine> problem_line;
};

// Turns a 0-based index into a 1-based MethodLine; `index` must lie inside `lines`.
MethodLine line_at(const std::vector<std::string>& lines, std::size_t index) {
    return {index + 1, lines[index]};
}

// The body lines that the platform compares: blank lines and marker lines
// left out, #Вставка blocks removed when `markers` is set.
// `markers` holds the marker of every line, or is empty when markers are
// compared as ordinary lines.
Compared compared_lines(const std::vector<std::string>& lines, std::size_t first,
                        const std::vector<Marker>& markers) {
    Compared out;
    Marker open = Marker::None;
    // Has a meaning only while `open` is not None: it remembers the opening line for the report on
    // a block that never closes.
    std::size_t open_at = 0;
    const std::size_t last = lines.empty() ? 0 : lines.size() - 1;
    for (std::size_t i = first; i < last; ++i) {
        const Marker marker = i < markers.size() ? markers[i] : Marker::None;
        if (marker == Marker::Insert || marker == Marker::Delete) {
            // An opening marker of either kind is refused while a block of either kind is open, so
            // a deletion inside an insertion counts as nesting too.
            if (open != Marker::None) {
                out.problem = kAcceptanceNestedMarker;
                out.problem_line = line_at(lines, i);
                return out;
            }
            open = marker;
            open_at = i;
            continue;
        }
        if (marker == Marker::EndInsert || marker == Marker::EndDelete) {
            const Marker expected = marker == Marker::EndInsert ? Marker::Insert : Marker::Delete;
            // Catches a closing marker of the wrong kind as well as one with no open block, since
            // `open` is None then and matches neither kind.
            if (open != expected) {
                out.problem = kAcceptanceUnbalancedMarker;
                out.problem_line = line_at(lines, i);
                return out;
            }
            open = Marker::None;
            continue;
        }
        // Only insertions lose their content. Lines of a #Удаление block go on to the comparison,
        // because the typical method still has them. The marker tests have to come first, or the
        // closing marker would be skipped along with the block.
        if (open == Marker::Insert) continue;
        const std::string_view trimmed = trim(lines[i]);
        if (trimmed.empty()) continue;
        // The number is the line's place in the full text, not among the kept lines; original()
        // relies on it to find the untrimmed line.
        out.lines.push_back({i + 1, std::string(trimmed)});
    }
    // The block ran to the end of the body, so there is no faulty closing line to show and the
    // opening one is reported.
    if (open != Marker::None) {
        out.problem = kAcceptanceUnbalancedMarker;
        out.problem_line = line_at(lines, open_at);
    }
    return out;
}

// The original line (not trimmed) for a compared line.
MethodLine original(const std::vector<std::string>& lines, const MethodLine& compared) {
    // `lines` must be the same list that compared_lines was given, as the number points into it.
    return line_at(lines, compared.number - 1);
}

// Leaves `accepted` at its default of false; a side that has no line to show is passed as nullopt.
AcceptanceResult refused(std::string problem, std::optional<MethodLine> extension_line,
                         std::optional<MethodLine> typical_line) {
    AcceptanceResult result;
    result.problem = std::move(problem);
    result.extension_line = std::move(extension_line);
    result.typical_line = std::move(typical_line);
    return result;
}

Record line_number_or_null(const std::optional<MethodLine>& line) {
    return line ? Record(line->number) : Record();
}

Record line_text_or_null(const std::optional<MethodLine>& line) {
    return line ? Record(line->text) : Record();
}

// Takes records because its caller reads them from a stored result. The text was stored as
// written, with its indentation, so it is trimmed here.
std::string quoted_line(const Record& number, const Record& text) {
    return "строка " + scalar_text(number) + " «" + std::string(trim(scalar_text(text))) + "»";
}

}  // namespace

Record AcceptanceResult::to_record() const {
    Record out = Record::object();
    out["accepted"] = accepted;
    // An accepted result gets null here rather than an empty string, in line with the absent lines
    // below.
    out["problem"] = problem.empty() ? Record() : Record(problem);
    out["extension_line_number"] = line_number_or_null(extension_line);
    out["extension_line"] = line_text_or_null(extension_line);
    out["typical_line_number"] = line_number_or_null(typical_line);
    out["typical_line"] = line_text_or_null(typical_line);
    return out;
}

// Each text is split, its declaration skipped and its body filtered; the first mismatch from the
// top decides. With the extension lines "А = 1;", "#Вставка", "Б = 2;", "#КонецВставки", "В = 3;"
// and the typical lines "А = 1;", "В = 3;", both bodies come down to two equal lines and the text
// is accepted.
AcceptanceResult check_change_and_control(std::string_view extension_text,
                                          std::string_view typical_text) {
    const std::vector<std::string> ext = split_lines(extension_text);
    const std::vector<std::string> typical = split_lines(typical_text);
    const MethodDeclaration ext_declaration = method_declaration(ext);
    const MethodDeclaration typical_declaration = method_declaration(typical);

    // Only the bodies count: the declarations (default values, Экспорт, how
    // the parameter list is broken over lines) are the signature
    // comparison's business, and the platform loads methods whose
    // declaration differs from the typical one in these ways.
    const Compared ext_lines =
        compared_lines(ext, ext_declaration.line_count, line_markers(extension_text));
    // A marker problem must be returned before any comparison, since the gathered lines may stop
    // at it.
    if (!ext_lines.problem.empty())
        return refused(ext_lines.problem, ext_lines.problem_line, std::nullopt);

    // No markers are passed, so a marker line in the typical text is compared like ordinary code
    // and no marker problem can arise on this side.
    const Compared typical_lines = compared_lines(typical, typical_declaration.line_count, {});
    // There is no realignment after a difference: a line added in the middle of the extension is
    // reported as differing from the typical line at its place, and as an extra line only when it
    // comes after everything typical.
    const std::size_t common = std::min(ext_lines.lines.size(), typical_lines.lines.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (ext_lines.lines[i].text != typical_lines.lines[i].text) {
            return refused(kAcceptanceLineDiffers, original(ext, ext_lines.lines[i]),
                           original(typical, typical_lines.lines[i]));
        }
    }
    // The common part is equal here, so at most one side has lines left, and index `common` is the
    // first of them. With 5 extension lines and 3 typical ones, `common` is 3 and the fourth kept
    // line is reported.
    if (ext_lines.lines.size() > common)
        return refused(kAcceptanceExtraLine, original(ext, ext_lines.lines[common]), std::nullopt);
    if (typical_lines.lines.size() > common) {
        return refused(kAcceptanceMissingLine, std::nullopt,
                       original(typical, typical_lines.lines[common]));
    }
    AcceptanceResult result;
    result.accepted = true;
    return result;
}

std::string acceptance_problem_text(const Record& acceptance) {
    if (!acceptance.is_object()) return {};
    const auto accepted = acceptance.find("accepted");
    // A record without a boolean `accepted` is treated like an accepted one and gives no text.
    if (accepted == acceptance.end() || !accepted->is_boolean() || accepted->get<bool>()) return {};
    // A missing key reads as null, so a record that lacks a line number still gives a message,
    // with that line left out.
    const auto value = [&](const char* key) {
        auto it = acceptance.find(key);
        return it == acceptance.end() ? Record() : *it;
    };
    const std::string problem = scalar_text(value("problem"));
    const Record ext_number = value("extension_line_number");
    const Record typical_number = value("typical_line_number");
    const std::string ext_line =
        ext_number.is_null() ? std::string() : quoted_line(ext_number, value("extension_line"));
    const std::string typical_line =
        typical_number.is_null() ? std::string()
                                 : "типовая " + quoted_line(typical_number, value("typical_line"));
    if (problem == kAcceptanceNestedMarker) return "вложенный маркер: " + ext_line;
    if (problem == kAcceptanceUnbalancedMarker) return "непарный маркер: " + ext_line;
    if (problem == kAcceptanceDeclarationDiffers)
        return "объявление не совпадает с типовым: " + ext_line + " ≠ " + typical_line;
    if (problem == kAcceptanceExtraLine) return "лишняя строка вне #Вставка: " + ext_line;
    if (problem == kAcceptanceMissingLine) return "нет строки типового метода: " + typical_line;
    // Reached for LINE_DIFFERS and for any problem word not tested above.
    return ext_line + " ≠ " + typical_line;
}

// More lenient than compared_lines, as it reports no problems: a second opening marker starts the
// block afresh, a closing marker without a block is ignored, and a block that never closes is
// dropped.
std::vector<std::vector<std::string>> insertion_blocks(std::string_view method_text) {
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> current;
    bool open = false;
    const std::vector<std::string> lines = split_lines(method_text);
    const std::vector<Marker> markers = line_markers(method_text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const Marker marker = i < markers.size() ? markers[i] : Marker::None;
        if (marker == Marker::Insert) {
            open = true;
            current.clear();
        } else if (marker == Marker::EndInsert) {
            // A block with nothing but blank lines is still added, as an empty list, and so has to
            // be matched in keeps_insertion_blocks.
            if (open) blocks.push_back(current);
            open = false;
        } else if (open) {
            const std::string_view trimmed = trim(line);
            if (!trimmed.empty()) current.emplace_back(trimmed);
        }
    }
    return blocks;
}

bool keeps_insertion_blocks(std::string_view extension_text, std::string_view candidate_text) {
    std::vector<std::vector<std::string>> available = insertion_blocks(candidate_text);
    for (const auto& block : insertion_blocks(extension_text)) {
        auto found = std::find(available.begin(), available.end(), block);
        if (found == available.end()) return false;
        // A matched block is used up. If the extension has the same block twice and the candidate
        // once, the second search fails and the answer is false. Neither the order of the blocks
        // nor further blocks in the candidate matter.
        available.erase(found);
    }
    return true;
}

Record platform_check_of_items(
    const Record& items,
    const std::function<std::optional<std::string>(const Record& item)>& current_text) {
    // Counts the items that were really compared; those skipped below enter neither this number
    // nor `failed`.
    long long checked = 0;
    Record failed = Record::array();
    if (items.is_array()) {
        for (const Record& item : items) {
            if (!item.is_object()) continue;
            // The annotation is case-folded first, so the word it is compared with must stay in
            // lower case.
            if (case_fold(rec::text(item, "annotation")) != "изменениеиконтроль") continue;
            auto typical = item.find("new_method_text");
            if (typical == item.end() || !typical->is_string()) continue;
            const std::optional<std::string> text = current_text(item);
            if (!text) continue;
            ++checked;
            const AcceptanceResult result =
                check_change_and_control(*text, typical->get<std::string>());
            if (result.accepted) continue;
            Record entry = Record::object();
            for (const char* key :
                 {"extension_module", "extension_method", "target_method", "status"})
                entry[key] = rec::member(item, key);
            const Record details = result.to_record();
            for (auto it = details.begin(); it != details.end(); ++it) {
                // `accepted` is left out because each entry here is a failure;
                // platform_check_lines puts it back before asking for the text.
                if (it.key() != "accepted") entry[it.key()] = it.value();
            }
            failed.push_back(std::move(entry));
        }
    }
    Record out = Record::object();
    out["checked"] = checked;
    out["failed"] = std::move(failed);
    return out;
}

// The status chooses which text is tried first. If that text is missing or is not a string, the
// search falls through to the baseline text, and nullopt comes back only when that is missing too.
std::optional<std::string> planned_method_text(const Record& item) {
    if (rec::text(item, "status") == "USER_APPLIED") {
        auto applied = item.find("user_applied_text");
        if (applied != item.end() && applied->is_string()) return applied->get<std::string>();
    }
    if (rec::text(item, "status") == "USER_REJECTED") {
        // The rejection put the extension's own method back into the copy.
        auto original = item.find("extension_method_text");
        if (original != item.end() && original->is_string()) return original->get<std::string>();
    }
    auto baseline = item.find("baseline_method_text");
    if (baseline != item.end() && baseline->is_string()) return baseline->get<std::string>();
    return std::nullopt;
}

bool platform_check_ran(const Record& platform_check) {
    // A record without an integer count is taken as a check that did not run.
    const Record checked = rec::member(platform_check, "checked");
    return checked.is_number_integer() && checked.get<long long>() > 0;
}

std::string platform_check_headline(const Record& platform_check) {
    const Record failed = rec::member(platform_check, "failed");
    // A missing or malformed list counts as 0 failures, so the headline can still be built.
    const std::size_t count = failed.is_array() ? failed.size() : 0;
    const auto n = static_cast<long long>(count);
    return "ПРОВЕРКА ПЛАТФОРМЫ: " + count_text(n, "метод", "метода", "методов") + " " +
           std::string(plural_form(n, "не пройдёт", "не пройдут", "не пройдут")) +
           " проверку &ИзменениеИКонтроль";
}

std::vector<std::string> platform_check_lines(const Record& platform_check) {
    std::vector<std::string> lines;
    const Record failed = rec::member(platform_check, "failed");
    if (!failed.is_array()) return lines;
    for (const Record& entry : failed) {
        Record acceptance = entry;
        // acceptance_problem_text gives an empty text unless `accepted` is false, and the stored
        // entries do not carry that key. It is set on a copy, so the caller's record stays as it
        // was.
        if (acceptance.is_object()) acceptance["accepted"] = false;
        lines.push_back(rec::text(entry, "extension_module") +
                        " :: " + rec::text(entry, "extension_method") + ": " +
                        acceptance_problem_text(acceptance));
    }
    return lines;
}

}  // namespace korvane
