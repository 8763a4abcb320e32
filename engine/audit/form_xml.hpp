#pragma once
// What the load check needs from a managed form's `Form.xml`: the form's
// events with their handlers, its elements (name, kind, parent, data path,
// command, events), its commands with their actions, and, in an extension's
// adopted form, the same for the `<BaseForm>` snapshot of the typical form it
// was built from. The file is streamed through expat within the XML read
// limit, so a form of megabytes costs a fixed buffer plus what is kept.
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// An `<Event name="…" callType="…">handler</Event>` of the form or of an
// element, or an `<Action callType="…">handler</Action>` of a command (its
// `name` is then empty).
struct FormEvent {
    std::string name;
    // "Before", "After", "Override" in an extension's interception; empty
    // for a typical handler.
    std::string call_type;
    std::string handler;
    long long line = 0;
};

// A form element: a tag of the form namespace with a `name` attribute among
// the form's items (not an attribute, a command, a parameter or an event).
// The parts the platform makes with their owner and names after it (the
// extended tooltip, context menu, a table's command bar and search additions)
// come and go with the owner and are not kept: what they hold has the owner
// as its parent.
struct FormElement {
    std::string name;
    std::string kind;  // the tag: "InputField", "Button", "UsualGroup"…
    // The nearest enclosing element's name; "" at the top of the form and
    // directly inside the form's own command bar.
    std::string parent;
    std::string data_path;     // `<DataPath>` as written, "" without one
    std::string command_name;  // `<CommandName>` as written, "" without one
    std::vector<FormEvent> events;
    long long line = 0;    // 0 when element lines were not asked for
    long long offset = 0;  // the byte offset of its start tag in the file
};

struct FormCommand {
    std::string name;
    std::string id;
    std::vector<FormEvent> actions;
    long long line = 0;
};

// One form body: the form itself or its `<BaseForm>` snapshot. A form has up
// to thousands of elements: they are kept in blocks (no copying and no large
// allocation as they grow).
struct FormBody {
    std::vector<FormEvent> events;
    std::deque<FormElement> elements;
    std::vector<FormCommand> commands;
};

struct FormXml {
    FormBody form;
    // The `<BaseForm>` of an extension's adopted form (events in it are not
    // read: the snapshot holds none that matter).
    bool has_base = false;
    FormBody base;
    // Empty when the file was read to its end; otherwise a Russian text of
    // why not (the file cannot be opened or read, or it is not well-formed
    // XML, with the line and column).
    std::string error;
};

// Reads a form file. A file that is not a regular file or is over the XML
// read limit throws FileLimitError (it ends the run, as for every dump
// file); other failures are reported in `error`. Without `element_lines` the
// elements' lines are left 0 (they cost a count of the lines before each);
// events, actions and commands always have theirs.
FormXml read_form_xml(const std::filesystem::path& file, bool element_lines = true);
FormXml read_form_xml(const std::string&, bool = true) = delete;
// The same for a text already in memory.
FormXml parse_form_xml(std::string_view text, bool element_lines = true);

// The element of that name, or nullptr (letter case ignored).
const FormElement* find_form_element(const FormBody& body, std::string_view name);
const FormCommand* find_form_command(const FormBody& body, std::string_view name);
// The handler of an event among `events` without a call type ("" when none).
std::string typical_handler(const std::vector<FormEvent>& events, std::string_view event);

}  // namespace korvane
