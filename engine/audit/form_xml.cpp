/*
 * Reads a form's XML as a stream and collects its elements, events and commands, along with those
 * of the BaseForm snapshot inside it. Expat calls on_start, on_text and on_end, which pass each
 * step to one FormScan; its depth markers tell which section the current tag belongs to. Text is
 * collected only between start_capture and the matching end tag. Both entry points feed the parser
 * in pieces, and finish returns either the complete result or just an error.
 */
#include "engine/audit/form_xml.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <expat.h>

#include "engine/core/platform_read.hpp"
#include "engine/core/text.hpp"

namespace korvane {
namespace {

// Expat puts this character between the namespace and the local name. XML 1.0 does not allow
// U+001F in a document, so it cannot be part of either.
constexpr XML_Char kNsSeparator = '\x1F';
constexpr std::string_view kFormNamespace = "http://v8.1c.ru/8.3/xcf/logform";

// Both views usually point into the string that expat passed in, so they must not be kept after
// the callback returns.
struct TagName {
    std::string_view uri;
    std::string_view local;
};

TagName split_tag(const XML_Char* qname) {
    // Nearly every tag of a form is in the form namespace: that prefix is
    // checked first, without measuring the whole name.
    if (std::strncmp(qname, kFormNamespace.data(), kFormNamespace.size()) == 0 &&
        qname[kFormNamespace.size()] == kNsSeparator)
        return {kFormNamespace, qname + kFormNamespace.size() + 1};
    const std::string_view whole(qname);
    const std::size_t sep = whole.rfind(kNsSeparator);
    if (sep == std::string_view::npos) return {{}, whole};
    return {whole.substr(0, sep), whole.substr(sep + 1)};
}

// An attribute without a namespace (expat reports those by their name alone).
const XML_Char* attribute(const XML_Char** attrs, const char* name) {
    // Expat passes names and values in turn and ends the list with a null pointer, hence the step
    // of two.
    for (std::size_t i = 0; attrs[i]; i += 2)
        if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
    return nullptr;
}

// Sections of a form body that hold no items.
bool is_itemless_section(std::string_view local) {
    return local == "Attributes" || local == "Parameters" || local == "CommandInterface" ||
           local == "ConditionalAppearance";
}

// Parts of an element that the platform makes with it.
bool is_companion(std::string_view local) {
    // start_element leaves out the companion itself, but its content is still scanned. A named
    // button in a context menu is therefore recorded with the element that owns the menu as its
    // parent.
    return local == "ExtendedTooltip" || local == "ContextMenu" ||
           local == "SearchStringAddition" || local == "ViewStatusAddition" ||
           local == "SearchControlAddition";
}

// An element that has started but not ended. It holds an index rather than a pointer, because the
// element vector may move its contents as it grows.
struct OpenElement {
    int depth = 0;
    std::size_t index = 0;
    // The form's own command bar: its buttons count as top-level items.
    bool root_bar = false;
};

// The streaming state: depths are those of expat's start tags, the form's
// root at 1.
struct FormScan {
    XML_Parser parser = nullptr;
    FormXml result;
    bool element_lines = true;
    // Points into this same object, so a FormScan must not be copied or moved during a scan. It
    // switches to result.base inside the snapshot.
    FormBody* body = &result.form;
    int depth = 0;
    int root_depth = 1;    // 2 inside <BaseForm>
    // For this and the other section markers, zero means not inside; otherwise it is the depth of
    // the tag that opened the section, and end() clears it at that depth.
    int skip_depth = 0;    // inside a section that is not read
    int events_depth = 0;  // an <Events> block
    bool events_of_element = false;
    int commands_depth = 0;  // the <Commands> section
    std::vector<OpenElement> elements;
    // Text collected for the open tag at capture_depth.
    std::string* capture = nullptr;
    int capture_depth = 0;

    long long line() const { return static_cast<long long>(XML_GetCurrentLineNumber(parser)); }

