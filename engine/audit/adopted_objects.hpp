#pragma once
// Objects that the extension adopts from its configuration but that neither
// typical dump holds: the sign of a wrong typical dump (or of an extension
// written for a configuration built on the typical one).
#include <string>

#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

inline constexpr const char* kAdoptedObjectNotInTypical = "ADOPTED_OBJECT_NOT_IN_TYPICAL";
// How many object names the warning quotes.
inline constexpr std::size_t kAdoptedWarningNames = 5;

// Runs after the diagnostics stage. Every metadata item that only the
// extension holds and whose extension XML says
// <ObjectBelonging>Adopted</ObjectBelonging> is reclassified as
// ADOPTED_OBJECT_NOT_IN_TYPICAL (requiring action) and gets `object_belonging`;
// `metadata_summary` is counted again. With at least one such object the report
// gets `adopted_objects_warning` (see adopted_objects_warning_record).
void adopted_objects_stage(const AnalysisContext& context, Record& report);

// The warning record: `count`, `objects` (relative XML paths), `names` (the
// first few object labels), `message`, `modules` (extension modules of those
// objects that have hook findings), `finding_indexes` (1-based positions of
// those hook findings) and `extension_name_prefix`.
Record adopted_objects_warning_record(const Record& report, const Record& adopted_paths,
                                      const std::string& name_prefix);

// The warning text for a count and the quoted names.
std::string adopted_objects_message(long long count, const std::vector<std::string>& names);

}  // namespace korvane
