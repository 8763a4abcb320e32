#pragma once
// Findings of the load check: what may keep the platform from attaching the
// extension to the updated configuration (an adopted object, one of its parts,
// a form, a form event or a form element that the update renamed or removed).
// Each check is a rule: a code, a severity, three Russian texts and a function
// over parsed objects that returns findings of that code.
#include <string>
#include <string_view>

#include "engine/core/record.hpp"

namespace korvane {

// One rule of the load check. The texts may hold {placeholders} that the
// finding's `details` fill in.
struct LoadRule {
    std::string_view code;      // "ADOPTED_OBJECT_RENAMED"
    std::string_view severity;  // "CRITICAL", "HIGH", "REVIEW", "INFO"
    std::string_view what;      // what happened
    std::string_view why;       // why it matters
    std::string_view action;    // what to do
};

// A load finding, as a record with these keys in this order:
//   `code`, `severity` (the rule's, or "INFO" when `already_before`),
//   `object` (the extension's object label, "Справочник.Номенклатура"),
//   `part` (the adopted part inside it, "Реквизит.Цена", "Форма.ФормаЭлемента",
//   "Форма.ФормаЭлемента.Событие.ПриОткрытии"; "" for the object itself),
//   `extension_file` (relative to the extension root, "/" separators),
//   `extension_line` (1-based line of the element in that file, 0 unknown),
//   `message`, `why`, `action` (the rule's texts with the details filled in),
//   `already_before` (the mismatch was there in BEFORE too),
//   `details` (code-specific: `old_name`, `new_name`, `handler`, ...),
//   `old_xml_text`, `new_xml_text`, `extension_xml_text` (the fragments shown
//   to a person: BEFORE, AFTER and the extension; "" when absent).
// Later keys are added at the end.
Record make_load_finding(const LoadRule& rule, std::string object, std::string part,
                         std::string extension_file, long long extension_line, Record details,
                         bool already_before);

}  // namespace korvane