    FormElement* top_element() {
        return elements.empty() ? nullptr : &body->elements[elements.back().index];
    }
    bool directly_in_top_element() const {
        return !elements.empty() && depth == elements.back().depth + 1;
    }

    // Text is reported by expat only while a capture is open.
    void start_capture(std::string* target);

    void start(const TagName& tag, const XML_Char** attrs);
    void end();
    bool start_section(std::string_view local);
    void start_event(const XML_Char** attrs);
    void start_in_commands(std::string_view local, const XML_Char** attrs);
    void start_element(std::string_view local, const char* name);
};

// A section of the form body at its top level; false for other tags.
bool FormScan::start_section(std::string_view local) {
    if (is_itemless_section(local)) {
        // From here start() only counts depth until this section closes.
        skip_depth = depth;
    } else if (local == "Events") {
        // The snapshot's events are not the typical form's handlers.
        if (body == &result.base) {
            skip_depth = depth;
        } else {
            events_depth = depth;
            events_of_element = false;
        }
    } else if (local == "Commands") {
        commands_depth = depth;
    } else {
        return false;
    }
    return true;
}

void FormScan::start_event(const XML_Char** attrs) {
    FormEvent event;
    if (const XML_Char* name = attribute(attrs, "name")) event.name = name;
    if (const XML_Char* call = attribute(attrs, "callType")) event.call_type = call;
    event.line = line();
    // Events go to the innermost open element or to the form itself, depending on which kind of
    // <Events> block was opened last.
    std::vector<FormEvent>& target =
        events_of_element && top_element() ? top_element()->events : body->events;
    target.push_back(std::move(event));
    // The address is taken after push_back, because adding to the vector may move the events it
    // already holds.
    start_capture(&target.back().handler);
}

void FormScan::start_in_commands(std::string_view local, const XML_Char** attrs) {
    // Depth is measured from the section, so the same code serves both bodies: in the form
    // <Commands> is at 2, <Command> at 3 and <Action> at 4; in the snapshot each is one deeper.
    // Deeper or other tags are ignored.
    if (depth == commands_depth + 1 && local == "Command") {
        FormCommand command;
        if (const XML_Char* name = attribute(attrs, "name")) command.name = name;
        if (const XML_Char* id = attribute(attrs, "id")) command.id = id;
        command.line = line();
        body->commands.push_back(std::move(command));
    } else if (depth == commands_depth + 2 && local == "Action" && !body->commands.empty()) {
        FormEvent action;
        if (const XML_Char* call = attribute(attrs, "callType")) action.call_type = call;
        action.line = line();
        std::vector<FormEvent>& actions = body->commands.back().actions;
        actions.push_back(std::move(action));
        start_capture(&actions.back().handler);
    }
}

void FormScan::start_element(std::string_view local, const char* name) {
    // Only the bar directly under the form's root is recorded. Command bars further down are left
    // out like companions, though their content is still scanned.
    const bool root_bar = local == "AutoCommandBar" && depth == root_depth + 1;
    if (is_companion(local) || (local == "AutoCommandBar" && !root_bar)) return;
    FormElement element;
    element.name = name;
    element.kind = std::string(local);
    // Items in the form's own bar keep an empty parent, as if they stood at the top level.
    if (!elements.empty() && !elements.back().root_bar) element.parent = top_element()->name;
    if (element_lines && body == &result.form) element.line = line();
    element.offset = static_cast<long long>(XML_GetCurrentByteIndex(parser));
    body->elements.push_back(std::move(element));
    elements.push_back({depth, body->elements.size() - 1, root_bar});
}

void FormScan::start(const TagName& tag, const XML_Char** attrs) {
    // Counted before any return, because end() subtracts one for every closing tag. A tag missed
    // here would shift all the depth markers.
    ++depth;
    if (skip_depth) return;
    // A tag from another namespace is not recorded, but the tags inside it are still examined.
    const bool form_tag = tag.uri.empty() || tag.uri == kFormNamespace;
    if (!form_tag || depth == 1) return;
    const std::string_view local = tag.local;
    if (depth == 2 && local == "BaseForm") {
        result.has_base = true;
        // What follows is collected for the snapshot until its end tag. Raising root_depth makes
        // its direct children count as top-level sections.
        body = &result.base;
        root_depth = 2;
        return;
    }
    // Sections are tried first, at the top level only. An open <Commands> or <Events> block then
    // takes every tag inside it, so nothing in those blocks is mistaken for a form element.
    if (depth == root_depth + 1 && start_section(local)) return;
    if (commands_depth) return start_in_commands(local, attrs);
    if (events_depth) {
        if (depth == events_depth + 1 && local == "Event") start_event(attrs);
        return;
    }
    // Only direct children are read here, so a data path nested deeper is not attributed to this
    // element.
    if (directly_in_top_element()) {
        FormElement* owner = top_element();
        if (local == "Events") {
            events_depth = depth;
            events_of_element = true;
            return;
        }
        if (local == "DataPath") return start_capture(&owner->data_path);
        if (local == "CommandName") return start_capture(&owner->command_name);
    }
    // The events of a tooltip or a menu: neither the element's nor elements.
    if (local == "Events") {
        skip_depth = depth;
        return;
    }
    // A tag without a name attribute opens no element, but scanning continues with its children.
    if (const XML_Char* name = attribute(attrs, "name")) start_element(local, name);
}

void FormScan::end() {
    // Expat may deliver a text in several pieces, so white space can be trimmed only now that it
    // is complete.
    if (capture && depth == capture_depth) {
        *capture = std::string(trim(*capture));
        capture = nullptr;
        XML_SetCharacterDataHandler(parser, nullptr);
    }
    // The markers are compared before depth is lowered, while it is still the depth of the closing
    // tag and at least 1; a marker of zero can therefore never match.
    if (depth == skip_depth) skip_depth = 0;
    if (depth == events_depth) events_depth = 0;
    if (depth == commands_depth) commands_depth = 0;
    if (!elements.empty() && elements.back().depth == depth) elements.pop_back();
    // This is the end tag of <BaseForm>, so any tags after it belong to the form again.
    if (depth == 2 && body == &result.base) {
        body = &result.form;
        root_depth = 1;
    }
    --depth;
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto* scan = static_cast<FormScan*>(data);
    // The depth test keeps out text that belongs to tags nested in the captured one.
    if (scan->capture && scan->depth == scan->capture_depth)
        scan->capture->append(s, static_cast<std::size_t>(len));
}

void FormScan::start_capture(std::string* target) {
    capture = target;
    capture_depth = depth;
    XML_SetCharacterDataHandler(parser, on_text);
}

void XMLCALL on_start(void* data, const XML_Char* qname, const XML_Char** attrs) {
    static_cast<FormScan*>(data)->start(split_tag(qname), attrs);
}

void XMLCALL on_end(void* data, const XML_Char*) {
    static_cast<FormScan*>(data)->end();
}

std::string xml_error_text(XML_Parser parser) {
    return "ошибка XML: " + std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " (строка " +
           std::to_string(XML_GetCurrentLineNumber(parser)) + ", столбец " +
           std::to_string(XML_GetCurrentColumnNumber(parser)) + ")";
}

using ParserOwner = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

// The parser keeps the address of scan, so scan has to stay in place and outlive it. The callers
// ensure this by declaring scan first. The result is null when expat cannot create a parser.
ParserOwner make_parser(FormScan& scan) {
    ParserOwner owner(XML_ParserCreateNS(nullptr, kNsSeparator), &XML_ParserFree);
    if (!owner) return owner;
    scan.parser = owner.get();
    XML_SetUserData(owner.get(), &scan);
    XML_SetElementHandler(owner.get(), on_start, on_end);
    return owner;
}

// Feeds one piece; false (with `error` set) when the XML is not well-formed.
bool feed(FormScan& scan, const char* data, std::size_t size, bool last) {
    // The size fits an int because both callers pass at most 64 KiB at a time.
    if (XML_Parse(scan.parser, data, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_OK)
        return true;
    scan.result.error = xml_error_text(scan.parser);
    return false;
}

// The result of a scan that stopped early keeps only its error: a half-read
// form would make its missing half look removed.
FormXml finish(FormScan& scan) {
    if (scan.result.error.empty()) return std::move(scan.result);
    FormXml failed;
    failed.error = std::move(scan.result.error);
    return failed;
}

}  // namespace

FormXml parse_form_xml(std::string_view text, bool element_lines) {
    FormScan scan;
    scan.element_lines = element_lines;
    const ParserOwner owner = make_parser(scan);
    if (!owner) {
        scan.result.error = "недостаточно памяти для чтения XML";
        return finish(scan);
    }
    constexpr std::size_t kPiece = 64 * 1024;
    std::size_t pos = 0;
    while (true) {
        const std::size_t size = std::min(kPiece, text.size() - pos);
        // A text of 150000 bytes goes in as 65536, 65536 and 18928, the third marked as last. An
        // empty text still makes one call, in which expat reports that there is no root element.
        const bool last = pos + size == text.size();
        if (!feed(scan, text.data() + pos, size, last) || last) break;
        pos += size;
    }
    return finish(scan);
}

FormXml read_form_xml(const std::filesystem::path& file, bool element_lines) {
    FormScan scan;
    scan.element_lines = element_lines;
    const ParserOwner owner = make_parser(scan);
    if (!owner) {
        scan.result.error = "недостаточно памяти для чтения XML";
        return finish(scan);
    }
    // A file that is not regular or is over the XML limit ends the run.
    std::optional<platform::BoundedFile> in;
    try {
        // The limit error is caught first and passed on; any other failure to open becomes the
        // error of this one form, and the caller can go on.
        in.emplace(file, kXmlReadLimit);
    } catch (const FileLimitError&) {
        throw;
    } catch (const KorvaneError&) {
        scan.result.error = "не удалось открыть файл";
        return finish(scan);
    }
    // Not zero-filled: every byte handed to expat was read first.
    constexpr std::size_t kPiece = 64 * 1024;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    while (true) {
        std::size_t got = 0;
        try {
            got = in->read(buffer.get(), kPiece);
        } catch (const FileLimitError&) {
            throw;
        } catch (const KorvaneError&) {
            scan.result.error = "не удалось прочитать файл";
            break;
        }
        // A read of zero bytes means the end of the file. It is still handed to expat as the last
        // piece, since only then does expat report a document that breaks off early.
        if (!feed(scan, buffer.get(), got, got == 0) || got == 0) break;
    }
    return finish(scan);
}

// Ignores letter case and returns the first of several equal names, or null. The pointer leads
// into body and lasts only as long as its elements stay unchanged.
const FormElement* find_form_element(const FormBody& body, std::string_view name) {
    const std::string key = to_lower(name);
    for (const FormElement& element : body.elements)
        if (to_lower(element.name) == key) return &element;
    return nullptr;
}

const FormCommand* find_form_command(const FormBody& body, std::string_view name) {
    const std::string key = to_lower(name);
    for (const FormCommand& command : body.commands)
        if (to_lower(command.name) == key) return &command;
    return nullptr;
}

// Skips events that have a callType and, unlike the two searches above, compares the name exactly.
// An empty result can mean either that there is no such event or that its handler is empty.
std::string typical_handler(const std::vector<FormEvent>& events, std::string_view event) {
    for (const FormEvent& e : events)
        if (e.call_type.empty() && e.name == event) return e.handler;
    return {};
}

}  // namespace korvane
