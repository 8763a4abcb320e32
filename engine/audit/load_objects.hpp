#pragma once
// The structure of one metadata object's Designer XML file as the load check
// needs it: the object and its parts (attributes, tabular sections and their
// attributes, dimensions, resources, commands, enumeration values, and the
// forms and templates listed by name), each with its UUID, name, belonging,
// the UUID of the typical object it extends and, for data parts, its type.
// Read with expat in one streaming pass, holding no more than one part's text.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The meaning of a <Type> property: the type names without their namespace
// prefix ("CatalogRef.Валюты", "string", "AnyRef" from a type set) and the
// qualifiers that were written ("StringQualifiers.Length" -> "10").
struct TypeMeaning {
    std::set<std::string> types;
    std::set<std::string> type_sets;  // short forms: "AnyRef", "CatalogRef", "DefinedType.X"
    std::map<std::string, std::string> qualifiers;
    bool empty() const { return types.empty() && type_sets.empty(); }
};

// One object or part of it. `parent` is the position of the enclosing part in
// ObjectXml::parts (-1 for the object itself, which is parts[0]).
struct XmlPart {
    std::string kind;       // element name: "Catalog", "Attribute", "TabularSection", "Form", ...
    std::string uuid;       // the element's own uuid attribute ("" when listed by name)
    std::string name;       // <Name>, or the text of a part listed by name
    std::string belonging;  // <ObjectBelonging> ("Adopted") or ""
    std::string extended;   // <ExtendedConfigurationObject> or ""
    bool has_type = false;  // the properties hold a <Type>
    TypeMeaning type;
    int parent = -1;
    long long line_begin = 0;  // 1-based lines of the element
    long long line_end = 0;
};

struct ObjectXml {
    bool read = false;           // the whole file was parsed
    std::string error;           // why not, in Russian
    std::vector<XmlPart> parts;  // parts[0] is the object
    const XmlPart* object() const { return parts.empty() ? nullptr : &parts.front(); }
};

// Reads the whole object XML file (bounded by the XML read limit; a file over
// it ends the run with FileLimitError, as everywhere). A malformed or
// unreadable file gives `read` false and the reason in `error`.
ObjectXml read_object_xml(const std::filesystem::path& file);
ObjectXml read_object_xml(const std::string&) = delete;

// Only the kind, UUID and line of the described object: parsing stops at its
// start tag. `read` is false when the file could not be read that far.
ObjectXml read_object_head(const std::filesystem::path& file);
ObjectXml read_object_head(const std::string&) = delete;

// The same from a text in memory (tests and fuzzing).
ObjectXml parse_object_xml(std::string_view text);

// Whether two type meanings name the same types. A short form of one side
// (a type set such as "AnyRef" or "CatalogRef") stands for every reference
// type of the other side it covers; qualifiers are compared where both sides
// write them.
bool same_type_meaning(const TypeMeaning& a, const TypeMeaning& b);
// "CatalogRef.Валюты, String(10)" for messages.
std::string type_meaning_text(const TypeMeaning& type);

// Lines `first`..`last` (1-based) of a file, at most `max_lines` of them with
// a closing "…" line when cut; "" when the file cannot be read.
std::string xml_fragment(const std::filesystem::path& file, long long first, long long last,
                         long long max_lines = 120);
std::string xml_fragment(const std::string&, long long, long long, long long = 120) = delete;

}  // namespace korvane
