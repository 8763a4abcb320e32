#pragma once
// What opens every report when the record carries it: one line with the run
// context, the warnings about inputs that are not what they were given as,
// the warning about adopted objects that the typical dumps do not hold, with
// the findings of their modules gathered under it, and the group of load
// findings that BEFORE already had («Расхождения, которые были и до
// обновления: N»).
#include <set>
#include <string>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// "Запуск 2026-05-04 10:00:00, 1.2 с. ДО: ... ; ПОСЛЕ: ...; расширение: ..."
// from a `run_context` record; empty without one.
std::string run_context_line(const Record& run_context);

// Positions (1-based) of the report's findings gathered under the adopted
// objects warning.
std::set<long long> grouped_finding_indexes(const Record& report);
// Whether a repair item belongs to the modules gathered under the warning of
// its repair record.
bool is_grouped_repair_item(const Record& repair, const Record& item);

// The opening lines of a text report for a record with `run_context` and
// `adopted_objects_warning` (either may be missing): the context line, one
// "ВНИМАНИЕ: " line per warning, for the adopted objects one line with the
// gathered entries (`grouped`, for example "#3"), then the load findings of
// `load_findings` marked `already_before`, one line each under their heading.
// Empty when there is nothing.
std::vector<std::string> run_notes_text(const Record& record,
                                        const std::vector<std::string>& grouped);

// The same as HTML: a context paragraph and a warning box with a folded list
// of the gathered entries (texts, escaped here). Empty when there is nothing.
std::string run_notes_html(const Record& record, const std::vector<std::string>& grouped);

// The style rules of the boxes above, for the reports' style sheets.
extern const char* const kRunNotesStyle;

}  // namespace korvane
