#pragma once
// The section of the text and HTML reports that lists the broken calls into
// typical modules (the report's `call_findings`). A report without such
// findings gets no section at all.
#include <string>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// Lines of the text section, ending with an empty line; none without findings.
std::vector<std::string> call_section_txt(const Record& report);
// HTML lines of the section; none without findings.
std::vector<std::string> call_section_html(const Record& report);

}  // namespace korvane
