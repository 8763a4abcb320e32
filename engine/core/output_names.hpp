#pragma once
// The names of the files and folders a run writes into its output folder.
// They are part of what users and other programs rely on: never rename them.

namespace korvane::output_names {

// Audit reports.
inline constexpr const char* kReportJson = "korvane-report.json";
inline constexpr const char* kReportTxt = "korvane-report.txt";
inline constexpr const char* kReportHtml = "korvane-report.html";
inline constexpr const char* kReportSarif = "korvane-report.sarif";
inline constexpr const char* kAdaptationPlanJson = "adaptation-plan.json";
inline constexpr const char* kAdaptationPlanTxt = "adaptation-plan.txt";
inline constexpr const char* kAdaptationPlanHtml = "adaptation-plan.html";

// Repair: the plan, the repaired copy and its validation.
inline constexpr const char* kRepairPlanJson = "repair-plan.json";
inline constexpr const char* kRepairPlanTxt = "repair-plan.txt";
inline constexpr const char* kRepairPlanHtml = "repair-plan.html";
inline constexpr const char* kFixedExtensionDir = "fixed-extension";
inline constexpr const char* kFixedValidationJson = "fixed-validation.json";
inline constexpr const char* kFixedValidationTxt = "fixed-validation.txt";
inline constexpr const char* kAutofixReadme = "KORVANE_AUTOFIX_README.txt";
// The modules of fixed-extension that differ from the source, as a git patch.
inline constexpr const char* kFixedExtensionPatch = "fixed-extension.patch";
// Folder of the AI results of repair items.
inline constexpr const char* kAiDir = "ai";

}  // namespace korvane::output_names
