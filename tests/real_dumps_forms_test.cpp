// The form checks of the load check on the real typical-configuration dumps
// (skipped when ../shared/data is absent): twenty forms of 3.1.12.205 with
// event handlers and command actions are adopted by an extension written
// here, every handler intercepted, and checked against 3.1.12.238.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/audit/load_forms.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Works on its own copy of the text and removes one leading mark; text without the mark comes back
// unchanged.
std::string without_bom(std::string text) {
    if (text.starts_with(kBom)) text.erase(0, kBom.size());
    return text;
}

// An adopted copy of a typical form: every `<Event name="…">H</Event>` and
// `<Action>H</Action>` becomes an interception (Before, After, Override in
// turn) by a handler of the extension, and the typical body is the base.
struct AdoptedCopy {
    // The rewritten form XML, with the typical body repeated inside BaseForm.
    std::string form;
    // One empty client procedure for each interception, named with the Расш_ prefix that the form
    // uses.
    std::string module;
    // In document order and with repeats: a handler named by two elements is listed twice, so the
    // size counts interceptions, not distinct handlers.
    std::vector<std::string> handlers;  // the typical handlers intercepted
};

// Walks the typical XML once from left to right, copying everything between the matched elements
// verbatim. As the first match, <Event name="OnOpen">Открыть</Event> becomes <Event name="OnOpen"
// callType="Before">Расш_Открыть</Event>.
AdoptedCopy adopt(const std::string& typical) {
    static const char* const kCallTypes[] = {"Before", "After", "Override"};
    AdoptedCopy copy;
    std::string& out = copy.form;
    std::size_t pos = 0;
    std::size_t turn = 0;
    while (true) {
        const std::size_t event = typical.find("<Event name=\"", pos);
        const std::size_t action = typical.find("<Action>", pos);
        // npos is the largest size_t, so min picks whichever tag was found, or the nearer of the
        // two. It yields npos only when neither kind remains, which ends the loop.
        const std::size_t at = std::min(event, action);
        if (at == std::string::npos) break;
        const bool is_event = at == event;
        const std::size_t open_end = typical.find('>', at);
        const std::size_t close = typical.find(is_event ? "</Event>" : "</Action>", open_end);
        const std::string handler = typical.substr(open_end + 1, close - open_end - 1);
        // Copies up to but not including the closing > of the tag, so that the callType attribute
        // can still be added inside it.
        out.append(typical, pos, open_end - pos);
        // turn is shared by events and actions: matches 0, 1 and 2 get Before, After and Override,
        // and match 3 gets Before again.
        const char* call_type = kCallTypes[turn++ % 3];
        out += std::string(" callType=\"") + call_type + "\">Расш_" + handler;
        copy.handlers.push_back(handler);
        copy.module += "&НаКлиенте\nПроцедура Расш_" + handler + "()\nКонецПроцедуры\n\n";
        // Resumes at the closing tag, not after it, so the tag is copied along with the next
        // stretch of text.
        pos = close;
    }
    // Copies the rest after the last match. With no match at all this is the whole form.
    out.append(typical, pos);
    // Searching from <Form steps over the > that ends an XML declaration; body is the first
    // position inside the root element.
    const std::size_t body = typical.find('>', typical.find("<Form")) + 1;
    const std::size_t end = out.rfind("</Form>");
    // The base is cut from typical and not from out, so its handlers keep their original names and
    // carry no callType. Inserting before the last </Form> makes BaseForm the final child of the
    // root.
    out.insert(end, "<BaseForm version=\"2.20\">" +
                        typical.substr(body, typical.rfind("</Form>") - body) + "</BaseForm>\n");
    return copy;
}

// Whether the typical handler differs between the releases: its method, or
// the form no longer naming it.
bool handler_changed(const std::string& handler, const ModuleInfo& before, const ModuleInfo& after,
                     const std::string& after_form) {
    const BslMethod* old_method = before.methods.find_name(handler);
    const BslMethod* new_method = after.methods.find_name(handler);
    // A handler without a method in either release counts as changed. The null tests must come
    // before the hashes are read.
    if (!new_method || !old_method || old_method->hash != new_method->hash) return true;
    // The surrounding > and closing tag make this a match on the whole name: Открыть is not found
    // in >ОткрытьВсе</Event>. One mention anywhere in the new form is enough, even if it moved to
    // another element.
    return !testing::contains(after_form, ">" + handler + "</Event>") &&
           !testing::contains(after_form, ">" + handler + "</Action>");
}

// The typical handlers a finding is about.
std::vector<std::string> finding_handlers(const Record& finding) {
    // A finding may name one handler, a list of them, both or neither; with neither the result is
    // empty.
    const Record& details = finding["details"];
    std::vector<std::string> out;
    if (details.contains("handler")) out.push_back(details["handler"].get<std::string>());
    if (details.contains("handlers"))
        for (const Record& h : details["handlers"])
            out.push_back(h.get<std::string>());
    return out;
}

struct RealForm {
    fs::path rel;  // the form's folder relative to the dump: …/Ext
    // True when the bytes of the form or of its module differ between the releases. A changed form
    // may still hold handlers that did not change.
    bool changed = false;
};

