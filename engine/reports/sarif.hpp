#pragma once
// The findings of a report as a SARIF 2.1.0 log for code-scanning dashboards.
#include <string>
#include <string_view>

#include "engine/core/record.hpp"

namespace korvane {

// One run of the tool "Korvane": a rule per diagnostic code, a result per
// finding and per call finding (OK findings omitted), located in the
// extension module (path relative to the extension root) with the method's
// line range, or the call's line.
Record sarif_log(const Record& report);

// A relative path as a URI reference: "/" kept, every other byte outside the
// unreserved set percent-encoded (UTF-8).
std::string uri_reference(std::string_view path);
// A folder as a file URI ending with "/" ("file:///home/…/", "file:///C:/…/").
std::string folder_file_uri(std::string_view folder);

}  // namespace korvane
