#pragma once
// Calls from extension code into typical common modules and manager modules,
// checked against the methods those modules export BEFORE and AFTER the
// update. Objects are known from the dump layout: a common module by its
// folder (CommonModules/<Name>/Ext/Module.bsl), a manager module through its
// collection (Справочники.<Name> / Catalogs.<Name> ->
// Catalogs/<Name>/Ext/ManagerModule.bsl, and so on).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

// The text with every comment and the contents of every string and date
// literal replaced by spaces, byte for byte (line feeds and the quotes stay),
// so offsets and line numbers are those of the text. Line breaks must already
// be line feeds. A string may go on over lines that continue with "|".
std::string mask_bsl_code(std::string_view text);

// One call of the form Module.Method(…) or Collection.Name.Method(…) found in
// masked code. Positions are byte offsets into the text.
struct TypicalCall {
    bool manager = false;    // Collection.Name.Method(…)
    std::string collection;  // folder of the collection ("Catalogs"); empty for a module
    std::string object;  // "ОбщегоНазначения" or "Справочники.Товары", as written
    std::string name;              // module or object name as written
    std::string method;            // method name as written
    std::size_t offset = 0;        // start of the call
    std::optional<int> arguments;  // argument positions; none when the list does not close
};

// The candidate calls of masked code, in text order. A chain preceded by a
// full stop (a property of something else) is not a candidate.
std::vector<TypicalCall> find_typical_calls(std::string_view masked);

// The Designer folder of a collection name in Russian or English spelling
// ("Справочники", "Catalogs", "Отчёты"…), letter case ignored; empty when the
// word names no collection that has manager modules.
std::string collection_folder(std::string_view word);

// Identifier comparison form: lower-cased, with ё read as е.
std::string identifier_key(std::string_view name);

// The call findings of the extension: calls of typical objects whose module
// vanished AFTER, whose exported method is missing or no longer exported
// AFTER, or whose argument count no longer fits the AFTER parameter list.
// Only the typical modules that the extension calls are read (those the
// context already holds are taken from it).
Record analyze_typical_calls(const AnalysisContext& context, const ProgressCallback& progress = {});

// Texts of a call finding code: a short description of the rule and the
// recommended action (empty for an unknown code).
std::string call_rule_text(std::string_view code);
std::string call_action_text(std::string_view code);
// The codes in the order the reports list them.
const std::vector<std::string>& call_codes();

// Adds `call_findings` at the end of the report and the same list to its
// adaptation plan, when it has one. Returns the report.
Record& check_typical_calls(const AnalysisContext& context, Record& report,
                            const ProgressCallback& progress = {});

}  // namespace korvane
