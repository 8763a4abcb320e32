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

// A "/"-separated relative path as a URI reference: its components joined by
// "/", every byte of a component outside the unreserved set percent-encoded
// (UTF-8; a backslash in a file name is %5C), so that the reference names
// exactly that file.
std::string uri_reference(std::string_view path);
// A folder as a file URI ending with "/" ("file:///home/…/", "file:///C:/…/");
// backslashes separate only in a path that does not start with "/".
std::string folder_file_uri(std::string_view folder);

}  // namespace korvane
