/*
 * Turns a metadata XML file into a flat list of parts and compares the types they carry. Expat
 * calls on_start, on_text and on_end with one shared Scan, whose stack of open elements gives a
 * new element its role from its parent; values are stored when a leaf closes. read_file feeds the
 * parser chunk by chunk, while parse_object_xml hands it a whole text at once. The type comparison
 * works on the collected TypeMeaning values alone, and xml_fragment reads a file again as plain
 * lines.
 */
#include "engine/audit/load_objects.hpp"

#include <expat.h>

#include <memory>
#include <optional>
#include <utility>

#include "engine/core/platform_read.hpp"
#include "engine/core/text.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// Expat puts this character between a namespace URI and the local name. XML 1.0 does not allow
// U+001F in a document, so its last occurrence marks where the local name starts.
constexpr XML_Char kNsSeparator = '\x1F';
// Counted with the root element as 1, so the object is a direct child of the root.
constexpr int kObjectDepth = 2;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kHeadChunk = 4 * 1024;

// What an open element is to the reader.
enum class Role { Other, Part, Properties, Property, TypeProperty };

// Pushed at a start tag and popped at its end tag. An element that is not a part itself inherits
// `part` from its parent; above the object it is -1. It is an index, not a pointer, because the
// vector of parts grows during parsing.
struct Frame {
    std::string name;
    Role role = Role::Other;
    int part = -1;  // the part the element belongs to
};

// Reached by the callbacks through expat's user data pointer, so it has to stay in place as long
// as the parser is used.
struct Scan {
    XML_Parser parser = nullptr;
    ObjectXml* result = nullptr;
    bool head_only = false;
    bool stopped = false;
    std::vector<Frame> stack;
    std::string text;  // text of the innermost open element
    // One flag serves all depths: a start tag clears it and an end tag sets it, so when an element
    // closes it tells whether a child closed inside it.
    bool had_child = false;
};

std::string local_name(const XML_Char* qname) {
    std::string_view name(qname);
    const std::size_t sep = name.rfind(kNsSeparator);
    if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
    return std::string(name);
}

// Expat passes names and values in turn, ended by a null pointer. The match ignores the namespace,
// and a missing attribute gives "".
std::string attribute(const XML_Char** attrs, std::string_view wanted) {
    for (const XML_Char** a = attrs; a && *a; a += 2)
        if (local_name(a[0]) == wanted) return a[1];
    return {};
}

// "cfg:CatalogRef.Валюты" -> "CatalogRef.Валюты".
std::string without_prefix(std::string_view qname) {
    const std::size_t colon = qname.find(':');
    if (colon != std::string_view::npos) qname.remove_prefix(colon + 1);
    return std::string(trim(qname));
}

// A reference type without its object ("AnyRef", "CatalogRef") stands for a set.
bool is_short_form(const std::string& type) {
    return type.find('.') == std::string::npos && type.size() > 3 && type.ends_with("Ref");
}

long long line_of(XML_Parser parser) {
    return static_cast<long long>(XML_GetCurrentLineNumber(parser));
}

// Example: the root has depth 1; `<Catalog>` at depth 2 becomes parts[0] with parent -1; its
// `<ChildObjects>` inherits part 0; an `<Attribute>` inside that becomes parts[1] with parent 0.
void XMLCALL on_start(void* data, const XML_Char* qname, const XML_Char** attrs) {
    auto* scan = static_cast<Scan*>(data);
    std::vector<XmlPart>& parts = scan->result->parts;
    Frame frame;
    frame.name = local_name(qname);
    // Points into the stack, so it must not be used after the push_back below, which may move the
    // frames.
    const Frame* parent = scan->stack.empty() ? nullptr : &scan->stack.back();
    frame.part = parent ? parent->part : -1;
    const int depth = static_cast<int>(scan->stack.size()) + 1;
    const bool part = depth == kObjectDepth || (parent && parent->name == "ChildObjects");
    if (part) {
        XmlPart p;
        p.kind = frame.name;
        p.uuid = attribute(attrs, "uuid");
        // frame.part still holds the enclosing part here; it is switched to the new part's own
        // index only after the push.
        p.parent = depth == kObjectDepth ? -1 : frame.part;
        p.line_begin = line_of(scan->parser);
        parts.push_back(std::move(p));
        frame.role = Role::Part;
        frame.part = static_cast<int>(parts.size()) - 1;
    } else if (parent && parent->role == Role::Part && frame.name == "Properties") {
        frame.role = Role::Properties;
    } else if (parent && parent->role == Role::Properties) {
        frame.role = frame.name == "Type" ? Role::TypeProperty : Role::Property;
        if (frame.role == Role::TypeProperty) parts[frame.part].has_type = true;
    } else if (parent && (parent->role == Role::TypeProperty || parent->role == Role::Property)) {
        frame.role = parent->role;  // inside a property: its leaves are read at their end
    }
    scan->stack.push_back(std::move(frame));
    scan->text.clear();
    scan->had_child = false;
    // Done after the frame is pushed: expat may still report the end of an empty element after a
    // stop, and on_end needs a frame to pop.
    if (scan->head_only && depth == kObjectDepth) {
        scan->stopped = true;
        scan->result->read = true;
        XML_StopParser(scan->parser, XML_FALSE);
    }
}

