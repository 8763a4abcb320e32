/*
 * Streams a dump's Configuration.xml through expat just far enough to learn what it describes,
 * then turns the answer into a record that the warning and title functions read.
 * read_configuration_info finds the file, parses it with read_object_properties and fills the
 * record; the three expat handlers share one PropertiesScan through the user-data pointer. The
 * warnings work on finished records alone and never open a file. Unknown facts travel as null, so
 * a dump that could not be read is not mistaken for a plain configuration.
 */
#include "engine/dumps/configuration_info.hpp"
#include "engine/core/record_fields.hpp"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/xml_stream.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// Depths below the document: 1 the root (MetaDataObject), 2 the described
// object, 3 its Properties, 4 one property.
constexpr int kObjectDepth = 2;
constexpr int kPropertiesDepth = 3;
constexpr int kPropertyDepth = 4;

// State of one parse. It borrows both pointers: `result` belongs to read_object_properties, and
// `parser` must be set before streaming starts because on_end stops the parse through it.
struct PropertiesScan {
    XML_Parser parser = nullptr;
    ObjectProperties* result = nullptr;
    int depth = 0;
    bool in_properties = false;
    bool done = false;
    std::string property;  // the open property at kPropertyDepth
    std::string text;      // text of the innermost open element
    bool in_synonym = false;
};

// Keeps what follows the last namespace separator, so the handlers compare plain names; a name
// without a separator comes back whole.
std::string local_name(const XML_Char* qname) {
    std::string_view name(qname);
    const std::size_t sep = name.rfind(kXmlNsSeparator);
    if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
    return std::string(name);
}

// The depth is raised before the tests, so the root counts as 1. The first element at depth 2
// fixes `kind`, and later siblings leave it alone.
void XMLCALL on_start(void* data, const XML_Char* qname, const XML_Char**) {
    auto* scan = static_cast<PropertiesScan*>(data);
    ++scan->depth;
    // Each opening tag drops the text gathered so far, so line breaks and indentation before a
    // child never end up in a value.
    scan->text.clear();
    const std::string name = local_name(qname);
    if (scan->depth == kObjectDepth && scan->result->kind.empty()) scan->result->kind = name;
    // The depth is part of the test: a Properties element of a nested child object lies deeper and
    // must not start the collecting.
    if (scan->depth == kPropertiesDepth && name == "Properties") scan->in_properties = true;
    if (scan->in_properties && scan->depth == kPropertyDepth) {
        scan->property = name;
        // Stays set through the nested elements of the synonym until the property itself closes at
        // depth 4.
        scan->in_synonym = name == "Synonym";
    }
}

// Expat may hand over one run of text in several calls and without a terminating zero, hence the
// append with an explicit length.
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto* scan = static_cast<PropertiesScan*>(data);
    if (scan->in_properties) scan->text.append(s, static_cast<std::size_t>(len));
}

// The first value wins, even an empty one: an empty Version element fills the slot with "", while
// a missing element leaves it unset.
void set_once(std::optional<std::string>& slot, std::string_view value) {
    if (!slot) slot = std::string(value);
}

// Runs with `depth` still at the closing element, which is why the decrement comes last. Values
// are stored here and not in on_text, because only now is the text complete.
void XMLCALL on_end(void* data, const XML_Char* qname) {
    auto* scan = static_cast<PropertiesScan*>(data);
    ObjectProperties& r = *scan->result;
    const std::string name = local_name(qname);
    // A view into scan->text: it must be copied by set_once before the text is cleared below.
    const std::string_view value = trim(scan->text);
    if (scan->in_properties) {
        if (scan->depth == kPropertyDepth) {
            if (name == "Name")
                set_once(r.name, value);
            else if (name == "Version")
                set_once(r.version, value);
            else if (name == "Vendor")
                set_once(r.vendor, value);
            else if (name == "NamePrefix")
                set_once(r.name_prefix, value);
            else if (name == "ObjectBelonging")
                set_once(r.object_belonging, value);
            else if (name == "ConfigurationExtensionPurpose")
                set_once(r.extension_purpose, value);
            scan->in_synonym = false;
        } else if (scan->in_synonym && name == "content" && !value.empty()) {
            // Empty content is passed over, so a blank first language does not take the slot and
            // the next one can still supply the synonym.
            set_once(r.synonym, value);
        }
        // The end of Properties is all that is needed, so the parse is aborted for good (XML_FALSE
        // means it cannot be resumed). `done` marks the stop as intended and is what the lambda
        // given to stream_xml reports.
        if (scan->depth == kPropertiesDepth) {
            scan->in_properties = false;
            scan->done = true;
            r.read = true;
            XML_StopParser(scan->parser, XML_FALSE);
        }
    }
    scan->text.clear();
    --scan->depth;
}

