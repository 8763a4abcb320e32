#pragma once
// Whether the platform will accept an &ИзменениеИКонтроль method against the
// typical method it controls: the extension text without its #Вставка blocks
// and without the #Удаление/#КонецУдаления marker lines (their content kept)
// must equal the typical method's body, and the markers must pair up without
// nesting. Only the bodies (between the declaration and the end line) are
// compared: a declaration written differently is not refused here. Lines are
// compared without surrounding white space; blank lines do not count.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// Why a text is refused (fixed words, written into records).
// No longer written: plans from earlier versions may still carry it.
inline constexpr const char* kAcceptanceDeclarationDiffers = "DECLARATION_DIFFERS";
inline constexpr const char* kAcceptanceLineDiffers = "LINE_DIFFERS";
inline constexpr const char* kAcceptanceExtraLine = "EXTRA_LINE";
inline constexpr const char* kAcceptanceMissingLine = "MISSING_LINE";
inline constexpr const char* kAcceptanceNestedMarker = "NESTED_MARKER";
inline constexpr const char* kAcceptanceUnbalancedMarker = "UNBALANCED_MARKER";

// A line of a method text: its 1-based number in the text and the line as written.
struct MethodLine {
    std::size_t number = 0;
    std::string text;
};

struct AcceptanceResult {
    bool accepted = false;
    std::string problem;  // empty when accepted
    // The first line on each side where the texts part (absent on a side that
    // has no such line, and on the typical side for a marker problem).
    std::optional<MethodLine> extension_line;
    std::optional<MethodLine> typical_line;

    // {accepted, problem, extension_line_number, extension_line,
    //  typical_line_number, typical_line}; absent lines are null.
    Record to_record() const;
};

AcceptanceResult check_change_and_control(std::string_view extension_text,
                                          std::string_view typical_text);

// One Russian line about a refused text built from the record of
// `AcceptanceResult::to_record` (for example "строка 7 «А = 1;» ≠ типовая
// строка 7 «А = 2;»"); empty for an accepted text or a record of another shape.
std::string acceptance_problem_text(const Record& acceptance);

// The #Вставка blocks of a method text, each as its lines without surrounding
// white space and without blank lines; unpaired markers end no block.
std::vector<std::vector<std::string>> insertion_blocks(std::string_view method_text);

// True when every #Вставка block of `extension_text` stands in `candidate_text`
// (each block of the candidate serves one block of the extension).
bool keeps_insertion_blocks(std::string_view extension_text, std::string_view candidate_text);

// The platform check of the &ИзменениеИКонтроль methods of a repair record
// whose typical method exists after the update (items carrying
// `new_method_text`). `current_text` gives the method text to check for an
// item, or nullopt when the method cannot be found (then it is not checked).
// Returns {checked, failed: [{extension_module, extension_method,
// target_method, status, problem, extension_line_number, extension_line,
// typical_line_number, typical_line}]}.
Record platform_check_of_items(
    const Record& items,
    const std::function<std::optional<std::string>(const Record& item)>& current_text);

// The method text that the copy holds for an item by the record alone: the
// user's text after an apply, otherwise `baseline_method_text`.
std::optional<std::string> planned_method_text(const Record& item);

// True when the check covered at least one method (reports show it only then).
bool platform_check_ran(const Record& platform_check);
// "ПРОВЕРКА ПЛАТФОРМЫ: N методов не пройдут проверку &ИзменениеИКонтроль", the
// noun and the verb agreeing with N ("1 метод не пройдёт", "2 метода не пройдут").
std::string platform_check_headline(const Record& platform_check);
// One line per failure: "{module} :: {method}: {problem}".
std::vector<std::string> platform_check_lines(const Record& platform_check);

}  // namespace korvane