// Expat may deliver one value in several pieces, hence the append.
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto* scan = static_cast<Scan*>(data);
    if (!scan->stack.empty() && scan->stack.back().role != Role::Other)
        scan->text.append(s, static_cast<std::size_t>(len));
}

// A leaf inside the <Type> property: a type name or a qualifier value.
void read_type_leaf(XmlPart& part, const std::string& name, const std::string& parent,
                    std::string_view value) {
    // An empty `<Type/>` property also arrives here as a leaf named "Type"; its empty value is
    // dropped below.
    if (name == "Type" || name == "TypeSet") {
        std::string type = without_prefix(value);
        if (type.empty()) return;
        if (name == "TypeSet" || is_short_form(type))
            part.type.type_sets.insert(std::move(type));
        else
            part.type.types.insert(std::move(type));
    } else if (parent.ends_with("Qualifiers")) {
        // `<Length>10</Length>` inside `<StringQualifiers>` is stored as "StringQualifiers.Length"
        // -> "10".
        part.type.qualifiers[parent + "." + name] = std::string(value);
    }
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto* scan = static_cast<Scan*>(data);
    Frame frame = std::move(scan->stack.back());
    scan->stack.pop_back();
    std::vector<XmlPart>& parts = scan->result->parts;
    // A view into scan->text, so the text may be cleared only after the value has been copied out.
    const std::string_view value = trim(scan->text);
    const bool leaf = !scan->had_child;
    if (frame.role == Role::Part) {
        XmlPart& p = parts[frame.part];
        p.line_end = line_of(scan->parser);
        if (leaf && p.name.empty()) p.name = std::string(value);  // <Form>Имя</Form>
    } else if (frame.role == Role::Property && leaf && !scan->stack.empty() &&
               scan->stack.back().role == Role::Properties) {
        // Reached for direct children of `<Properties>` only; a `<Name>` nested deeper in some
        // property does not overwrite the part's name.
        XmlPart& p = parts[frame.part];
        if (frame.name == "Name")
            p.name = std::string(value);
        else if (frame.name == "ObjectBelonging")
            p.belonging = std::string(value);
        else if (frame.name == "ExtendedConfigurationObject")
            p.extended = std::string(value);
    } else if (frame.role == Role::TypeProperty && leaf && !scan->stack.empty()) {
        read_type_leaf(parts[frame.part], frame.name, scan->stack.back().name, value);
    }
    scan->text.clear();
    scan->had_child = true;  // for the parent: it has a child element
}

using ParserOwner = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

ParserOwner make_parser(Scan& scan) {
    ParserOwner owner(XML_ParserCreateNS(nullptr, kNsSeparator), &XML_ParserFree);
    if (!owner) return owner;
    scan.parser = owner.get();
    XML_SetUserData(owner.get(), &scan);
    XML_SetElementHandler(owner.get(), on_start, on_end);
    XML_SetCharacterDataHandler(owner.get(), on_text);
    return owner;
}