// Keeps a missing property (null) apart from one that is present but empty.
Record text_or_null(const std::optional<std::string>& value) {
    return value ? Record(*value) : Record(nullptr);
}

}  // namespace

// Failures to open, read or parse come back in `error`, not as exceptions. Values stored before a
// syntax error stay in the result, so a caller that needs a complete answer must test `read`.
ObjectProperties read_object_properties(const fs::path& xml_file) {
    ObjectProperties result;
    // A file that is not regular or is over the XML limit ends the run.
    const std::unique_ptr<platform::BoundedFile> in = open_xml_file(xml_file);
    if (!in) {
        result.error = "не удалось открыть файл";
        return result;
    }
    PropertiesScan scan;
    scan.result = &result;
    const XmlParserOwner owner = make_xml_parser(&scan, on_start, on_end, on_text);
    if (!owner) {
        result.error = "out of memory";
        return result;
    }
    scan.parser = owner.get();
    const XmlStreamEnd end = stream_xml(owner.get(), *in, 64 * 1024, [&] { return scan.done; });
    if (end.kind == XmlStreamEnd::Kind::Unreadable) result.error = "не удалось прочитать файл";
    if (end.kind == XmlStreamEnd::Kind::Malformed)
        result.error = end.expat_error + ": line " + std::to_string(end.line);
    // A well-formed file without Properties at depth 3 arrives here with `read` false and `error`
    // empty.
    return result;
}

// The usual spelling is tried first, which spares listing the folder; only then are the entries
// compared in lower case. The error-code overloads make a missing or unreadable folder give
// nullopt and not an exception.
std::optional<fs::path> find_configuration_xml(const fs::path& root) {
    std::error_code ec;
    const fs::path direct = root / "Configuration.xml";
    if (fs::is_regular_file(direct, ec)) return direct;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (to_lower(path_text(it->path().filename())) == "configuration.xml" &&
            it->is_regular_file(ec))
            return it->path();
    }
    return std::nullopt;
}

// Only the presence of either property counts, not its text.
bool is_extension_configuration(const ObjectProperties& properties) {
    return properties.extension_purpose.has_value() || properties.object_belonging.has_value();
}

// Every key is set in every case, so readers of the record meet null and not a missing key.
Record read_configuration_info(const std::filesystem::path& root) {
    const std::filesystem::path folder = normalize_source_path(root);
    Record info = Record::object();
    info["folder"] = path_text(folder);
    info["configuration_xml"] = nullptr;
    const auto xml = find_configuration_xml(folder);
    ObjectProperties properties;
    if (xml) {
        info["configuration_xml"] = path_text(*xml);
        properties = read_object_properties(*xml);
    }
    // Both conditions matter: `read` rules out a parse that broke off early, and the kind rules
    // out an XML file describing some other object. Otherwise `is_extension` stays null, meaning
    // unknown.
    const bool known = properties.read && properties.kind == "Configuration";
    info["name"] = text_or_null(properties.name);
    info["synonym"] = text_or_null(properties.synonym);
    info["version"] = text_or_null(properties.version);
    info["vendor"] = text_or_null(properties.vendor);
    info["name_prefix"] = text_or_null(properties.name_prefix);
    info["is_extension"] = known ? Record(is_extension_configuration(properties)) : Record(nullptr);
    return info;
}

// BEFORE and AFTER warn only on a certain true, the extension only on a certain false. The
// swapped-versions text comes last, after the warnings about the kind of dump.
Record input_kind_warnings(const Record& before, const Record& after, const Record& extension) {
    Record warnings = Record::array();
    auto typical = [&](const Record& info, const char* label) {
        if (!rec::is_true(info, "is_extension")) return;
        const std::string name = rec::text(info, "name");
        warnings.push_back(std::string(label) + ": " + rec::text(info, "folder") +
                           " — это выгрузка расширения" + (name.empty() ? "" : " «" + name + "»") +
                           ", а не типовой конфигурации. Укажите выгрузку самой конфигурации.");
    };
    typical(before, kLabelBefore);
    typical(after, kLabelAfter);
    // Compared with false and not negated, because null (unknown) must stay silent.
    if (rec::boolean(extension, "is_extension") == false) {
        const std::string name = rec::text(extension, "name");
        warnings.push_back(std::string(kLabelExtension) + ": " + rec::text(extension, "folder") +
                           " — это не расширение: в Configuration.xml нет признаков расширения" +
                           (name.empty() ? "" : " (это конфигурация «" + name + "»)") +
                           ". Перехватов и заимствованных объектов в ней не будет; укажите "
                           "выгрузку расширения.");
    }
    if (auto swapped = swapped_versions_warning(before, after)) warnings.push_back(*swapped);
    return warnings;
}

