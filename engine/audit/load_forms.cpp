/*
 * Compares an extension's adopted forms with the same typical forms in BEFORE and AFTER and turns
 * the differences into load findings. Each form gets its own FormCheck, whose run() first reads
 * the files and stops with a single finding when that fails. The checks of form events, command
 * actions and element events then feed compare_handler, which goes on to compare_methods when the
 * handler kept its name. The reference and base checks follow only if the elements differ. Each
 * finding takes its texts from the row of form_load_rules that its FormRule value indexes.
 */
#include "engine/audit/load_forms.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/audit/form_xml.hpp"
#include "engine/audit/hook_change.hpp"
#include "engine/bsl/reader.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/text.hpp"

namespace korvane {
namespace {

// The rows of form_load_rules(), in this order.
enum class FormRule {
    FileUnreadable,
    FormMissing,
    HandlerVanished,
    CommandMissing,
    CommandRenamed,
    HandlerRenamed,
    OverrideChanged,
    ContinueArguments,
    HandlerChanged,
    Wrapper,
    HandlerAdded,
    Cosmetic,
    ElementMissing,
    BaseChanged,
};

// The enum value is the row number, with no check of the range: FormMissing is 1 and picks the
// second row, FORM_MISSING. A rule added to the enum or to the table must be added to the other at
// the same place, or later rules take the wrong code and severity.
const LoadRule& rule(FormRule r) {
    return form_load_rules()[static_cast<std::size_t>(r)];
}

// --- the sides of a form -------------------------------------------------------

struct Side {
    // Stays false for BEFORE when the typical form did not exist there; read_all always sets it
    // for AFTER, because a form missing from AFTER ends the check earlier.
    bool present = false;
    FormXml xml;
    // Null when the side has no module path; lookups then treat the side as a module without
    // methods.
    const ModuleInfo* module = nullptr;
};

// The elements and commands of a body by name: as written first, then with
// letter case ignored. The maps are made on the first lookup (most forms
// need none), the lower-cased names on the first miss.
class BodyIndex {
  public:
    // The index keeps a reference to the body, and its maps hold pointers and string views into
    // it, so the body must outlive the index and must not change once a lookup was made.
    explicit BodyIndex(const FormBody& body) : body_(body) {}
    const FormBody& body() const { return body_; }
    const FormElement* element(std::string_view name) const {
        if (!built_) build();
        return find(elements_, lower_elements_, body_.elements, name);
    }
    const FormCommand* command(std::string_view name) const {
        if (!built_) build();
        return find(commands_, lower_commands_, body_.commands, name);
    }

  private:
    void build() const {
        // emplace keeps the entry that is already there, so of two elements with the same name the
        // first in the form wins. The commands below and the lower-cased maps follow the same
        // rule.
        for (const FormElement& e : body_.elements)
            elements_.emplace(e.name, &e);
        for (const FormCommand& c : body_.commands)
            commands_.emplace(c.name, &c);
        built_ = true;
    }
    template <typename T, typename Items>
    static const T* find(const std::unordered_map<std::string_view, const T*>& exact,
                         std::unordered_map<std::string, const T*>& lower, const Items& items,
                         std::string_view name) {
        // An exact match goes first, so names that differ only by letter case can still be told
        // apart. Only a name that no item has as written falls through to the lower-cased map.
        if (const auto found = exact.find(name); found != exact.end()) return found->second;
        if (lower.empty() && !items.empty())
            for (const T& item : items)
                lower.emplace(to_lower(item.name), &item);
        const auto found = lower.find(to_lower(name));
        return found == lower.end() ? nullptr : found->second;
    }

    const FormBody& body_;
    // The lookups are const but fill these members, so even two readers of one index would need a
    // lock between threads.
    mutable bool built_ = false;
    mutable std::unordered_map<std::string_view, const FormElement*> elements_;
    mutable std::unordered_map<std::string_view, const FormCommand*> commands_;
    mutable std::unordered_map<std::string, const FormElement*> lower_elements_;
    mutable std::unordered_map<std::string, const FormCommand*> lower_commands_;
};

// The empty result also serves as a test: callers skip an event whose call type gives no
// annotation, since it is a plain handler and not an interception.
std::string annotation_of(std::string_view call_type) {
    if (call_type == "Before") return "&Перед";
    if (call_type == "After") return "&После";
    if (call_type == "Override") return "&Вместо";
    return {};
}

std::string command_action(const FormCommand* command) {
    if (!command) return {};
    // An action without a call type is the plain handler of the command; actions with one are
    // interceptions and are passed over. The result is empty for a null command and for a command
    // that has only interceptions.
    for (const FormEvent& action : command->actions)
        if (action.call_type.empty()) return action.handler;
    return {};
}

std::string event_fragment(std::string_view event, std::string_view call_type,
                           std::string_view handler) {
    std::string out = "<Event name=\"" + std::string(event) + "\"";
    // An empty call type leaves the attribute out, which is how the typical handlers are shown;
    // the extension's own fragment passes its call type and so shows the kind of interception.
    if (!call_type.empty()) out += " callType=\"" + std::string(call_type) + "\"";
    return out + ">" + std::string(handler) + "</Event>";
}

std::string action_fragment(std::string_view command, std::string_view call_type,
                            std::string_view handler) {
    std::string out = "<Command name=\"" + std::string(command) + "\">\n\t<Action";
    if (!call_type.empty()) out += " callType=\"" + std::string(call_type) + "\"";
    return out + ">" + std::string(handler) + "</Action>\n</Command>";
}

// A fragment and the text of the method it names, when there is one.
std::string with_method(std::string fragment, const ModuleInfo* module, std::string_view name) {
    // Without a module, a name or a method of that name the fragment comes back unchanged, so
    // callers need not test for any of these first.
    const BslMethod* method = module && !name.empty() ? module->methods.find_name(name) : nullptr;
    if (method) fragment += "\n\n" + method->text;
    return fragment;
}

// The module path beside a form file: "…/Ext/Form.xml" → "…/Ext/Form/Module.bsl".
std::string module_file_of(const std::string& form_file) {
    constexpr std::string_view kTail = "Form.xml";
    // The length is tested first because the subtraction is unsigned and would wrap for a path
    // shorter than the tail. A path with another ending is returned as it is, so a finding still
    // names some file.
    if (form_file.size() < kTail.size() ||
        to_lower(form_file.substr(form_file.size() - kTail.size())) != to_lower(kTail))
        return form_file;
    return form_file.substr(0, form_file.size() - kTail.size()) + "Form/Module.bsl";
}

// --- one interception ------------------------------------------------------------

// An intercepted event or command action of the extension's form.
struct Interception {
    std::string part;  // the suffix of the finding's part
    std::string where;  // "событие формы OnOpen", "действие команды Печать"…
    // Points into the extension's parsed form held by the check, so an Interception is only good
    // while that form is neither moved nor read again.
    const FormEvent* ext = nullptr;
    std::string event;    // the event's name; the command's for an action
    bool action = false;  // a command action
};

// What the typical form names for an interception on one side.
struct TypicalHandler {
    std::string handler;  // "" when the event has none there
    // Empty when there is nothing to show. For a command that exists but has no plain action it
    // still holds the command with an empty action.
    std::string fragment;
};

// The check of one form. An object serves a single run(), which moves the findings out and leaves
// the parsed forms behind in the members; the files and the module source are held by reference
// and must outlive it.
class FormCheck {
  public:
    FormCheck(const AdoptedFormFiles& files, const FormModuleSource& modules)
        : files_(files), modules_(modules) {}

