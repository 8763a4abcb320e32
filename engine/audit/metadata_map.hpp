#pragma once
// XML identity of metadata objects and the targeted metadata map: the XML
// files of the objects that the extension's modules belong to, BEFORE and
// AFTER, with their names and identifiers.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

// Name and UUID of the object a Designer XML file describes, with `path`
// (and `error` when it could not be read).
Record xml_identity(const std::filesystem::path& file);
Record xml_identity(const std::string&) = delete;
std::vector<std::string> related_metadata_candidates(const std::string& module_rel);
Record targeted_metadata_map(const AnalysisContext& context, const ProgressCallback& progress);

}  // namespace korvane