// Forms of BEFORE with both event handlers and command actions, present in
// AFTER: the first twelve whose form or module changed, the first eight
// that did not.
std::vector<RealForm> pick_forms(const fs::path& before, const fs::path& after) {
    std::vector<fs::path> all;
    for (const auto& entry : fs::recursive_directory_iterator(before))
        if (entry.is_regular_file() && entry.path().filename() == "Form.xml")
            all.push_back(fs::relative(entry.path().parent_path(), before));
    // Directory iteration has no defined order. Sorting makes the first twelve and first eight the
    // same forms on every machine.
    std::sort(all.begin(), all.end());
    std::vector<RealForm> changed, same;
    for (const fs::path& rel : all) {
        const std::string form = testing::read_file_bytes(before / rel / "Form.xml");
        if (!testing::contains(form, "<Event name=") || !testing::contains(form, "<Action>"))
            continue;
        // Existence is settled before the comparison below reads these files.
        if (!fs::exists(after / rel / "Form.xml") ||
            !fs::exists(before / rel / "Form/Module.bsl") ||
            !fs::exists(after / rel / "Form/Module.bsl"))
            continue;
        // Raw bytes are compared, so a difference in line breaks or in the byte order mark alone
        // also puts a form among the changed ones.
        const bool differs = form != testing::read_file_bytes(after / rel / "Form.xml") ||
                             testing::read_file_bytes(before / rel / "Form/Module.bsl") !=
                                 testing::read_file_bytes(after / rel / "Form/Module.bsl");
        std::vector<RealForm>& into = differs ? changed : same;
        // Each group has its own quota, and a form past it is dropped: a thirteenth changed form
        // does not take an unfilled place among the unchanged.
        if (into.size() < (differs ? 12u : 8u)) into.push_back({rel, differs});
    }
    changed.insert(changed.end(), same.begin(), same.end());
    return changed;
}

// Each picked form is adopted, written into a temporary extension and checked. A form that did not
// change must give no findings; for a changed one, the handlers named by the findings must match
// those that handler_changed reports, in both directions.
TEST(RealDumpsForms, FindingsForEveryChangedInterceptedHandlerAndNoneForUnchangedForms) {
    const fs::path before = testing::unpacked_release("ssl-3.1.12.205");
    const fs::path after = testing::unpacked_release("ssl-3.1.12.238");
    if (before.empty() || after.empty()) GTEST_SKIP() << "real dumps are not available";

    const std::vector<RealForm> forms = pick_forms(before, after);
    // Twelve changed and eight unchanged: the sum is reached only when both quotas are full, so
    // both branches of the loop below are exercised.
    ASSERT_EQ(forms.size(), 20u);
    testing::TempDir ext;
    // One source serves all forms, and both the check and the test read modules through it, so
    // their verdicts rest on the same parsed methods.
    const FormModuleSource modules = cached_form_modules();
    std::size_t intercepted = 0, changed_handlers = 0, findings_count = 0;
    for (const RealForm& form : forms) {
        SCOPED_TRACE(form.rel.generic_string());
        const AdoptedCopy copy =
            adopt(without_bom(testing::read_file_bytes(before / form.rel / "Form.xml")));
        const std::string rel = form.rel.generic_string();
        // The extension mirrors the relative path of the typical form, which keeps the twenty
        // forms apart in one folder.
        testing::write_file_bytes(ext / (rel + "/Form.xml"), copy.form);
        testing::write_file_bytes(ext / (rel + "/Form/Module.bsl"), copy.module);
        AdoptedFormFiles files{.object = "Форма",
                               .part = rel,
                               .extension_form = ext / (rel + "/Form.xml"),
                               .extension_form_file = rel + "/Form.xml",
                               .extension_module = ext / (rel + "/Form/Module.bsl"),
                               .before_form = before / form.rel / "Form.xml",
                               .before_module = before / form.rel / "Form/Module.bsl",
                               .after_form = after / form.rel / "Form.xml",
                               .after_module = after / form.rel / "Form/Module.bsl"};
        const std::vector<Record> findings = check_adopted_form(files, modules);
        findings_count += findings.size();

        // Every handler is intercepted here too, so any finding would be a false alarm. The record
        // dump in the message shows which one.
        if (!form.changed) {
            EXPECT_TRUE(findings.empty()) << Record(findings).dump(1);
            intercepted += copy.handlers.size();
            continue;
        }
        // These are references into what modules returned, so they count on modules to keep those
        // objects alive.
        const ModuleInfo& old_module = *modules(files.before_module);
        const ModuleInfo& new_module = *modules(files.after_module);
        const std::string after_form = testing::read_file_bytes(files.after_form);
        std::set<std::string> expected;
        for (const std::string& handler : copy.handlers) {
            ++intercepted;
            // Names are lowercased before they enter either set, so spelling in another case still
            // matches. A changed handler named by two elements adds 2 to intercepted but one entry
            // to expected.
            if (handler_changed(handler, old_module, new_module, after_form))
                expected.insert(to_lower(handler));
        }
        changed_handlers += expected.size();
        std::set<std::string> found;
        for (const Record& finding : findings) {
            // Checked by itself because a finding that names no handler would pass through both
            // set comparisons without a trace.
            EXPECT_NE(finding["code"], "FORM_FILE_UNREADABLE") << finding.dump(1);
            for (const std::string& handler : finding_handlers(finding)) {
                found.insert(to_lower(handler));
                EXPECT_TRUE(expected.count(to_lower(handler)))
                    << "a finding for an unchanged handler: " << finding.dump(1);
            }
        }
        for (const std::string& handler : expected)
            EXPECT_TRUE(found.count(handler)) << "no finding for the changed handler " << handler;
    }
    // The selection covers many interceptions, some of them changed.
    EXPECT_GT(intercepted, 200u);
    // Without changed handlers the comparison of expected with found would hold trivially, so a
    // minimum is demanded.
    EXPECT_GT(changed_handlers, 5u);
    RecordProperty("intercepted", static_cast<int>(intercepted));
    RecordProperty("changed_handlers", static_cast<int>(changed_handlers));
    RecordProperty("findings", static_cast<int>(findings_count));
}

}  // namespace
}  // namespace korvane
