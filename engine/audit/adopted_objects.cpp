/*
 * Finds objects that the extension marks as adopted although neither typical dump has them, and
 * turns them into one warning in the report. The stage filters the report's targeted_metadata_map,
 * confirms each candidate by reading its XML, rewrites the item in place and collects its path.
 * The sorted paths then feed the warning record, which also searches the report's findings for
 * hooks in modules of those objects. The map and the findings must be in the report beforehand;
 * without the map, or without a confirmed object, the stage leaves the report as it was.
 */
#include "engine/audit/adopted_objects.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "engine/audit/audit.hpp"
#include "engine/audit/diagnostics.hpp"
#include "engine/audit/enrich.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/configuration_info.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// "Справочник Товары" for Catalogs/Товары.xml.
std::string object_label(const std::string& xml_rel_path) {
    std::string stem = xml_rel_path;
    // The suffix is tested on a lower-cased copy but cut from the original, so the label keeps its
    // letter case. The label function then gets a folder prefix such as Catalogs/Товары/ in place
    // of a module path.
    if (to_lower(stem).ends_with(".xml")) stem.resize(stem.size() - 4);
    return metadata_label_from_module(stem + "/");
}

// The extension's XML file of a metadata item: the path as built from the
// module path, else the same path in another letter case.
std::optional<fs::path> extension_xml(const AnalysisContext& context, const std::string& rel) {
    std::error_code ec;
    fs::path direct = context.ext_root / path_from_text(rel);
    // With an error_code a failed check reads as false instead of throwing, so the search goes on
    // to the index.
    if (fs::is_regular_file(direct, ec)) return direct;
    // The index is asked by lower-cased path, and the path it gives is checked on disk before it
    // is returned.
    if (const std::string* full = context.xml_index(XmlIndexes::Extension).find(to_lower(rel));
        full && file_exists(path_from_text(*full)))
        return path_from_text(*full);
    return std::nullopt;
}

}  // namespace

std::string adopted_objects_message(long long count, const std::vector<std::string>& names) {
    std::string quoted = join(names, ", ");
    // The names may be a shortened list: 7 objects with 5 names print the number 7 and five names
    // followed by the ellipsis.
    if (count > static_cast<long long>(names.size())) quoted += ", …";
    return "Заимствованных объектов расширения нет ни в типовой конфигурации ДО, ни ПОСЛЕ: " +
           std::to_string(count) + " (" + quoted +
           "). Вероятная причина: выгружена не та типовая конфигурация или расширение написано "
           "для конфигурации на её основе.";
}

Record adopted_objects_warning_record(const Record& report, const Record& adopted_paths,
                                      const std::string& name_prefix) {
    std::unordered_set<std::string> adopted;
    std::vector<std::string> names;
    for (const Record& path : adopted_paths) {
        const std::string rel = path.get<std::string>();
        // All paths go into the set, while the names stop at kAdoptedWarningNames; a hook of the
        // seventh object is therefore still recognised.
        adopted.insert(to_lower(rel));
        if (names.size() < kAdoptedWarningNames) names.push_back(object_label(rel));
    }

    Record modules = Record::array();
    Record indexes = Record::array();
    std::set<std::string> seen_modules;
    const auto findings = report.find("findings");
    if (findings != report.end() && findings->is_array()) {
        long long index = 0;
        for (const Record& finding : *findings) {
            // Counted before any skip, so that the number is the position among all findings: a
            // hook after two dependency findings gets 3.
            ++index;
            if (rec::text(finding, "type") != "hook") continue;
            const std::string module = rec::text(finding, "extension_module");
            bool belongs = false;
            // One module path can stand for several metadata paths; a single match among them is
            // enough, compared in lower case like the set.
            for (const std::string& candidate : related_metadata_candidates(module))
                belongs = belongs || adopted.count(to_lower(candidate)) != 0;
            if (!belongs) continue;
            indexes.push_back(index);
            // Two hooks of one module at positions 2 and 5 give one entry in modules but both
            // numbers in finding_indexes.
            if (seen_modules.insert(module).second) modules.push_back(module);
        }
    }

    const auto count = static_cast<long long>(adopted_paths.size());
    Record warning = Record::object();
    warning["count"] = count;
    warning["objects"] = adopted_paths;
    Record name_list = Record::array();
    for (const auto& n : names)
        name_list.push_back(n);
    warning["names"] = std::move(name_list);
    warning["message"] = adopted_objects_message(count, names);
    warning["modules"] = std::move(modules);
    warning["finding_indexes"] = std::move(indexes);
    warning["extension_name_prefix"] = name_prefix;
    return warning;
}

void adopted_objects_stage(const AnalysisContext& context, Record& report) {
    auto map = report.find("targeted_metadata_map");
    if (map == report.end() || !map->is_array()) return;

    Record adopted_paths = Record::array();
    for (Record& item : *map) {
        if (!item.is_object() || !rec::is_true(item, "extension_exists") ||
            rec::is_true(item, "old_exists") || rec::is_true(item, "new_exists"))
            continue;
        const std::string rel = rec::text(item, "relative_path");
        const auto xml = extension_xml(context, rel);
        if (!xml) continue;
        const ObjectProperties properties = read_object_properties(*xml);
        // The test for a missing value must stay first, since the right side dereferences the
        // optional.
        if (!properties.object_belonging || to_lower(*properties.object_belonging) != "adopted")
            continue;
        item["classification"] = kAdoptedObjectNotInTypical;
        item["requires_action"] = true;
        item["object_belonging"] = *properties.object_belonging;
        adopted_paths.push_back(rel);
    }
    if (adopted_paths.empty()) return;
    // By path, so that the warning does not depend on the order of module loading.
    std::stable_sort(adopted_paths.begin(), adopted_paths.end(),
                     [](const Record& a, const Record& b) {
                         return to_lower(a.get<std::string>()) < to_lower(b.get<std::string>());
                     });

    // Counted from nothing over the whole map, because reclassified items have left their former
    // classification and the old totals no longer hold.
    Record metadata_summary = Record::object();
    for (const Record& item : *map) {
        if (!item.is_object()) continue;
        const std::string classification = rec::text(item, "classification");
        if (classification.empty()) continue;
        auto& slot = metadata_summary[classification];
        // A classification met for the first time has no integer in its slot and starts at 1.
        slot = slot.is_number_integer() ? slot.get<long long>() + 1 : 1;
    }
    report["metadata_summary"] = std::move(metadata_summary);

    const Record ext_info = read_configuration_info(context.ext_root);
    const Record& prefix = ext_info["name_prefix"];
    // A prefix that is not a string, such as null, reaches the warning as an empty string.
    report["adopted_objects_warning"] = adopted_objects_warning_record(
        report, adopted_paths, prefix.is_string() ? prefix.get<std::string>() : std::string());
}

}  // namespace korvane