    std::vector<Record> run();

  private:
    const AdoptedFormFiles& files_;
    const FormModuleSource& modules_;
    FormXml ext_;
    // Not owned, like the module pointers of the two sides: the module source that returned them
    // has to keep the modules alive for the whole run.
    const ModuleInfo* ext_module_ = nullptr;
    Side before_;
    Side after_;
    std::vector<Record> findings_;

    Record& add(FormRule r, const std::string& part_suffix, long long line, Record details,
                bool already_before, std::string file = {});
    bool read_form(const std::filesystem::path& path, const std::string& label, FormXml& into,
                   bool element_lines);
    bool read_module(const std::filesystem::path& path, const std::string& label,
                     const ModuleInfo*& into);
    bool read_all();

    void check_form_events(const BodyIndex& before, const BodyIndex& after);
    void check_command_actions(const BodyIndex& before, const BodyIndex& after);
    void check_element_events(const BodyIndex& before, const BodyIndex& after);
    void check_references(const BodyIndex* base, const BodyIndex& before, const BodyIndex& after);
    void check_base(const BodyIndex* base, const BodyIndex& before, const BodyIndex& after);

    void compare_handler(const Interception& icp, const std::optional<TypicalHandler>& before,
                         const TypicalHandler& after);
    void compare_methods(const Interception& icp, Record details, const TypicalHandler& before,
                         const TypicalHandler& after);
    Record interception_details(const Interception& icp, const std::string& handler) const;
    long long form_line_at(long long offset);
    // The extension's form file, read again only when a finding needs a line.
    std::optional<std::string> ext_bytes_;
    std::string ext_fragment(const Interception& icp) const;
};

// Makes the finding of a rule, with the part suffix appended to the form's own part. Without a
// `file` the finding points to the extension's form file; the reference check passes one when the
// mention is in the module.
Record& FormCheck::add(FormRule r, const std::string& part_suffix, long long line, Record details,
                       bool already_before, std::string file) {
    findings_.push_back(make_load_finding(rule(r), files_.object, files_.part + part_suffix,
                                          file.empty() ? files_.extension_form_file : file, line,
                                          std::move(details), already_before));
    // The reference is into the vector and may dangle after the next add(), so callers set the XML
    // texts at once and do not keep it.
    return findings_.back();
}

bool FormCheck::read_form(const std::filesystem::path& path, const std::string& label,
                          FormXml& into, bool element_lines) {
    into = read_form_xml(path, element_lines);
    if (into.error.empty()) return true;
    Record details = Record::object();
    details["file"] = label;
    details["error"] = into.error;
    add(FormRule::FileUnreadable, "", 0, std::move(details), false);
    return false;
}

bool FormCheck::read_module(const std::filesystem::path& path, const std::string& label,
                            const ModuleInfo*& into) {
    // A missing module is not an error: the pointer stays null and the check goes on, and handlers
    // looked up there are simply not found.
    if (path.empty()) return true;
    try {
        into = modules_(path);
        return true;
    } catch (const FileLimitError&) {
        // A file limit error leaves the check instead of becoming a finding about one file. Its
        // handler stands ahead of the general one so that it is tried first.
        throw;
    } catch (const KorvaneError& e) {
        Record details = Record::object();
        details["file"] = label;
        details["error"] = e.what();
        add(FormRule::FileUnreadable, "", 0, std::move(details), false);
        return false;
    }
}

// Fills the extension's form, both sides and the three modules, or adds one finding and returns
// false. The order matters: a form missing from AFTER is reported before any typical file is
// opened, and the modules come last, since they are of use only when the forms could be read.
bool FormCheck::read_all() {
    if (!read_form(files_.extension_form, files_.extension_form_file, ext_, false)) return false;
    if (files_.after_form.empty()) {
        Record details = Record::object();
        details["form"] = files_.object + "." + files_.part;
        // A form that BEFORE lacks as well was already missing, so the update did not cause the
        // mismatch and the finding drops from CRITICAL to INFO.
        add(FormRule::FormMissing, "", 0, std::move(details), files_.before_form.empty());
        return false;
    }
    before_.present = !files_.before_form.empty();
    after_.present = true;
    // No BEFORE form is an accepted state: nothing is read, and the later checks use `present` to
    // tell it from a form that was read but has no handlers.
    if (before_.present &&
        !read_form(files_.before_form, path_text(files_.before_form), before_.xml, false))
        return false;
    if (!read_form(files_.after_form, path_text(files_.after_form), after_.xml, false))
        return false;
    // The chain stops at the first module that cannot be read, so a failed read_all leaves exactly
    // one finding behind.
    return read_module(files_.extension_module, module_file_of(files_.extension_form_file),
                       ext_module_) &&
           read_module(files_.before_module, path_text(files_.before_module), before_.module) &&
           read_module(files_.after_module, path_text(files_.after_module), after_.module);
}

// The line of a byte offset of the extension's form (elements are read
// without lines: counting them costs a second pass over every form).
long long FormCheck::form_line_at(long long offset) {
    if (!ext_bytes_) {
        try {
            ext_bytes_ = platform::read_bounded_file(files_.extension_form, kXmlReadLimit);
        } catch (const FileLimitError&) {
            throw;
        } catch (const KorvaneError&) {
            // Storing an empty string marks the file as tried, so a failed read is not repeated
            // for each further finding; the line is then 0, which stands for unknown.
            ext_bytes_ = std::string();
        }
    }
    // The offset is cut to the size of the bytes just read, which keeps the count below inside the
    // buffer. It must not be negative; check_references tests that before calling.
    const std::size_t end = std::min(ext_bytes_->size(), static_cast<std::size_t>(offset));
    if (ext_bytes_->empty()) return 0;
    // Lines start at 1, so the number is one more than the line breaks before the offset: with 4
    // of them ahead of the element the result is 5.
    return 1 + std::count(ext_bytes_->begin(), ext_bytes_->begin() + static_cast<long>(end), '\n');
}

// Sets the keys that the handler and command rules have in common in their texts. Callers add the
// rest, such as `reason`, `new_name`, `command` or `mismatch`; a key left out would show up as a
// bare placeholder in the message.
Record FormCheck::interception_details(const Interception& icp, const std::string& handler) const {
    Record details = Record::object();
    details["where"] = icp.where;
    details["event"] = icp.event;
    details["call_type"] = icp.ext->call_type;
    details["annotation"] = annotation_of(icp.ext->call_type);
    details["handler"] = handler;
    details["extension_handler"] = icp.ext->handler;
    return details;
}

std::string FormCheck::ext_fragment(const Interception& icp) const {
    std::string fragment = icp.action
                               ? action_fragment(icp.event, icp.ext->call_type, icp.ext->handler)
                               : event_fragment(icp.event, icp.ext->call_type, icp.ext->handler);
    // The handler's text comes from the extension's module, so the person sees the interception
    // together with the code it runs.
    return with_method(std::move(fragment), ext_module_, icp.ext->handler);
}

// The verdict rules of a method interception, applied to the typical handler
// of an event: gone, renamed, appeared, or changed in what way.
void FormCheck::compare_handler(const Interception& icp,
                                const std::optional<TypicalHandler>& before,
                                const TypicalHandler& after) {
    // An empty name has two meanings here: no BEFORE form at all, or a BEFORE form that does not
    // handle the event. The branches below test `before` itself wherever the difference counts.
    const std::string before_name = before ? before->handler : std::string();
    // With a BEFORE form the details name the old handler, even if it is empty, and the new one
    // goes into `new_name`. Without BEFORE the only name to show is the one from AFTER.
    Record details = interception_details(icp, before ? before_name : after.handler);
    // Used by the verdicts that compare names only, so the typical fragments carry no method text;
    // compare_methods adds the texts where the code itself is compared.
    const auto finish = [&](Record& finding) {
        finding["old_xml_text"] = before ? before->fragment : std::string();
        finding["new_xml_text"] = after.fragment;
        finding["extension_xml_text"] = ext_fragment(icp);
    };
    if (after.handler.empty()) {
        // An event that the typical form does not handle on either side is
        // the extension's own handler of it, not an interception.
        if (before_name.empty()) return;
        details["reason"] = "событие больше не обрабатывается в типовой форме";
        finish(add(FormRule::HandlerVanished, icp.part, icp.ext->line, std::move(details), false));
        return;
    }
    // With no BEFORE form there is nothing to compare the handler with, so the one question left
    // is whether the AFTER module has the method. If it does not, the finding is marked as already
    // there and becomes INFO.
    if (!before) {
        const BslMethod* method =
            after_.module ? after_.module->methods.find_name(after.handler) : nullptr;
        if (method) return;
        details["reason"] = "метода нет в модуле формы";
        finish(add(FormRule::HandlerVanished, icp.part, icp.ext->line, std::move(details), true));
        return;
    }
    // BEFORE had the form but no handler for this event, so the interception used to wrap nothing
    // and now has typical code around or inside it.
    if (before_name.empty()) {
        details["new_name"] = after.handler;
        finish(add(FormRule::HandlerAdded, icp.part, icp.ext->line, std::move(details), false));
        return;
    }
    // Method names are compared without letter case, as in the built-in language: ПриОткрытии and
    // приоткрытии are one method and go on to the comparison of the code.
    if (to_lower(before_name) != to_lower(after.handler)) {
        details["new_name"] = after.handler;
        finish(add(FormRule::HandlerRenamed, icp.part, icp.ext->line, std::move(details), false));
        return;
    }
    // Reached only with a BEFORE side and the same non-empty handler name on both sides, which is
    // what makes the dereference and the comparison of the two methods valid.
    compare_methods(icp, std::move(details), *before, after);
}

// Decides what became of a handler that kept its name, by looking the method up in both typical
// modules and comparing the hashes. At most one finding comes out of it, and none when the hashes
// are equal.
void FormCheck::compare_methods(const Interception& icp, Record details,
                                const TypicalHandler& before, const TypicalHandler& after) {
    const BslMethod* old_method =
        before_.module ? before_.module->methods.find_name(before.handler) : nullptr;
    const BslMethod* new_method =
        after_.module ? after_.module->methods.find_name(after.handler) : nullptr;
    // Empty means that there is nothing to report; the finding is made in one place at the end,
    // after the branches have added their own details.
    std::optional<FormRule> verdict;
    bool already_before = false;
    if (!new_method) {
        details["reason"] = "метода нет в модуле формы";
        verdict = FormRule::HandlerVanished;
        // Absent from both modules, the method was not lost in this update, so the finding becomes
        // INFO. Absent only from AFTER, it keeps the CRITICAL of the rule.
        already_before = !old_method;
    } else if (!old_method) {
        // Both forms name the handler, but only the AFTER module has the method, so it is reported
        // in the same way as a handler that appeared with the update.
        details["new_name"] = after.handler;
        verdict = FormRule::HandlerAdded;
    } else if (old_method->hash != new_method->hash) {
        // hook_change takes its methods by reference, so an empty method is passed when the
        // extension's module has no handler of that name.
        static const BslMethod kNoMethod;
        const BslMethod* ext_method =
            ext_module_ ? ext_module_->methods.find_name(icp.ext->handler) : nullptr;
        // substr(1) drops the leading ampersand, so "&Вместо" is passed as "Вместо". The call type
        // must be one of the three that annotation_of knows: for an empty string substr would
        // throw, and each check skips such events before it gets here.
        const HookChangeVerdict change =
            hook_change(annotation_of(icp.ext->call_type).substr(1), *old_method, *new_method,
                        ext_method ? *ext_method : kNoMethod);
        const bool instead = icp.ext->call_type == "Override";
        switch (change.change) {
            case HookChange::Changed:
                // The same change weighs more when the typical method is replaced: Override gives
                // HIGH because the new code is not run, while Before and After give REVIEW because
                // it still runs beside the extension's handler.
                verdict = instead ? FormRule::OverrideChanged : FormRule::HandlerChanged;
                break;
            case HookChange::PartialWrapper:
                // Shares the rule of a plain replacement; this key in the details is what tells
                // the two apart.
                details["continue_call"] = "partial";
                verdict = FormRule::OverrideChanged;
                break;
            case HookChange::Cosmetic:
                verdict = FormRule::Cosmetic;
                break;
            case HookChange::Wrapper:
                verdict = FormRule::Wrapper;
                break;
            case HookChange::WrapperArgumentsMismatch:
                // The `mismatch` text is the main part of this rule's message, so it has to be set
                // before the finding is made.
                details["mismatch"] = arguments_mismatch_message(change.arguments, change.params);
                verdict = FormRule::ContinueArguments;
                break;
        }
    }
    if (!verdict) return;
    Record& finding = add(*verdict, icp.part, icp.ext->line, std::move(details), already_before);
    finding["old_xml_text"] = with_method(before.fragment, before_.module, before.handler);
    finding["new_xml_text"] = with_method(after.fragment, after_.module, after.handler);
    finding["extension_xml_text"] = ext_fragment(icp);
}

void FormCheck::check_form_events(const BodyIndex&, const BodyIndex&) {
    for (const FormEvent& event : ext_.form.events) {
        // Events without an interception call type are the form's plain handlers and need no
        // typical counterpart.
        if (annotation_of(event.call_type).empty()) continue;
        Interception icp{".Событие." + event.name, "событие формы " + event.name, &event,
                         event.name, false};
        const auto typical = [&](const Side& side) {
            const std::string handler = typical_handler(side.xml.form.events, event.name);
            return TypicalHandler{handler,
                                  handler.empty() ? "" : event_fragment(event.name, "", handler)};
        };
        // Left empty when there is no BEFORE form, and set with an empty handler when the form is
        // there but ignores the event. In the first case compare_handler only looks for the AFTER
        // method; in the second it reports an added handler if AFTER has one.
        std::optional<TypicalHandler> before;
        if (before_.present) before = typical(before_);
        compare_handler(icp, before, typical(after_));
    }
}

// Matches each intercepted action with the typical command of the same name. If AFTER has the
// command, its action is compared like an event handler; if not, the command is looked for under a
// new name and reported as renamed or missing.
void FormCheck::check_command_actions(const BodyIndex& before, const BodyIndex& after) {
    for (const FormCommand& command : ext_.form.commands) {
        for (const FormEvent& action : command.actions) {
            if (annotation_of(action.call_type).empty()) continue;
            Interception icp{".Команда." + command.name, "действие команды " + command.name,
                             &action, command.name, true};
            const FormCommand* old_command = before.command(command.name);
            const FormCommand* new_command = after.command(command.name);
            // The extension's own command has no typical action to intercept.
            if (!old_command && !new_command &&
                !(ext_.has_base && find_form_command(ext_.base, command.name)))
                continue;
            const auto typical = [&](const FormCommand* c) {
                const std::string handler = command_action(c);
                // The name comes from the typical command and not from the extension's, so the
                // fragment shows the spelling used on that side.
                return TypicalHandler{handler, c ? action_fragment(c->name, "", handler) : ""};
            };
            if (!new_command) {
                // A command of the same action or the same id that BEFORE did
                // not have is the typical command under its new name.
                const std::string old_action = command_action(old_command);
                // An equal action beats an equal id, because only the action ends the search. If
                // an AFTER command shares the old id and a later one calls the old handler, the
                // later one is taken. With several matches by id alone the last one stays.
                const FormCommand* renamed = nullptr;
                for (const FormCommand& c : after_.xml.form.commands) {
                    // A command that BEFORE already had cannot be the new name of the lost one,
                    // even if it calls the same handler.
                    if (before.command(c.name)) continue;
                    const bool same_action =
                        !old_action.empty() && to_lower(command_action(&c)) == to_lower(old_action);
                    // The test for an empty id keeps two commands without ids from counting as the
                    // same command.
                    const bool same_id = old_command && !c.id.empty() && c.id == old_command->id;
                    if (same_action || same_id) renamed = &c;
                    if (same_action) break;
                }
                Record details = interception_details(icp, old_action);
                details["command"] = command.name;
                if (renamed) details["new_name"] = renamed->name;
                // A missing command that BEFORE also lacked is known from the base snapshot only,
                // so it was gone before this update and the finding is INFO. A rename always keeps
                // the rule's HIGH, as it needs the old command to be found.
                Record& finding =
                    add(renamed ? FormRule::CommandRenamed : FormRule::CommandMissing, icp.part,
                        action.line, std::move(details), !renamed && !old_command);
                finding["old_xml_text"] = old_command ? with_method(typical(old_command).fragment,
                                                                    before_.module, old_action)
                                                      : "";
                finding["new_xml_text"] =
                    renamed ? action_fragment(renamed->name, "", command_action(renamed)) : "";
                finding["extension_xml_text"] = ext_fragment(icp);
                continue;
            }
            // When BEFORE has the form but not this command, the handler on that side is empty, so
            // an action in AFTER is reported as an added handler.
            std::optional<TypicalHandler> old_handler;
            if (before_.present) old_handler = typical(old_command);
            compare_handler(icp, old_handler, typical(new_command));
        }
    }
}

// Compares the intercepted events of elements that AFTER still has. Elements are matched by name
// alone; a change of kind or parent is left to check_base.
void FormCheck::check_element_events(const BodyIndex& before, const BodyIndex& after) {
    for (const FormElement& element : ext_.form.elements) {
        const bool intercepted =
            std::any_of(element.events.begin(), element.events.end(),
                        [](const FormEvent& e) { return !annotation_of(e.call_type).empty(); });
        if (!intercepted) continue;
        // An intercepted element that AFTER lacks is an element the extension
        // refers to: check_references reports it.
        const FormElement* new_element = after.element(element.name);
        if (!new_element) continue;
        // May be null for an element that appeared in AFTER. Its old handler is then empty, so a
        // typical handler found now counts as added.
        const FormElement* old_element = before.element(element.name);
        for (const FormEvent& event : element.events) {
            if (annotation_of(event.call_type).empty()) continue;
            Interception icp{".Элемент." + element.name + ".Событие." + event.name,
                             "событие " + event.name + " элемента " + element.name, &event,
                             event.name, false};
            const auto typical = [&](const FormElement* e) {
                const std::string handler = e ? typical_handler(e->events, event.name) : "";
                return TypicalHandler{
                    handler, handler.empty() ? "" : event_fragment(event.name, "", handler)};
            };
            std::optional<TypicalHandler> old_handler;
            if (before_.present) old_handler = typical(old_element);
            compare_handler(icp, old_handler, typical(new_element));
        }
    }
}

// --- elements the extension refers to ---------------------------------------------

struct Reference {
    std::string name;
    std::string how;  // how the extension refers to it
    std::string file;
    long long line = 0;
    // A value of 0 or more wins over `line`, which is then worked out from the offset when the
    // finding is made; -1 marks a reference from the module, where `line` is already known.
    long long offset = -1;              // in the extension's form: where its element starts
    // Filled from intercepted events only and shown in the finding's details, so that a person can
    // see which typical logic went away with the element.
    std::vector<std::string> handlers;  // typical handlers intercepted on it
};

// The element a data path or a command name points to: "Items.Список.…",
// "Элементы.Список.…", "Form.Item.Список.…"; "" for other references.
std::string element_of_path(std::string_view path) {
    for (const std::string_view prefix : {"Items.", "Элементы.", "Form.Item.", "Форма.Элемент."}) {
        if (!path.starts_with(prefix)) continue;
        const std::string_view rest = path.substr(prefix.size());
        // Only the first name after the prefix is kept: "Items.Список.CurrentData.Цена" gives
        // "Список". With no further dot find returns npos and substr takes the whole rest.
        return std::string(rest.substr(0, rest.find('.')));
    }
    return {};
}

// "Form.Command.Имя" → "Имя".
std::string command_of_name(std::string_view name) {
    // All that follows the prefix is the name, since nothing comes after a command's name in such
    // a reference.
    for (const std::string_view prefix : {"Form.Command.", "Форма.Команда."})
        if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
    return {};
}

// `Элементы.Имя` / `Items.Имя` in the code of a form module, alone or after
// ЭтаФорма/ThisForm: the names with the line of their first use.
std::vector<std::pair<std::string, long long>> module_element_names(std::string_view text) {
    // Working on code tokens instead of raw text gives exact word boundaries, so a longer
    // identifier that merely contains "Элементы" does not match.
    const std::vector<BslToken> tokens = bsl_code_tokens(text);
    std::vector<std::pair<std::string, long long>> names;
    const auto word_is = [](const BslToken& t, std::initializer_list<std::string_view> words) {
        if (t.kind != BslTokenKind::Identifier) return false;
        const std::string lower = to_lower(t.text);
        for (const std::string_view w : words)
            if (lower == w) return true;
        return false;
    };
    // Each match needs three tokens, the word, a dot and a name; the bound written as a sum also
    // holds for a short list, where a subtraction from the size would wrap.
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (!word_is(tokens[i], {"элементы", "items"})) continue;
        if (!tokens[i + 1].is_operator(".") || tokens[i + 2].kind != BslTokenKind::Identifier)
            continue;
        // After a dot the word belongs to the object on its left. ЭтаФорма.Элементы.Цена is this
        // form and is taken, while ДругаяФорма.Элементы.Цена is another object's member and is
        // skipped.
        if (i > 0 && tokens[i - 1].is_operator(".") &&
            !(i > 1 && word_is(tokens[i - 2], {"этаформа", "thisform"})))
            continue;
        // Each use is listed, in the order of the code, and the caller keeps the first of a name.
        // Members of the collection, as in Элементы.Найти, are listed too; they drop out later
        // unless the typical form has an element or command of that name.
        names.emplace_back(std::string(tokens[i + 2].text), tokens[i + 2].line);
    }
    return names;
}

// Works in two passes: first it collects the names that the extension's form and module mention,
// then it reports those that are known as typical but absent from AFTER. With neither a base nor a
// BEFORE form there is no way to tell a typical name from the extension's own, so nothing is
// reported.
void FormCheck::check_references(const BodyIndex* base, const BodyIndex& before,
                                 const BodyIndex& after) {
    // The typical form's elements as the extension knows them: its base
    // snapshot and BEFORE.
    if (!base && !before_.present) return;
    const auto typical_element = [&](std::string_view name) -> const FormElement* {
        // The base snapshot is asked first, so an element that was gone from BEFORE already is
        // still recognised as typical; BEFORE then adds what the snapshot lacks.
        if (const FormElement* e = base ? base->element(name) : nullptr) return e;
        return before.element(name);
    };
    const auto typical_command = [&](std::string_view name) -> const FormCommand* {
        if (const FormCommand* c = base ? base->command(name) : nullptr) return c;
        return before.command(name);
    };

    std::vector<Reference> refs;
    std::unordered_map<std::string, std::size_t> seen;
    const std::string form_file = files_.extension_form_file;
    const auto refer_at = [&](const std::string& name, std::string how, std::string file,
                              long long line, long long offset) -> Reference* {
        if (name.empty()) return nullptr;
        // Names are joined without letter case and the first mention wins, so one missing element
        // gives one finding however often it is used. The form is walked before the module, so a
        // mention in the form is the one shown.
        const auto [it, fresh] = seen.emplace(to_lower(name), refs.size());
        if (fresh) refs.push_back({name, std::move(how), std::move(file), line, offset, {}});
        // The pointer is into `refs` and holds only until the next reference is added; the single
        // caller that uses it does so before that.
        return &refs[it->second];
    };
    // A reference by an element of the extension's form.
    const auto refer = [&](const std::string& name, std::string how, const FormElement& by) {
        return refer_at(name, std::move(how), form_file, 0, by.offset);
    };
    for (const FormElement& e : ext_.form.elements) {
        for (const FormEvent& event : e.events) {
            if (annotation_of(event.call_type).empty()) continue;
            Reference* ref = refer(e.name, "перехват события " + event.name, e);
            const FormElement* old_element = typical_element(e.name);
            // BEFORE is preferred for the handler names because it is the state being updated; the
            // snapshot serves only when BEFORE lacks the element.
            const FormElement* known =
                before.element(e.name) ? before.element(e.name) : old_element;
            const std::string handler = known ? typical_handler(known->events, event.name) : "";
            if (ref && !handler.empty()) ref->handlers.push_back(handler);
        }
        // From here on only elements of the extension's own count: the place, data path and
        // command of a typical element belong to the typical form. Its intercepted events were
        // taken above.
        if (typical_element(e.name)) continue;
        // The extension's own element.
        if (typical_element(e.parent))
            refer(e.parent, "в нём размещён элемент расширения " + e.name, e);
        const std::string by_path = element_of_path(e.data_path);
        if (!by_path.empty()) refer(by_path, "путь к данным элемента расширения " + e.name, e);
        const std::string by_command = element_of_path(e.command_name);
        if (!by_command.empty()) refer(by_command, "команда элемента расширения " + e.name, e);
        const std::string command = command_of_name(e.command_name);
        // The command counts only when the typical form has it and the extension's form does not
        // list it. Listed commands with an intercepted action are handled by
        // check_command_actions, so they are not reported twice.
        if (!command.empty() && typical_command(command) && !find_form_command(ext_.form, command))
            refer(command, "команда элемента расширения " + e.name, e);
    }
    if (ext_module_) {
        const std::string module_file = module_file_of(form_file);
        // The line goes both into the text for the person and into the finding; the offset of -1
        // keeps it from being replaced by a line of the form.
        for (const auto& [name, line] : module_element_names(ext_module_->text))
            refer_at(name, "модуль формы, строка " + std::to_string(line), module_file, line, -1);
    }

    for (const Reference& ref : refs) {
        const FormElement* element = typical_element(ref.name);
        // Elements and commands share one list of names, and an element takes precedence. The
        // choice made here also decides which of the two is looked up in AFTER and BEFORE.
        const FormCommand* command = element ? nullptr : typical_command(ref.name);
        if (!element && !command) continue;  // the extension's own or unknown
        const auto present = [&](const BodyIndex& side) {
            return element ? side.element(ref.name) != nullptr : side.command(ref.name) != nullptr;
        };
        if (present(after)) continue;
        Record details = Record::object();
        details["element"] = ref.name;
        details["kind"] = element ? element->kind : std::string("Command");
        details["reference"] = ref.how;
        if (!ref.handlers.empty()) details["handlers"] = ref.handlers;
        // A name known from the base snapshot but absent from both BEFORE and AFTER was lost in an
        // earlier update, so the finding becomes INFO. Without a BEFORE form this cannot be told,
        // and the rule's HIGH stays.
        const bool already_before = before_.present && !present(before);
        // The form's bytes are needed only at this point, so a form without missing elements is
        // not read a second time.
        const long long line = ref.offset >= 0 ? form_line_at(ref.offset) : ref.line;
        Record& finding = add(FormRule::ElementMissing, ".Элемент." + ref.name, line,
                              std::move(details), already_before, ref.file);
        finding["old_xml_text"] =
            element ? "<" + element->kind + " name=\"" + element->name + "\">" +
                          (element->parent.empty() ? "" : " <!-- в " + element->parent + " -->")
                    : "<Command name=\"" + command->name + "\">";
    }
}

bool same_element(const FormElement& a, const FormElement& b) {
    return a.name == b.name && a.kind == b.kind && a.parent == b.parent;
}

// Whether two bodies have the same elements in the same order.
bool same_elements(const FormBody& a, const FormBody& b) {
    // Both ends are passed to std::equal, so lists of different lengths compare as unequal instead
    // of reading past the shorter one.
    return std::equal(a.elements.begin(), a.elements.end(), b.elements.begin(), b.elements.end(),
                      same_element);
}

// Elements that differ by name, kind or parent between two bodies.
std::vector<std::string> changed_elements(const BodyIndex& from, const BodyIndex& to) {
    // The common case of equal bodies ends here without building an index. Bodies that differ only
    // in order or letter case pass this test but still give an empty list below.
    if (same_elements(from.body(), to.body())) return {};
    std::vector<std::string> changed;
    for (const FormElement& e : from.body().elements) {
        const FormElement* other = to.element(e.name);
        // The lookup and the parents ignore letter case, while the kind must match exactly.
        if (!other || other->kind != e.kind ||
            (other->parent != e.parent && to_lower(other->parent) != to_lower(e.parent)))
            changed.push_back(e.name);
    }
    // Added elements follow the changed and removed ones. For a base of A and B and an AFTER of A
    // and C the list is B, C: a renamed element therefore counts twice.
    for (const FormElement& e : to.body().elements)
        if (!from.element(e.name)) changed.push_back(e.name);
    return changed;
}

void FormCheck::check_base(const BodyIndex* base, const BodyIndex& before, const BodyIndex& after) {
    if (!base) return;
    const std::vector<std::string> changed = changed_elements(*base, after);
    if (changed.empty()) return;
    // If BEFORE and AFTER do not differ, the gap to the snapshot is older than this update. The
    // rule is INFO in any case, so this sets only the flag.
    const bool already_before = before_.present && changed_elements(before, after).empty();
    Record details = Record::object();
    details["count"] = static_cast<long long>(changed.size());
    details["elements"] = changed;
    add(FormRule::BaseChanged, "", 0, std::move(details), already_before);
}

std::vector<Record> FormCheck::run() {
    // The finding that explains the stop is already in the list, so it is returned alone; the
    // checks below rely on both forms and on the modules having been read.
    if (!read_all()) return std::move(findings_);
    const BodyIndex before(before_.xml.form);
    const BodyIndex after(after_.xml.form);
    std::optional<BodyIndex> base;
    // The index refers to the snapshot inside the extension's form and exists only if there is
    // one; a null pointer tells the two checks below that there is none.
    if (ext_.has_base) base.emplace(ext_.base);
    check_form_events(before, after);
    check_command_actions(before, after);
    check_element_events(before, after);
    // When AFTER has the elements of the base and of BEFORE as they were, no
    // element the extension refers to can be missing and the base is unchanged.
    const bool unchanged = (!base || same_elements(ext_.base, after_.xml.form)) &&
                           (!before_.present || same_elements(before_.xml.form, after_.xml.form));
    if (unchanged) return std::move(findings_);
    check_references(base ? &*base : nullptr, before, after);
    check_base(base ? &*base : nullptr, before, after);
    return std::move(findings_);
}

}  // namespace