// Feeds one chunk; false when parsing ended (an error or a stop).
bool feed(Scan& scan, const char* bytes, std::size_t size, bool last) {
    // A deliberate XML_StopParser also comes back as an error status, with the code
    // XML_ERROR_ABORTED, and must not be recorded as damaged XML.
    if (XML_Parse(scan.parser, bytes, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_ERROR) {
        const XML_Error code = XML_GetErrorCode(scan.parser);
        if (code != XML_ERROR_ABORTED)
            scan.result->error = std::string("XML повреждён (") + XML_ErrorString(code) +
                                 ", строка " + std::to_string(line_of(scan.parser)) + ")";
        return false;
    }
    return !scan.stopped && !last;
}

ObjectXml read_file(const fs::path& file, bool head_only) {
    ObjectXml result;
    std::optional<platform::BoundedFile> in;
    try {
        // The optional lets the file be opened inside the try block and used after it.
        in.emplace(file, kXmlReadLimit);
    } catch (const FileLimitError&) {
        // Rethrown ahead of the KorvaneError handler, so an oversized file is not turned into an
        // ordinary error text.
        throw;
    } catch (const KorvaneError&) {
        result.error = "файл не открывается";
        return result;
    }
    Scan scan;
    scan.result = &result;
    scan.head_only = head_only;
    const ParserOwner owner = make_parser(scan);
    if (!owner) {
        result.error = "не хватило памяти";
        return result;
    }
    std::vector<char> buffer(head_only ? kHeadChunk : kChunk);
    for (;;) {
        std::size_t got = 0;
        try {
            got = in->read(buffer.data(), buffer.size());
        } catch (const FileLimitError&) {
            throw;
        } catch (const KorvaneError&) {
            result.error = "ошибка чтения файла";
            return result;
        }
        // A read of zero bytes means the end of the file; the empty chunk is still fed as the last
        // one, so that expat can report unclosed elements.
        if (!feed(scan, buffer.data(), got, got == 0)) break;
    }
    // A head read has `read` set by on_start instead. After a parse error `read` stays false,
    // though parts gathered before it remain in the result.
    if (!head_only && result.error.empty()) result.read = !result.parts.empty();
    if (!result.read && result.error.empty()) result.error = "в файле нет описания объекта";
    return result;
}

bool references(const std::string& type) {
    return type.find("Ref.") != std::string::npos;
}

// Whether a short form covers a concrete type name.
bool set_covers(const std::string& set, const std::string& type) {
    // "AnyRef" covers "CatalogRef.Валюты" but not "string". For other sets the added dot demands a
    // whole-word match: "CatalogRef" covers names starting with "CatalogRef.".
    if (set == "AnyRef") return references(type);
    return type.starts_with(set + ".");
}

bool covered(const std::string& type, const TypeMeaning& other) {
    if (other.types.count(type)) return true;
    for (const std::string& set : other.type_sets)
        if (set_covers(set, type)) return true;
    return false;
}

// A short form of one side is matched by the same short form or by a type it
// covers on the other side.
bool set_matched(const std::string& set, const TypeMeaning& other) {
    // A different short form does not match: "CatalogRef" against a side holding just "AnyRef"
    // gives false.
    if (other.type_sets.count(set)) return true;
    for (const std::string& type : other.types)
        if (set_covers(set, type)) return true;
    return false;
}

// Tests that everything in `a` has a counterpart in `b`; extra entries in `b` go unnoticed, so
// same_type_meaning calls it in both directions. An empty `a` passes.
bool one_way(const TypeMeaning& a, const TypeMeaning& b) {
    for (const std::string& type : a.types)
        if (!covered(type, b)) return false;
    for (const std::string& set : a.type_sets)
        if (!set_matched(set, b)) return false;
    return true;
}

}  // namespace

ObjectXml read_object_xml(const fs::path& file) {
    return read_file(file, false);
}

ObjectXml read_object_head(const fs::path& file) {
    return read_file(file, true);
}

ObjectXml parse_object_xml(std::string_view text) {
    ObjectXml result;
    Scan scan;
    scan.result = &result;
    const ParserOwner owner = make_parser(scan);
    if (!owner) return result;
    // The whole text goes in as one final chunk, so the outcome is read from `result` and not from
    // feed's return value.
    feed(scan, text.data(), text.size(), true);
    if (result.error.empty()) result.read = !result.parts.empty();
    if (!result.read && result.error.empty()) result.error = "в файле нет описания объекта";
    return result;
}

bool same_type_meaning(const TypeMeaning& a, const TypeMeaning& b) {
    // A qualifier written on one side only is skipped, which makes a single pass over `a` enough.
    for (const auto& [key, value] : a.qualifiers) {
        const auto other = b.qualifiers.find(key);
        if (other != b.qualifiers.end() && other->second != value) return false;
    }
    // {"CatalogRef.Валюты"} equals the set "CatalogRef", but {"CatalogRef.Валюты", "string"} does
    // not, since nothing there covers "string".
    return one_way(a, b) && one_way(b, a);
}

// Qualifiers lose their group name: "CatalogRef.Валюты" and "string" with
// "StringQualifiers.Length" -> "10" give "CatalogRef.Валюты, string (Length=10)".
std::string type_meaning_text(const TypeMeaning& type) {
    std::vector<std::string> names(type.types.begin(), type.types.end());
    names.insert(names.end(), type.type_sets.begin(), type.type_sets.end());
    std::string text = names.empty() ? std::string("без типа") : join(names, ", ");
    std::vector<std::string> qualifiers;
    for (const auto& [key, value] : type.qualifiers)
        qualifiers.push_back(key.substr(key.find('.') + 1) + "=" + value);
    if (!qualifiers.empty()) text += " (" + join(qualifiers, ", ") + ")";
    return text;
}

std::string xml_fragment(const fs::path& file, long long first, long long last,
                         long long max_lines) {
    // Also handles a part whose lines were not recorded, as they default to 0.
    if (first <= 0 || last < first) return {};
    std::string bytes;
    try {
        bytes = platform::read_bounded_file(file, kXmlReadLimit);
    } catch (const KorvaneError&) {
        return {};
    }
    std::string out;
    long long line = 1;
    long long taken = 0;
    std::size_t pos = 0;
    while (pos <= bytes.size() && line <= last) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) end = bytes.size();
        if (line >= first) {
            if (taken == max_lines) {
                out += "…\n";
                break;
            }
            std::string_view text(bytes.data() + pos, end - pos);
            if (text.ends_with('\r')) text.remove_suffix(1);
            out.append(text).append("\n");
            ++taken;
        }
        // Without a final newline this moves past bytes.size() and ends the loop.
        pos = end + 1;
        ++line;
    }
    return out;
}

}  // namespace korvane
