#pragma once
// The load check: will the platform still attach the extension to the updated
// configuration? Every object the extension adopts, and every adopted part of
// it, is matched in the typical dumps (by the UUID of the typical object it
// extends, then by kind and name); each mismatch is a load finding made by
// one rule of kLoadRules. Only the extension's XML files and the typical XML
// files of the objects it adopts are read.
#include <filesystem>
#include <span>
#include <string>

#include "engine/audit/load_finding.hpp"
#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/path_index.hpp"

namespace korvane {

inline constexpr const char* kAdoptedObjectMissing = "ADOPTED_OBJECT_MISSING";
inline constexpr const char* kAdoptedObjectRenamed = "ADOPTED_OBJECT_RENAMED";
inline constexpr const char* kAdoptedObjectReplaced = "ADOPTED_OBJECT_REPLACED";
inline constexpr const char* kAdoptedAttributeTypeChanged = "ADOPTED_ATTRIBUTE_TYPE_CHANGED";
inline constexpr const char* kLoadXmlUnreadable = "LOAD_XML_UNREADABLE";

// The rules of the adopted objects and their parts, one row each.
std::span<const LoadRule> load_rules();
// The rule of a code of this table, or null.
const LoadRule* find_load_rule(std::string_view code);
// A short title of a rule, for rule lists ("Заимствованный объект удалён").
std::string load_rule_title(std::string_view code);

// One dump as the checker sees it: its root and its XML path index.
struct LoadDump {
    std::filesystem::path root;
    const PathIndex* xml = nullptr;
};

// The load findings of the adopted objects of `extension` and their parts,
// matched in `after` and, for `already_before`, in `before`. Findings are
// ordered by the extension's file and line.
Record check_adopted_objects(const LoadDump& extension, const LoadDump& before,
                             const LoadDump& after);

// Counts of a list of load findings: {"count", "CRITICAL", "HIGH", "REVIEW", "INFO"}.
Record load_findings_summary(const Record& findings);

// "LOAD_FINDINGS=3 CRITICAL=1 HIGH=2", the console line for scripts.
std::string load_findings_console_line(const Record& findings);
// "Проверка загрузки: 1 критическое, 2 предупреждения" (CRITICAL and HIGH),
// or "Проверка загрузки: замечаний нет", the line for a person.
std::string load_findings_person_line(const Record& findings);
// Whether a list of load findings holds a CRITICAL one.
bool has_critical_load_finding(const Record& findings);

// The load findings of a run: the adopted objects and their parts, then the
// checks of adopted forms.
Record run_load_check(const AnalysisContext& context);
// Puts `load_findings` at the end of the report (moved there when it was
// already set) and the same list at the end of its adaptation plan.
void add_load_findings(Record& report, Record findings);
// Both at once.
Record& load_check_stage(const AnalysisContext& context, Record& report);

}  // namespace korvane