// The placeholders of a row must be keys that the check sets in `details` for that rule; an
// unknown one stays in the text with its braces. The code and severity go into the finding as they
// stand, unless the mismatch was there before.
const std::vector<LoadRule>& form_load_rules() {
    // Built once and kept until the program ends, so references to single rows stay valid for the
    // callers that hold them.
    static const std::vector<LoadRule> rules{
        {"FORM_FILE_UNREADABLE", "HIGH", "Не удалось прочитать {file}: {error}.",
         "Без этого файла нельзя проверить, подключит ли платформа доработки формы после "
         "обновления.",
         "Проверьте файл (откройте форму в конфигураторе или выгрузите её заново) и повторите "
         "проверку."},
        {"FORM_MISSING", "CRITICAL",
         "Заимствованной формы {form} нет в типовой конфигурации ПОСЛЕ обновления.",
         "Платформа не подключит расширение, в котором заимствована форма, отсутствующая в "
         "конфигурации.",
         "Найдите форму, которая заменила эту в новой версии, перенесите в неё доработки и "
         "удалите заимствование старой формы."},
        {"FORM_HANDLER_VANISHED", "CRITICAL",
         "Типовой обработчик {handler} ({where}) исчез ПОСЛЕ обновления: {reason}; расширение "
         "перехватывает его ({annotation}: {extension_handler}).",
         "Типовой логики, вокруг которой написан перехват, больше нет: обработчик расширения "
         "выполняется без неё.",
         "Найдите, куда перенесена логика обработчика, и перепишите перехват; ненужный перехват "
         "удалите."},
        {"FORM_COMMAND_MISSING", "CRITICAL",
         "Команды {command} нет в форме ПОСЛЕ обновления, а расширение перехватывает её действие "
         "({annotation}: {extension_handler}).",
         "Перехват относится к команде, которой больше нет: доработка перестанет работать, а "
         "платформа может отказаться подключить форму расширения.",
         "Найдите команду, заменившую эту, и перенесите перехват на неё; иначе удалите перехват "
         "и команду из расширения."},
        {"FORM_COMMAND_RENAMED", "HIGH",
         "Команда {command} в форме ПОСЛЕ обновления называется {new_name}; расширение "
         "перехватывает её действие ({annotation}: {extension_handler}).",
         "Перехват привязан к имени команды: под старым именем его не к чему подключить.",
         "Переименуйте команду в расширении в {new_name} и проверьте перехват."},
        {"FORM_HANDLER_RENAMED", "HIGH",
         "Типовой обработчик ({where}) переименован: {handler} → {new_name}; расширение "
         "перехватывает его ({annotation}: {extension_handler}).",
         "Перехват был написан для {handler}; теперь он окружает другой метод, логику которого "
         "надо сверить заново.",
         "Сравните {handler} ДО с {new_name} ПОСЛЕ и поправьте обработчик расширения "
         "{extension_handler}."},
        {"FORM_HANDLER_OVERRIDE_CHANGED", "HIGH",
         "Типовой обработчик {handler} ({where}) изменился, а расширение заменяет его "
         "({annotation}: {extension_handler}).",
         "Новая типовая логика обработчика не выполняется: её перекрывает обработчик "
         "расширения.",
         "Перенесите изменения {handler} в {extension_handler} или вызывайте типовой обработчик "
         "через ПродолжитьВызов."},
        {"FORM_HANDLER_CONTINUE_ARGUMENTS", "CRITICAL",
         "Обработчик {extension_handler} ({where}): {mismatch}",
         "Вызов ПродолжитьВызов с неподходящим числом аргументов завершается ошибкой.",
         "Приведите вызов ПродолжитьВызов в {extension_handler} к параметрам {handler} ПОСЛЕ "
         "обновления."},
        {"FORM_HANDLER_CHANGED", "REVIEW",
         "Типовой обработчик {handler} ({where}) изменился; расширение перехватывает его "
         "({annotation}: {extension_handler}).",
         "Перехват, вероятно, подключится, но новая типовая логика может расходиться с "
         "доработкой.",
         "Сравните {handler} ДО и ПОСЛЕ и проверьте обработчик расширения {extension_handler}."},
        {"FORM_HANDLER_WRAPPER", "REVIEW",
         "Типовой обработчик {handler} ({where}) изменился; расширение заменяет его "
         "({annotation}: {extension_handler}), но вызывает ПродолжитьВызов.",
         "Типовой обработчик по-прежнему выполняется; нужно проверить, согласуется ли доработка "
         "с его новой логикой.",
         "Сравните {handler} ДО и ПОСЛЕ и проверьте {extension_handler}."},
        {"FORM_HANDLER_ADDED", "REVIEW",
         "У события ({where}) появился типовой обработчик {new_name}, которого не было ДО "
         "обновления; расширение перехватывает событие ({annotation}: {extension_handler}).",
         "Перехват теперь окружает новую типовую логику.",
         "Проверьте, согласуется ли {extension_handler} с {new_name}."},
        {"FORM_HANDLER_COSMETIC", "INFO",
         "Типовой обработчик {handler} ({where}) изменился только в комментариях и пробелах.",
         "Поведение перехваченного обработчика не изменилось.", "Ничего делать не нужно."},
        {"FORM_ELEMENT_MISSING", "HIGH",
         "Элемента {element} ({kind}) нет в форме ПОСЛЕ обновления, а расширение на него "
         "ссылается: {reference}.",
         "Платформа не найдёт элемент, на который опирается расширение: доработка формы не "
         "подключится или код модуля завершится ошибкой при обращении к элементу.",
         "Найдите, чем заменён элемент в новой версии формы, и исправьте ссылки расширения на "
         "него."},
        {"FORM_BASE_CHANGED", "INFO",
         "Типовая форма изменилась по сравнению с основой, на которой построено расширение: "
         "отличающихся элементов {count}.",
         "Платформа пересоберёт форму расширения при загрузке; доработки могут оказаться не на "
         "своих местах.",
         "Откройте форму расширения в конфигураторе и проверьте, как выглядят доработки."},
    };
    return rules;
}

