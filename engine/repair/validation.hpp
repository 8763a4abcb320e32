#pragma once
// Validation of the fixed-extension copy against the extension it was made from.
#include <filesystem>
#include <string>

#include "engine/core/record.hpp"

namespace korvane {

Record validate_fixed_extension(const std::filesystem::path& source_extension,
                                const std::filesystem::path& fixed_extension, const Record& repair);
// The text of "fixed-validation.txt" (no final line feed unless the last line is empty).
std::string fixed_validation_txt(const Record& validation);
// Writes "fixed-validation.json" and "fixed-validation.txt"; returns their paths.
Record write_validation(const std::filesystem::path& out_dir, const Record& validation);

}  // namespace korvane
