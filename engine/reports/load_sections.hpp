#pragma once
// The section of the text and HTML reports that lists the load findings (the
// report's `load_findings`) that the update caused; the mismatches that BEFORE
// already had are listed in the run notes instead. A report without such
// findings gets no section at all.
#include <string>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// Lines of the text section, ending with an empty line; none without findings.
std::vector<std::string> load_section_txt(const Record& report);
// HTML lines of the section; none without findings.
std::vector<std::string> load_section_html(const Record& report);

// The load findings of a record marked `already_before`.
std::vector<const Record*> already_before_load_findings(const Record& record);
// "Справочник.Товары → Реквизит.Цена: <message>" for the run notes.
std::string load_finding_line(const Record& finding);

}  // namespace korvane