// Returns a module source that loads each path once, so the checks of several forms can share it.
// The pointers it gives out stay valid as long as the function or a copy of it lives, since the
// copies share one cache.
FormModuleSource cached_form_modules() {
    using Cache =
        std::unordered_map<std::filesystem::path::string_type, std::unique_ptr<ModuleInfo>>;
    auto cache = std::make_shared<Cache>();
    return [cache](const std::filesystem::path& path) -> const ModuleInfo* {
        auto found = cache->find(path.native());
        if (found == cache->end()) {
            // The module is stored only after it has loaded. If loading throws, the cache is
            // unchanged and a later call for the same path tries again.
            auto module = std::make_unique<ModuleInfo>(load_module(path, path_text(path)));
            // The map owns the module through a pointer of its own, so the address handed out does
            // not change when more modules are added.
            found = cache->emplace(path.native(), std::move(module)).first;
        }
        return found->second.get();
    };
}

std::vector<Record> check_adopted_form(const AdoptedFormFiles& form,
                                       const FormModuleSource& modules) {
    return FormCheck(form, modules).run();
}

// Findings keep the order of the forms and, within a form, the order in which the checks made
// them; they are not sorted by line here. A file limit error from one form ends the whole loop,
// and the findings gathered so far are lost with it.
std::vector<Record> check_adopted_forms(const std::vector<AdoptedFormFiles>& forms,
                                        const FormModuleSource& modules) {
    std::vector<Record> all;
    for (const AdoptedFormFiles& form : forms) {
        std::vector<Record> found = check_adopted_form(form, modules);
        for (Record& r : found)
            all.push_back(std::move(r));
    }
    return all;
}

}  // namespace korvane
