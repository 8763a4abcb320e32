#pragma once
// What a dump says about itself: the name, version and kind of the
// configuration in its Configuration.xml, and whether a metadata object of an
// extension is adopted from the configuration it extends.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/record.hpp"

namespace korvane {

// The properties of the top object of a Designer XML file (the first
// Properties element below the root): what is present, trimmed.
struct ObjectProperties {
    bool read = false;  // the file was opened and its Properties were reached
    std::string kind;   // local name of the described object: Configuration, Catalog, ...
    std::optional<std::string> name;
    std::optional<std::string> synonym;  // the first language's text
    std::optional<std::string> version;
    std::optional<std::string> vendor;
    std::optional<std::string> name_prefix;
    std::optional<std::string> object_belonging;  // "Adopted" for an adopted object
    std::optional<std::string> extension_purpose;
    std::string error;  // why the file could not be read, else empty
};

// Reads only up to the end of the top object's Properties.
ObjectProperties read_object_properties(const std::filesystem::path& xml_file);

// The Configuration.xml directly in a dump folder (any letter case), if any.
std::optional<std::filesystem::path> find_configuration_xml(const std::filesystem::path& root);

// A Configuration.xml of an extension carries its purpose or its belonging.
bool is_extension_configuration(const ObjectProperties& properties);

// The configuration record of a dump root: `folder`, `configuration_xml`
// (path or null), `name`, `synonym`, `version`, `vendor`, `name_prefix`
// (each text or null), `is_extension` (null without a readable
// Configuration.xml).
Record read_configuration_info(const std::filesystem::path& root);
Record read_configuration_info(const std::string&) = delete;

// Warnings for inputs that are not what they were given as: a BEFORE or
// AFTER dump that is an extension, an extension dump that is not one, and
// BEFORE newer than AFTER (swapped_versions_warning). Takes the three
// configuration records; a dump without a readable Configuration.xml gives
// no warning.
Record input_kind_warnings(const Record& before, const Record& after, const Record& extension);

// Compares two configuration versions part by part ("3.1.12.205"): each part
// is a whole number, a missing part counts as 0. Negative when `a` is older,
// 0 when equal, positive when newer; nullopt when either is missing or has a
// part that is not a number.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// "Похоже, ДО и ПОСЛЕ перепутаны: ДО — {версия ДО}, ПОСЛЕ — {версия ПОСЛЕ}."
// when the BEFORE dump's version is newer than AFTER's; nothing otherwise
// (also when either is an extension or its version cannot be compared).
std::optional<std::string> swapped_versions_warning(const Record& before, const Record& after);

// "ДО и ПОСЛЕ — одна версия ({версия}), но содержимое различается: проверьте,
// те ли выгрузки выбраны." when both dumps give the same version and the
// run found typical modules that differ (`module_changes` of a report: an
// added, removed or changed module); nothing otherwise.
std::optional<std::string> same_version_warning(const Record& before, const Record& after,
                                                const Record& module_changes);

// "ТорговляПример 3.1.1" from a configuration record; a dump without
// Configuration.xml reads "без Configuration.xml".
std::string configuration_title(const Record& info);

}  // namespace korvane
