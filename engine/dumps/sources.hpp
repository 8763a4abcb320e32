#pragma once
// The thorough check of a chosen source: what a folder holds and whether it is
// a configuration dump at all.
#include <filesystem>
#include <string>

#include "engine/core/record.hpp"

namespace korvane {

// The inspection record of a source: path, exists, is_dir, bsl_count,
// xml_count, cf_count, cfe_count, config_dump_info, configuration_xml.
// Never fails on a missing path.
Record inspect_source(const std::filesystem::path& path);

// Returns the normalised path of a dump folder, or throws KorvaneError with a
// message that begins with the label and says what is wrong.
std::filesystem::path validate_dump_source(const std::filesystem::path& path,
                                           const std::string& label);

// UTF-8 text is not taken for a location: it would become a path through the
// system's narrow encoding. Callers convert with path_from_text or platform::user_path.
Record inspect_source(const std::string&) = delete;
std::filesystem::path validate_dump_source(const std::string&, const std::string&) = delete;

}  // namespace korvane