namespace {

// The parts of a version as whole numbers; nullopt for an empty text or a
// part that is not made of decimal digits.
std::optional<std::vector<unsigned long long>> version_parts(std::string_view text) {
    const std::string_view version = trim(text);
    if (version.empty()) return std::nullopt;
    std::vector<unsigned long long> parts;
    std::size_t start = 0;
    // The bound is inclusive so that a trailing dot is noticed: in "3.1." the last start equals
    // the size 4, the part is empty and the text is refused. For "3.1" the start moves to 4, past
    // the size 3, and the loop ends.
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string_view::npos) end = version.size();
        const std::string_view part = version.substr(start, end - start);
        // Eighteen digits always fit into 64 bits, so the multiplication below cannot overflow;
        // longer parts make the version incomparable.
        if (part.empty() || part.size() > 18) return std::nullopt;
        unsigned long long value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned long long>(c - '0');
        }
        parts.push_back(value);
        start = end + 1;
    }
    return parts;
}

// Both dumps are configurations (not extensions) with a version text.
bool typical_versions(const Record& before, const Record& after) {
    // Only a certain true shuts a dump out; an `is_extension` of null passes as long as there is a
    // version text.
    return !rec::is_true(before, "is_extension") && !rec::is_true(after, "is_extension") &&
           !rec::text(before, "version").empty() && !rec::text(after, "version").empty();
}

}  // namespace

// Parts are compared as numbers, so "3.1.12" against "3.1.9" gives 1 because 12 exceeds 9,
// although a text comparison would put it first. "3.1" against "3.1.0" gives 0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    const auto left = version_parts(a);
    const auto right = version_parts(b);
    if (!left || !right) return std::nullopt;
    const std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned long long x = i < left->size() ? (*left)[i] : 0;
        const unsigned long long y = i < right->size() ? (*right)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<std::string> swapped_versions_warning(const Record& before, const Record& after) {
    if (!typical_versions(before, after)) return std::nullopt;
    const std::string old_version = rec::text(before, "version");
    const std::string new_version = rec::text(after, "version");
    const auto order = compare_versions(old_version, new_version);
    // Equal versions and versions that cannot be compared are no sign of a swap; only a strictly
    // newer BEFORE goes on.
    if (!order || *order <= 0) return std::nullopt;
    return "Похоже, ДО и ПОСЛЕ перепутаны: ДО — " + old_version + ", ПОСЛЕ — " + new_version + ".";
}

// Equality is numeric, so "3.1" and "3.1.0" count as one version; the message shows the spelling
// of BEFORE.
std::optional<std::string> same_version_warning(const Record& before, const Record& after,
                                                const Record& module_changes) {
    if (!typical_versions(before, after)) return std::nullopt;
    const std::string version = rec::text(before, "version");
    const auto order = compare_versions(version, rec::text(after, "version"));
    if (!order || *order != 0) return std::nullopt;
    bool differ = false;
    for (const char* key : {"added", "removed", "changed"}) {
        // An entry that is not a list counts as no change.
        const Record& list = rec::member(module_changes, key);
        differ = differ || (list.is_array() && !list.empty());
    }
    if (!differ) return std::nullopt;
    return "ДО и ПОСЛЕ — одна версия (" + version +
           "), но содержимое различается: проверьте, те ли выгрузки выбраны.";
}

// With both texts present the result reads "ТорговляПример, версия 3.1.1"; with one of them, that
// one stands alone.
std::string configuration_title(const Record& info) {
    const std::string name = rec::text(info, "name");
    const std::string version = rec::text(info, "version");
    if (name.empty() && version.empty()) return "без Configuration.xml";
    if (version.empty()) return name;
    if (name.empty()) return "версия " + version;
    return name + ", версия " + version;
}

}  // namespace korvane
